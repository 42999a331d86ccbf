/*
 * Runs RunKelvo2nd inside the test process against a small BBS directory and checks what it leaves
 * behind: screen rows, lines in ACTIVITY.001, and globals in frame and serial. The fixture lays
 * out the data files, environment variables and current directory first; a test then adds or
 * removes a file, runs, and compares. A run either returns or ends the program, which reaches the
 * test as a ProgramEnded exception.
 */
#include "post/main_flow.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "frame/config.h"
#include "frame/program.h"
#include "host/dos_error.h"
#include "host/env.h"
#include "host/screen.h"
#include "post/transfer_log.h"
#include "serial/caller.h"
#include "tests/support/fault_env.h"
#include "tests/support/test_support.h"

namespace post {
namespace {

using kelvos_test::ImageBytes;
using kelvos_test::ProgramEnded;
using kelvos_test::ProgramEndTrap;
using kelvos_test::TempDir;
using std::string_literals::operator""s;

// Gives the raw bytes of one record, so a log of several records is made by joining the strings.
std::string LogRecord(char direction, char status, std::string_view path) {
  TransferLogRecord r;
  r.SetDirection(uint8_t(direction));
  r.SetStatus(uint8_t(status));
  r.SetPathField(path);
  r.SetDescription("A file");
  return ImageBytes(r);
}

// Fails every read of the transfer log, whatever its size.
class LogReadFails : public host::FaultEnv {
 public:
  LogReadFails() : host::FaultEnv(host::DefaultEnv()) {}
  int Open(std::string_view path, uint8_t mode, int* handle) override {
    int rc = host::FaultEnv::Open(path, mode, handle);
    // Only a successful open of the log is remembered; other files, such as the configuration,
    // stay readable.
    if (rc == host::kDosOk && path.find("BIMODEM.LOG") != std::string_view::npos) log_ = *handle;
    return rc;
  }
  int Read(int handle, void* buf, uint32_t n, uint32_t* done) override {
    *done = 0;
    // Opening the log still works, so the fault first shows when its contents are read.
    if (handle == log_) return host::kDosReadFault;
    return host::FaultEnv::Read(handle, buf, n, done);
  }

 private:
  int log_ = -1;
};

// A BBS of one node (node 1, caller JOHN DOE) in a directory of its own,
// which is also the current directory; no serial port.
class Kelvo2ndRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame::MainConfigRecord config;
    config.SetNodeInfoDir(dir_.path() + "/");
    config.SetHighestFileArea(5);
    dir_.Write("MAKEWILD.DAT", ImageBytes(config));
    frame::NodeInfoRecord node0, node1;
    node1.SetCallerName("JOHN DOE");
    node1.SetLineSpeed(2400);
    // The node number picks the record: node 1 is the second one, and node0 only fills the place
    // before it.
    dir_.Write("NODEINFO.DAT", ImageBytes(node0) + ImageBytes(node1));
    // The s suffix keeps the NUL; as a plain C string this would end after one byte.
    dir_.Write("KELVO.001", "\x03\x00"s);
    // An existing line shows whether a run appends to the log or overwrites it.
    dir_.Write("ACTIVITY.001", "earlier\r\n");
    setenv("HOMEPATH", (dir_.path() + "/").c_str(), 1);
    setenv("WCNODEID", "1", 1);
    setenv("WCPORTID", "0", 1);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The working directory belongs to the whole process, so it is saved before the chdir for
    // TearDown to restore.
    cwd_ = cwd;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    frame::program = frame::Program::kKelvo2nd;
    // A run can leave this global true, and one test expects false, so results would otherwise
    // depend on test order.
    serial::CarrierLost = false;
  }
  void TearDown() override {
    // An environment installed by a test is a local of its body and is gone by now, so the pointer
    // must not stay set.
    host::SetCurrentEnv(nullptr);
    ASSERT_EQ(chdir(cwd_.c_str()), 0);
  }

  // The pointers refer to the strings in args, and the closing null is not counted: {"kelvo2nd"}
  // gives a count of 1 and two entries.
  void Run(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    RunKelvo2nd(int(args.size()), argv.data());
  }
  // Runs without the log argument; true when the program ended with code 0.
  bool RunEndsWithoutArgument() {
    try {
      Run({"kelvo2nd"});
    } catch (const ProgramEnded& end) {
      return end.code == 0;
    }
    // A run that returns normally did not end the program, so it counts as a failure here.
    return false;
  }

  static void ExpectAt(int row, int col, const std::string& text, uint8_t attr) {
    // Columns count from 1 and string positions from 0: column 11 is position 10.
    EXPECT_EQ(host::ScreenRowText(row).substr(size_t(col - 1), text.size()), text) << row;
    for (size_t i = 0; i < text.size(); ++i) {
      EXPECT_EQ(host::ScreenCell(row, col + int(i)).attr, attr) << row << "," << col + int(i);
    }
  }

  TempDir dir_;
  ProgramEndTrap trap_;
  std::string cwd_;
};

TEST_F(Kelvo2ndRunTest, UsageScreenComesAfterTheConfigurationWasRead) {
  // The usage text does not use row 22, so this vanishes only if the screen is cleared.
  host::WriteAt("left over", 22, 1, 7);
  ASSERT_TRUE(RunEndsWithoutArgument());
  EXPECT_EQ(frame::bbs.caller_name, "JOHN DOE");
  ExpectAt(4, 1, "                                K E L V O 2 N D  ", 10);
  ExpectAt(5, 1, "  BiModem To WC! 3.xx File Conversion Utility   ", 13);
  ExpectAt(6, 1, "              Version 4.05 - For the Wildcat! 3.xx (ONLY) BBS System.", 10);
  // The pieces adjoin: this one fills columns 1 to 10, and the next starts at 11 with another
  // attribute.
  ExpectAt(13, 1, "   ERROR! ", 12);
  ExpectAt(13, 11, " You must pass this program 1 parameter.", 14);
  ExpectAt(14, 11, " 1): ", 14);
  ExpectAt(14, 16, " Full path to the BIMODEM.LOG file.", 15);
  EXPECT_EQ(host::ScreenRowText(22).find("left over"), std::string::npos);
  EXPECT_EQ(host::ScreenRowText(10).find("Processing"), std::string::npos);
}

TEST_F(Kelvo2ndRunTest, ConfigurationFailureShowsInsteadOfTheUsageScreen) {
  ASSERT_EQ(unlink(dir_.File("MAKEWILD.DAT").c_str()), 0);
  // Both failures end with code 0, so only the screen tells them apart.
  ASSERT_TRUE(RunEndsWithoutArgument());
  EXPECT_NE(host::ScreenRowText(20).find("MAKEWILD.DAT"), std::string::npos);
  EXPECT_EQ(host::ScreenRowText(13).find("ERROR!"), std::string::npos);
}

TEST_F(Kelvo2ndRunTest, LogLoopWritesCancelLinesForCancelledTransfersOnly) {
  // Each direction appears once with status D or A and once with C, so the status alone must
  // decide which records are written.
  dir_.Write("BIMODEM.LOG",
             LogRecord('R', 'D', "C:\\UP\\ONE.ZIP") + LogRecord('S', 'C', "C:\\DL\\SENT.ZIP") +
                 LogRecord('X', 'C', "C:\\XX\\OTHER.ZIP") +
                 LogRecord('S', 'A', "C:\\DL\\TWO.ZIP,SECRET") +
                 LogRecord('R', 'C', "C:\\UP\\GOT.ZIP") + LogRecord('X', 'D', "C:\\XX\\THREE.ZIP"));
  Run({"kelvo2nd", dir_.File("BIMODEM.LOG"), "ignored"});

  const std::string cancel = "      * Upload cancelled by caller for file: ";
  // Lines follow log order after the existing one, and the password after the comma in
  // TWO.ZIP,SECRET is dropped.
  EXPECT_EQ(dir_.Read("ACTIVITY.001"), "earlier\r\n" + cancel + "C:\\UP\\ONE.ZIP\r\n" + cancel +
                                           "C:\\DL\\TWO.ZIP\r\n" + cancel +
                                           "C:\\XX\\THREE.ZIP\r\n");
  ExpectAt(10, 1, "Processing: ", 14);
  ExpectAt(10, 13, "JOHN DOE", 15);
  // Without a caller line the summary finds no carrier and is not shown.
  EXPECT_TRUE(serial::CarrierLost);
  for (int row = 1; row <= 3; ++row) {
    EXPECT_EQ(host::ScreenRowText(row).find("Kelvos"), std::string::npos) << row;
  }
  EXPECT_FALSE(frame::bbs.node_info_file.is_open());
  EXPECT_FALSE(frame::bbs.main_config_file.is_open());
}

TEST_F(Kelvo2ndRunTest, UnreadableFirstRecordSkipsTheLoopAndTheSummary) {
  // This record would give a cancel line if it were read, so an unchanged activity log proves the
  // loop was skipped.
  dir_.Write("BIMODEM.LOG", LogRecord('R', 'D', "C:\\UP\\ONE.ZIP"));
  LogReadFails env;
  host::SetCurrentEnv(&env);
  Run({"kelvo2nd", dir_.File("BIMODEM.LOG")});
  EXPECT_EQ(dir_.Read("ACTIVITY.001"), "earlier\r\n");
  EXPECT_FALSE(serial::CarrierLost);
  EXPECT_FALSE(frame::bbs.node_info_file.is_open());
}

TEST_F(Kelvo2ndRunTest, MissingActivityLogDoesNotStopTheLoop) {
  ASSERT_EQ(unlink(dir_.File("ACTIVITY.001").c_str()), 0);
  dir_.Write("BIMODEM.LOG",
             LogRecord('R', 'D', "C:\\UP\\ONE.ZIP") + LogRecord('R', 'D', "C:\\UP\\TWO.ZIP"));
  Run({"kelvo2nd", dir_.File("BIMODEM.LOG")});
  EXPECT_FALSE(dir_.Exists("ACTIVITY.001"));
  // The summary sets this, so the run got past the records although no activity line could be
  // written.
  EXPECT_TRUE(serial::CarrierLost);
}

}  // namespace
}  // namespace post
