// Console conventions: positioned output and the fatal error report.
//
// Status and error messages are written at fixed rows and columns of the
// 80 x 25 screen, without moving the cursor and without scrolling. Row 20 is
// the error row.
#ifndef KELVOS_FRAME_CONSOLE_H_
#define KELVOS_FRAME_CONSOLE_H_

#include <cstdint>
#include <string_view>

namespace frame {

// Colour attributes used by the suite (black background).
inline constexpr uint8_t kLightGreen = 10;
inline constexpr uint8_t kLightCyan = 11;
inline constexpr uint8_t kLightRed = 12;
inline constexpr uint8_t kLightMagenta = 13;
inline constexpr uint8_t kYellow = 14;
inline constexpr uint8_t kWhite = 15;

inline constexpr int kErrorRow = 20;
// Texts in memory hold at most 255 characters.
inline constexpr size_t kMaxText = 255;

// Each program's first action: the kit positions the cursor through the
// video BIOS only and treats the display as shared with a multitasker, then
// re-reads the video mode and screen address.
void ScreenSetUp();
// Writes text (cut to 255 characters) at row, column in attribute; cursor
// untouched, rest of the row untouched.
void WriteAt(std::string_view text, int row, int col, uint8_t attr);
// Clears the current text window to the current attribute, cursor to its top left.
void ClearScreen();
// "* ERROR * " at row 20, column 1, attribute 12; then message followed
// directly by filer_error in signed decimal, cut to 255 characters, at row
// 20, column 11, attribute 15; then the fatal end of the program
// (host::EndFatal: the failure report, exit code 0, or 1 under
// KELVOS_EXIT_STATUS=1; the exit handlers run). When the engine's last
// operation found damage in a file, the failure report names it as the
// cause ("damage found: " and filer::DamageText()); the screen does not.
[[noreturn]] void FatalError(std::string_view message);

}  // namespace frame

#endif  // KELVOS_FRAME_CONSOLE_H_
