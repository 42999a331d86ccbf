// kelvo2nd, kelvo1st and kelvopw run on the sample BBS (e2e_fixture.h).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/tcp_caller.h"
#include "tests/support/test_support.h"
#include "tools/sample_bbs.h"

namespace {

using kelvos_e2e::E2eTest;
using kelvos_test::BuiltProgram;
using kelvos_test::RunProgram;

TEST_F(E2eTest, Kelvo2ndWithoutArgumentShowsItsUsage) {
  EXPECT_EQ(Run("post/kelvo2nd", {}), 0);
  ExpectShows({
      {4, 1, 10, "                                K E L V O 2 N D  "},
      {5, 1, 13, "  BiModem To WC! 3.xx File Conversion Utility   "},
      {6, 1, 10, "              Version 4.05 - For the Wildcat! 3.xx (ONLY) BBS System."},
      {13, 1, 12, "   ERROR! "},
      {13, 11, 14, " You must pass this program 1 parameter."},
      {14, 11, 14, " 1): "},
      {14, 16, 15, " Full path to the BIMODEM.LOG file."},
  });
}

TEST_F(E2eTest, Kelvo1stWithoutArgumentShowsItsUsage) {
  EXPECT_EQ(Run("pre/kelvo1st", {}), 0);
  ExpectShows({
      {3, 25, 10, "        K E L V O 1 S T "},
      {5, 1, 11, " Wc30 To Bimodem.Cfg Conversion Utility - "},
      {10, 1, 12, " ERROR   - Invalid Number Of Parameters"},
      {11, 1, 14, " Syntax: KELVO1ST [d:][path]BiModem.Cfg"},
      {20, 5, 15, "      You must tell it where to update BiModem's Configuration File"},
  });
}

TEST_F(E2eTest, Kelvo2ndWalksTheSampleLog) {
  EXPECT_EQ(Run("post/kelvo2nd", {log_}), 0);
  ExpectShows({
      {10, 1, 14, "Processing: "},
      {10, 13, 15, tools::kSampleCallerName},
  });
  EXPECT_TRUE(screen_.RowBlank(20)) << "error row: " << screen_.text[19];
  // The cancelled upload is in the node's activity log.
  EXPECT_NE(tmp_.Read("bbs/ACTIVITY.001")
                .find("      * Upload cancelled by caller for file: "
                      "C:\\FILES\\UPLOADS\\ABORT\\BIGDEMO.ZIP\r\n"),
            std::string::npos)
      << tmp_.Read("bbs/ACTIVITY.001");
  // KELVO1ST's answer stays for the next run.
  EXPECT_EQ(tmp_.Read("bbs/KELVO.001"), std::string("\5\0", 2));
}

// The uploads and downloads of the log booked, logged and added to the
// caller's record, with the sample's scanner run on every upload; both
// databases pass the checker with their key rules.
TEST_F(E2eTest, Kelvo2ndBooksTheWholeLogAndTheCallersStatistics) {
  std::string before, after;
  ASSERT_EQ(RunProgram(BuiltProgram("tools/kelvos-mkbbs"), {"--caller", dir_}, tmp_.path(), env_,
                       {}, &before),
            0);
  EXPECT_EQ(Run("post/kelvo2nd", {log_}), 0);
  EXPECT_TRUE(screen_.RowBlank(20)) << "error row: " << screen_.text[19];
  ExpectShows({
      {13, 1, 14, "File: "},
      {13, 7, 15, "PKZ204G.EXE"},
      {17, 1, 11, "User: "},
      {17, 7, 15, tools::kSampleCallerName},
      {18, 1, 10, "D/Load stats updated."},
  });
  std::string activity = tmp_.Read("bbs/ACTIVITY.001");
  for (const char* line :
       {"      * File [Tetrix.zip] downloaded from (Area 2) via BiModem (CPS = 235)\r\n",
        "      * File [PKZ204G.EXE] downloaded from (Area 3) via BiModem (CPS = 229)\r\n"}) {
    EXPECT_NE(activity.find(line), std::string::npos) << activity;
  }
  ASSERT_EQ(RunProgram(BuiltProgram("tools/kelvos-mkbbs"), {"--caller", dir_}, tmp_.path(), env_,
                       {}, &after),
            0);
  // Downloads TETRIX.ZIP (6144 bytes) and PKZ204G.EXE (4096): 2 files, 10
  // KB. Uploads SPACEWAR.ZIP (9000), QEdit.zip (2500), ASTRO.ZIP (7300) and
  // VIRUSDMO.ZIP (1500, rejected by the scanner): 4 files, 19 KB, less the
  // rejected 1 file, 1 KB.
  EXPECT_EQ(before,
            "WALTER PENROSE: uploads 12 files 410 KB, downloads 57 files 1880 KB (second counts "
            "57 files 1880 KB)\n");
  EXPECT_EQ(after,
            "WALTER PENROSE: uploads 15 files 428 KB, downloads 59 files 1890 KB (second counts "
            "59 files 1890 KB)\n");
  struct Booked {
    const char* name;
    std::string line;
  } booked[] = {
      {"SPACEWAR.ZIP",
       "SPACEWAR.ZIP: area 5, 9000 bytes, uploader \"WALTER PENROSE\", \"Space War "
       "2.1 - two player space battle for EGA/VGA\"\n"},
      {"QEDIT.ZIP",
       "QEDIT.ZIP: area 5, 2500 bytes, uploader \"WALTER PENROSE\", password ORANGE, "
       "\"Description Not Available\"\n"},
      {"VIRUSDMO.ZIP",
       "VIRUSDMO.ZIP: area 5, 1500 bytes, uploader \"WALTER PENROSE\", rejected by "
       "the scan, \"Virus demo - a test file the scanner rejects\"\n"},
  };
  for (const Booked& b : booked) EXPECT_EQ(FileInDatabase(b.name), b.line);
  EXPECT_FALSE(tmp_.Exists("bbs/SCANFILE.BAD"));
  EXPECT_NE(activity.find("      * File [QEDIT.ZIP] UPLOADED via BiModem into New Uploads\r\n"
                          "      - Desc: Description Not Available\r\n"),
            std::string::npos)
      << activity;
  ExpectDatabasesClean();
}

TEST_F(E2eTest, Kelvo2ndSendsItsSummaryToTheCaller) {
  // The caller answers the description prompt of QEdit.zip, the upload
  // without a description.
  kelvos_e2e::TcpCaller caller([](kelvos_e2e::TcpCaller& c) {
    if (!c.WaitFor("Press ENTER to Add File Descriptions\r\n")) return;
    c.Type("\r");
    if (!c.WaitFor("QEdit.zip:    ")) return;
    c.Type("A text editor\r");
    c.ReadToEnd();
  });
  env_.push_back("KELVOS_COM1=" + caller.Setting());
  EXPECT_EQ(Run("post/kelvo2nd", {log_}), 0);
  caller.Finish();
  // Every byte of the summary, then the line was given up.
  const std::string summary =
      "\r\n"
      "\r\nKelvos 4.05, BiModem to WC! 3.xx  File Conversion Complete! "
      "\r\nYour Upload/Download File And User Statistics Have Been Updated ";
  const std::string seen = caller.Seen();
  ASSERT_GE(seen.size(), summary.size()) << seen;
  EXPECT_EQ(seen.substr(seen.size() - summary.size()), summary);
  EXPECT_EQ(seen.rfind("\r\nPress ENTER to Add File Descriptions\r\n", 0), 0u) << seen;
  EXPECT_EQ(FileInDatabase("QEDIT.ZIP"),
            "QEDIT.ZIP: area 5, 2500 bytes, uploader \"WALTER PENROSE\", password ORANGE, \"A "
            "text editor\"\n");
  ExpectDatabasesClean();
}

TEST_F(E2eTest, Kelvo2ndWithoutHandoffFileStops) {
  ASSERT_EQ(std::remove(tmp_.File("bbs/KELVO.001").c_str()), 0);
  EXPECT_EQ(Run("post/kelvo2nd", {log_}), 0);
  ExpectShows({{8, 7, 15, "ERROR - KELVO001does not exist in this directory"}});
  EXPECT_TRUE(screen_.RowBlank(10)) << "processing began: " << screen_.text[9];
}

TEST_F(E2eTest, Kelvo2ndWithoutMainConfigStops) {
  ASSERT_EQ(std::remove(tmp_.File("bbs/MAKEWILD.DAT").c_str()), 0);
  EXPECT_EQ(Run("post/kelvo2nd", {log_}), 0);
  // No filer operation has run: the error number shown is 0.
  ExpectShows({
      {20, 1, 12, "* ERROR * "},
      {20, 11, 15, "ERROR - MAKEWILD.DAT does not exist in this directory!0"},
  });
}

TEST_F(E2eTest, KelvoPwEndsWithExitCodeZero) { EXPECT_EQ(Run("pwlist/kelvopw", {}), 0); }

}  // namespace
