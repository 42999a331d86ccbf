// A small model of an ANSI terminal of 80 x 25 cells, fed with what the
// screen renderer sends, so tests can check that the terminal ends up showing
// the virtual screen. It understands exactly the output the renderer may
// produce (cursor position, SGR colours, cursor show/hide, clear screen,
// UTF-8 text, CR/LF/BS) and records everything else as an error.
#ifndef KELVOS_TESTS_SUPPORT_TERMINAL_MODEL_H_
#define KELVOS_TESTS_SUPPORT_TERMINAL_MODEL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvos_test {

class TerminalModel {
 public:
  static constexpr int kRows = 25;
  static constexpr int kCols = 80;
  // Colour of a cell that was never coloured (SGR 39/49 or reset).
  static constexpr int kDefaultColour = -1;

  TerminalModel();

  // Interprets the bytes; sequences may be split across calls.
  void Feed(std::string_view bytes);

  char32_t Char(int row, int col) const { return at(row, col).ch; }
  // ANSI colour numbers: 0-7 black, red, green, yellow, blue, magenta, cyan,
  // white; 8-15 their bright forms; kDefaultColour.
  int Foreground(int row, int col) const { return at(row, col).fg; }
  int Background(int row, int col) const { return at(row, col).bg; }
  // The PC attribute byte the cell's colours stand for (default colours as
  // light grey on black).
  uint8_t PcAttribute(int row, int col) const;

  int cursor_row() const { return row_; }
  int cursor_col() const { return col_; }
  bool cursor_visible() const { return cursor_visible_; }
  // Printable characters received since construction.
  int characters_written() const { return written_; }
  // Everything the model did not understand, one text per fault.
  const std::vector<std::string>& errors() const { return errors_; }

  // Differences between what the model shows and the virtual screen
  // (host::ScreenCell, the cursor and its visibility): "" when none, else a
  // description of the first few.
  std::string DiffWithScreen() const;

 private:
  struct ModelCell {
    char32_t ch = U' ';
    int fg = kDefaultColour;
    int bg = kDefaultColour;
  };
  ModelCell& at(int row, int col) { return cells_[(row - 1) * kCols + (col - 1)]; }
  const ModelCell& at(int row, int col) const { return cells_[(row - 1) * kCols + (col - 1)]; }
  void Print(char32_t ch);
  void Control(uint8_t byte);
  void Csi(std::string_view params, char final_byte);
  void Sgr(std::string_view params);
  void Error(std::string text);

  std::vector<ModelCell> cells_;
  int row_ = 1, col_ = 1;
  bool wrap_pending_ = false;  // after a character in the last column
  bool cursor_visible_ = true;
  int fg_ = kDefaultColour, bg_ = kDefaultColour;
  int written_ = 0;
  std::vector<std::string> errors_;
  // Parser state.
  enum class State { kText, kEscape, kCsi } state_ = State::kText;
  std::string sequence_;  // parameters of the CSI sequence being read
  char32_t utf8_value_ = 0;
  int utf8_left_ = 0;
};

}  // namespace kelvos_test

#endif  // KELVOS_TESTS_SUPPORT_TERMINAL_MODEL_H_
