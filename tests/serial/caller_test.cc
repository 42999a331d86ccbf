#include "serial/caller.h"

#include <gtest/gtest.h>

#include <string>

#include "frame/program.h"
#include "host/screen.h"

namespace serial {
namespace {

bool ScreenShows(const std::string& text) {
  for (int row = 1; row <= host::kScreenRows; ++row) {
    if (host::ScreenRowText(row).find(text) != std::string::npos) return true;
  }
  return false;
}

// Without a serial port the run has no caller line.
class NoCallerLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::ResetScreen();
    StartCallerLine();
    CarrierLost = false;
  }
};

TEST_F(NoCallerLineTest, PostTransferTextIsDroppedUnseen) {
  frame::program = frame::Program::kKelvo2nd;
  EXPECT_FALSE(RemoteActive);
  SendToCaller("\r\nHello caller");
  EXPECT_TRUE(CarrierLost);
  EXPECT_FALSE(ScreenShows("Hello caller"));
}

TEST_F(NoCallerLineTest, PreTransferTextIsShownLocally) {
  frame::program = frame::Program::kKelvo1st;
  SendToCaller("\r\nHello caller");
  EXPECT_TRUE(CarrierLost);
  EXPECT_EQ(host::ScreenRowText(2).substr(0, 12), "Hello caller");
  // Texts hold at most 255 characters: a longer one is cut, not split.
  SendToCaller("\r\n" + std::string(300, 'x'));
  size_t shown = 0;
  for (int row = 1; row <= host::kScreenRows; ++row) {
    for (char c : host::ScreenRowText(row)) shown += c == 'x';
  }
  EXPECT_EQ(shown, 253u);
  FinishCallerLine();
}

}  // namespace
}  // namespace serial
