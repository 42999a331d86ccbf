// kelvo2nd books uploads on the sample BBS: the outcomes of one upload, the
// description prompt, the scanner run through kelvos-comspec with the caller
// line given up and taken again around it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "post/transfer_log.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/tcp_caller.h"
#include "tests/support/test_support.h"
#include "tools/sample_bbs.h"

namespace {

using kelvos_e2e::E2eTest;
using kelvos_e2e::TcpCaller;

// A scanner that notes every path it is given and rejects nothing.
constexpr char kRecordingScanner[] = "printf '%s\\n' \"$1\" >> SCANNED.TXT\n";

// The caller's figures as kelvos-mkbbs prints them, with the sample's
// downloads untouched.
std::string Figures(int files, int kb) {
  return std::string(tools::kSampleCallerName) + ": uploads " + std::to_string(files) + " files " +
         std::to_string(kb) + " KB, downloads 57 files 1880 KB (second counts 57 files 1880 KB)\n";
}

const std::string kSpaceWar = "C:\\FILES\\UPLOADS\\SPACEWAR.ZIP";
const std::string kSpaceWarDesc = "Space War 2.1 - two player space battle";

// A text the screen shows at row, column in an attribute.
struct Shown {
  int row, col, attr;
  std::string text;
};

class UploadTest : public E2eTest {
 protected:
  // BIMODEM.LOG of uploads: path field (with ",password"), description.
  void WriteLog(const std::vector<std::pair<std::string, std::string>>& uploads) {
    std::string bytes;
    for (const auto& [path_field, description] : uploads) {
      post::TransferLogRecord r;
      r.SetDirection('R');
      r.SetStatus('C');
      r.SetPathField(path_field);
      r.SetDescription(description);
      r.SetCps(240);
      bytes.append(reinterpret_cast<const char*>(r.data()), r.kSize);
    }
    tmp_.Write("bbs/BIMODEM/BIMODEM.LOG", bytes);
    tmp_.Write("bbs/SCANFILE.BAT", kRecordingScanner);
  }
  std::string Scanned() { return tmp_.Read("bbs/SCANNED.TXT"); }
  std::string HostPath(std::string_view dos_path) {
    tools::SampleBbs bbs;
    bbs.dir = dir_;
    return tools::SampleHostPath(bbs, dos_path);
  }
};

TEST_F(UploadTest, OutcomesOfOneUpload) {
  const std::string free_game = FileInDatabase("FREEGAME.ZIP");
  ASSERT_NE(free_game, "");
  const std::string added_line = "SPACEWAR.ZIP: area 5, 9000 bytes, uploader \"" +
                                 std::string(tools::kSampleCallerName) + "\"";
  struct Case {
    const char* outcome;
    std::string path_field;
    bool area_valid = true;
    bool verdict_left = false;  // a SCANFILE.BAD from earlier
    std::vector<Shown> shown;
    std::string scanned;   // the DOS path of the file the scanner got; "" for none
    std::string name;      // looked up in the database afterwards
    std::string db_line;   // "" when not there
    std::string activity;  // the upload lines written
    bool time_credit = false;
    std::string figures;
  } cases[] = {
      {"file missing",
       "C:\\FILES\\UPLOADS\\GONE.ZIP",
       true,
       false,
       {{12, 1, 12, "Error "},
        {12, 8, 15, "File: C:\\FILES\\UPLOADS\\GONE.ZIP does not exist in the directory!"}},
       "",
       "GONE.ZIP",
       "",
       "",
       false,
       Figures(13, 410)},
      {"area not valid",
       kSpaceWar,
       false,
       false,
       {{12, 1, 12, "Error "},
        {12, 8, 15, "Kelvo file area assignment not valid"},
        {13, 1, 15, kSpaceWar + " Will not be added to database"}},
       "",
       "SPACEWAR.ZIP",
       "",
       "",
       false,
       Figures(13, 418)},
      {"added",
       kSpaceWar,
       true,
       false,
       {{12, 1, 14, "File: "}, {12, 7, 15, "SPACEWAR.ZIP"}, {12, 20, 10, "Added To The DataBase"}},
       kSpaceWar,
       "SPACEWAR.ZIP",
       added_line + ", \"" + kSpaceWarDesc + "\", 0 downloads\n",
       "      * File [SPACEWAR.ZIP] UPLOADED via BiModem into New Uploads\r\n"
       "      - Desc: " +
           kSpaceWarDesc + "\r\n",
       true,
       Figures(13, 418)},
      // With a password: stored without it.
      {"rejected by the scanner",
       kSpaceWar + ",ORANGE",
       true,
       true,
       {{12, 1, 14, "File: "}, {12, 7, 15, "SPACEWAR.ZIP"}},
       kSpaceWar,
       "SPACEWAR.ZIP",
       added_line + ", rejected by the scan, \"" + kSpaceWarDesc + "\", 0 downloads\n",
       "      * File [SPACEWAR.ZIP] UPLOADED via BiModem into New Uploads\r\n"
       "      - Desc: " +
           kSpaceWarDesc + "\r\n",
       true,
       Figures(12, 410)},
      {"duplicate name",
       "C:\\FILES\\UPLOADS\\FreeGame.zip",
       true,
       false,
       {{12, 1, 12, "* ERROR * "},
        {12, 11, 11, "File: "},
        {12, 17, 15, "FREEGAME.ZIP"},
        {12, 29, 10, " already exists, add can not be completed!!"}},
       "C:\\FILES\\UPLOADS\\FREEGAME.ZIP",
       "FREEGAME.ZIP",
       free_game,
       "      * File [FREEGAME.ZIP] UPLOADED via BiModem into New Uploads\r\n"
       "      - Desc: " +
           kSpaceWarDesc + "\r\n",
       false,
       Figures(12, 410)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.outcome);
    ASSERT_EQ(Mkbbs({dir_}).empty(), false);  // the sample afresh
    tmp_.Write("bbs/SCANNED.TXT", "");
    WriteLog({{c.path_field, kSpaceWarDesc}});
    if (!c.area_valid) tmp_.Write("bbs/KELVO.001", std::string("\0\0", 2));
    if (c.verdict_left) tmp_.Write("bbs/SCANFILE.BAD", "");
    const std::string node_info = tmp_.Read("bbs/NODES/NODEINFO.DAT");

    EXPECT_EQ(Run("post/kelvo2nd", {log_}), 0);
    for (const Shown& p : c.shown) EXPECT_TRUE(screen_.Shows(p.text, p.row, p.col, p.attr));
    EXPECT_EQ(Scanned(), c.scanned.empty() ? "" : HostPath(c.scanned) + "\n");
    EXPECT_EQ(FileInDatabase(c.name), c.db_line);
    std::string activity = tmp_.Read("bbs/ACTIVITY.001");
    EXPECT_EQ(activity, c.activity);
    EXPECT_EQ(tmp_.Read("bbs/NODES/NODEINFO.DAT") != node_info, c.time_credit);
    EXPECT_EQ(CallerFigures(), c.figures);
    EXPECT_FALSE(tmp_.Exists("bbs/SCANFILE.BAD"));
    EXPECT_FALSE(tmp_.Exists("bbs/KELVO2ND.$$$"));
    ExpectDatabasesClean();
  }
}

// With SCANFILE.BAT present every upload is to be scanned: one that was not
// (or that is gone after its scan) is booked as a rejected one, without its
// password, and the screen and the activity log say why.
TEST_F(UploadTest, ScanThatDidNotHappenIsARejection) {
  struct Case {
    const char* why;
    std::string scanner;     // SCANFILE.BAT
    std::string comspec;     // "" unset, "keep" the sample's
    bool swap_link = false;  // a symbolic link planted as KELVO2ND.$$$
  } cases[] = {
      {"COMSPEC not set", kRecordingScanner, ""},
      {"COMSPEC not startable", kRecordingScanner, tmp_.File("no-shell")},
      {"scanner ended by a signal", "kill -KILL $$\n", "keep"},
      {"file gone after the scan", "rm -f \"$1\"\n", "keep"},
      {"no swap space", kRecordingScanner, "keep", true},
  };
  const std::vector<std::string> sample_env = env_;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_EQ(Mkbbs({dir_}).empty(), false);
    WriteLog({{kSpaceWar + ",ORANGE", kSpaceWarDesc}});
    tmp_.Write("bbs/SCANFILE.BAT", c.scanner);
    env_ = sample_env;
    if (c.comspec != "keep") {
      std::erase_if(env_, [](const std::string& v) { return v.starts_with("COMSPEC="); });
      if (!c.comspec.empty()) env_.push_back("COMSPEC=" + c.comspec);
    }
    const std::string link = tmp_.File("bbs/KELVO2ND.$$$");
    if (c.swap_link) {
      ASSERT_EQ(::symlink(tmp_.File("elsewhere").c_str(), link.c_str()), 0);
    }

    EXPECT_EQ(Run("post/kelvo2nd", {log_}), 0);
    EXPECT_TRUE(screen_.Shows("Error ", 13, 1, 12));
    EXPECT_TRUE(screen_.Shows("File [SPACEWAR.ZIP] rejected, not scanned: " + std::string(c.why),
                              13, 8, 15));
    EXPECT_EQ(FileInDatabase("SPACEWAR.ZIP"), "SPACEWAR.ZIP: area 5, 9000 bytes, uploader \"" +
                                                  std::string(tools::kSampleCallerName) +
                                                  "\", rejected by the scan, \"" + kSpaceWarDesc +
                                                  "\", 0 downloads\n");
    EXPECT_EQ(tmp_.Read("bbs/ACTIVITY.001"),
              "      * File [SPACEWAR.ZIP] UPLOADED via BiModem into New Uploads\r\n"
              "      - Desc: " +
                  kSpaceWarDesc +
                  "\r\n"
                  "      * File [SPACEWAR.ZIP] rejected, not scanned: " +
                  c.why + "\r\n");
    EXPECT_EQ(CallerFigures(), Figures(12, 410));
    EXPECT_FALSE(tmp_.Exists("elsewhere"));
    ExpectDatabasesClean();
    ::unlink(link.c_str());
  }
}

// A scanner that writes over the swap file (or removes it) cannot change
// the program's memory: both uploads of the call are booked, the totals
// reach the caller's record and both databases pass the check.
TEST_F(UploadTest, ScannerThatWritesOverTheSwapFileChangesNothing) {
  for (const char* scanner :
       {"head -c 20000000 /dev/urandom > 'KELVO2ND.$$$'\n",
        "head -c 20000000 /dev/zero > 'KELVO2ND.$$$'\n", "rm -f 'KELVO2ND.$$$'\n"}) {
    SCOPED_TRACE(scanner);
    ASSERT_EQ(Mkbbs({dir_}).empty(), false);
    WriteLog({{kSpaceWar, kSpaceWarDesc}, {"C:\\FILES\\UPLOADS\\VIRUSDMO.ZIP", "Second"}});
    tmp_.Write("bbs/SCANFILE.BAT", scanner);
    EXPECT_EQ(Run("post/kelvo2nd", {log_}), 0);
    EXPECT_NE(FileInDatabase("SPACEWAR.ZIP"), "");
    EXPECT_NE(FileInDatabase("VIRUSDMO.ZIP"), "");
    EXPECT_EQ(CallerFigures(), Figures(14, 420));  // 9000 + 1500 bytes
    EXPECT_FALSE(tmp_.Exists("bbs/KELVO2ND.$$$"));
    ExpectDatabasesClean();
  }
}

// A description from BIMODEM.LOG reaches the activity log without its
// control characters; the database keeps it as logged.
TEST_F(UploadTest, LoggedDescriptionIsVisibleTextInTheActivityLog) {
  WriteLog({{kSpaceWar, "Space\x1B[2J\x07War"}});
  EXPECT_EQ(Run("post/kelvo2nd", {log_}), 0);
  EXPECT_EQ(tmp_.Read("bbs/ACTIVITY.001"),
            "      * File [SPACEWAR.ZIP] UPLOADED via BiModem into New Uploads\r\n"
            "      - Desc: Space?[2J?War\r\n");
  EXPECT_NE(FileInDatabase("SPACEWAR.ZIP").find("\"Space\x1B[2J\x07War\""), std::string::npos);
}

TEST_F(UploadTest, TwoUploadsWithoutDescriptionOnePromptTwoEntries) {
  WriteLog({{"C:\\FILES\\UPLOADS\\GONE.ZIP", ""}, {kSpaceWar, ""}});
  TcpCaller caller([](TcpCaller& c) {
    if (!c.WaitFor("Press ENTER to Add File Descriptions\r\n")) return;
    c.Type("x\r");
    if (!c.WaitFor("GONE.ZIP:     ")) return;
    c.Type("Lost in transfer\r");
    if (!c.WaitFor("SPACEWAR.ZIP: ")) return;
    c.Type("A space battle\r");
    c.ReadToEnd();
  });
  env_.push_back("KELVOS_COM1=" + caller.Setting());
  EXPECT_EQ(Run("post/kelvo2nd", {log_}), 0);
  caller.Finish();
  const std::string seen = caller.Seen();
  EXPECT_EQ(seen.find("Press ENTER"), seen.rfind("Press ENTER")) << seen;
  EXPECT_NE(seen.find("GONE.ZIP:     Lost in transfer"), std::string::npos) << seen;
  // The port is closed for the scan without waiting for the echo to drain,
  // so the caller may miss the end of it; the line is opened again after
  // the scan, and the summary comes.
  EXPECT_NE(seen.find("SPACEWAR.ZIP: "), std::string::npos) << seen;
  EXPECT_EQ(Scanned(), HostPath(kSpaceWar) + "\n");
  EXPECT_NE(seen.find("Your Upload/Download File And User Statistics Have Been Updated "),
            std::string::npos)
      << seen;
  EXPECT_EQ(FileInDatabase("SPACEWAR.ZIP"), "SPACEWAR.ZIP: area 5, 9000 bytes, uploader \"" +
                                                std::string(tools::kSampleCallerName) +
                                                "\", \"A space battle\", 0 downloads\n");
}

}  // namespace
