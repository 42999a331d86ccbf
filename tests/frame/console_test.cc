/*
 * Drives the screen output of the fatal-error stop and positioned writes, then reads characters
 * and colours back cell by cell. A trap is set up before each call that ends the program, so the
 * end arrives as an exception that EndCode turns into an exit code. Expected text runs one cell
 * past the last character written, which catches a write that goes too far.
 */
#include "frame/console.h"

#include <gtest/gtest.h>

#include <string>

#include "filer/error.h"
#include "host/screen.h"
#include "tests/frame/frame_fixture.h"
#include "tests/support/test_support.h"

namespace {

using frame_test::EndCode;
using frame_test::RowText;

// The text that starts at (row, col), `length` cells long, following the
// screen's rows as a write does.
std::string CellsFrom(int row, int col, int length) {
  std::string text;
  // Zero-based cell number, so text that passes the last column continues on the next row: with 80
  // columns, (20, 11) is cell 1530 and the 256th cell from there is (23, 26).
  int index = (row - 1) * host::kScreenCols + (col - 1);
  for (int i = 0; i < length; ++i, ++index) {
    text += char(host::ScreenCell(index / host::kScreenCols + 1, index % host::kScreenCols + 1).ch);
  }
  return text;
}

TEST(FatalErrorTest, ShowsLabelMessageAndFilerErrorThenEndsWithZero) {
  struct Case {
    int16_t error;
    const char* shown;
  } cases[] = {{0, "Error closing database0"}, {-10330, "Error closing database-10330"}};
  for (const Case& c : cases) {
    kelvos_test::ProgramEndTrap trap;
    filer_error = c.error;
    // EndCode gives -1 when the call returns, so 0 also proves that the program ended.
    EXPECT_EQ(EndCode([] { frame::FatalError("Error closing database"); }), 0);
    std::string shown = c.shown;
    EXPECT_EQ(RowText(20, 1, 10 + shown.size() + 1), "* ERROR * " + shown + " ");
    EXPECT_EQ(host::ScreenCell(20, 1).attr, frame::kLightRed);
    EXPECT_EQ(host::ScreenCell(20, 10).attr, frame::kLightRed);
    EXPECT_EQ(host::ScreenCell(20, 11).attr, frame::kWhite);
    EXPECT_EQ(host::ScreenCell(20, 10 + int(shown.size())).attr, frame::kWhite);
  }
}

TEST(FatalErrorTest, CombinedTextIsCutAt255Characters) {
  kelvos_test::ProgramEndTrap trap;
  filer_error = -32768;
  std::string message(250, 'm');
  EXPECT_EQ(EndCode([&] { frame::FatalError(message); }), 0);
  // 250 characters of message and the first 5 of "-32768"; the cell after
  // them stays blank.
  EXPECT_EQ(CellsFrom(20, 11, 256), message + "-3276 ");
}

TEST(WriteAtTest, CutsAt255AndLeavesCursorAndRestOfScreen) {
  kelvos_test::ProgramEndTrap trap;
  // Parked below the rows the write touches, so any cursor movement shows in the last two checks.
  host::GotoXY(5, 6);
  std::string text(300, 'x');
  frame::WriteAt(text, 1, 1, frame::kYellow);
  EXPECT_EQ(CellsFrom(1, 1, 256), std::string(255, 'x') + " ");
  EXPECT_EQ(host::ScreenCell(4, 15).attr, frame::kYellow);  // the 255th cell
  // The colour is checked too, since a blank written in yellow would pass the text check.
  EXPECT_EQ(host::ScreenCell(4, 16).attr, 0x07);
  EXPECT_EQ(host::WhereX(), 5);
  EXPECT_EQ(host::WhereY(), 6);
}

TEST(ScreenSetUpTest, SetsKitOptions) {
  kelvos_test::ProgramEndTrap trap;
  frame::ScreenSetUp();
  EXPECT_TRUE(host::video_options.bios_cursor);
  EXPECT_TRUE(host::video_options.multitasker);
  EXPECT_EQ(host::VideoMode(), 3);
}

}  // namespace
