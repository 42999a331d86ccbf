// The upload-area question KELVO1ST puts to the caller before the transfer.
//
// The question is asked again, without comment, after every list and every
// answer that names no area the caller may upload to, until the caller names
// one or the carrier is gone; it has no time limit.
#ifndef KELVOS_PRE_AREA_QUESTION_H_
#define KELVOS_PRE_AREA_QUESTION_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pre {

// The caller's side of the conversation: texts out (also shown locally),
// keys in from the caller or the local keyboard.
class CallerLine {
 public:
  virtual ~CallerLine() = default;
  virtual void Send(std::string_view text) = 0;
  // Waits for a key; 0 when none came because the carrier is gone.
  virtual uint8_t ReadKey() = 0;
  virtual bool CarrierLost() const = 0;
};

// An answer read as a number: leading and trailing spaces skipped, an
// optional '+' or '-', then decimal digits or '$' and hexadecimal digits,
// nothing else; the value is its low 16 bits ("-1" is 65535). None for an
// empty answer, "?" or any other text.
std::optional<uint16_t> AnswerNumber(std::string_view answer);

// True when the caller's security level (frame::bbs) permits uploads to
// area: 1 <= area <= HighestFileArea and the area is in UploadAreas.
bool UploadPermitted(uint16_t area);

// The line editor of the answer (0 to 5 characters), until it is accepted
// or the carrier is lost:
// - 8, 28 or 127 erase the last character (8, 32, 8 is sent); nothing
//   happens on an empty answer;
// - 29 to 126 are echoed and appended while the answer has 4 characters or
//   fewer; "?" alone is accepted at once;
// - Enter accepts an answer that reads as a number from 1 to highest_area;
// - every other key is ignored.
// Returns the text typed so far, also when the carrier was lost.
std::string ReadAreaAnswer(CallerLine& line, uint16_t highest_area);

// Asks for the upload area until the caller names one that UploadPermitted
// allows, listing on "?" every permitted area with its name (FILEAREA.DAT);
// gives that area, or 0 when the carrier was lost first (an answer typed
// but not confirmed still counts then).
uint16_t AskUploadArea(CallerLine& line);

}  // namespace pre

#endif  // KELVOS_PRE_AREA_QUESTION_H_
