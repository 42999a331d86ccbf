#include "frame/console.h"

#include <string>

#include "filer/filer.h"
#include "host/failure_report.h"
#include "host/screen.h"

namespace frame {

namespace {

// The part of the error row that holds the label; the message follows it.
constexpr int kErrorLabelCol = 1;
constexpr int kErrorTextCol = 11;

std::string_view CutText(std::string_view text) {
  return text.size() > kMaxText ? text.substr(0, kMaxText) : text;
}

}  // namespace

void ScreenSetUp() {
  host::video_options.bios_cursor = true;
  host::video_options.multitasker = true;
  host::ReinitVideo();
}

void WriteAt(std::string_view text, int row, int col, uint8_t attr) {
  host::WriteAt(CutText(text), row, col, attr);
}

void ClearScreen() { host::ClearWindow(); }

void FatalError(std::string_view message) {
  WriteAt("* ERROR * ", kErrorRow, kErrorLabelCol, kLightRed);
  // The message and the filer's error number make one text, so a long
  // message leaves room for only part of the number.
  std::string text(CutText(message));
  text += std::to_string(filer_error);
  WriteAt(text, kErrorRow, kErrorTextCol, kWhite);
  // Where the engine found damage is the cause the failure line names.
  const std::string damage = filer::DamageText();
  if (!damage.empty()) host::NoteFailedCall("", "", "damage found: " + damage);
  host::EndFatal(CutText(text));
}

}  // namespace frame
