// kelvo1st run as a process on the sample BBS, with a scripted caller on its
// serial line (a TCP connection) or without a caller line.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "host/bytes.h"
#include "tests/e2e/e2e_fixture.h"
#include "tools/sample_bbs.h"
#include "tools/scripted_caller.h"

namespace {

using tools::ScriptedCaller;

constexpr const char* kQuestion = "\r\n\r\n Save Upload's To Which Area (\"?\" For Choices)? ";
constexpr const char* kStartMessage =
    "\r\n\r\n Kelvos reports you have 25 seconds to start BiModem on your computer!  \r\n";
// The download list of the caller's level: areas 1, 2 (two directories), 3.
constexpr const char* kRegularList =
    "C:\\FILES\\GENERAL\\\r\nC:\\FILES\\GAMES\\\r\nC:\\FILES\\GAMES2\\\r\nC:\\FILES\\UTILS\\\r\n";

class Kelvo1stTest : public kelvos_e2e::E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    // BiModem's configuration before the call: every byte 0xEE, 25 seconds
    // to start.
    config_before_.assign(655, '\xEE');
    config_before_[375] = 25;
    config_before_[376] = 0;
    Write(tools::kSampleBiModemConfigPath, config_before_);
  }
  void Write(std::string_view dos_path, const std::string& bytes) {
    std::ofstream out(HostPath(dos_path), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
  }
  std::string Read(std::string_view dos_path) { return tmp_.Read("bbs/" + SamplePart(dos_path)); }
  static std::string SamplePart(std::string_view dos_path) {
    std::string path(dos_path.substr(3));  // after "C:\"
    for (char& c : path) c = c == '\\' ? '/' : c;
    return path;
  }
  int RunKelvo1st() { return Run("pre/kelvo1st", {std::string(tools::kSampleBiModemConfigPath)}); }

  // The configuration as kelvo1st should leave it: the caller's fields set,
  // the directories those of `upload_dir` ("" when they stay).
  std::string ConfigAfter(uint16_t minutes, int32_t byte_limit, const std::string& upload_dir) {
    std::string c = config_before_;
    uint8_t head[13] = {0, 0, uint8_t(minutes % 60), uint8_t(minutes / 60)};
    host::PutI32(head + 4, byte_limit);
    host::PutU32(head + 8, 2400);  // the node's LineSpeed
    head[12] = 1;                  // WCPORTID
    c.replace(0, 13, std::string(reinterpret_cast<char*>(head), 13));
    if (!upload_dir.empty()) {
      std::string abort = upload_dir + "ABORT\\";
      c.replace(121, 80, upload_dir + std::string(80 - upload_dir.size(), ' '));
      c.replace(474, 80, abort + std::string(80 - abort.size(), ' '));
    }
    return c;
  }

  std::string config_before_;
};

TEST_F(Kelvo1stTest, TheCallerListsTheAreasAndChoosesOne) {
  ScriptedCaller caller(
      {{"For Choices)? ", "?"}, {" 5) - New Uploads", "4\r"}, {"For Choices)? ", "5\r"}},
      ScriptedCaller::AtEnd::kStayOnLine);
  SetLine(caller.Address());
  EXPECT_EQ(RunKelvo1st(), 0);
  // Area 4 is not the caller's: asked again without a word.
  EXPECT_EQ(caller.Finish(), std::string(kQuestion) +
                                 "?\r\n\r\n 1) - General Files\r\n 5) - New Uploads" + kQuestion +
                                 "4" + kQuestion + "5" + kStartMessage);
  EXPECT_FALSE(caller.timed_out());

  EXPECT_EQ(Read("C:\\KELVO.001"), std::string("\5\0", 2));
  EXPECT_EQ(Read("C:\\BIMODEM.001"), kRegularList);
  EXPECT_EQ(kelvos_test::Hex(Read(tools::kSampleBiModemConfigPath)),
            kelvos_test::Hex(
                ConfigAfter(tools::kSampleCallMinutes, 2048 * 1024, "C:\\FILES\\UPLOADS\\")));
  // The local screen echoes the conversation, the list scrolled off.
  std::string screen;
  for (const std::string& row : screen_.text)
    screen += row.substr(0, row.find_last_not_of(' ') + 1) + "\n";
  EXPECT_NE(
      screen.find("\n 5) - New Uploads\n\n Save Upload's To Which Area (\"?\" For Choices)? 4\n\n"
                  " Save Upload's To Which Area (\"?\" For Choices)? 5\n\n Kelvos reports you "
                  "have 25 seconds to start BiModem on your computer!\n"),
      std::string::npos)
      << screen;
  EXPECT_TRUE(screen_.RowBlank(20)) << screen_.text[19];
}

TEST_F(Kelvo1stTest, AnAreaTypedBeforeTheCallerHangsUpCounts) {
  // The caller hangs up once the echo of 1 has come, before Enter.
  ScriptedCaller caller({{"For Choices)? ", "1"}, {"1", ""}}, ScriptedCaller::AtEnd::kHangUp);
  SetLine(caller.Address());
  EXPECT_EQ(RunKelvo1st(), 0);
  caller.Finish();
  EXPECT_EQ(caller.steps_done(), 2u);
  EXPECT_EQ(Read("C:\\KELVO.001"), std::string("\1\0", 2));
  EXPECT_EQ(Read("C:\\BIMODEM.001"), kRegularList);
  EXPECT_EQ(Read(tools::kSampleBiModemConfigPath),
            ConfigAfter(tools::kSampleCallMinutes, 2048 * 1024, "C:\\FILES\\GENERAL\\"));
}

TEST_F(Kelvo1stTest, ACallerNotInTheUserDatabaseGetsNoArea) {
  std::string nodes = Read("C:\\NODES\\NODEINFO.DAT");
  std::string name = "NOBODY HERE";
  nodes[238 + 15] = char(name.size());
  nodes.replace(238 + 16, name.size(), name);
  Write("C:\\NODES\\NODEINFO.DAT", nodes);
  ScriptedCaller caller({}, ScriptedCaller::AtEnd::kStayOnLine);
  SetLine(caller.Address());

  EXPECT_EQ(RunKelvo1st(), 0);
  // Not asked: only the start time.
  EXPECT_EQ(caller.Finish(), kStartMessage);
  ExpectShows({{12, 1, 12, "Caller not in the user database: NOBODY HERE"},
               {13, 1, 15, "No upload area and no download areas for this call."}});
  EXPECT_EQ(Read("C:\\KELVO.001"), std::string(2, '\0'));
  EXPECT_EQ(Read("C:\\BIMODEM.001"), "");
  EXPECT_EQ(Read(tools::kSampleBiModemConfigPath), ConfigAfter(0, 0, ""));
}

TEST_F(Kelvo1stTest, WithoutACallerLineTheQuestionIsAskedOnce) {
  EXPECT_EQ(RunKelvo1st(), 0);
  EXPECT_EQ(screen_.text[2].substr(0, 48), " Save Upload's To Which Area (\"?\" For Choices)? ");
  EXPECT_EQ(Read("C:\\KELVO.001"), std::string(2, '\0'));
  EXPECT_EQ(Read("C:\\BIMODEM.001"), kRegularList);
  EXPECT_EQ(Read(tools::kSampleBiModemConfigPath),
            ConfigAfter(tools::kSampleCallMinutes, 2048 * 1024, ""));
}

TEST_F(Kelvo1stTest, AMissingConfigurationEndsTheRunAfterTheFilesForKelvo2nd) {
  EXPECT_EQ(Run("pre/kelvo1st", {"C:\\BIMODEM\\NONE.CFG"}), 0);
  ExpectShows(
      {{20, 1, 12, "* ERROR * "}, {20, 11, 15, "Can't find BIMODEM Cfg file - aborting.0"}});
  EXPECT_EQ(Read("C:\\KELVO.001"), std::string(2, '\0'));
  EXPECT_EQ(Read("C:\\BIMODEM.001"), kRegularList);
}

}  // namespace

namespace {

// A whole call on the node: kelvo1st, BiModem's transfer, kelvo2nd, with the
// caller on line throughout; each program opens the port and finds the
// caller there.
TEST_F(Kelvo1stTest, AWholeCallBooksIntoTheChosenArea) {
  ScriptedCaller caller({{"For Choices)? ", "1\r"},
                         {"Press ENTER to Add File Descriptions", "\r"},
                         {"QEdit.zip:", "QEdit 2.15 - a small and fast text editor\r"}},
                        ScriptedCaller::AtEnd::kStayOnLine);
  SetLine(caller.Address());
  EXPECT_EQ(RunKelvo1st(), 0);
  std::string out, err;
  ASSERT_EQ(kelvos_test::RunProgram(kelvos_test::BuiltProgram("tools/kelvos-mkbbs"),
                                    {"--transfer", dir_}, tmp_.path(), {}, {}, &out, &err),
            0)
      << err;
  EXPECT_EQ(Run("post/kelvo2nd", {log_}), 0);
  std::string seen = caller.Finish();
  EXPECT_EQ(caller.connections(), 2u);
  EXPECT_EQ(caller.steps_done(), 3u);
  EXPECT_NE(seen.find("Your Upload/Download File And User Statistics Have Been Updated"),
            std::string::npos)
      << seen;

  // BiModem received into area 1's directory, and kelvo2nd read that log.
  EXPECT_EQ(Read("C:\\KELVO.001"), std::string("\1\0", 2));
  EXPECT_EQ(Read("C:\\FILES\\GENERAL\\QEdit.zip").size(), 2500u);
  // The description the caller typed, the upload in area 1.
  EXPECT_EQ(FileInDatabase("QEDIT.ZIP"),
            "QEDIT.ZIP: area 1, 2500 bytes, uploader \"WALTER PENROSE\", password ORANGE, "
            "\"QEdit 2.15 - a small and fast text editor\", 0 downloads\n");
  EXPECT_NE(Read("C:\\ACTIVITY.001")
                .find("      * Upload cancelled by caller for file: "
                      "C:\\FILES\\GENERAL\\ABORT\\BIGDEMO.ZIP\r\n"),
            std::string::npos)
      << Read("C:\\ACTIVITY.001");
}

// kelvos-caller runs the program with COM1 on its line and plays its script.
TEST_F(Kelvo1stTest, KelvosCallerAnswersForTheProgramItRuns) {
  std::string out, err;
  std::vector<std::string> env = env_;
  env.push_back("KELVOS_SCREEN_DUMP=" + tmp_.File("screen.txt"));
  EXPECT_EQ(kelvos_test::RunProgram(kelvos_test::BuiltProgram("tools/kelvos-caller"),
                                    {"--timeout", "20", "--expect", "For Choices)? ", "--type",
                                     "\\x35\\r", "--", kelvos_test::BuiltProgram("pre/kelvo1st"),
                                     std::string(tools::kSampleBiModemConfigPath)},
                                    dir_, env, {}, &out, &err),
            0)
      << err;
  EXPECT_NE(out.find("(1 connection(s), 1 of 1 script steps):\n\n\n Save Upload's To Which "
                     "Area (\"?\" For Choices)? 5\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(Read("C:\\KELVO.001"), std::string("\5\0", 2));
  EXPECT_EQ(kelvos_test::RunProgram(kelvos_test::BuiltProgram("tools/kelvos-caller"),
                                    {"--type", "x", "--", "true"}, dir_, {}, {}, &out, &err),
            2);
  // A script that is not played to its end is no success, whatever COMMAND says.
  EXPECT_EQ(kelvos_test::RunProgram(
                kelvos_test::BuiltProgram("tools/kelvos-caller"),
                {"--timeout", "1", "--expect", "never sent", "--type", "x", "--", "true"}, dir_, {},
                {}, &out, &err),
            3)
      << out;
}

}  // namespace
