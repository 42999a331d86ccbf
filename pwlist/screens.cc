#include "pwlist/screens.h"

#include <string>
#include <string_view>

#include "frame/console.h"
#include "host/delay.h"
#include "host/screen.h"
#include "host/window.h"

namespace pwlist {

ColourSet colours = kColourSet;

namespace {

// 80 x 25 colour text; every other mode gets the monochrome set.
constexpr int kColourVideoMode = 3;

// Frame corners of the two windows, screen columns and rows.
constexpr int kTitleLeft = 9, kTitleTop = 8, kTitleRight = 71, kTitleBottom = 16;
constexpr int kProgressLeft = 19, kProgressTop = 10, kProgressRight = 61, kProgressBottom = 14;

constexpr std::string_view kNoWindowMemory = "ERROR: Insufficient Memory to open Display Window";

constexpr std::string_view kTitle = "KelvoPW - The BiModem To Wildcat 3.xx Password List Generator";
constexpr int kTitleRow = 1;

constexpr std::string_view kGenerating = "Generating PASSWORD.TXT File";
constexpr int kGeneratingRow = 2;

// Row 12 of the progress window is screen row 22, below the window.
constexpr std::string_view kNoRecords = "     No records available      ";
constexpr std::string_view kNoRecordsBlank = "                               ";
constexpr int kNoRecordsRow = 12;
constexpr int kBlinks = 10;
constexpr uint32_t kBlinkHalfMs = 500;

// The end: rows 3 to 5 of the title window blanked over 50 columns (the
// progress text's span and more), the completion text on row 4.
constexpr std::string_view kFiftyBlanks = "                                                  ";
constexpr int kBlankFirstRow = 3, kBlankLastRow = 5;
constexpr std::string_view kCompleted = "PASSWORD.TXT File Completed";
constexpr int kCompletedRow = 4;
constexpr std::string_view kLimitReached = "ListLimit Reached: PASSWORD.TXT Incomplete";
constexpr std::string_view kListedSuffix = " Protected Files Listed";
constexpr int kListedRow = 5;

host::Window* progress_window = nullptr;

// Makes and shows a window whose interior and frame share one attribute,
// without a header; the end of the program when memory is short.
host::Window* OpenWindow(int left, int top, int right, int bottom, uint8_t attr) {
  host::Window* w = host::MakeWindow(left, top, right, bottom, attr, attr, attr, "");
  if (w == nullptr || !host::DisplayWindow(w)) frame::FatalError(kNoWindowMemory);
  return w;
}

void BlankEndRows() {
  for (int row = kBlankFirstRow; row <= kBlankLastRow; ++row) {
    host::WriteCentred(kFiftyBlanks, row, colours.title_text);
  }
}

}  // namespace

void ChooseColours() {
  colours = host::VideoMode() == kColourVideoMode ? kColourSet : kMonochromeSet;
}

void SetWindowSettings() {
  host::window_settings.explode = true;
  host::window_settings.shadow = true;
  host::window_settings.sound = false;
  host::window_settings.check_video_buffer = true;
}

void OpenTitleWindow() {
  OpenWindow(kTitleLeft, kTitleTop, kTitleRight, kTitleBottom, colours.window);
  host::WriteCentred(kTitle, kTitleRow, colours.title_text);
}

void OpenProgressWindow() {
  progress_window =
      OpenWindow(kProgressLeft, kProgressTop, kProgressRight, kProgressBottom, colours.progress);
}

void CloseProgressWindow() {
  host::EraseTopWindow();
  host::DisposeWindow(progress_window);
  progress_window = nullptr;
}

void BlinkNoRecords() {
  for (int i = 0; i < kBlinks; ++i) {
    host::WriteCentred(kNoRecords, kNoRecordsRow, colours.status);
    host::Delay(kBlinkHalfMs);
    host::WriteCentred(kNoRecordsBlank, kNoRecordsRow, colours.status);
    host::Delay(kBlinkHalfMs);
  }
}

void ShowGenerating() { host::WriteCentred(kGenerating, kGeneratingRow, colours.progress); }

void ShowCompleted() {
  BlankEndRows();
  host::WriteCentred(kCompleted, kCompletedRow, colours.status);
}

void ShowLimitReached(uint32_t listed) {
  BlankEndRows();
  host::WriteCentred(kLimitReached, kCompletedRow, colours.status);
  host::WriteCentred(std::to_string(listed) + std::string(kListedSuffix), kListedRow,
                     colours.status);
}

}  // namespace pwlist
