// The virtual text screen: 80 x 25 cells, cursor, current text window and
// text attribute, and its presentation on the terminal.

#include "host/screen.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "host/cp437.h"
#include "host/delay.h"
#include "host/dos_error.h"
#include "host/env.h"
#include "host/exit.h"
#include "host/heap.h"
#include "host/local_console.h"
#include "host/signals.h"
#include "host/terminal.h"

namespace host {

VideoOptions video_options;

// Saved rectangle, taken from the program heap: this record, then the cells
// row by row, two bytes a cell (character, attribute).
struct SavedRegion {
  int x1, y1, x2, y2;  // inclusive, clipped to the screen; x2 < x1 when empty
  size_t bytes;        // size of the block, record included
};

namespace {

constexpr uint8_t kNormalAttr = 0x07;  // light grey on black, the DOS default
// Video modes of the PC: 3 is 80 x 25 colour text, 7 the monochrome adapter.
constexpr int kColourMode = 3;
constexpr int kMonoMode = 7;

Cell g_cells[kScreenRows][kScreenCols];
TextWindow g_window;
int g_row = 1, g_col = 1;  // cursor, absolute screen position
uint8_t g_attr = kNormalAttr;
bool g_cursor_hidden = false;
int g_video_mode = 0;  // 0 until first detected

// Terminal presentation.
int g_stdout_tty = -1;  // -1 not yet asked
bool g_dirty = true;    // the buffer changed since the last Present
bool g_presented = false;
TerminalFrame g_shown;  // what the terminal shows, valid once presented

bool StdoutIsTerminal() {
  if (g_stdout_tty < 0) g_stdout_tty = isatty(LocalScreenFd()) ? 1 : 0;
  return g_stdout_tty == 1;
}

void WriteAllStdout(std::string_view bytes) {
  int fd = LocalScreenFd();
  if (fd < 0) return;  // no local screen
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // nowhere to report a broken standard output
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

Cell* CellAt(int row, int col) { return &g_cells[row - 1][col - 1]; }

void Changed() {
  g_dirty = true;
  Present();
}

// Scrolls the current window up one line; the new bottom line is blank in
// the text attribute.
void ScrollWindowUp() {
  for (int r = g_window.top; r < g_window.bottom; ++r) {
    for (int c = g_window.left; c <= g_window.right; ++c) *CellAt(r, c) = *CellAt(r + 1, c);
  }
  for (int c = g_window.left; c <= g_window.right; ++c) *CellAt(g_window.bottom, c) = {' ', g_attr};
}

void LineFeed() {
  if (g_row < g_window.bottom) {
    ++g_row;
  } else {
    ScrollWindowUp();
    g_row = g_window.bottom;
  }
}

Cell* RegionCells(SavedRegion* saved) {
  return reinterpret_cast<Cell*>(reinterpret_cast<uint8_t*>(saved) + sizeof(SavedRegion));
}

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

const Cell& ScreenCell(int row, int col) {
  return g_cells[Clamp(row, 1, kScreenRows) - 1][Clamp(col, 1, kScreenCols) - 1];
}

void CaptureScreen(TerminalFrame* frame) {
  for (int r = 0; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenCols; ++c) frame->cells[r][c] = g_cells[r][c];
  }
  frame->cursor_row = g_row;
  frame->cursor_col = g_col;
  frame->cursor_visible = !g_cursor_hidden;
}

void WriteAt(std::string_view text, int row, int col, uint8_t attr) {
  // Linear cell index, so that text runs on into the next row.
  long pos = (static_cast<long>(row) - 1) * kScreenCols + (static_cast<long>(col) - 1);
  const long end = static_cast<long>(kScreenRows) * kScreenCols;
  for (char ch : text) {
    if (pos >= end) break;
    if (pos >= 0) g_cells[pos / kScreenCols][pos % kScreenCols] = {static_cast<uint8_t>(ch), attr};
    ++pos;
  }
  Changed();
}

void ClearWindow() {
  for (int r = g_window.top; r <= g_window.bottom; ++r) {
    for (int c = g_window.left; c <= g_window.right; ++c) *CellAt(r, c) = {' ', g_attr};
  }
  g_row = g_window.top;
  g_col = g_window.left;
  Changed();
}

void WriteCentred(std::string_view text, int row, uint8_t attr) {
  int left = g_window.left - 1, right = g_window.right - 1, top = g_window.top - 1;
  int col = (left + right + 1) / 2 - static_cast<int>(text.size() / 2) + 1;
  WriteAt(text, top + row, col, attr);
}

void SetWindow(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > kScreenCols || bottom > kScreenRows || left > right ||
      top > bottom) {
    return;
  }
  g_window = {left, top, right, bottom};
  g_row = top;
  g_col = left;
  Changed();
}

TextWindow CurrentWindow() { return g_window; }

void GotoXY(int x, int y) {
  if (x < 1 || y < 1 || x > g_window.right - g_window.left + 1 ||
      y > g_window.bottom - g_window.top + 1) {
    return;
  }
  g_row = g_window.top + y - 1;
  g_col = g_window.left + x - 1;
  Changed();
}

int WhereX() { return g_col - g_window.left + 1; }
int WhereY() { return g_row - g_window.top + 1; }
uint8_t TextAttr() { return g_attr; }
void SetTextAttr(uint8_t attr) { g_attr = attr; }

void HideCursor() {
  g_cursor_hidden = true;
  Changed();
}

void NormalCursor() {
  g_cursor_hidden = false;
  Changed();
}

bool CursorHidden() { return g_cursor_hidden; }

void ReinitVideo() {
  g_video_mode = CurrentEnv()->GetVar("KELVOS_VIDEO_MODE") == "7" ? kMonoMode : kColourMode;
}

int VideoMode() {
  if (g_video_mode == 0) ReinitVideo();
  return g_video_mode;
}

void WriteStd(std::string_view text) {
  // A window change may have left the cursor outside the window.
  g_row = Clamp(g_row, g_window.top, g_window.bottom);
  g_col = Clamp(g_col, g_window.left, g_window.right);
  for (char ch : text) {
    switch (ch) {
      case '\r':
        g_col = g_window.left;
        break;
      case '\n':
        LineFeed();
        break;
      case '\b':
        if (g_col > g_window.left) --g_col;
        break;
      case '\a':
        break;
      default:
        *CellAt(g_row, g_col) = {static_cast<uint8_t>(ch), g_attr};
        if (++g_col > g_window.right) {
          g_col = g_window.left;
          LineFeed();
        }
        break;
    }
  }
  if (!StdoutIsTerminal()) WriteAllStdout(text);
  Changed();
}

SavedRegion* SaveRegion(int x1, int y1, int x2, int y2) {
  // The part of the rectangle on the screen; an empty one saves no cells.
  x1 = std::max(x1, 1);
  y1 = std::max(y1, 1);
  x2 = std::min(x2, kScreenCols);
  y2 = std::min(y2, kScreenRows);
  if (x2 < x1 || y2 < y1) {
    x1 = y1 = 1;
    x2 = y2 = 0;
  }
  size_t cells = static_cast<size_t>(x2 - x1 + 1) * static_cast<size_t>(y2 - y1 + 1);
  size_t bytes = sizeof(SavedRegion) + cells * sizeof(Cell);
  void* block = HeapAlloc(bytes);
  if (block == nullptr) return nullptr;
  SavedRegion* saved = new (block) SavedRegion{x1, y1, x2, y2, bytes};
  Cell* out = RegionCells(saved);
  for (int r = y1; r <= y2; ++r) {
    for (int c = x1; c <= x2; ++c) *out++ = *CellAt(r, c);
  }
  return saved;
}

void ShowSavedRegion(const SavedRegion* saved) {
  if (saved == nullptr) return;
  const Cell* in = RegionCells(const_cast<SavedRegion*>(saved));
  for (int r = saved->y1; r <= saved->y2; ++r) {
    for (int c = saved->x1; c <= saved->x2; ++c) *CellAt(r, c) = *in++;
  }
  Changed();
}

void RestoreRegion(SavedRegion* saved) {
  if (saved == nullptr) return;
  ShowSavedRegion(saved);
  size_t bytes = saved->bytes;
  saved->~SavedRegion();
  HeapFree(saved, bytes);
}

void Delay(uint32_t milliseconds) {
  CheckBreak();
  Present();
  CurrentEnv()->Sleep(milliseconds);
  CheckBreak();
}

void Present() {
  if (!g_dirty || !StdoutIsTerminal() || ConsoleLost()) return;
  static TerminalFrame now;
  CaptureScreen(&now);
  std::string out = RenderFrame(g_presented ? &g_shown : nullptr, now);
  if (!out.empty()) {
    NoteTerminalDrawn(true);
    WriteAllStdout(out);
  }
  g_shown = now;
  g_presented = true;
  g_dirty = false;
}

namespace {

// The screen's end is the last handler of every end of the program, set
// when the program starts: any program that has the screen ends with its
// last draw, the dump and the terminal's modes restored, after the whole
// exit chain (whose handlers may still write to the screen).
[[maybe_unused]] const bool finish_screen_set = (SetLastHandler(FinishScreen), true);

}  // namespace

void FinishScreen() {
  Present();
  std::string dump_path = CurrentEnv()->GetVar("KELVOS_SCREEN_DUMP");
  if (!dump_path.empty()) {
    std::string dump = DumpScreen();
    int handle = -1;
    if (CurrentEnv()->Create(dump_path, 0, &handle) == kDosOk) {
      uint32_t done = 0;
      CurrentEnv()->Write(handle, dump.data(), static_cast<uint32_t>(dump.size()), &done);
      CurrentEnv()->Close(handle);
    }
  }
  if (g_presented && !ConsoleLost()) {
    TerminalFrame last;
    CaptureScreen(&last);
    WriteAllStdout(RenderRestore(last));
    NoteTerminalDrawn(false);
  }
  RestoreTerminalModes();
}

std::string ScreenRowText(int row) {
  std::string out;
  if (row < 1 || row > kScreenRows) return out;
  for (int c = 1; c <= kScreenCols; ++c) AppendUtf8(Cp437ToUnicode(CellAt(row, c)->ch), &out);
  return out;
}

std::string DumpScreen() {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (int r = 1; r <= kScreenRows; ++r) {
    out += ScreenRowText(r);
    out.push_back('\n');
  }
  for (int r = 1; r <= kScreenRows; ++r) {
    for (int c = 1; c <= kScreenCols; ++c) {
      uint8_t a = CellAt(r, c)->attr;
      out.push_back(kHex[a >> 4]);
      out.push_back(kHex[a & 0x0F]);
    }
    out.push_back('\n');
  }
  return out;
}

void ResetScreen() {
  for (auto& row : g_cells) {
    for (Cell& cell : row) cell = Cell{};
  }
  g_window = TextWindow{};
  g_row = g_col = 1;
  g_attr = kNormalAttr;
  g_cursor_hidden = false;
  Changed();
}

}  // namespace host
