/*
 * Displays, erases and disposes of text windows on the emulated screen, then compares single cells
 * or whole screen dumps with what was there before. The fixture gives each test a fresh screen,
 * heap and settings and a patterned background, so a cell that is not given back shows up as a
 * wrong letter. Displayed windows form a stack: erasing takes the topmost one and brings back the
 * cells, text window, attribute and cursor from before it was shown. Heap totals taken before and
 * after show whether the saved cells and window records were released.
 */
#include "host/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/heap.h"
#include "host/screen.h"
#include "tests/support/fault_env.h"

namespace host {
namespace {

// Records the waits instead of sleeping.
class SleepRecorder : public FaultEnv {
 public:
  SleepRecorder() : FaultEnv(DefaultEnv()) {}
  void Sleep(uint32_t milliseconds) override { sleeps.push_back(milliseconds); }
  std::vector<uint32_t> sleeps;
};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The screen, the heap and window_settings are global, so whatever an earlier test left, such
    // as explode switched on, has to be cleared before the next one.
    ResetScreen();
    TEST_HeapReset(kDefaultHeapSize);
    window_settings = WindowSettings{};
    window_settings.shadow = true;
    SetCurrentEnv(&env_);
    // A background to see what the windows cover and give back.
    for (int r = 1; r <= kScreenRows; ++r) {
      std::string row;
      for (int c = 0; c < kScreenCols; ++c) row.push_back(static_cast<char>('a' + (r + c) % 26));
      WriteAt(row, r, 1, 0x0A);
    }
  }
  // env_ goes away with the fixture, so the global pointer to it is dropped first.
  void TearDown() override { SetCurrentEnv(nullptr); }

  // The password list program's title window.
  static Window* TitleWindow() { return MakeWindow(9, 8, 71, 16, 0x1F, 0x1F, 0x1F, ""); }
  // Expected letter with both coordinates counted from 1, while the fill loop counts its columns
  // from 0, hence the - 1: row 8, column 9 gives 16 % 26, which is 'q'.
  static uint8_t Background(int r, int c) { return static_cast<uint8_t>('a' + (r + c - 1) % 26); }

  SleepRecorder env_;
};

TEST_F(WindowTest, FrameShadowAndInterior) {
  Window* w = TitleWindow();
  ASSERT_NE(w, nullptr);
  // Moves the cursor off the home position, so that finding it at 1,1 afterwards shows that
  // displaying the window put it there.
  GotoXY(5, 5);
  ASSERT_TRUE(DisplayWindow(w));

  for (int r = 1; r <= kScreenRows; ++r) {
    for (int c = 1; c <= kScreenCols; ++c) {
      const Cell& cell = ScreenCell(r, c);
      // Cells outside both the window and its shadow keep these values. The shadow lies one row
      // down and two columns right: a window over columns 9..71 and rows 8..16 darkens row 17 from
      // 11 to 73, and columns 72..73 from row 9 to 16.
      uint8_t ch = Background(r, c), attr = 0x0A;
      bool frame_row = r == 8 || r == 16, frame_col = c == 9 || c == 71;
      if (r >= 8 && r <= 16 && c >= 9 && c <= 71) {
        attr = 0x1F;
        if (frame_row && frame_col) {
          ch = r == 8 ? (c == 9 ? 0xD5 : 0xB8) : (c == 9 ? 0xD4 : 0xBE);
        } else if (frame_row) {
          ch = 0xCD;
        } else if (frame_col) {
          ch = 0xB3;
        } else {
          ch = ' ';
        }
      } else if ((r == 17 && c >= 11 && c <= 73) || (c >= 72 && c <= 73 && r >= 9 && r <= 16)) {
        attr = 0x07;  // shadow: the character stays
      }
      ASSERT_EQ(cell.ch, ch) << r << "," << c;
      ASSERT_EQ(cell.attr, attr) << r << "," << c;
    }
  }
  // The text window is the area inside the frame, one cell in on each side, and cursor positions
  // count from its corner, so 1,1 is column 10, row 9 of the screen.
  TextWindow inside = CurrentWindow();
  EXPECT_EQ(inside.left, 10);
  EXPECT_EQ(inside.top, 9);
  EXPECT_EQ(inside.right, 70);
  EXPECT_EQ(inside.bottom, 15);
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 1);
  EXPECT_EQ(TextAttr(), 0x1F);
  EXPECT_TRUE(env_.sleeps.empty());  // no explode: no waits
}

TEST_F(WindowTest, HeaderCentredInTheTopLine) {
  Window* w = MakeWindow(1, 1, 20, 5, 0x31, 0x30, 0x3E, "Hi!");
  ASSERT_TRUE(DisplayWindow(w));
  // Three letters leave 15 of the 18 cells between the corners for the line; the odd one goes to
  // the left, 8 before the header and 7 after, so it starts in column 10.
  const uint8_t expected[20] = {0xD5, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 'H',
                                'i',  '!',  0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xCD, 0xB8};
  for (int c = 1; c <= 20; ++c) {
    EXPECT_EQ(ScreenCell(1, c).ch, expected[c - 1]) << c;
    EXPECT_EQ(ScreenCell(1, c).attr, c >= 10 && c <= 12 ? 0x3E : 0x30) << c;
  }
  EXPECT_EQ(ScreenCell(3, 5).attr, 0x31);
}

TEST_F(WindowTest, EraseGivesBackScreenWindowAttributeAndCursor) {
  // None of these values is the state after a reset, so an erase that merely went back to defaults
  // would fail.
  SetWindow(2, 2, 79, 24);
  SetTextAttr(0x4E);
  GotoXY(7, 3);
  std::string original = DumpScreen();
  size_t free_at_start = HeapTotalFree();

  Window* title = TitleWindow();
  Window* progress = MakeWindow(19, 10, 61, 14, 0x31, 0x31, 0x31, "");
  ASSERT_TRUE(DisplayWindow(title));
  // Changes the window after it was drawn: erasing the one above must bring back its present
  // contents, not a newly drawn frame.
  WriteCentred("KelvoPW", 1, 0x1B);
  GotoXY(3, 4);
  std::string with_title = DumpScreen();
  ASSERT_TRUE(DisplayWindow(progress));
  EXPECT_EQ(CurrentWindow().left, 20);

  EraseTopWindow();
  EXPECT_EQ(DumpScreen(), with_title);
  EXPECT_EQ(CurrentWindow().left, 10);
  EXPECT_EQ(WhereX(), 3);
  EXPECT_EQ(WhereY(), 4);
  EXPECT_EQ(TextAttr(), 0x1F);

  EraseTopWindow();
  EXPECT_EQ(DumpScreen(), original);
  TextWindow back = CurrentWindow();
  EXPECT_EQ(back.left, 2);
  EXPECT_EQ(back.top, 2);
  EXPECT_EQ(back.right, 79);
  EXPECT_EQ(back.bottom, 24);
  EXPECT_EQ(WhereX(), 7);
  EXPECT_EQ(WhereY(), 3);
  EXPECT_EQ(TextAttr(), 0x4E);

  EraseTopWindow();  // none left: nothing happens
  EXPECT_EQ(DumpScreen(), original);
  // Both windows are already off the screen, so disposing of them only has memory to release.
  DisposeWindow(progress);
  DisposeWindow(title);
  EXPECT_EQ(HeapTotalFree(), free_at_start);
}

TEST_F(WindowTest, DisposeErasesADisplayedWindow) {
  std::string original = DumpScreen();
  size_t free_at_start = HeapTotalFree();
  Window* w = TitleWindow();
  ASSERT_TRUE(DisplayWindow(w));
  DisposeWindow(w);
  EXPECT_EQ(DumpScreen(), original);
  EXPECT_EQ(HeapTotalFree(), free_at_start);
  EXPECT_EQ(CurrentWindow().left, 1);
}

TEST_F(WindowTest, ShadowIsClippedAtTheScreenEdge) {
  std::string original = DumpScreen();
  // The window touches the right and bottom edges, which leaves no room for any of its shadow.
  Window* w = MakeWindow(60, 20, 80, 25, 0x70, 0x70, 0x70, "");
  ASSERT_TRUE(DisplayWindow(w));
  EXPECT_EQ(ScreenCell(25, 80).ch, 0xBE);
  EXPECT_EQ(ScreenCell(25, 59).attr, 0x0A);  // left of the window: untouched
  EraseTopWindow();
  EXPECT_EQ(DumpScreen(), original);

  window_settings.shadow = false;
  w = MakeWindow(1, 1, 10, 5, 0x70, 0x70, 0x70, "");
  ASSERT_TRUE(DisplayWindow(w));
  // These are the first cells a shadow would darken below and to the right of the window.
  EXPECT_EQ(ScreenCell(6, 3).attr, 0x0A);
  EXPECT_EQ(ScreenCell(2, 11).attr, 0x0A);
}

TEST_F(WindowTest, NotEnoughMemory) {
  // No room for the record.
  TEST_HeapReset(16);
  EXPECT_EQ(TitleWindow(), nullptr);

  // Room for the record but not for what lies under the window.
  TEST_HeapReset(1024);
  // The window alone covers 63 by 9 cells, 567 in all; at a character and an attribute byte each
  // that is 1134 bytes, more than the whole heap.
  std::string original = DumpScreen();
  Window* w = TitleWindow();
  ASSERT_NE(w, nullptr);
  size_t free_with_record = HeapTotalFree();
  EXPECT_FALSE(DisplayWindow(w));
  EXPECT_EQ(DumpScreen(), original);
  EXPECT_EQ(CurrentWindow().left, 1);
  // A failed display keeps nothing it may have allocated, and the record stays with the caller to
  // dispose of.
  EXPECT_EQ(HeapTotalFree(), free_with_record);
  DisposeWindow(w);
  EXPECT_EQ(HeapTotalFree(), 1024u);
}

TEST_F(WindowTest, CornersThatLeaveNoInteriorAreRefused) {
  EXPECT_EQ(MakeWindow(0, 1, 10, 5, 7, 7, 7, ""), nullptr);
  EXPECT_EQ(MakeWindow(1, 1, 81, 5, 7, 7, 7, ""), nullptr);
  EXPECT_EQ(MakeWindow(5, 5, 6, 10, 7, 7, 7, ""), nullptr);
  EXPECT_EQ(MakeWindow(5, 5, 10, 6, 7, 7, 7, ""), nullptr);
  // Three by three is the smallest size accepted, with a single cell inside the frame.
  EXPECT_NE(MakeWindow(5, 5, 7, 7, 7, 7, 7, ""), nullptr);
}

TEST_F(WindowTest, ExplodeAndImplodeInSteps) {
  std::string original = DumpScreen();
  Window* plain = TitleWindow();
  ASSERT_TRUE(DisplayWindow(plain));
  std::string still = DumpScreen();
  EraseTopWindow();

  window_settings.explode = true;
  Window* w = TitleWindow();
  ASSERT_TRUE(DisplayWindow(w));
  EXPECT_EQ(DumpScreen(), still);  // the end of the animation is the same window
  ASSERT_GE(env_.sleeps.size(), 2u);
  for (uint32_t ms : env_.sleeps) EXPECT_EQ(ms, 15u);
  // Only the explode is counted here, since the plain window before it made no waits; the list is
  // then cleared so the implode can be counted by itself.
  size_t explode_steps = env_.sleeps.size();

  env_.sleeps.clear();
  EraseTopWindow();
  EXPECT_EQ(DumpScreen(), original);
  EXPECT_EQ(env_.sleeps.size(), explode_steps);
  for (uint32_t ms : env_.sleeps) EXPECT_EQ(ms, 15u);
}

}  // namespace
}  // namespace host
