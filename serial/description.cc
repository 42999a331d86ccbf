/*
 * Builds the heading and file prompt, then edits one line key by key, echoing as it goes, until
 * Enter accepts it or the carrier drops.
 */
#include "serial/description.h"

#include "serial/caller.h"
#include "serial/com_port.h"

namespace serial {

namespace {

constexpr char kCrLf[] = "\r\n";
constexpr size_t kPromptWidth = 13;

// CR LF, 13 blanks, the 62-character frame top in code page 437, CR LF.
std::string FrameLine() {
  std::string line = kCrLf;
  line.append(13, ' ');
  line += '\xDA';
  line.append(4, '\xC4');
  line.append(6, ' ');
  line += "Please Enter Your File Description Here!";
  line.append(5, ' ');
  line.append(5, '\xC4');
  line += '\xBF';
  line += kCrLf;
  return line;
}

std::string Prompt(std::string_view file_name) {
  std::string prompt(file_name);
  prompt += ':';
  // The width leaves out the colon: NEWGAME.ZIP gets 2 blanks, 14 columns in all, so 60 typed
  // characters fit between the frame's corners. Names of 13 or more characters get no blank.
  if (file_name.size() < kPromptWidth) prompt.append(kPromptWidth - file_name.size(), ' ');
  return prompt;
}

}  // namespace

std::string EnterUploadDescription(std::string_view file_name) {
  std::string description;
  std::string line;
  if (RemoteActive) {
    // A flag left set from earlier would skip the loop.
    CarrierLost = false;
    SendToCaller(FrameLine());
    SendToCaller(Prompt(file_name));
    while (!CarrierLost) {
      uint8_t key = ReadCallerKey();
      if (key == 8 || key == 28 || key == 127) {
        // Erasing on an empty line would eat into the prompt.
        if (!line.empty()) {
          SendToCaller("\b \b");
          line.pop_back();
        }
      } else if (key >= 29 && key <= 126) {
        if (line.size() < kMaxDescription) {
          SendToCaller(std::string(1, char(key)));
          line += char(key);
        }
      } else if (key == 13 && line.size() >= kMinDescription) {
        description = line;
        break;
      }
    }
  }
  // Even an accepted line is dropped if the carrier is gone by now.
  if (!RemoteActive || !ComCarrier()) description = kNoDescription;
  return description;
}

// Inner blanks stay; all-blank text becomes empty.
void TrimTrailing(std::string* text) {
  size_t end = text->size();
  while (end > 0 && ((*text)[end - 1] == ' ' || (*text)[end - 1] == '\0')) --end;
  text->resize(end);
}

}  // namespace serial
