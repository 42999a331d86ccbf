/*
 * Runs the activity log writer on files in a temporary directory and compares the results byte for
 * byte. The fixture sets the global home path and node number 7, which together give the name
 * ACTIVITY.007. A log that is absent stays absent, so a test that expects lines must first write
 * one, even if empty.
 */
#include "post/activity_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/config.h"
#include "tests/support/test_support.h"

namespace post {
namespace {

using kelvos_test::TempDir;

class ActivityLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame::bbs.home_path = dir_.path() + "/";
    frame::bbs.node_number = 7;
  }
  TempDir dir_;
};

TEST_F(ActivityLogTest, NameIsHomePathActivityAndNodeSuffix) {
  EXPECT_EQ(ActivityLogName(), dir_.path() + "/ACTIVITY.007");
}

TEST_F(ActivityLogTest, AppendsAtTheEndOrInPlaceOfTheFirstEndOfFileMark) {
  // The search for a mark covers the last 128 bytes. With 128 dots behind it, the mark is byte 129
  // from the end and stays as text; with 127 it is found, and the ten new bytes replace it and
  // nine dots, leaving 118.
  const std::string block(128, '.');
  struct {
    const char* what;
    std::string before;
    std::string after;
  } cases[] = {
      {"empty file", "", "one\r\ntwo\r\n"},
      {"lines kept", "old\r\n", "old\r\none\r\ntwo\r\n"},
      {"mark overwritten", "old\r\n\x1A", "old\r\none\r\ntwo\r\n"},
      {"first of two marks", "old\x1A\x1A", "oldone\r\ntwo\r\n"},
      {"bytes after a mark are overwritten, not cut",
       "old\x1A"
       "abcdefghijklmnopq",
       "oldone\r\ntwo\r\njklmnopq"},
      {"mark before the last 128 bytes is text", "a\x1A" + block,
       "a\x1A" + block + "one\r\ntwo\r\n"},
      {"mark at the first of the last 128 bytes", "a\x1A" + block.substr(1),
       "aone\r\ntwo\r\n" + block.substr(10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.Write("ACTIVITY.007", c.before);
    AppendActivity({"one", "two"});
    EXPECT_EQ(dir_.Read("ACTIVITY.007"), c.after);
  }
}

TEST_F(ActivityLogTest, MissingLogIsNotCreated) {
  WriteCancelLine("C:\\UP\\GAME.ZIP");
  EXPECT_FALSE(dir_.Exists("ACTIVITY.007"));
}

TEST_F(ActivityLogTest, CancelLineNamesThePathAndLinesAreCutTo255) {
  dir_.Write("ACTIVITY.007", "");
  WriteCancelLine("C:\\UP\\GAME.ZIP");
  AppendActivity({std::string(300, 'L')});
  EXPECT_EQ(dir_.Read("ACTIVITY.007"),
            "      * Upload cancelled by caller for file: C:\\UP\\GAME.ZIP\r\n" +
                std::string(255, 'L') + "\r\n");
}

}  // namespace
}  // namespace post
