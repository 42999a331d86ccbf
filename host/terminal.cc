// Drawing the virtual screen on an ANSI terminal, and decoding the
// terminal's key sequences into PC keys.

#include "host/terminal.h"

#include <cstring>

#include "host/cp437.h"

namespace host {

namespace {

// VGA colour number -> ANSI colour number. VGA counts blue, green, red as
// bits 0, 1, 2 of the colour; ANSI counts red, green, blue as bits 0, 1, 2.
const int kVgaToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void AppendNumber(int n, std::string* out) {
  char buf[12];
  int len = 0;
  do {
    buf[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (len > 0) out->push_back(buf[--len]);
}

void AppendCursorPosition(int row, int col, std::string* out) {
  out->append("\x1b[");
  AppendNumber(row, out);
  out->push_back(';');
  AppendNumber(col, out);
  out->push_back('H');
}

void AppendColours(uint8_t attr, std::string* out) {
  int fg = VgaToAnsiColour(attr & 0x0F);
  int bg = VgaToAnsiColour((attr >> 4) & 0x0F);
  out->append("\x1b[");
  AppendNumber(fg < 8 ? 30 + fg : 90 + fg - 8, out);
  out->push_back(';');
  AppendNumber(bg < 8 ? 40 + bg : 100 + bg - 8, out);
  out->push_back('m');
}

const char kHideCursor[] = "\x1b[?25l";
const char kShowCursor[] = "\x1b[?25h";

}  // namespace

int VgaToAnsiColour(int vga) { return kVgaToAnsi[vga & 7] + (vga & 8); }

void AppendUtf8(char32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string RenderFrame(const TerminalFrame* before, const TerminalFrame& after) {
  std::string out;
  const bool full = before == nullptr;
  // The cursor is hidden while cells are drawn so it does not flicker
  // across the screen.
  bool terminal_cursor_visible = full ? false : before->cursor_visible;
  if (full) {
    out.append("\x1b[0m");
    out.append(kHideCursor);
    out.append("\x1b[2J");
  }
  int pen = -1;                // attribute the terminal draws in; -1 unknown
  int at_row = 0, at_col = 0;  // terminal cursor; 0 unknown
  bool drew = false;
  for (int r = 0; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenCols; ++c) {
      const Cell& cell = after.cells[r][c];
      if (!full) {
        const Cell& old = before->cells[r][c];
        if (old.ch == cell.ch && old.attr == cell.attr) continue;
      }
      if (terminal_cursor_visible) {
        out.append(kHideCursor);
        terminal_cursor_visible = false;
      }
      drew = true;
      if (at_row != r + 1 || at_col != c + 1) AppendCursorPosition(r + 1, c + 1, &out);
      if (pen != cell.attr) {
        AppendColours(cell.attr, &out);
        pen = cell.attr;
      }
      AppendUtf8(Cp437ToUnicode(cell.ch), &out);
      at_row = r + 1;
      // After the last column the terminal waits to wrap: position unknown.
      at_col = c + 2 <= kScreenCols ? c + 2 : 0;
    }
  }
  if (after.cursor_visible) {
    bool moved = full || drew || before->cursor_row != after.cursor_row ||
                 before->cursor_col != after.cursor_col;
    // A hidden cursor may have been left anywhere by drawing: place it again
    // when it shows.
    if (moved || !terminal_cursor_visible) {
      AppendCursorPosition(after.cursor_row, after.cursor_col, &out);
    }
    if (!terminal_cursor_visible) out.append(kShowCursor);
  } else if (terminal_cursor_visible) {
    out.append(kHideCursor);
  }
  return out;
}

std::string RenderRestore(const TerminalFrame& last) {
  std::string out("\x1b[0m");
  AppendCursorPosition(last.cursor_row, last.cursor_col, &out);
  out.append(kShowCursor);
  return out;
}

namespace {

// Scan code of a CSI sequence "ESC [ params final", 0 when not a key.
uint8_t CsiKey(std::string_view params, char final_byte) {
  switch (final_byte) {
    case 'A':
      return kScanUp;
    case 'B':
      return kScanDown;
    case 'C':
      return kScanRight;
    case 'D':
      return kScanLeft;
    case 'H':
      return kScanHome;
    case 'F':
      return kScanEnd;
    case 'P':
      return kScanF1;
    case 'Q':
      return kScanF1 + 1;
    case 'R':
      return kScanF1 + 2;
    case 'S':
      return kScanF1 + 3;
    case '~':
      break;
    default:
      return 0;
  }
  int n = 0;
  for (char ch : params) {
    if (ch < '0' || ch > '9') break;  // ";modifier" and beyond
    n = n * 10 + (ch - '0');
    if (n > 1000) return 0;
  }
  switch (n) {
    case 1:
    case 7:
      return kScanHome;
    case 2:
      return kScanIns;
    case 3:
      return kScanDel;
    case 4:
    case 8:
      return kScanEnd;
    case 5:
      return kScanPgUp;
    case 6:
      return kScanPgDn;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return static_cast<uint8_t>(kScanF1 + n - 11);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return static_cast<uint8_t>(kScanF1 + 5 + n - 17);
    default:
      return 0;
  }
}

// Scan code of an SS3 sequence "ESC O final", 0 when not a key.
uint8_t Ss3Key(char final_byte) {
  switch (final_byte) {
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return static_cast<uint8_t>(kScanF1 + final_byte - 'P');
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'H':
    case 'F':
      return CsiKey({}, final_byte);
    default:
      return 0;
  }
}

// Terminals send DEL for the Backspace key; the PC keyboard gives BS.
constexpr char kTerminalBackspace = 0x7F;
constexpr char kPcBackspace = 0x08;

// A parameter string longer than this is not a key sequence.
constexpr size_t kMaxSequence = 16;

void AppendKey(uint8_t scan, std::string* keys) {
  if (scan == 0) return;
  keys->push_back('\0');
  keys->push_back(static_cast<char>(scan));
}

// Length of the escape sequence at the start of `in` (in[0] == ESC): > 0 a
// complete sequence, with *scan its key (0 none); 0 incomplete; -1 not a
// sequence (a lone Escape key).
int ParseEscape(std::string_view in, uint8_t* scan) {
  *scan = 0;
  if (in.size() < 2) return 0;
  if (in[1] == 'O') {
    if (in.size() < 3) return 0;
    *scan = Ss3Key(in[2]);
    return 3;
  }
  if (in[1] != '[') return -1;
  if (in.size() < 3) return 0;
  if (in[2] == '[') {  // Linux console: ESC [ [ A..E are F1..F5
    if (in.size() < 4) return 0;
    if (in[3] >= 'A' && in[3] <= 'E') *scan = static_cast<uint8_t>(kScanF1 + in[3] - 'A');
    return 4;
  }
  for (size_t i = 2; i < in.size(); ++i) {
    unsigned char ch = static_cast<unsigned char>(in[i]);
    if (ch >= 0x40 && ch <= 0x7E) {
      *scan = CsiKey(in.substr(2, i - 2), static_cast<char>(ch));
      return static_cast<int>(i + 1);
    }
    if (ch < 0x20 || ch > 0x3F || i - 2 >= kMaxSequence) return -1;
  }
  return 0;
}

}  // namespace

size_t DecodeTerminalKeys(std::string_view in, bool at_end, std::string* keys) {
  size_t i = 0;
  while (i < in.size()) {
    if (in[i] == kTerminalBackspace) {
      keys->push_back(kPcBackspace);
      ++i;
      continue;
    }
    if (in[i] != '\x1b') {
      keys->push_back(in[i]);
      ++i;
      continue;
    }
    uint8_t scan = 0;
    int len = ParseEscape(in.substr(i), &scan);
    if (len == 0 && !at_end) break;
    if (len <= 0) {
      keys->push_back('\x1b');
      ++i;
      continue;
    }
    AppendKey(scan, keys);
    i += static_cast<size_t>(len);
  }
  return i;
}

}  // namespace host
