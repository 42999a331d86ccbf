#include "host/terminal.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/screen.h"
#include "tests/support/terminal_model.h"

namespace host {
namespace {

std::unique_ptr<TerminalFrame> Capture() {
  auto frame = std::make_unique<TerminalFrame>();
  CaptureScreen(frame.get());
  return frame;
}

// Every character and every attribute somewhere on the screen.
void PaintEverything() {
  ResetScreen();
  for (int i = 0; i < 256; ++i) {
    char ch = static_cast<char>(i);
    WriteAt(std::string_view(&ch, 1), 1 + i / 80, 1 + i % 80, 0x07);
    WriteAt("#", 5 + i / 80, 1 + i % 80, static_cast<uint8_t>(i));
  }
  WriteAt("last cell", 25, 72, 0x4E);
}

TEST(TerminalTest, FullDrawShowsTheScreen) {
  PaintEverything();
  SetWindow(10, 9, 70, 15);
  GotoXY(3, 2);
  auto frame = Capture();
  kelvos_test::TerminalModel term;
  term.Feed("left over from before\r\n");
  term.Feed(RenderFrame(nullptr, *frame));
  EXPECT_TRUE(term.errors().empty()) << term.errors()[0];
  EXPECT_EQ(term.DiffWithScreen(), "");
  EXPECT_EQ(term.cursor_row(), 10);
  EXPECT_EQ(term.cursor_col(), 12);
  EXPECT_TRUE(term.cursor_visible());
}

TEST(TerminalTest, PcColoursBecomeAnsiColours) {
  // VGA and ANSI number the primary colours in opposite bit order; bit 3 of
  // foreground or background is the bright form.
  const struct {
    uint8_t attr;
    int fg, bg;  // ANSI colour numbers
  } cases[] = {
      {0x07, 7, 0},   // light grey on black
      {0x1F, 15, 4},  // white on blue
      {0x31, 4, 6},   // blue on cyan
      {0x1E, 11, 4},  // yellow on blue
      {0x06, 3, 0},   // brown
      {0x0C, 9, 0},   // light red
      {0x4A, 10, 1},  // light green on red
      {0x70, 0, 7},   // black on light grey
      {0xD5, 5, 13},  // magenta on light magenta
  };
  ResetScreen();
  for (size_t i = 0; i < std::size(cases); ++i) WriteAt("x", 1, 1 + int(i), cases[i].attr);
  kelvos_test::TerminalModel term;
  term.Feed(RenderFrame(nullptr, *Capture()));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(term.Foreground(1, 1 + int(i)), cases[i].fg) << i;
    EXPECT_EQ(term.Background(1, 1 + int(i)), cases[i].bg) << i;
  }
  EXPECT_EQ(VgaToAnsiColour(1), 4);
  EXPECT_EQ(VgaToAnsiColour(12), 9);
}

TEST(TerminalTest, UpdatesSendOnlyTheChangedCells) {
  PaintEverything();
  auto first = Capture();
  kelvos_test::TerminalModel term;
  term.Feed(RenderFrame(nullptr, *first));
  EXPECT_EQ(RenderFrame(first.get(), *first), "");  // nothing changed, nothing sent

  WriteAt("ABC", 12, 79, 0x1F);  // runs on into row 13
  WriteAt("\xCD", 25, 80, 0x31);
  auto second = Capture();
  std::string update = RenderFrame(first.get(), *second);
  int before = term.characters_written();
  term.Feed(update);
  EXPECT_TRUE(term.errors().empty()) << term.errors()[0];
  EXPECT_EQ(term.characters_written() - before, 4);
  EXPECT_EQ(term.DiffWithScreen(), "");

  // The update alone, on a blank terminal, draws those four cells only.
  kelvos_test::TerminalModel blank;
  blank.Feed(update);
  EXPECT_EQ(blank.characters_written(), 4);
  EXPECT_EQ(blank.Char(12, 80), U'B');
  EXPECT_EQ(blank.Char(13, 1), U'C');
  EXPECT_EQ(blank.Char(25, 80), U'\u2550');
  EXPECT_EQ(blank.PcAttribute(25, 80), 0x31);
}

TEST(TerminalTest, CursorMovesAndHides) {
  ResetScreen();
  auto first = Capture();
  kelvos_test::TerminalModel term;
  term.Feed(RenderFrame(nullptr, *first));

  GotoXY(40, 12);
  auto moved = Capture();
  std::string update = RenderFrame(first.get(), *moved);
  EXPECT_EQ(update, "\x1b[12;40H");
  term.Feed(update);
  EXPECT_EQ(term.DiffWithScreen(), "");

  HideCursor();
  auto hidden = Capture();
  update = RenderFrame(moved.get(), *hidden);
  EXPECT_EQ(update, "\x1b[?25l");
  term.Feed(update);
  EXPECT_FALSE(term.cursor_visible());

  // Drawing while the cursor is hidden does not show it.
  WriteAt("Lock retry #1", 20, 1, 0x0F);
  auto drawn = Capture();
  term.Feed(RenderFrame(hidden.get(), *drawn));
  EXPECT_FALSE(term.cursor_visible());
  EXPECT_EQ(term.DiffWithScreen(), "");

  NormalCursor();
  auto shown = Capture();
  term.Feed(RenderFrame(drawn.get(), *shown));
  EXPECT_TRUE(term.errors().empty()) << term.errors()[0];
  EXPECT_EQ(term.DiffWithScreen(), "");

  // At the end the terminal's own colours are back for what follows.
  term.Feed(RenderRestore(*shown));
  EXPECT_TRUE(term.cursor_visible());
  EXPECT_EQ(term.cursor_row(), 12);
  EXPECT_EQ(term.cursor_col(), 40);
  term.Feed("$");
  EXPECT_EQ(term.Foreground(12, 40), kelvos_test::TerminalModel::kDefaultColour);
  EXPECT_EQ(term.Background(12, 40), kelvos_test::TerminalModel::kDefaultColour);
}

TEST(TerminalTest, KeySequencesBecomePcKeys) {
  const std::string ext = std::string(1, '\0');
  const struct {
    const char* in;
    std::string keys;
  } cases[] = {
      {"abc\r", "abc\r"},
      {"ab\x7f", "ab\b"},  // the terminal's Backspace is the PC's BS
      {"\x1b[A", ext + "\x48"},
      {"\x1b[B", ext + "\x50"},
      {"\x1b[C", ext + "\x4D"},
      {"\x1b[D", ext + "\x4B"},
      {"\x1bOA", ext + "\x48"},
      {"\x1b[1;5C", ext + "\x4D"},
      {"\x1b[H", ext + "\x47"},
      {"\x1b[F", ext + "\x4F"},
      {"\x1b[1~", ext + "\x47"},
      {"\x1b[4~", ext + "\x4F"},
      {"\x1b[2~", ext + "\x52"},
      {"\x1b[3~", ext + "\x53"},
      {"\x1b[5~", ext + "\x49"},
      {"\x1b[6~", ext + "\x51"},
      {"\x1bOP", ext + "\x3B"},
      {"\x1bOS", ext + "\x3E"},
      {"\x1b[11~", ext + "\x3B"},
      {"\x1b[15~", ext + "\x3F"},
      {"\x1b[17~", ext + "\x40"},
      {"\x1b[21~", ext + "\x44"},
      {"\x1b[[A", ext + "\x3B"},
      {"\x1b[[E", ext + "\x3F"},
      {"\x1b[Z", ""},
      {"\x1b[99~", ""},
      {"x\x1b[Ay", "x" + ext + "\x48y"},
      {"\x1bq", "\x1bq"},  // Escape then a plain key
  };
  for (const auto& c : cases) {
    std::string keys;
    std::string_view in(c.in);
    EXPECT_EQ(DecodeTerminalKeys(in, true, &keys), in.size()) << c.in + 1;
    EXPECT_EQ(keys, c.keys) << c.in + 1;
  }

  // A sequence cut short waits for its rest unless the input is over.
  const char* partial[] = {"a\x1b", "a\x1b[", "a\x1b[1", "a\x1bO", "a\x1b[["};
  for (const char* in : partial) {
    std::string keys;
    EXPECT_EQ(DecodeTerminalKeys(in, false, &keys), 1u) << in + 1;
    EXPECT_EQ(keys, "a");
    keys.clear();
    std::string_view whole(in);
    EXPECT_EQ(DecodeTerminalKeys(in, true, &keys), whole.size());
    EXPECT_EQ(keys, whole);  // Escape and the bytes as keys
  }
}

}  // namespace
}  // namespace host
