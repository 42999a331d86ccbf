/*
 * Feed takes the renderer's output byte by byte through a small state machine whose state lasts
 * between calls. Text goes to Print and control bytes to Control; an escape sequence is gathered
 * in sequence_ and handed to Csi, which passes colours on to Sgr. These change the shared cursor,
 * current colours and cells, while input that is not understood is recorded by Error and parsing
 * goes on. DiffWithScreen then compares the outcome with the host's screen.
 */
#include "tests/support/terminal_model.h"

#include <cstdio>

#include "host/cp437.h"
#include "host/screen.h"

namespace kelvos_test {

namespace {

// ANSI colour -> PC (VGA) colour: ANSI has red in bit 0 and blue in bit 2,
// the PC the other way round.
const int kAnsiToPc[8] = {
    0,  // black
    4,  // red
    2,  // green
    6,  // yellow is the PC's brown
    1,  // blue
    5,  // magenta
    3,  // cyan
    7,  // white is the PC's light grey
};

// The default must be caught first: -1 masked like a colour would come out as 15. The table swaps
// red and blue, and bit 3 (bright) is kept, so bright red 9 becomes 4 | 8 = 12.
int ToPc(int ansi, int if_default) {
  if (ansi == TerminalModel::kDefaultColour) return if_default;
  return kAnsiToPc[ansi & 7] | (ansi & 8);
}

}  // namespace

TerminalModel::TerminalModel() : cells_(kRows * kCols) {}

// Background in the high four bits, foreground in the low four: ANSI red (1) on blue (4) gives 1
// << 4 | 4 = 0x14.
uint8_t TerminalModel::PcAttribute(int row, int col) const {
  const ModelCell& c = at(row, col);
  return static_cast<uint8_t>(ToPc(c.bg, 0) << 4 | ToPc(c.fg, 7));
}

void TerminalModel::Error(std::string text) { errors_.push_back(std::move(text)); }

void TerminalModel::Print(char32_t ch) {
  // A character in column 80 leaves the cursor there; only the next printable one moves to a new
  // line. So filling cell 25,80 does not scroll the screen.
  if (wrap_pending_) {
    wrap_pending_ = false;
    col_ = 1;
    Control('\n');
  }
  ModelCell& cell = at(row_, col_);
  cell.ch = ch;
  cell.fg = fg_;
  cell.bg = bg_;
  ++written_;
  if (col_ < kCols) {
    ++col_;
  } else {
    wrap_pending_ = true;
  }
}

void TerminalModel::Control(uint8_t byte) {
  switch (byte) {
    case '\r':
      col_ = 1;
      wrap_pending_ = false;
      break;
    // Keeps the column: a line feed alone goes straight down, which is why Print sets column 1
    // itself when it wraps.
    case '\n':
      wrap_pending_ = false;
      if (row_ < kRows) {
        ++row_;
      } else {
        // Scrolls by dropping the top row; resize then adds a bottom row of blanks in default
        // colours, not the current ones. The cursor stays on the last row.
        cells_.erase(cells_.begin(), cells_.begin() + kCols);
        cells_.resize(kRows * kCols);
      }
      break;
    case '\b':
      wrap_pending_ = false;
      if (col_ > 1) --col_;
      break;
    default:
      Error("control byte " + std::to_string(byte));
  }
}

void TerminalModel::Sgr(std::string_view params) {
  std::vector<int> codes;
  int n = 0;
  bool any = false;
  for (char ch : params) {
    if (ch == ';') {
      // An empty parameter counts as 0, so "31;" sets red and then resets it, and an empty string
      // is a plain reset.
      codes.push_back(any ? n : 0);
      n = 0;
      any = false;
    } else if (ch >= '0' && ch <= '9') {
      n = n * 10 + (ch - '0');
      any = true;
    } else {
      // Nothing has been applied yet, so a malformed list leaves the colours as they were. An
      // unknown number further down is recorded too, but the other codes still take effect.
      Error("SGR parameter " + std::string(params));
      return;
    }
  }
  codes.push_back(any ? n : 0);
  for (int code : codes) {
    if (code == 0) {
      fg_ = bg_ = kDefaultColour;
    } else if (code >= 30 && code <= 37) {
      fg_ = code - 30;
    } else if (code >= 90 && code <= 97) {
      fg_ = code - 90 + 8;
    } else if (code == 39) {
      fg_ = kDefaultColour;
    } else if (code >= 40 && code <= 47) {
      bg_ = code - 40;
    } else if (code >= 100 && code <= 107) {
      bg_ = code - 100 + 8;
    } else if (code == 49) {
      bg_ = kDefaultColour;
    } else {
      Error("SGR code " + std::to_string(code));
    }
  }
}

void TerminalModel::Csi(std::string_view params, char final_byte) {
  if (params == "?25" && (final_byte == 'h' || final_byte == 'l')) {
    cursor_visible_ = final_byte == 'h';
    return;
  }
  if (final_byte == 'm') {
    Sgr(params);
    return;
  }
  if (final_byte == 'J' && params == "2") {
    // Clears with the current colours and leaves the cursor in place.
    for (ModelCell& c : cells_) c = ModelCell{' ', fg_, bg_};
    return;
  }
  if (final_byte == 'H') {
    int row = 0, col = 0;
    if (!params.empty() && std::sscanf(std::string(params).c_str(), "%d;%d", &row, &col) != 2) {
      Error("cursor position " + std::string(params));
      return;
    }
    // Without parameters the cursor goes home to 1,1; otherwise both numbers are required.
    if (params.empty()) row = col = 1;
    if (row < 1 || row > kRows || col < 1 || col > kCols) {
      Error("cursor position off the screen " + std::string(params));
      return;
    }
    row_ = row;
    col_ = col;
    // An explicit move cancels the pending wrap, or the next character would land one line too
    // low.
    wrap_pending_ = false;
    return;
  }
  Error("CSI " + std::string(params) + final_byte);
}

void TerminalModel::Feed(std::string_view bytes) {
  for (char c : bytes) {
    const uint8_t b = static_cast<uint8_t>(c);
    switch (state_) {
      case State::kEscape:
        if (b == '[') {
          state_ = State::kCsi;
          sequence_.clear();
        } else {
          Error("ESC " + std::to_string(b));
          state_ = State::kText;
        }
        continue;
      case State::kCsi:
        // A byte from 0x40 to 0x7E ends the sequence; digits, ';' and '?' lie below that and are
        // collected.
        if (b >= 0x40 && b <= 0x7E) {
          Csi(sequence_, static_cast<char>(b));
          state_ = State::kText;
        } else {
          sequence_.push_back(static_cast<char>(b));
        }
        continue;
      case State::kText:
        break;
    }
    if (utf8_left_ > 0) {
      // The unfinished character is given up, but this byte is not lost: it falls through and is
      // read as the start of something new.
      if ((b & 0xC0) != 0x80) {
        Error("broken UTF-8");
        utf8_left_ = 0;
      } else {
        // Each continuation byte adds six bits: E2 96 88 goes 0x2, 0x96, 0x2588, and is printed
        // with the last one.
        utf8_value_ = utf8_value_ << 6 | (b & 0x3F);
        if (--utf8_left_ == 0) Print(utf8_value_);
        continue;
      }
    }
    if (b == 0x1B) {
      state_ = State::kEscape;
    } else if (b < 0x20 || b == 0x7F) {
      Control(b);
    } else if (b < 0x80) {
      Print(b);
    } else if ((b & 0xE0) == 0xC0) {
      utf8_value_ = b & 0x1F;
      utf8_left_ = 1;
    } else if ((b & 0xF0) == 0xE0) {
      utf8_value_ = b & 0x0F;
      utf8_left_ = 2;
    } else if ((b & 0xF8) == 0xF0) {
      utf8_value_ = b & 0x07;
      utf8_left_ = 3;
    } else {
      Error("broken UTF-8");
    }
  }
}

std::string TerminalModel::DiffWithScreen() const {
  std::string out;
  int shown = 0;
  for (int r = 1; r <= kRows; ++r) {
    for (int c = 1; c <= kCols; ++c) {
      const host::Cell& want = host::ScreenCell(r, c);
      char32_t want_ch = host::Cp437ToUnicode(want.ch);
      if (Char(r, c) == want_ch && PcAttribute(r, c) == want.attr) continue;
      // Only the first five cells are described, but the count goes on for the summary line.
      if (shown++ < 5) {
        char line[128];
        std::snprintf(line, sizeof line, "cell %d,%d: U+%04X attr %02X, screen U+%04X attr %02X\n",
                      r, c, static_cast<unsigned>(Char(r, c)), PcAttribute(r, c),
                      static_cast<unsigned>(want_ch), want.attr);
        out += line;
      }
    }
  }
  if (shown > 5) out += std::to_string(shown - 5) + " more cells differ\n";
  bool want_visible = !host::CursorHidden();
  if (cursor_visible_ != want_visible) out += "cursor visibility differs\n";
  if (want_visible) {
    host::TextWindow w = host::CurrentWindow();
    // WhereX and WhereY count from 1 within the text window, hence the - 1: window top 5 and
    // WhereY 3 mean screen row 7. A hidden cursor's position is not compared.
    int want_row = w.top + host::WhereY() - 1, want_col = w.left + host::WhereX() - 1;
    if (row_ != want_row || col_ != want_col) {
      out += "cursor at " + std::to_string(row_) + "," + std::to_string(col_) + ", screen at " +
             std::to_string(want_row) + "," + std::to_string(want_col) + "\n";
    }
  }
  return out;
}

}  // namespace kelvos_test
