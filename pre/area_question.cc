/*
 * Turns what the caller types into the number of an area open to that caller for uploads.
 * AskUploadArea repeats question, line editor and check; ReadAreaAnswer tests a number only
 * against the range, so permission and the "?" list are left to that loop. The main configuration
 * and security level in frame::bbs must be loaded first, and listing overwrites its file area
 * record.
 */
#include "pre/area_question.h"

#include "frame/config.h"
#include "host/delay.h"

namespace pre {

namespace {

using frame::bbs;

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kQuestion = " Save Upload's To Which Area (\"?\" For Choices)? ";
// The pause between the question and the first key.
constexpr uint32_t kQuestionPauseMs = 100;
constexpr size_t kMaxAnswer = 5;

constexpr uint8_t kBackspace = 8;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kEraseFs = 28;
constexpr uint8_t kDelete = 127;
constexpr uint8_t kFirstTyped = 29;
constexpr uint8_t kLastTyped = 126;

int DigitValue(char c, int base) {
  int v = c >= '0' && c <= '9'   ? c - '0'
          : c >= 'A' && c <= 'F' ? c - 'A' + 10
          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                 : base;
  // Letters get their hexadecimal value first, so this test is what refuses 'A' (10) in a decimal
  // number; base itself marks a character that is no digit.
  return v < base ? v : -1;
}

void ListUploadAreas(CallerLine& line) {
  line.Send(kCrLf);
  // Counting in 32 bits lets the loop end even at a highest area of 65535, where a 16-bit counter
  // would wrap to 0.
  for (uint32_t a = 1; a <= bbs.main_config.HighestFileArea(); ++a) {
    if (!UploadPermitted(uint16_t(a))) continue;
    frame::ReadFileArea(uint16_t(a));
    line.Send(kCrLf);
    // Built by appending: GCC 12 warns falsely (-Wrestrict) on "literal" + string.
    std::string entry(" ");
    entry += std::to_string(a);
    entry += ") - ";
    entry += bbs.file_area.AreaName();
    line.Send(entry);
  }
}

}  // namespace

std::optional<uint16_t> AnswerNumber(std::string_view answer) {
  size_t first = answer.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view s = answer.substr(first, answer.find_last_not_of(' ') + 1 - first);
  bool negative = s[0] == '-';
  if (s[0] == '-' || s[0] == '+') s.remove_prefix(1);
  int base = 10;
  if (!s.empty() && s[0] == '$') {
    base = 16;
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Arithmetic modulo 65536 keeps exactly the low 16 bits of the value.
  uint16_t value = 0;
  for (char c : s) {
    int digit = DigitValue(c, base);
    if (digit < 0) return std::nullopt;
    // For "70000" the last step makes 7000 into 70000, which is kept as 4464.
    value = uint16_t(value * base + digit);
  }
  return negative ? uint16_t(-value) : value;
}

bool UploadPermitted(uint16_t area) {
  return area >= 1 && area <= bbs.main_config.HighestFileArea() &&
         frame::InAreaSet(bbs.security_level.UploadAreas(), area);
}

std::string ReadAreaAnswer(CallerLine& line, uint16_t highest_area) {
  std::string answer;
  bool accepted = false;
  do {
    // A lost carrier gives key 0, which no branch takes, so the loop condition ends the wait.
    uint8_t key = line.ReadKey();
    if (key == kBackspace || key == kEraseFs || key == kDelete) {
      if (!answer.empty()) {
        line.Send("\b \b");
        answer.pop_back();
      }
    } else if (key >= kFirstTyped && key <= kLastTyped) {
      if (answer.size() < kMaxAnswer) {
        char typed = char(key);
        line.Send(std::string_view(&typed, 1));
        answer += typed;
        // In "1?" the question mark is plain text, and Enter then refuses the answer because it
        // reads as no number.
        accepted = answer == "?";
      }
    } else if (key == kEnter) {
      std::optional<uint16_t> v = AnswerNumber(answer);
      accepted = v && *v >= 1 && *v <= highest_area;
    }
  } while (!accepted && !line.CarrierLost());
  return answer;
}

uint16_t AskUploadArea(CallerLine& line) {
  for (;;) {
    line.Send(kCrLf);
    line.Send(std::string(kCrLf) + std::string(kQuestion));
    host::Delay(kQuestionPauseMs);
    std::string answer = ReadAreaAnswer(line, bbs.main_config.HighestFileArea());
    std::optional<uint16_t> v = AnswerNumber(answer);
    if (v && UploadPermitted(*v)) return *v;
    if (answer == "?") ListUploadAreas(line);
    if (line.CarrierLost()) return 0;
  }
}

}  // namespace pre
