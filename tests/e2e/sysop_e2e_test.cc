// What a sysop sees of the common mistakes: every one ends with a line on
// standard error that names the cause and the setting to check, exit code 1
// under KELVOS_EXIT_STATUS=1 (0, the BBS's own, without it; a run-time
// error keeps its number); and the run log of KELVOS_LOG.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>

#include "filer/error.h"
#include "host/bytes.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/support/net_node.h"

namespace kelvos_e2e {
namespace {

using kelvos_test::BuiltProgram;
using kelvos_test::RunProgram;

class SysopMistakeTest : public E2eTest {
 public:
  void Remove(std::string_view dos_path) { std::filesystem::remove(HostPath(dos_path)); }
  // Gives the root page of key 1 of the database `dos_name` (without
  // extension) an item count of 99, which no page holds (IX-5); returns the
  // root's page number.
  int32_t DamageRoot(const std::string& dos_name) {
    const std::string dat = Slurp(HostPath(dos_name + ".DAT"));
    std::string ix = Slurp(HostPath(dos_name + ".IX"));
    auto at = [](const std::string& bytes, size_t offset) {
      return host::GetI32(reinterpret_cast<const uint8_t*>(bytes.data()) + offset);
    };
    const int32_t keys = at(dat, kDataKeyCount);
    int64_t record_length = 0;  // the sum of the keys' section lengths
    for (int k = 1; k <= keys; ++k) record_length += at(ix, size_t(record_length) + kSectionLength);
    const int32_t root = at(ix, kRoot);
    kelvos_test::Put16(&ix, size_t(root * record_length), 99);
    std::ofstream(HostPath(dos_name + ".IX"), std::ios::binary) << ix;
    return root;
  }

 private:
  // Offsets of the data header's key count and a key header's section
  // length and root page.
  static constexpr size_t kDataKeyCount = 16, kSectionLength = 12, kRoot = 16;
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

struct Mistake {
  const char* name;
  std::vector<std::pair<std::string, std::string>> vars;  // set ("" unsets)
  std::vector<std::string> args;                          // kelvo2nd's (default: the sample's log)
  std::function<void(SysopMistakeTest*)> before;          // the sample made wrong
  std::vector<std::string> said;                          // on standard error, in one line
  int code_with_status;                                   // under KELVOS_EXIT_STATUS=1
  int code_without;                                       // without it
};

TEST_F(SysopMistakeTest, EachEndsWithALineThatNamesTheCause) {
  const Mistake mistakes[] = {
      {"HOMEPATH without its final backslash",
       {{"HOMEPATH", "C:\\BBS"}},
       {},
       {},
       {"kelvo2nd node ---: ERROR - MAKEWILD.DAT does not exist in this directory!0",
        "tried " + dir_ + "/BBSMAKEWILD.DAT: No such file or directory",
        "check HOMEPATH (\"C:\\BBS\", a prefix of the BBS's file names, must end with \\ or /)"},
       1,
       0},
      {"no drive mapping",
       {{"KELVOS_DRIVE_C", ""}},
       {},
       {},
       {"MAKEWILD.DAT does not exist", "tried \"C:\\MAKEWILD.DAT\": drive C: has no mapping",
        "check KELVOS_DRIVE_C"},
       1,
       0},
      {"a DOS path the shell took the backslashes out of",
       {},
       {"C:BIMODEMBIMODEM.LOG"},
       {},
       {"kelvo2nd node 001: Can't open or find the BIMODEM.LOG file - aborting.",
        "tried " + dir_ + "/BIMODEMBIMODEM.LOG: No such file or directory",
        "check the quoting of the DOS path \"C:BIMODEMBIMODEM.LOG\""},
       1,
       0},
      {"WCNODEID 0",
       {{"WCNODEID", "0"}},
       {},
       {},
       {"kelvo2nd node 000: ERROR - KELVO000does not exist in this directory",
        "tried " + dir_ + "/KELVO.000: No such file or directory", "check WCNODEID (\"0\": node 0"},
       1,
       0},
      {"WCNODEID 9, beyond NODEINFO.DAT",
       {{"WCNODEID", "9"}},
       {},
       {},
       {"kelvo2nd node 009: Runtime error 100",
        "check WCNODEID (\"9\": node 9; NODEINFO.DAT has no record for it)"},
       100,
       100},
      {"WCNODEID \"two\"",
       {{"WCNODEID", "two"}},
       {},
       {},
       {"kelvo2nd node 255: Runtime error 100",
        "check WCNODEID (\"two\" is not a number: node 255"},
       100,
       100},
      {"SCANFILE.BAT there, COMSPEC unset",
       {{"COMSPEC", ""}},
       {},
       {},
       {"kelvo2nd node 001: " + dir_ + "/SCANFILE.BAT is there but COMSPEC is not set",
        "check COMSPEC"},
       1,
       0},
      {"ACTIVITY.001 missing",
       {},
       {},
       [](SysopMistakeTest* t) { t->Remove("C:\\ACTIVITY.001"); },
       {"kelvo2nd node 001: ACTIVITY.001 cannot be opened",
        "tried " + dir_ + "/ACTIVITY.001: No such file or directory", "check HOMEPATH"},
       1,
       0},
  };
  const std::vector<std::string> sample_env = env_;
  for (const Mistake& m : mistakes) {
    SCOPED_TRACE(m.name);
    env_ = sample_env;
    for (const auto& [name, value] : m.vars) SetVar(name, value);
    if (m.before) m.before(this);
    std::vector<std::string> args = m.args.empty() ? std::vector<std::string>{log_} : m.args;
    EXPECT_EQ(Run("post/kelvo2nd", args), m.code_without) << stderr_;
    SetVar("KELVOS_EXIT_STATUS", "1");
    EXPECT_EQ(Run("post/kelvo2nd", args), m.code_with_status) << stderr_;
    // One line (more only where the run goes on after its problem).
    ASSERT_FALSE(stderr_.empty());
    std::string line = stderr_.substr(0, stderr_.find('\n'));
    for (const std::string& part : m.said) {
      EXPECT_NE(line.find(part), std::string::npos) << "\"" << part << "\" not in: " << line;
    }
  }
}

// A damaged index page: the screen keeps the BBS's text with the error
// number, and the failure line, in the run log too, says where the engine
// found the damage: the file, the key, the page and the invariant broken.
TEST_F(SysopMistakeTest, DamagedIndexIsLocatedInTheFailureLine) {
  const int32_t root = DamageRoot("C:\\DATA\\ALLFILES");
  const std::string log = tmp_.File("run.log");
  SetVar("KELVOS_LOG", log);
  EXPECT_EQ(Run("post/kelvo2nd", {log_}), 0) << stderr_;
  const std::string line = stderr_.substr(0, stderr_.find('\n'));
  const std::string where = "10190; damage found: index file C:\\DATA\\ALLFILES.IX, key 1, page " +
                            std::to_string(root) +
                            ": IX-5 a page holds 0..62 items (found by page_buffer.cc:";
  EXPECT_NE(line.find(where), std::string::npos) << line;
  std::ifstream in(log);
  const std::string logged((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(logged.find(where), std::string::npos) << logged;
}

// The screen keeps its texts and the missing activity log is said there too,
// at the first activity line of the run.
TEST_F(SysopMistakeTest, MissingActivityLogIsShownOnTheScreen) {
  std::filesystem::remove(HostPath("C:\\ACTIVITY.001"));
  EXPECT_EQ(Run("post/kelvo2nd", {log_}), 0);
  ExpectShows(
      {{19, 1, 14, "Warning - ACTIVITY.001 cannot be opened: no activity lines are written"}});
  EXPECT_EQ(std::count(stderr_.begin(), stderr_.end(), '\n'), 1) << stderr_;
}

// A read-only directory (a read-only mount, so that it holds for root too):
// the data directory, where the databases cannot be opened for writing, and
// the home directory, where MAKEWILD.DAT exists but cannot be opened for
// reading and writing (the screen says it does not exist).
TEST_F(SysopMistakeTest, ReadOnlyDirectories) {
  if (::access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "no unshare";
  std::vector<std::string> env = env_;
  env.push_back("KELVOS_EXIT_STATUS=1");
  auto run = [&](const std::string& dir, const std::string& script, std::string* err) {
    return RunProgram(
        "/usr/bin/unshare",
        {"-m", "/bin/sh", "-c", script, "sh", dir, BuiltProgram("post/kelvo2nd"), log_}, dir_, env,
        {}, nullptr, err);
  };
  std::string err;
  if (run(dir_, "mount --bind -o ro \"$1\" \"$1\"", &err) != 0) {
    GTEST_SKIP() << "no read-only bind mount here: " << err;
  }
  const struct {
    std::string dir;
    std::vector<std::string> said;
  } cases[] = {
      {HostPath("C:\\DATA"),
       {"kelvo2nd node 001: Unable to open ", "Read-only file system",
        "check the database's directory in MAKEWILD.DAT", "write access to that directory"}},
      {dir_,
       {"kelvo2nd node ---: ERROR - MAKEWILD.DAT does not exist in this directory!0",
        "tried " + dir_ + "/MAKEWILD.DAT: Read-only file system", "check HOMEPATH"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    EXPECT_EQ(run(c.dir, "mount --bind -o ro \"$1\" \"$1\" && shift && exec \"$@\"", &err), 1)
        << err;
    std::string line = err.substr(0, err.find('\n'));
    for (const std::string& part : c.said) {
      EXPECT_NE(line.find(part), std::string::npos) << "\"" << part << "\" not in: " << line;
    }
  }
}

// A database held by a running node: kelvopw (node 1 when WCNODEID is
// unset) beside a node 1 on a shared sample is refused, and says why.
TEST(SysopSharedMistakeTest, NodeNumberInUseOnTheDatabase) {
  kelvos_test::TempDir tmp;
  std::string out, err;
  ASSERT_EQ(RunProgram(BuiltProgram("tools/kelvos-mkbbs"), {"--net-kind", "2", tmp.File("bbs")},
                       tmp.path(), {}, {}, &out, &err),
            0)
      << err;
  filer_test::NodeSetup setup;
  setup.node_number = 1;
  filer_test::Node node(tmp.File("bbs/DATA/ALLFILES"), setup);
  ASSERT_TRUE(node.started().ok);
  ASSERT_TRUE(node.Run(filer_test::NodeOp::kOpen).ok);
  std::vector<std::string> env = {"KELVOS_EXIT_STATUS=1", "KELVOS_DRIVE_C=" + tmp.File("bbs"),
                                  "KELVOS_COM1=" + tmp.File("no-line")};
  EXPECT_EQ(RunProgram(BuiltProgram("pwlist/kelvopw"), {}, tmp.File("bbs"), env, {}, &out, &err), 1)
      << err;
  std::string line = err.substr(0, err.find('\n'));
  for (const char* part : {"kelvopw node 001: node number 1 is already in use on this database",
                           "check WCNODEID (unset: node 1",
                           "another program runs with this node number on the database"}) {
    EXPECT_NE(line.find(part), std::string::npos) << "\"" << part << "\" not in: " << line;
  }
}

// The shared sample: node 1 and node 2 book at the same time, both
// downloading TETRIX.ZIP; both counts reach the file database, each node's
// lines its own activity log, and the databases stay sound.
TEST(SharedSampleTest, TwoNodesBookTheSameDownloadAtOnce) {
  kelvos_test::TempDir tmp;
  std::string out, err;
  ASSERT_EQ(RunProgram(BuiltProgram("tools/kelvos-mkbbs"),
                       {"--net-kind", "2", "--nodes", "2", tmp.File("bbs")}, tmp.path(), {}, {},
                       &out, &err),
            0)
      << err;
  const std::string dir = tmp.File("bbs");
  std::vector<std::string> env = {"KELVOS_DRIVE_C=" + dir,
                                  "HOMEPATH=C:\\",
                                  "WCPORTID=1",
                                  "KELVOS_COM1=" + tmp.File("no-line"),
                                  "KELVOS_EXIT_STATUS=1",
                                  "KELVOS_LOG=" + tmp.File("run.log"),
                                  "COMSPEC=" + BuiltProgram("tools/kelvos-comspec")};
  auto node_env = [&](int node) {
    std::vector<std::string> e = env;
    e.push_back("WCNODEID=" + std::to_string(node));
    return e;
  };
  int node2_code = -1;
  std::string node2_out, node2_err;
  EXPECT_EQ(RunProgram(BuiltProgram("post/kelvo2nd"), {std::string(tools::kSampleLogPath)}, dir,
                       node_env(1), {}, &out, &err,
                       [&](int) {
                         node2_code = RunProgram(BuiltProgram("post/kelvo2nd"),
                                                 {std::string(tools::kSampleNode2LogPath)}, dir,
                                                 node_env(2), {}, &node2_out, &node2_err);
                       }),
            0)
      << err;
  EXPECT_EQ(node2_code, 0) << node2_err;
  EXPECT_EQ(RunProgram(BuiltProgram("tools/kelvos-mkbbs"), {"--file", dir, "TETRIX.ZIP"},
                       tmp.path(), {}, {}, &out),
            0);
  EXPECT_NE(out.find(", 43 downloads"), std::string::npos) << "41 before the two: " << out;
  std::ifstream activity2(dir + "/ACTIVITY.002");
  std::stringstream lines2;
  lines2 << activity2.rdbuf();
  EXPECT_EQ(lines2.str(),
            "      * File [TETRIX.ZIP] downloaded from (Area 2) via BiModem (CPS = 960)\r\n");
  for (const char* kind : {"files", "users"}) {
    std::string name(std::string(kind) == "files" ? tools::kSampleFileDbName
                                                  : tools::kSampleUserDbName);
    EXPECT_EQ(RunProgram(BuiltProgram("tools/kelvos-dbcheck"),
                         {"--nodes", "250", "--kind", kind, name}, tmp.path(), env, {}, &out),
              0)
        << out;
  }
  std::ifstream log(tmp.File("run.log"));
  std::stringstream logged;
  logged << log.rdbuf();
  EXPECT_NE(logged.str().find("node 002 kelvo2nd: download TETRIX.ZIP: counted"),
            std::string::npos);
  EXPECT_NE(logged.str().find("node 001 kelvo2nd: download Tetrix.zip: counted"),
            std::string::npos);
}

// The run log: one line per event of the run, each with date, time, node
// and program, and the end's exit code; nothing at all when unset.
TEST_F(SysopMistakeTest, RunLogHoldsTheRunsEvents) {
  std::filesystem::remove(HostPath("C:\\FILES\\UTILS\\PKZ204G.EXE"));  // a download not found
  EXPECT_EQ(Run("post/kelvo2nd", {log_}), 0);
  EXPECT_FALSE(std::filesystem::exists(tmp_.File("run.log")));
  SetVar("KELVOS_LOG", tmp_.File("run.log"));
  EXPECT_EQ(Run("post/kelvo2nd", {log_}), 0);
  std::string log = tmp_.Read("run.log");
  const char* events[] = {
      "kelvo2nd: start: 'C:\\BIMODEM\\BIMODEM.LOG'; HOMEPATH=C:\\ WCNODEID=1 WCPORTID=1 "
      "KELVOS_COM1=",
      "kelvo2nd: caller line COM1 (",
      "kelvo2nd: database C:\\DATA\\ALLUSERS opened (net kind 0, single-user)",
      "kelvo2nd: database C:\\DATA\\ALLFILES opened (net kind 0, single-user)",
      "kelvo2nd: upload C:\\FILES\\UPLOADS\\SPACEWAR.ZIP: already in the file database, not added",
      "kelvo2nd: download Tetrix.zip: counted, 6144 bytes",
      "kelvo2nd: download C:\\FILES\\UTILS\\PKZ204G.EXE: not found",
      "kelvo2nd: upload C:\\FILES\\UPLOADS\\VIRUSDMO.ZIP: already in the file database",
      "kelvo2nd: end: exit code 0 (done)"};
  for (const char* event : events) {
    EXPECT_NE(log.find(event), std::string::npos) << "\"" << event << "\" not in:\n" << log;
  }
  std::istringstream lines(log);
  std::string line;
  const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d node (001|---) kelvo2nd: .*)");
  while (std::getline(lines, line)) EXPECT_TRUE(std::regex_match(line, stamp)) << line;

  // A fresh sample: the bookings as they are made.
  std::filesystem::remove(tmp_.File("run.log"));
  std::string made;
  ASSERT_EQ(RunProgram(BuiltProgram("tools/kelvos-mkbbs"), {dir_}, tmp_.path(), {}, {}, &made), 0);
  EXPECT_EQ(Run("post/kelvo2nd", {log_}), 0);
  log = tmp_.Read("run.log");
  for (const char* event :
       {"upload C:\\FILES\\UPLOADS\\SPACEWAR.ZIP: uploaded as SPACEWAR.ZIP into area 5, 9000 bytes",
        "upload C:\\FILES\\UPLOADS\\VIRUSDMO.ZIP: rejected by the scan, booked as VIRUSDMO.ZIP "
        "into "
        "area 5, 1500 bytes"}) {
    EXPECT_NE(log.find(event), std::string::npos) << "\"" << event << "\" not in:\n" << log;
  }
}

}  // namespace
}  // namespace kelvos_e2e
