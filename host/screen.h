// The text screen: a virtual 80 x 25 text-mode buffer of
// (code page 437 character, attribute) cells with a cursor, a current text
// window and a current text attribute, on which every operation of the screen
// kit works. Rows and columns count from 1.
//
// The local screen is standard output unless KELVOS_CONSOLE puts it
// elsewhere or nowhere (host/local_console.h); "standard output" below means
// that screen. When standard output is a terminal, Present() draws the buffer on it with
// ANSI colour sequences (the 16 VGA colours, code page 437 mapped to Unicode),
// sending only the cells that changed since the last Present(). The screen is
// left as it is at the end, as a DOS program leaves it.
//
// Standard text output (the local copy of caller texts and the run time's own
// reports) is written at the cursor and scrolls the current window; when
// standard output is not a terminal it is also written to standard output as
// it is.
//
// The keyboard (host/keyboard.h), the wait (host/delay.h) and the character
// set (host/cp437.h) have headers of their own.
#ifndef KELVOS_HOST_SCREEN_H_
#define KELVOS_HOST_SCREEN_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenCols = 80;

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
};

// The current text window, corners inclusive, 1-based screen coordinates.
struct TextWindow {
  int left = 1, top = 1, right = kScreenCols, bottom = kScreenRows;
};

// Direct access to the buffer, for the renderer, the dump and tests.
const Cell& ScreenCell(int row, int col);

// Text written at that absolute position in that attribute; cursor not
// moved, no scrolling, no clipping at the window, rest of the row untouched.
// Characters beyond column 80 continue on the next row; beyond the last cell
// of the screen they are dropped.
void WriteAt(std::string_view text, int row, int col, uint8_t attr);
// Clears the current text window to the current text attribute and puts the
// cursor at its top left.
void ClearWindow();
// Centred write in the current window: column ((left + right + 1) div 2) -
// (length div 2) + 1 with 0-based corners, screen row top + row (0-based top).
void WriteCentred(std::string_view text, int row, uint8_t attr);

// Sets the current text window (screen coordinates, 1-based, inclusive) and
// puts the cursor at its top left. Corners outside the screen are ignored.
void SetWindow(int left, int top, int right, int bottom);
TextWindow CurrentWindow();
// Cursor, relative to the current window (1-based).
void GotoXY(int x, int y);
int WhereX();
int WhereY();
uint8_t TextAttr();
void SetTextAttr(uint8_t attr);
void HideCursor();
void NormalCursor();
bool CursorHidden();

// Kit settings the programs set before the video re-detection: position the
// cursor through the video BIOS only, and treat the display as shared with a
// multitasker. Kept for fidelity; the virtual screen behaves the same either way.
struct VideoOptions {
  bool bios_cursor = false;
  bool multitasker = false;
};
extern VideoOptions video_options;

// Video re-detection: reads the video mode again (3 colour, or 7 when the
// setting KELVOS_VIDEO_MODE=7 asks for a monochrome adapter).
void ReinitVideo();
int VideoMode();

// Standard text output at the cursor in the current attribute. CR moves to
// the window's left edge, LF one line down (scrolling the window at its
// bottom), BS one column left, BEL does nothing; other characters are shown.
void WriteStd(std::string_view text);

// A saved rectangle of cells, its memory taken from the program heap.
struct SavedRegion;
// Saves the rectangle (screen coordinates, inclusive); nullptr when the heap
// cannot give the memory (2 bytes a cell plus the record).
SavedRegion* SaveRegion(int x1, int y1, int x2, int y2);
// Puts the saved cells back and frees the copy. nullptr does nothing.
void RestoreRegion(SavedRegion* saved);
// Puts the saved cells back and keeps the copy (for animations that show
// the covered area several times). nullptr does nothing.
void ShowSavedRegion(const SavedRegion* saved);

// Draws the changes on the terminal when standard output is one.
void Present();
// The screen's part of every end of the program, Halt's last handler
// (host/exit.h, set when the program starts): after the exit chain, a last
// Present(), the dump to the file named by KELVOS_SCREEN_DUMP when it is set,
// and the terminal's modes restored.
void FinishScreen();
// The final screen as KELVOS_SCREEN_DUMP writes it: 25 lines of 80
// characters in UTF-8 (code page 437 mapped to Unicode, character 0 as a
// space), then 25 lines of 160 hexadecimal digits, the attributes of each row;
// every line ends with "\n".
std::string DumpScreen();
// The text of one row (1-based) in UTF-8, as in DumpScreen.
std::string ScreenRowText(int row);
// Clears the buffer to blanks in attribute 7, full-screen window, cursor home,
// text attribute 7 (start of the program, and tests).
void ResetScreen();

}  // namespace host

#endif  // KELVOS_HOST_SCREEN_H_
