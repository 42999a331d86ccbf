#include "host/screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <set>
#include <string>

#include "host/cp437.h"
#include "host/heap.h"
#include "host/keyboard.h"
#include "tests/support/test_support.h"

namespace host {
namespace {

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetScreen();
    TEST_HeapReset(kDefaultHeapSize);
  }
  // The characters of a row as code page 437 bytes, columns from..to.
  static std::string Chars(int row, int from, int to) {
    std::string s;
    for (int c = from; c <= to; ++c) s.push_back(static_cast<char>(ScreenCell(row, c).ch));
    return s;
  }
  static void Fill(uint8_t ch, uint8_t attr) {
    for (int r = 1; r <= kScreenRows; ++r) WriteAt(std::string(kScreenCols, ch), r, 1, attr);
  }
};

TEST_F(ScreenTest, WriteAtKeepsCursorAndRowTail) {
  GotoXY(5, 7);
  WriteAt("Processing: LONGFILE.ZIP", 12, 1, 14);
  WriteAt("Short", 12, 1, 15);
  EXPECT_EQ(Chars(12, 1, 24), "Shortssing: LONGFILE.ZIP");
  EXPECT_EQ(ScreenCell(12, 5).attr, 15);
  EXPECT_EQ(ScreenCell(12, 6).attr, 14);
  EXPECT_EQ(ScreenCell(12, 25).ch, ' ');
  EXPECT_EQ(WhereX(), 5);
  EXPECT_EQ(WhereY(), 7);
}

TEST_F(ScreenTest, WriteAtRunsOnToNextRowAndDropsPastTheScreen) {
  SetWindow(10, 5, 20, 8);  // the window does not clip
  WriteAt("ABCD", 1, 79, 0x1F);
  EXPECT_EQ(Chars(1, 79, 80), "AB");
  EXPECT_EQ(Chars(2, 1, 3), "CD ");
  EXPECT_EQ(ScreenCell(2, 2).attr, 0x1F);

  WriteAt("XYZ", 25, 79, 0x0E);
  EXPECT_EQ(Chars(25, 79, 80), "XY");
  EXPECT_EQ(ScreenCell(1, 1).ch, ' ');  // nothing ran on to the top of the screen

  WriteAt("xy", 30, 1, 0x0E);  // entirely below the screen: no effect
  WriteAt("pq", 1, 0, 0x0E);   // one cell before the screen: first character dropped
  EXPECT_EQ(Chars(1, 1, 2), "q ");
}

TEST_F(ScreenTest, CentredWritesInTheWindow) {
  // The interiors of the password list program's windows, with its texts
  // and the columns they must land on.
  struct Case {
    int left, top, right, bottom;
    std::string text;
    int row, screen_row, first_col;
  } cases[] = {
      {10, 9, 70, 15, "KelvoPW", 1, 9, 37},
      {10, 9, 70, 15, std::string(50, ' '), 3, 11, 15},
      {10, 9, 70, 15, "PASSWORD.TXT File Completed", 4, 12, 27},
      {20, 11, 60, 13, "Generating PASSWORD.TXT File", 2, 12, 26},
      // Row 12 of a three-row window: below the window, not clipped.
      {20, 11, 60, 13, "     No records available      ", 12, 22, 25},
  };
  for (const Case& c : cases) {
    ResetScreen();
    SetWindow(c.left, c.top, c.right, c.bottom);
    GotoXY(2, 2);
    WriteCentred(c.text, c.row, 0x1E);
    SCOPED_TRACE(c.text);
    int last = c.first_col + static_cast<int>(c.text.size()) - 1;
    EXPECT_EQ(Chars(c.screen_row, c.first_col, last), c.text);
    EXPECT_EQ(ScreenCell(c.screen_row, c.first_col).attr, 0x1E);
    EXPECT_EQ(ScreenCell(c.screen_row, c.first_col - 1).attr, 0x07);
    EXPECT_EQ(ScreenCell(c.screen_row, last + 1).attr, 0x07);
    EXPECT_EQ(WhereX(), 2);
    EXPECT_EQ(WhereY(), 2);
  }
}

TEST_F(ScreenTest, ClearWindowClearsOnlyTheWindow) {
  Fill('x', 0x0A);
  SetWindow(10, 9, 70, 15);
  SetTextAttr(0x1F);
  GotoXY(4, 4);
  ClearWindow();
  for (int r = 8; r <= 16; ++r) {
    for (int c = 9; c <= 71; ++c) {
      bool inside = r >= 9 && r <= 15 && c >= 10 && c <= 70;
      ASSERT_EQ(ScreenCell(r, c).ch, inside ? ' ' : 'x') << r << "," << c;
      ASSERT_EQ(ScreenCell(r, c).attr, inside ? 0x1F : 0x0A) << r << "," << c;
    }
  }
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
  EXPECT_EQ(CurrentWindow().left, 10);
}

TEST_F(ScreenTest, WindowAndCursorCalls) {
  SetWindow(10, 9, 70, 15);
  GotoXY(61, 7);  // the bottom right cell of the window
  EXPECT_EQ(WhereX(), 61);
  EXPECT_EQ(WhereY(), 7);
  GotoXY(62, 1);  // outside the window: ignored
  GotoXY(0, 1);
  EXPECT_EQ(WhereX(), 61);
  SetWindow(0, 1, 80, 25);  // off the screen: ignored
  SetWindow(20, 5, 10, 6);  // corners crossed: ignored
  EXPECT_EQ(CurrentWindow().left, 10);
  EXPECT_EQ(CurrentWindow().bottom, 15);
  HideCursor();
  EXPECT_TRUE(CursorHidden());
  NormalCursor();
  EXPECT_FALSE(CursorHidden());
}

TEST_F(ScreenTest, StandardOutputScrollsTheWindow) {
  Fill('.', 0x07);
  SetWindow(5, 3, 10, 5);  // six columns, three rows
  SetTextAttr(0x1E);
  ClearWindow();
  WriteStd("one\r\ntwo\r\nthree\r\nfour");
  EXPECT_EQ(Chars(3, 5, 10), "two   ");
  EXPECT_EQ(Chars(4, 5, 10), "three ");
  EXPECT_EQ(Chars(5, 5, 10), "four  ");
  EXPECT_EQ(ScreenCell(5, 10).attr, 0x1E);  // the new line is blank in the text attribute
  EXPECT_EQ(WhereX(), 5);
  EXPECT_EQ(WhereY(), 3);
  // Outside the window nothing moved.
  EXPECT_EQ(Chars(2, 4, 11), "........");
  EXPECT_EQ(Chars(6, 4, 11), "........");
  EXPECT_EQ(Chars(4, 4, 4) + Chars(4, 11, 11), "..");

  // A line longer than the window wraps to the next line; BS steps back
  // without erasing; BEL shows nothing; LF alone keeps the column.
  WriteStd("\r\nabcdefgh\bZ\a\n!");
  EXPECT_EQ(Chars(3, 5, 10), "abcdef");
  EXPECT_EQ(Chars(4, 5, 10), "gZ    ");
  EXPECT_EQ(Chars(5, 5, 10), "  !   ");
  EXPECT_EQ(WhereX(), 4);
  EXPECT_EQ(WhereY(), 3);
}

TEST_F(ScreenTest, SaveAndRestoreRegion) {
  Fill('a', 0x1F);
  WriteAt("xyz", 5, 10, 0x31);
  size_t free_before = HeapTotalFree();
  SavedRegion* saved = SaveRegion(9, 4, 13, 6);
  ASSERT_NE(saved, nullptr);
  EXPECT_LT(HeapTotalFree(), free_before);
  Fill(' ', 0x07);
  RestoreRegion(saved);
  EXPECT_EQ(HeapTotalFree(), free_before);
  // The rectangle is back; the cells around it are not.
  EXPECT_EQ(Chars(5, 9, 13), "axyza");
  EXPECT_EQ(ScreenCell(5, 10).attr, 0x31);
  EXPECT_EQ(ScreenCell(4, 9).attr, 0x1F);
  EXPECT_EQ(ScreenCell(6, 13).ch, 'a');
  EXPECT_EQ(ScreenCell(6, 14).ch, ' ');
  EXPECT_EQ(ScreenCell(3, 9).ch, ' ');
  RestoreRegion(nullptr);

  // A rectangle reaching past the screen edge is kept to the screen.
  Fill('b', 0x07);
  saved = SaveRegion(79, 24, 90, 30);
  ASSERT_NE(saved, nullptr);
  Fill(' ', 0x07);
  RestoreRegion(saved);
  EXPECT_EQ(Chars(25, 78, 80), " bb");

  // One wholly off the screen keeps nothing and gives nothing back.
  saved = SaveRegion(81, 1, 90, 2);
  ASSERT_NE(saved, nullptr);
  std::string blank = DumpScreen();
  RestoreRegion(saved);
  EXPECT_EQ(DumpScreen(), blank);
  EXPECT_EQ(HeapTotalFree(), free_before);
}

TEST_F(ScreenTest, SaveRegionFailsWhenTheHeapIsShort) {
  TEST_HeapReset(64);
  Fill('a', 0x1F);
  EXPECT_EQ(SaveRegion(1, 1, 80, 25), nullptr);  // 4000 bytes of cells
  EXPECT_EQ(HeapTotalFree(), 64u);
  SavedRegion* small = SaveRegion(1, 1, 2, 1);  // fits
  ASSERT_NE(small, nullptr);
  RestoreRegion(small);
  EXPECT_EQ(HeapTotalFree(), 64u);
}

TEST_F(ScreenTest, DumpFormat) {
  WriteAt(std::string("\xD5\xCD\xB8") + '\0' + "\x01" + "A", 1, 1, 0x1F);
  WriteAt("z", 25, 80, 0xC4);
  std::string dump = DumpScreen();

  std::string expected =
      "\u2552\u2550\u2555 \u263A"
      "A" +
      std::string(74, ' ') + "\n";
  for (int r = 2; r <= 24; ++r) expected += std::string(80, ' ') + "\n";
  expected += std::string(79, ' ') + "z\n";
  std::string hex_row1;
  for (int c = 0; c < 6; ++c) hex_row1 += "1F";
  for (int c = 6; c < 80; ++c) hex_row1 += "07";
  expected += hex_row1 + "\n";
  for (int r = 2; r <= 24; ++r) {
    std::string line;
    for (int c = 0; c < 80; ++c) line += "07";
    expected += line + "\n";
  }
  std::string last;
  for (int c = 0; c < 79; ++c) last += "07";
  expected += last + "C4\n";
  EXPECT_EQ(dump, expected);
  EXPECT_EQ(ScreenRowText(25), std::string(79, ' ') + "z");
  EXPECT_EQ(ScreenRowText(0), "");
}

TEST_F(ScreenTest, CodePage437Table) {
  const struct {
    uint8_t ch;
    char32_t cp;
  } cases[] = {
      {0x00, U' '},      {0x01, U'\u263A'}, {0x0A, U'\u25D9'}, {0x1F, U'\u25BC'}, {0x20, U' '},
      {0x41, U'A'},      {0x7E, U'~'},      {0x7F, U'\u2302'}, {0x80, U'\u00C7'}, {0x81, U'\u00FC'},
      {0x9A, U'\u00DC'}, {0xB3, U'\u2502'}, {0xB8, U'\u2555'}, {0xBE, U'\u255B'}, {0xCD, U'\u2550'},
      {0xD4, U'\u2558'}, {0xD5, U'\u2552'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xFF, U'\u00A0'},
  };
  for (const auto& c : cases) EXPECT_EQ(Cp437ToUnicode(c.ch), c.cp) << int(c.ch);
  // Every character has its own glyph; only 0 and the space share one.
  std::set<char32_t> seen;
  for (int ch = 1; ch < 256; ++ch) {
    EXPECT_TRUE(seen.insert(Cp437ToUnicode(static_cast<uint8_t>(ch))).second) << ch;
    EXPECT_GE(Cp437ToUnicode(static_cast<uint8_t>(ch)), U' ') << ch;
  }
}

TEST_F(ScreenTest, FinishScreenWritesTheDumpFile) {
  kelvos_test::TempDir dir;
  std::string path = dir.File("screen.txt");
  setenv("KELVOS_SCREEN_DUMP", path.c_str(), 1);
  WriteAt("* ERROR * ", 20, 1, 12);
  FinishScreen();
  EXPECT_EQ(dir.Read("screen.txt"), DumpScreen());
  unsetenv("KELVOS_SCREEN_DUMP");
}

TEST_F(ScreenTest, VideoModeFromTheSetting) {
  unsetenv("KELVOS_VIDEO_MODE");
  ReinitVideo();
  EXPECT_EQ(VideoMode(), 3);
  setenv("KELVOS_VIDEO_MODE", "7", 1);
  EXPECT_EQ(VideoMode(), 3);  // read again only on re-detection
  ReinitVideo();
  EXPECT_EQ(VideoMode(), 7);
  unsetenv("KELVOS_VIDEO_MODE");
}

// Standard input replaced by a pipe holding `bytes`, its writing end closed.
void StdinFrom(const std::string& bytes) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  close(fds[1]);
  ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
  close(fds[0]);
}

TEST_F(ScreenTest, KeysFromTestsThenStandardInputThenEndOfInput) {
  StdinFrom("y\x1b[A");
  PushKeys("N");
  EXPECT_TRUE(KeyPressed());
  EXPECT_EQ(ReadKey(), 'N');
  // Bytes of a non-terminal input are keys as they are.
  EXPECT_TRUE(KeyPressed());
  EXPECT_EQ(ReadKey(), 'y');
  EXPECT_EQ(ReadKey(), 0x1B);
  EXPECT_EQ(ReadKey(), '[');
  EXPECT_EQ(ReadKey(), 'A');
  EXPECT_FALSE(KeyPressed());
  EXPECT_EQ(ReadKey(), 0x1A);
  EXPECT_EQ(ReadKey(), 0x1A);
  PushKeys("\r");
  EXPECT_TRUE(KeyPressed());
  EXPECT_EQ(ReadKey(), '\r');
}

TEST_F(ScreenTest, KeyPressedDoesNotWaitOnAnOpenEmptyInput) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(dup2(fds[0], STDIN_FILENO), STDIN_FILENO);
  EXPECT_FALSE(KeyPressed());
  ASSERT_EQ(write(fds[1], "k", 1), 1);
  EXPECT_TRUE(KeyPressed());
  EXPECT_EQ(ReadKey(), 'k');
  close(fds[1]);
  EXPECT_FALSE(KeyPressed());
}

}  // namespace
}  // namespace host
