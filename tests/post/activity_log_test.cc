#include "post/activity_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "frame/config.h"
#include "host/screen.h"
#include "tests/support/fault_env.h"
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

// A write that does not go through whole (a full disk) leaves the log as it
// was, the end-of-file mark it would have overwritten included, and the
// screen names the file.
TEST_F(ActivityLogTest, FailedWriteKeepsWhatTheLogHeldAndSaysSo) {
  host::FaultEnv env(host::DefaultEnv());
  host::SetCurrentEnv(&env);
  for (const std::string& before : {std::string("old\r\n"), std::string("old\r\n\x1A"
                                                                        "tail")}) {
    SCOPED_TRACE(before);
    dir_.Write("ACTIVITY.007", before);
    host::ResetScreen();
    env.plan.short_write_at = env.writes + 1;
    env.plan.short_write_bytes = 3;
    AppendActivity({"one", "two"});
    CloseActivityLog();
    EXPECT_EQ(dir_.Read("ACTIVITY.007"), before);
    EXPECT_EQ(host::ScreenRowText(14).substr(0, 6), "Error ");
    EXPECT_EQ(host::ScreenRowText(14).substr(7, 30), "Activity lines not written to ");
    EXPECT_EQ(host::ScreenCell(14, 1).attr, 12);
  }
  // The next lines go in when the disk has room again.
  AppendActivity({"three"});
  CloseActivityLog();
  EXPECT_EQ(dir_.Read("ACTIVITY.007"), "old\r\nthree\r\n");
  host::SetCurrentEnv(nullptr);
}

// What BIMODEM.LOG names goes into the log as visible text: no byte of it
// can split a line of the BBS's log or act on a sysop's terminal.
TEST_F(ActivityLogTest, ControlCharactersFromTheTransferLogAreShownAsQuestionMarks) {
  dir_.Write("ACTIVITY.007", "");
  WriteCancelLine("C:\\UP\\\x1B[2J\nX\r\x7F\x01.ZIP");
  WriteDownloadLine("\x1B]0;owned\x07\xE9.ZIP", 2, 240);
  CloseActivityLog();
  EXPECT_EQ(dir_.Read("ACTIVITY.007"),
            "      * Upload cancelled by caller for file: C:\\UP\\?[2J?X???.ZIP\r\n"
            "      * File [?]0;owned?\xE9.ZIP] downloaded from (Area 2) via BiModem (CPS = "
            "240)\r\n");
  EXPECT_EQ(VisibleText(std::string("a\0b\x1F\x20\x7E", 6)), "a?b? ~");
}

// An activity log that is a symbolic link is appended to only through a
// link of the user's (or root's) own to a file of theirs; through a planted
// one nothing is written and the screen says so.
TEST_F(ActivityLogTest, PlantedLinkIsNotAppendedThrough) {
  dir_.Write("real", "kept\r\n");
  ASSERT_EQ(::symlink(dir_.File("real").c_str(), dir_.File("ACTIVITY.007").c_str()), 0);
  AppendActivity({"mine"});
  CloseActivityLog();
  EXPECT_EQ(dir_.Read("real"), "kept\r\nmine\r\n");
  if (::lchown(dir_.File("ACTIVITY.007").c_str(), 65534, 65534) != 0) {
    GTEST_SKIP() << "giving the link away needs root";
  }
  AppendActivity({"through a planted link"});
  CloseActivityLog();
  EXPECT_EQ(dir_.Read("real"), "kept\r\nmine\r\n");
  EXPECT_EQ(host::ScreenRowText(14).substr(7, 21), "Not a link to follow:");
}

}  // namespace
}  // namespace post
