/*
 * Checks the per-node file that carries an upload area number as two bytes, low byte first. The
 * fixture makes a temporary directory current, so the bare file names used here match those the
 * handoff calls open. The node number in the shared bbs state picks the file, and its highest file
 * area sets the upper limit of a valid answer.
 */
#include "frame/handoff.h"

#include <gtest/gtest.h>

#include <string>

#include "frame/config.h"
#include "frame/console.h"
#include "host/screen.h"
#include "tests/frame/frame_fixture.h"

namespace {

using frame::bbs;
using frame_test::EndCode;
using frame_test::RowText;

// A node is one byte, so 255 is the largest and three digits always suffice.
TEST(NodeSuffixTest, ThreeDigitsPaddedWithZeros) {
  struct Case {
    uint8_t node;
    const char* suffix;
  } cases[] = {{0, "000"},  {1, "001"},  {9, "009"},   {10, "010"},
               {42, "042"}, {99, "099"}, {100, "100"}, {255, "255"}};
  for (const Case& c : cases) EXPECT_EQ(frame::NodeSuffix(c.node), c.suffix);
  EXPECT_EQ(frame::HandoffFileName(7), "KELVO.007");
}

class HandoffTest : public frame_test::FrameTest {
 protected:
  void SetUp() override {
    // Runs first, since it enters the temporary directory.
    FrameTest::SetUp();
    bbs.node_number = 4;
    bbs.main_config.SetHighestFileArea(20);
  }
};

TEST_F(HandoffTest, WriteCreatesTheOneRecordAnew) {
  // Longer than a record, so leftover bytes would show in the comparison below.
  dir_.Write("KELVO.004", "old contents");
  frame::WriteHandoff(0x0113);
  EXPECT_EQ(dir_.Read("KELVO.004"), std::string("\x13\x01", 2));
  frame::WriteHandoff(0);
  EXPECT_EQ(dir_.Read("KELVO.004"), std::string(2, '\0'));
}

TEST_F(HandoffTest, ReadGivesAreaAndValidity) {
  struct Case {
    std::string bytes;
    uint16_t area;
    bool valid;
  } cases[] = {
      {std::string(2, '\0'), 0, false},  // no answer
      {std::string("\x01\x00", 2), 1, true},
      {std::string("\x14\x00", 2), 20, true},         // HighestFileArea
      {std::string("\x15\x00", 2), 21, false},        // one above
      {std::string("\x14\x01", 2), 0x114, false},     // high byte counts
      {std::string("\x05\x00\x09\x09", 4), 5, true},  // only 2 bytes are read
  };
  for (const Case& c : cases) {
    dir_.Write("KELVO.004", c.bytes);
    frame::Handoff handoff = frame::ReadHandoff();
    // The number is handed back even when invalid: 0x114 is 276, over the limit of 20, though its
    // low byte alone is 20 and would pass.
    EXPECT_EQ(handoff.upload_area, c.area);
    EXPECT_EQ(handoff.area_valid, c.valid) << c.area;
  }
  // The last case wrote four bytes, so reading neither deletes nor shortens the file.
  EXPECT_EQ(dir_.Read("KELVO.004").size(), 4u);  // the file is left in place
}

TEST_F(HandoffTest, OneByteFileIsARunTimeErrorStop) {
  dir_.Write("KELVO.004", "\x05");
  EXPECT_EQ(EndCode([] { frame::ReadHandoff(); }), 100);
}

TEST_F(HandoffTest, MissingFileClearsScreenShowsMessageAndEndsWithZero) {
  dir_.Write("KELVO.005", std::string(2, '\0'));  // another node's
  // Gives the clearing something to remove; the last check finds these cells blank.
  frame::WriteAt("MARK", 1, 1, 7);
  EXPECT_EQ(EndCode([] { frame::ReadHandoff(); }), 0);
  std::string message = "ERROR - KELVO004does not exist in this directory";
  // Six blanks put the message at column 7, and one more cell must stay blank after it.
  EXPECT_EQ(RowText(8, 1, 7 + message.size()), "      " + message + " ");
  EXPECT_EQ(host::ScreenCell(8, 7).attr, frame::kWhite);
  EXPECT_EQ(RowText(1, 1, 4), "    ");
}

}  // namespace
