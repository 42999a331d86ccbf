// The built kelvopw run as a process on a BBS whose file database this test
// writes first (as node 2, through the suite's own operations): the bytes and
// the mode of PASSWORD.TXT, and the final screen cell by cell (characters and
// attributes) against the screen that the program is to leave.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "filer/check.h"
#include "host/cp437.h"
#include "host/path.h"
#include "host/screen.h"
#include "hostdb/file_db.h"
#include "tests/support/db_check.h"
#include "tests/support/pw_bbs.h"
#include "tests/support/test_support.h"
#include "tools/sample_bbs.h"

namespace {

using kelvos_test::BuiltProgram;
using kelvos_test::RunProgram;
using kelvos_test::TempDir;
using pw_test::PwFile;

// The attributes of a colour set: title window, progress window, title
// text, status texts.
struct Set {
  uint8_t window, progress, title, status;
};
constexpr Set kColour{0x1F, 0x31, 0x1B, 0x1E};
constexpr Set kMono{0x07, 0x70, 0x0F, 0x0F};

// A screen of code page 437 characters and attributes.
class ExpectedScreen {
 public:
  ExpectedScreen() {
    for (auto& row : cells_) row.fill({' ', 0x07});
  }
  void Put(int row, int col, std::string_view text, uint8_t attr) {
    for (size_t i = 0; i < text.size(); ++i)
      cells_[row - 1][col - 1 + i] = {uint8_t(text[i]), attr};
  }
  void Paint(int row, int first, int last, uint8_t attr) {
    for (int c = first; c <= last; ++c) cells_[row - 1][c - 1].attr = attr;
  }
  // The title window as it stays: frame, interior, shadow.
  void TitleWindow(uint8_t attr) {
    Put(8, 9, "\xD5" + std::string(61, '\xCD') + "\xB8", attr);
    for (int r = 9; r <= 15; ++r) Put(r, 9, "\xB3" + std::string(61, ' ') + "\xB3", attr);
    Put(16, 9, "\xD4" + std::string(61, '\xCD') + "\xBE", attr);
    Paint(17, 11, 73, 0x07);
    for (int r = 9; r <= 16; ++r) Paint(r, 72, 73, 0x07);
  }
  // The dump's lines: 25 rows of text in UTF-8, 25 rows of attributes.
  std::vector<std::string> DumpLines() const {
    static const char kHex[] = "0123456789ABCDEF";
    std::vector<std::string> lines;
    for (const auto& row : cells_) {
      std::string line;
      for (const host::Cell& cell : row) AppendUtf8(host::Cp437ToUnicode(cell.ch), &line);
      lines.push_back(line);
    }
    for (const auto& row : cells_) {
      std::string line;
      for (const host::Cell& cell : row) {
        line += kHex[cell.attr >> 4];
        line += kHex[cell.attr & 15];
      }
      lines.push_back(line);
    }
    return lines;
  }

 private:
  static void AppendUtf8(char32_t c, std::string* out) {
    if (c < 0x80) {
      *out += char(c);
    } else if (c < 0x800) {
      *out += char(0xC0 | (c >> 6));
      *out += char(0x80 | (c & 0x3F));
    } else {
      *out += char(0xE0 | (c >> 12));
      *out += char(0x80 | ((c >> 6) & 0x3F));
      *out += char(0x80 | (c & 0x3F));
    }
  }
  std::array<std::array<host::Cell, 80>, 25> cells_;
};

// The screen of an orderly end: the title window with the title, the rows 3
// to 5 of its interior blanked and the completion text, or, when ListLimit
// stopped the walk (limit_listed >= 0), that it did and how many files were
// listed; below it, when the database was empty, the last blanking of "No
// records available".
ExpectedScreen EndScreen(const Set& set, bool empty_database, int limit_listed = -1) {
  ExpectedScreen s;
  s.TitleWindow(set.window);
  s.Put(9, 10, "KelvoPW - The BiModem To Wildcat 3.xx Password List Generator", set.title);
  for (int r = 11; r <= 13; ++r) s.Put(r, 15, std::string(50, ' '), set.title);
  if (limit_listed < 0) {
    s.Put(12, 27, "PASSWORD.TXT File Completed", set.status);
  } else {
    s.Put(12, 19, "ListLimit Reached: PASSWORD.TXT Incomplete", set.status);
    std::string listed = std::to_string(limit_listed) + " Protected Files Listed";
    s.Put(13, 40 - int(listed.size() / 2), listed, set.status);
  }
  if (empty_database) s.Put(22, 25, std::string(31, ' '), set.status);
  return s;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

class KelvoPwTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KELVOS_DRIVE_C", tmp_.path().c_str(), 1);
    config_ = pw_test::Config(2, 3);
  }

  // The BBS with its database written by this process (node 2).
  void MakeBbs(const std::vector<PwFile>& files, uint16_t list_limit) {
    pw_test::WriteConfigFiles(tmp_, config_, list_limit);
    pw_test::StartNode(config_, 2);
    pw_test::AddFiles(files);
    pw_test::StopNode();
  }

  // Runs kelvopw in the BBS's directory; false when it left no screen dump.
  int Run(std::string_view video_mode = "3",
          const std::function<void(int pid)>& while_running = {}) {
    std::vector<std::string> env = {"KELVOS_DRIVE_C=" + tmp_.path(),
                                    "WCNODEID=", "KELVOS_SCREEN_DUMP=" + tmp_.File("screen.txt"),
                                    "KELVOS_VIDEO_MODE=" + std::string(video_mode)};
    int code = RunProgram(BuiltProgram("pwlist/kelvopw"), {}, tmp_.path(), env, {}, &out_, &err_,
                          while_running);
    dump_ = Lines(tmp_.Read("screen.txt"));
    return code;
  }

  void ExpectScreen(const ExpectedScreen& want) {
    std::vector<std::string> lines = want.DumpLines();
    ASSERT_EQ(dump_.size(), lines.size()) << "stdout: " << out_ << " stderr: " << err_;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(dump_[i], lines[i])
          << (i < 25 ? "characters of row " : "attributes of row ") << (i % 25 + 1);
    }
  }

  mode_t ListMode() {
    struct stat st;
    if (::stat(tmp_.File("PASSWORD.TXT").c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }

  TempDir tmp_;
  frame::MainConfigRecord config_;
  std::vector<std::string> dump_;
  std::string out_, err_;
};

// Three files, the second by name protected, its password in small letters.
const std::vector<PwFile> kThreeFiles = {
    {"ALPHA.ZIP", false, ""}, {"BRAVO.ZIP", true, "secret"}, {"CHARLIE.ZIP", false, "x"}};

struct ListCase {
  const char* name;
  std::vector<PwFile> files;
  uint16_t list_limit;
  std::string list;       // PASSWORD.TXT's bytes
  int limit_listed = -1;  // the count shown when ListLimit stopped the walk
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class ListTest : public KelvoPwTest, public ::testing::WithParamInterface<ListCase> {};

// An older list (readable by all) is replaced by one for the owner only.
TEST_P(ListTest, WritesTheListAndLeavesTheEndScreen) {
  const ListCase& c = GetParam();
  MakeBbs(c.files, c.list_limit);
  tmp_.Write("PASSWORD.TXT", "OLD.ZIP,OLDSECRET\r\n");
  ASSERT_EQ(::chmod(tmp_.File("PASSWORD.TXT").c_str(), 0644), 0);
  EXPECT_EQ(Run(), 0) << err_;
  EXPECT_EQ(tmp_.Read("PASSWORD.TXT"), c.list);
  EXPECT_EQ(ListMode(), 0600u);
  EXPECT_EQ(out_, "\r\n");
  ExpectScreen(EndScreen(kColour, false, c.limit_listed));
}

// The walk starts at the first protected file, so ListLimit counts protected
// files only: however many unprotected files come first in key 4, the limit
// lets as many protected ones be listed, and the end screen says when it
// stopped the walk before the last of them.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListTest,
    ::testing::Values(
        ListCase{"SecondOfThreeProtected", kThreeFiles, 1000, "BRAVO.ZIP,SECRET\r\n"},
        ListCase{"EmptyPassword",
                 {{"NOPASS.ARJ", true, ""}, {"OPEN.ARJ", false, ""}},
                 1000,
                 "NOPASS.ARJ,\r\n"},
        ListCase{"SmallUUmlaut", {{"LIED.ZIP", true, "gr\x81n"}}, 1000, "LIED.ZIP,GR\x9AN\r\n"},
        ListCase{"LimitZero", kThreeFiles, 0, "", 0},
        ListCase{"LimitOfTheProtectedCount", kThreeFiles, 1, "BRAVO.ZIP,SECRET\r\n"},
        ListCase{"MoreUnprotectedThanTheLimit",
                 {{"A1.ZIP", false, ""},
                  {"A2.ZIP", false, ""},
                  {"Z1.ZIP", true, "first"},
                  {"Z2.ZIP", true, "second"},
                  {"A3.ZIP", false, ""}},
                 2,
                 "Z1.ZIP,FIRST\r\nZ2.ZIP,SECOND\r\n"},
        ListCase{"LimitStopsTheWalk",
                 {{"A1.ZIP", false, ""},
                  {"Z1.ZIP", true, "first"},
                  {"Z2.ZIP", true, "second"},
                  {"Z3.ZIP", true, "third"}},
                 2,
                 "Z1.ZIP,FIRST\r\nZ2.ZIP,SECOND\r\n",
                 2},
        ListCase{"NoProtectedFile", {{"A1.ZIP", false, ""}, {"A2.ZIP", false, ""}}, 1, ""},
        ListCase{"ProtectedInNameOrder",
                 {{"ZETA.LZH", true, "z"},
                  {"MID.LZH", true, "Mixed9"},
                  {"ALPHA.LZH", true, "a"},
                  {"PLAIN.LZH", false, ""}},
                 65535,
                 "ALPHA.LZH,A\r\nMID.LZH,MIXED9\r\nZETA.LZH,Z\r\n"}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

TEST_F(KelvoPwTest, MonochromeSet) {
  MakeBbs(kThreeFiles, 1000);
  EXPECT_EQ(Run("7"), 0) << err_;
  EXPECT_EQ(tmp_.Read("PASSWORD.TXT"), "BRAVO.ZIP,SECRET\r\n");
  ExpectScreen(EndScreen(kMono, false));
}

// "No records available" blinks ten times, half a second each way (about
// ten seconds), below the progress window; an existing list stays as it was.
TEST_F(KelvoPwTest, EmptyDatabase) {
  MakeBbs({}, 1000);
  tmp_.Write("PASSWORD.TXT", "OLD.ZIP,OLDSECRET\r\n");
  ASSERT_EQ(::chmod(tmp_.File("PASSWORD.TXT").c_str(), 0644), 0);
  EXPECT_EQ(Run(), 0) << err_;
  EXPECT_EQ(tmp_.Read("PASSWORD.TXT"), "OLD.ZIP,OLDSECRET\r\n");
  EXPECT_EQ(ListMode(), 0644u);
  ExpectScreen(EndScreen(kColour, true));
}

// A signal while kelvopw waits for the file database, which another node
// (this test) holds under its write lock. SIGINT and SIGTERM end the run at
// that wait through the exit chain: exit code 255, the screen finished (its
// dump written), the old list as it was, no file of a new one, and the
// database clean once the other node lets go. After SIGHUP the run goes on
// without its console and writes the complete list when the lock is free.
struct SignalCase {
  const char* name;
  int sig;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class SignalTest : public KelvoPwTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalTest, WhileWaitingForALock) {
  const int sig = GetParam().sig;
  MakeBbs(kThreeFiles, 1000);
  tmp_.Write("PASSWORD.TXT", "OLD.ZIP,OLDSECRET\r\n");
  pw_test::StartNode(config_, 2);
  ASSERT_TRUE(hostdb::LockDb(&hostdb::file_slot));
  int code = Run("3", [&](int pid) {
    ASSERT_TRUE(kelvos_test::WaitForSignalHandler(pid, sig));
    ::kill(pid_t(pid), sig);
    // A break is acted on at the wait, so the lock stays until the end.
    if (sig == SIGHUP) hostdb::UnlockDb(&hostdb::file_slot);
  });
  hostdb::UnlockDb(&hostdb::file_slot);
  pw_test::StopNode();
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(tmp_.path())) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"DATA", "MAKEWILD.DAT", "NODES", "PASSWORD.TXT",
                                             "screen.txt"}));
  if (sig == SIGHUP) {
    EXPECT_EQ(code, 0) << err_;
    EXPECT_EQ(tmp_.Read("PASSWORD.TXT"), "BRAVO.ZIP,SECRET\r\n");
    ExpectScreen(EndScreen(kColour, false));
  } else {
    EXPECT_EQ(code, 255) << err_;
    EXPECT_EQ(tmp_.Read("PASSWORD.TXT"), "OLD.ZIP,OLDSECRET\r\n");
    EXPECT_EQ(dump_.size(), 50u);
  }
  kelvos_test::ExpectSoundDatabase(tmp_.File("DATA/ALLFILES"), 250);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest,
                         ::testing::Values(SignalCase{"Interrupt", SIGINT},
                                           SignalCase{"Terminate", SIGTERM},
                                           SignalCase{"HangUp", SIGHUP}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                           return std::string(info.param.name);
                         });

// Without MAKEWILD.DAT in the current directory: the fatal report under the
// title window, exit code 0, no list.
TEST_F(KelvoPwTest, NoMainConfiguration) {
  EXPECT_EQ(Run(), 0) << err_;
  EXPECT_FALSE(tmp_.Exists("PASSWORD.TXT"));
  ExpectedScreen s;
  s.TitleWindow(kColour.window);
  s.Put(9, 10, "KelvoPW - The BiModem To Wildcat 3.xx Password List Generator", kColour.title);
  s.Put(20, 1, "* ERROR * ", 12);
  s.Put(20, 11, "ERROR - MAKEWILD.DAT does Not exist in this sub-directory!0", 15);
  ExpectScreen(s);
}

// The sample BBS of kelvos-mkbbs: its protected files in key 4 order, their
// passwords in capitals.
TEST_F(KelvoPwTest, SampleBbs) {
  std::string out, err;
  ASSERT_EQ(RunProgram(BuiltProgram("tools/kelvos-mkbbs"), {tmp_.path()}, tmp_.path(), {}, {}, &out,
                       &err),
            0)
      << err;
  std::vector<std::pair<std::string, std::string>> listed;  // key 4, line
  for (const tools::SampleDbFile& f : tools::SampleDbFiles()) {
    if (f.password.empty()) continue;
    hostdb::FileRecord r;
    std::string name(host::BaseName(f.path)), password(f.password);
    for (char& c : name) c = char(std::toupper(uint8_t(c)));
    for (char& c : password) {
      ASSERT_LT(uint8_t(c), 0x80) << "the sample's passwords are plain ASCII";
      c = char(std::toupper(uint8_t(c)));
    }
    r.SetFileName(name);
    r.SetFileFlags(hostdb::kFilePasswordFlag);
    listed.push_back(
        {hostdb::FileKey(r, hostdb::kFilePasswordKey), name + "," + password + "\r\n"});
  }
  ASSERT_FALSE(listed.empty());
  std::sort(listed.begin(), listed.end());
  std::string want;
  for (const auto& entry : listed) want += entry.second;

  EXPECT_EQ(Run(), 0) << err_;
  EXPECT_EQ(tmp_.Read("PASSWORD.TXT"), want);
  EXPECT_EQ(ListMode(), 0600u);
  ExpectScreen(EndScreen(kColour, false));
}

}  // namespace
