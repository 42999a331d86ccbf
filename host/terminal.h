// The terminal side of the screen and keyboard: how the virtual text screen
// is drawn on an ANSI terminal and how the terminal's key sequences become PC
// keys. Both are plain functions of their input, so they can be checked
// without a terminal.
//
// Drawing: cells are placed with cursor positioning (CSI row;col H), coloured
// with SGR codes 30-37/90-97 (foreground) and 40-47/100-107 (background) and
// written as UTF-8 (code page 437 mapped to Unicode). The attribute byte is
// the PC's: low four bits foreground, high four bits background, each a VGA
// colour number; bit 3 of either is the bright variant. The terminal cursor
// is shown (CSI ?25h) at the screen's cursor or hidden (CSI ?25l).
#ifndef KELVOS_HOST_TERMINAL_H_
#define KELVOS_HOST_TERMINAL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/screen.h"

namespace host {

// What the terminal shows: the cells and the cursor (1-based screen position).
struct TerminalFrame {
  Cell cells[kScreenRows][kScreenCols];
  int cursor_row = 1;
  int cursor_col = 1;
  bool cursor_visible = true;
};

// The virtual screen as it stands now.
void CaptureScreen(TerminalFrame* frame);

// The bytes that turn a terminal showing `before` into one showing `after`.
// With before == nullptr the terminal's contents are unknown: it is cleared
// and every cell is drawn. Otherwise only the cells that differ are sent, and
// the cursor only when it or a cell changed; "" when nothing changed.
std::string RenderFrame(const TerminalFrame* before, const TerminalFrame& after);

// The bytes that leave the terminal usable at the end of the program: colours
// reset, cursor shown at the screen's cursor position. The contents stay.
std::string RenderRestore(const TerminalFrame& last);

// ANSI colour number (0-7 normal, 8-15 bright, in ANSI order: black, red,
// green, yellow, blue, magenta, cyan, white) of a VGA colour number (0-15:
// black, blue, green, cyan, red, magenta, brown, light grey, then the bright
// ones).
int VgaToAnsiColour(int vga);

// Appends the UTF-8 form of a code point.
void AppendUtf8(char32_t code_point, std::string* out);

// Extended keys as the PC keyboard gives them: character 0, then this scan code.
inline constexpr uint8_t kScanF1 = 0x3B;  // F1..F10 are 0x3B..0x44
inline constexpr uint8_t kScanHome = 0x47;
inline constexpr uint8_t kScanUp = 0x48;
inline constexpr uint8_t kScanPgUp = 0x49;
inline constexpr uint8_t kScanLeft = 0x4B;
inline constexpr uint8_t kScanRight = 0x4D;
inline constexpr uint8_t kScanEnd = 0x4F;
inline constexpr uint8_t kScanDown = 0x50;
inline constexpr uint8_t kScanPgDn = 0x51;
inline constexpr uint8_t kScanIns = 0x52;
inline constexpr uint8_t kScanDel = 0x53;

// Decodes terminal input into PC keys appended to *keys. Plain bytes stay
// as they are, except DEL (the terminal's Backspace key), which becomes BS.
// The escape sequences of F1-F10, the arrows, Home, End, PgUp, PgDn, Ins and
// Del (xterm and Linux console forms, modifiers ignored) become 0 and the
// scan code; other complete escape sequences are dropped. Returns the number
// of bytes used. When `at_end` is false and the input ends inside what may be
// an escape sequence, that tail is left unused so the caller can wait for the
// rest; when it is true such a tail is taken as the Escape key followed by
// its plain bytes.
size_t DecodeTerminalKeys(std::string_view in, bool at_end, std::string* keys);

// The terminal's modes restored (keyboard raw mode undone, and once the screen
// has been drawn on the terminal, colours reset and the cursor shown). Also
// run at process exit and on a terminating signal as a safety net; does
// nothing when nothing was changed. Implemented with the keyboard.
void RestoreTerminalModes();
// As RestoreTerminalModes, with async-signal-safe calls only, for a signal
// handler that ends the process itself.
void RestoreTerminalModesInSignal();
// Called with true whenever the screen draws on the terminal, so the safety
// net also resets its colours and cursor, and with false once the screen has
// done that itself.
void NoteTerminalDrawn(bool drawn);

}  // namespace host

#endif  // KELVOS_HOST_TERMINAL_H_
