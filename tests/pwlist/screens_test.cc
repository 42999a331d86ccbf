#include "pwlist/screens.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/heap.h"
#include "host/screen.h"
#include "tests/support/fault_env.h"
#include "tests/support/test_support.h"

namespace pwlist {
namespace {

// Records the waits instead of sleeping, with screen row 22 as it was shown
// during each wait.
class WaitRecorder : public host::FaultEnv {
 public:
  WaitRecorder() : host::FaultEnv(host::DefaultEnv()) { host::SetCurrentEnv(this); }
  ~WaitRecorder() override { host::SetCurrentEnv(nullptr); }
  void Sleep(uint32_t milliseconds) override {
    waits.push_back(milliseconds);
    row22.push_back(host::ScreenRowText(22));
  }
  std::vector<uint32_t> waits;
  std::vector<std::string> row22;
};

// The text of a row between two columns (inclusive).
std::string Span(int row, int first, int last) {
  std::string s;
  for (int c = first; c <= last; ++c) s.push_back(char(host::ScreenCell(row, c).ch));
  return s;
}

// Whether every cell of the span has the attribute.
::testing::AssertionResult SpanAttr(int row, int first, int last, uint8_t attr) {
  for (int c = first; c <= last; ++c) {
    if (host::ScreenCell(row, c).attr != attr) {
      return ::testing::AssertionFailure()
             << "row " << row << ", column " << c << " has attribute "
             << int(host::ScreenCell(row, c).attr) << ", not " << int(attr);
    }
  }
  return ::testing::AssertionSuccess();
}

class ScreensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("KELVOS_VIDEO_MODE");
    host::ReinitVideo();
    ChooseColours();
    SetWindowSettings();
  }
  kelvos_test::ProgramEndTrap trap_;
  WaitRecorder env_;
};

TEST_F(ScreensTest, ColourSetByVideoMode) {
  EXPECT_EQ(colours.window, 0x1F);
  EXPECT_EQ(colours.progress, 0x31);
  EXPECT_EQ(colours.title_text, 0x1B);
  EXPECT_EQ(colours.status, 0x1E);
  setenv("KELVOS_VIDEO_MODE", "7", 1);
  host::ReinitVideo();
  ChooseColours();
  EXPECT_EQ(colours.window, 0x07);
  EXPECT_EQ(colours.progress, 0x70);
  EXPECT_EQ(colours.title_text, 0x0F);
  EXPECT_EQ(colours.status, 0x0F);
}

// The progress window inside the title window: its frame and interior in the
// progress attribute, its shadow over the title window's interior, the
// progress text; then removed, and the end texts over the title window.
TEST_F(ScreensTest, WindowsTextsAndEnd) {
  const std::string title = "KelvoPW - The BiModem To Wildcat 3.xx Password List Generator";
  OpenTitleWindow();
  EXPECT_EQ(Span(9, 10, 70), title);
  EXPECT_TRUE(SpanAttr(9, 10, 70, 0x1B));
  EXPECT_TRUE(SpanAttr(8, 9, 71, 0x1F));
  size_t title_waits = env_.waits.size();
  EXPECT_GT(title_waits, 0u);  // it exploded

  OpenProgressWindow();
  ShowGenerating();
  EXPECT_GT(env_.waits.size(), title_waits);
  for (uint32_t ms : env_.waits) EXPECT_EQ(ms, 15u);
  EXPECT_EQ(Span(10, 19, 61), "\xD5" + std::string(41, '\xCD') + "\xB8");
  EXPECT_EQ(Span(14, 19, 61), "\xD4" + std::string(41, '\xCD') + "\xBE");
  for (int r = 10; r <= 14; ++r) EXPECT_TRUE(SpanAttr(r, 19, 61, 0x31));
  EXPECT_EQ(Span(12, 19, 61), "\xB3      Generating PASSWORD.TXT File       \xB3");
  EXPECT_EQ(Span(11, 20, 60), std::string(41, ' '));
  // Shadow: row 15, columns 21 to 63; columns 62 and 63 of rows 11 to 14.
  EXPECT_TRUE(SpanAttr(15, 20, 20, 0x1F));
  EXPECT_TRUE(SpanAttr(15, 21, 63, 0x07));
  EXPECT_TRUE(SpanAttr(15, 64, 70, 0x1F));
  EXPECT_TRUE(SpanAttr(10, 62, 63, 0x1F));
  for (int r = 11; r <= 14; ++r) EXPECT_TRUE(SpanAttr(r, 62, 63, 0x07));
  host::TextWindow inside = host::CurrentWindow();
  EXPECT_EQ(inside.left, 20);
  EXPECT_EQ(inside.top, 11);
  EXPECT_EQ(inside.right, 60);
  EXPECT_EQ(inside.bottom, 13);

  size_t before_close = env_.waits.size();
  CloseProgressWindow();
  EXPECT_GT(env_.waits.size(), before_close);  // it imploded
  for (int r = 10; r <= 15; ++r) {
    EXPECT_EQ(Span(r, 10, 70), std::string(61, ' '));
    EXPECT_TRUE(SpanAttr(r, 9, 71, 0x1F)) << r;
  }
  inside = host::CurrentWindow();
  EXPECT_EQ(inside.left, 10);
  EXPECT_EQ(inside.top, 9);

  ShowCompleted();
  for (int r = 11; r <= 13; ++r) {
    EXPECT_TRUE(SpanAttr(r, 10, 14, 0x1F));
    EXPECT_TRUE(SpanAttr(r, 65, 70, 0x1F));
  }
  EXPECT_TRUE(SpanAttr(11, 15, 64, 0x1B));
  EXPECT_TRUE(SpanAttr(13, 15, 64, 0x1B));
  EXPECT_TRUE(SpanAttr(12, 15, 26, 0x1B));
  EXPECT_EQ(Span(12, 27, 53), "PASSWORD.TXT File Completed");
  EXPECT_TRUE(SpanAttr(12, 27, 53, 0x1E));
  EXPECT_TRUE(SpanAttr(12, 54, 64, 0x1B));
}

// Ten times shown and blanked for half a second each, on screen row 22 below
// the progress window, columns 25 to 55, in the status attribute.
TEST_F(ScreensTest, NoRecordsBlinksBelowTheProgressWindow) {
  OpenTitleWindow();
  OpenProgressWindow();
  env_.waits.clear();
  env_.row22.clear();
  BlinkNoRecords();
  ASSERT_EQ(env_.waits.size(), 20u);
  const std::string shown =
      std::string(24, ' ') + "     No records available      " + std::string(25, ' ');
  for (size_t i = 0; i < 20; ++i) {
    EXPECT_EQ(env_.waits[i], 500u);
    EXPECT_EQ(env_.row22[i], i % 2 == 0 ? shown : std::string(80, ' ')) << "wait " << i;
  }
  EXPECT_TRUE(SpanAttr(22, 1, 24, 0x07));
  EXPECT_TRUE(SpanAttr(22, 25, 55, 0x1E));
  EXPECT_TRUE(SpanAttr(22, 56, 80, 0x07));
}

TEST_F(ScreensTest, MonochromeWindows) {
  setenv("KELVOS_VIDEO_MODE", "7", 1);
  host::ReinitVideo();
  ChooseColours();
  OpenTitleWindow();
  OpenProgressWindow();
  ShowGenerating();
  EXPECT_TRUE(SpanAttr(8, 9, 71, 0x07));
  EXPECT_TRUE(SpanAttr(9, 10, 70, 0x0F));
  EXPECT_TRUE(SpanAttr(9, 71, 71, 0x07));
  for (int r = 10; r <= 14; ++r) EXPECT_TRUE(SpanAttr(r, 19, 61, 0x70));
}

// Without the memory for a window the program ends with its message on the
// error row (the filer has not failed: its error number reads 0).
TEST_F(ScreensTest, NoMemoryForAWindow) {
  OpenTitleWindow();
  // Nothing left for the progress window.
  while (host::HeapLargestFree() > 0) ASSERT_NE(host::HeapAlloc(host::HeapLargestFree()), nullptr);
  try {
    OpenProgressWindow();
    FAIL() << "the program did not end";
  } catch (const kelvos_test::ProgramEnded& end) {
    EXPECT_EQ(end.code, 0);
  }
  EXPECT_EQ(host::ScreenRowText(20).substr(0, 60),
            "* ERROR * ERROR: Insufficient Memory to open Display Window0");
}

TEST_F(ScreensTest, NoMemoryForTheTitleWindow) {
  host::TEST_HeapReset(64);
  EXPECT_THROW(OpenTitleWindow(), kelvos_test::ProgramEnded);
  EXPECT_EQ(host::ScreenRowText(20).substr(0, 60),
            "* ERROR * ERROR: Insufficient Memory to open Display Window0");
}

}  // namespace
}  // namespace pwlist
