// The sample BBS: exact file sizes, and what the suite's own readers find in
// the files (each test runs in its own process, so the environment and the
// current directory can be set for the readers).
#include "tools/sample_bbs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "filer/check.h"
#include "filer/error.h"
#include "filer/net_ops.h"
#include "frame/config.h"
#include "frame/handoff.h"
#include "frame/program.h"
#include "host/bytes.h"
#include "host/env.h"
#include "host/path.h"
#include "hostdb/db_access.h"
#include "hostdb/file_db.h"
#include "hostdb/key_rules.h"
#include "hostdb/user_db.h"
#include "post/transfer_log.h"
#include "pre/bimodem_config.h"
#include "tests/support/db_check.h"
#include "tests/support/filer_ok.h"
#include "tests/support/test_support.h"

namespace {

using kelvos_test::TempDir;

// Makes a sample BBS in a temporary directory, reads it back through the suite's own readers and
// compares what they find with the tables it was made from. The fixture makes the sample before a
// test body starts; EnterSample then sets the environment and current directory, which has to
// happen before the frame, post and hostdb calls. Those readers leave their results in shared
// state such as frame::bbs and the hostdb slots, so the order of calls matters and a value must be
// checked before the next read replaces it. The last tests need no ready sample: they cover the
// shared form, shell quoting and refused input. SameText compares without regard to letter case,
// through unsigned char because toupper is undefined for negative values.
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

class SampleBbsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // A fatal failure in SetUp keeps the test body from running, so the tests can rely on a
    // complete bbs_.
    ASSERT_TRUE(tools::MakeSampleBbs(tmp_.File("bbs"), &bbs_, &error)) << error;
  }
  // The environment and current directory the programs are run with.
  void EnterSample() {
    for (const std::string& var : bbs_.env) {
      // Splits at the first '=', so a value may itself contain one: A=b=c sets A to b=c.
      size_t eq = var.find('=');
      ASSERT_EQ(setenv(var.substr(0, eq).c_str(), var.substr(eq + 1).c_str(), 1), 0);
    }
    ASSERT_EQ(chdir(bbs_.dir.c_str()), 0);
  }
  // Takes a DOS path and maps it into the sample directory. A file that cannot be opened reads as
  // an empty string, so callers check the size before they index into it.
  std::string Read(std::string_view dos_path) {
    std::ifstream in(tools::SampleHostPath(bbs_, dos_path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  TempDir tmp_;
  tools::SampleBbs bbs_;
};

TEST_F(SampleBbsTest, FilesHaveTheirRecordSizes) {
  // Sizes are written as record count times record size, so a wrong count and a wrong layout both
  // show: five areas of 303 bytes make 1515, three levels of 592 make 1776.
  struct Case {
    const char* dos_path;
    size_t size;
  } cases[] = {
      {"C:\\MAKEWILD.DAT", 5379},
      {"C:\\NODES\\NODEINFO.DAT", 4 * 238},
      {"C:\\FILEAREA.DAT", 5 * 303},
      {"C:\\SECLEVEL.DAT", 3 * 592},
      {"C:\\ACTIVITY.001", 0},
      {"C:\\KELVO.001", 2},
      {"C:\\BIMODEM\\BIMODEM.LOG", tools::SampleTransfers().size() * 236},
      {"C:\\BIMODEM\\BIMODEM.CFG", 655},
      {"C:\\SCANFILE.BAT", tools::kSampleScanBatch.size()},
  };
  for (const Case& c : cases) {
    std::string host_path = tools::SampleHostPath(bbs_, c.dos_path);
    host::FileInfo info;
    ASSERT_EQ(host::CurrentEnv()->Find(host_path, &info), 0) << c.dos_path;
    EXPECT_EQ(info.size, int64_t(c.size)) << c.dos_path;
  }
  // The log size above follows the table; this fixed number notices when the table itself changes,
  // as the counts in the log test depend on it.
  EXPECT_EQ(tools::SampleTransfers().size(), 7u);
}

TEST_F(SampleBbsTest, MakingItAgainReplacesTheFiles) {
  // Leaves longer, different contents behind, as a used sample would have. Making it again must
  // cut both files down, not write over their beginning: ACTIVITY.001 to nothing, KELVO.001 from
  // four bytes to two.
  tmp_.Write("bbs/ACTIVITY.001", "      * File [X] downloaded\r\n");
  tmp_.Write("bbs/KELVO.001", std::string("\0\0\0\0", 4));
  std::string error;
  // The trailing slash must be gone from bbs_.dir afterwards, since paths are built by appending
  // to it.
  ASSERT_TRUE(tools::MakeSampleBbs(bbs_.dir + "/", &bbs_, &error)) << error;
  EXPECT_EQ(tmp_.Read("bbs/ACTIVITY.001"), "");
  EXPECT_EQ(tmp_.Read("bbs/KELVO.001"), std::string("\5\0", 2));
  EXPECT_EQ(bbs_.dir, tmp_.File("bbs"));
}

TEST_F(SampleBbsTest, ConfigurationReadsBackThroughTheFrameReaders) {
  EnterSample();
  kelvos_test::ProgramEndTrap trap;
  // Set before the readers, as the program chosen bears on what they load: the same calls under
  // kKelvoPw give a node record without a caller name.
  frame::program = frame::Program::kKelvo1st;
  frame::ReadHomePath();
  frame::LoadMainConfig();
  frame::ReadNodeNumber();
  // Comes after both the main configuration, which names the directory of NODEINFO.DAT, and the
  // node number, which picks the record.
  frame::LoadNodeInfo();
  frame::OpenFileAreas();

  const frame::MainConfigRecord& main = frame::bbs.main_config;
  EXPECT_EQ(frame::bbs.home_path, "C:\\");
  EXPECT_EQ(main.FileDbDir(), "C:\\DATA\\");
  EXPECT_EQ(main.UserDbDir(), "C:\\DATA\\");
  EXPECT_EQ(main.NodeInfoDir(), "C:\\NODES\\");
  EXPECT_EQ(main.NetKind(), 0);
  EXPECT_EQ(main.DbWriteMode(), 0);
  EXPECT_EQ(main.DefaultNode(), 1);
  EXPECT_EQ(main.HighestFileArea(), 5);
  EXPECT_EQ(main.UserExtCount(), tools::kSampleUserExtCount);
  EXPECT_EQ(main.DefaultPort(), 1);

  EXPECT_EQ(frame::bbs.node_number, tools::kSampleNode);
  EXPECT_EQ(frame::bbs.caller_name, tools::kSampleCallerName);
  EXPECT_EQ(frame::bbs.line_speed, 2400);
  EXPECT_EQ(frame::bbs.node_record.TimeBaseDate(), 34406);
  EXPECT_EQ(frame::bbs.node_record.TimeBaseTime(), 52330);

  for (uint16_t a = 1; a <= main.HighestFileArea(); ++a) {
    // Area numbers start at 1 and the table at 0, so area 1 is SampleAreas()[0].
    const tools::SampleArea& want = tools::SampleAreas()[a - 1];
    // Replaces frame::bbs.file_area, so the checks for an area have to stand before the next read.
    frame::ReadFileArea(a);
    EXPECT_EQ(frame::bbs.file_area.AreaName(), want.name);
    EXPECT_EQ(frame::bbs.file_area.AreaPath(1), want.path1);
    EXPECT_EQ(frame::bbs.file_area.AreaPath(2), want.path2);
    EXPECT_EQ(frame::bbs.file_area.AreaPath(3), "");
    // Every directory of the area is there, on the mapped drive.
    for (std::string_view dir : {want.path1, want.path2}) {
      // An area may have no second path, and there is no directory to look for then.
      if (dir.empty()) continue;
      host::FileInfo info;
      std::string without_slash(dir.substr(0, dir.size() - 1));
      ASSERT_EQ(host::CurrentEnv()->Find(without_slash, &info), 0) << dir;
      EXPECT_TRUE(info.is_directory) << dir;
    }
  }

  for (const tools::SampleLevel& level : tools::SampleLevels()) {
    frame::FindSecurityLevel(level.name);
    // A reference to the shared record, not a copy: the next FindSecurityLevel changes what it
    // shows.
    const frame::SecurityLevelRecord& r = frame::bbs.security_level;
    EXPECT_EQ(r.LevelName(), level.name);
    EXPECT_EQ(r.KbLimit(), level.kb_limit);
    // Runs from 0 to 9 although there are five areas, so that a stray member outside the real
    // areas is noticed too. For a table list of 1 and 2, area 2 must be in the set and area 3 must
    // not.
    for (int a = 0; a <= 9; ++a) {
      bool down = false, up = false;
      for (int d : level.download_areas) down |= d == a;
      for (int u : level.upload_areas) up |= u == a;
      EXPECT_EQ(frame::InAreaSet(r.DownloadAreas(), a), down) << level.name << " area " << a;
      EXPECT_EQ(frame::InAreaSet(r.UploadAreas(), a), up) << level.name << " area " << a;
    }
    EXPECT_EQ(r.DownloadAreas()[0], 0) << "byte 0 stands for no area";
  }

  frame::Handoff handoff = frame::ReadHandoff();
  EXPECT_EQ(handoff.upload_area, tools::kSampleUploadArea);
  EXPECT_TRUE(handoff.area_valid);
}

TEST_F(SampleBbsTest, NodeZeroCarriesTheListLimit) {
  EnterSample();
  kelvos_test::ProgramEndTrap trap;
  frame::program = frame::Program::kKelvoPw;
  frame::ReadNodeNumber();
  frame::LoadMainConfig();
  frame::LoadNodeInfo();
  EXPECT_EQ(frame::bbs.node_record.ListLimit(), tools::kSampleListLimit);
  EXPECT_EQ(frame::bbs.node_record.CallerName(), "");
}

// The log as KELVO2ND takes it apart; every file it names is on disk.
TEST_F(SampleBbsTest, TransferLogParsesIntoFilesOnDisk) {
  EnterSample();
  kelvos_test::ProgramEndTrap trap;
  post::OpenTransferLog(tools::kSampleLogPath);
  int uploads = 0, downloads = 0, cancelled = 0;
  // The reader hands out records in file order, so this loop also proves that the log keeps the
  // order of the table.
  for (const tools::SampleTransfer& want : tools::SampleTransfers()) {
    post::TransferLogRecord record;
    ASSERT_TRUE(post::ReadTransferRecord(&record));
    post::ParsedTransfer t = post::ParseTransfer(record);
    EXPECT_EQ(t.path, want.path);
    EXPECT_EQ(t.has_password, !want.password.empty()) << t.path;
    EXPECT_EQ(t.password, want.password) << t.path;
    EXPECT_EQ(t.description, want.description) << t.path;
    EXPECT_EQ(t.direction, want.direction);
    EXPECT_EQ(t.status, want.status);
    EXPECT_EQ(t.cps, want.cps);
    EXPECT_LE(t.description_line.size(), 60u);
    host::FileInfo info;
    ASSERT_EQ(host::CurrentEnv()->Find(t.path, &info), 0) << t.path;
    // BiModem writes a name as the caller typed it; the file on disk is
    // found in any letter case.
    bool listed = false;
    // Compares the size on disk with the table's entry for the file; listed catches a transfer
    // whose file is missing from that table, which would otherwise pass without a size check.
    for (const tools::SampleFile& f : tools::SampleFiles()) {
      if (SameText(f.path, want.path)) {
        listed = true;
        EXPECT_EQ(info.size, f.size) << t.path;
      }
    }
    EXPECT_TRUE(listed) << t.path;
    // Status D is tested before the direction, so a cancelled transfer counts once, as cancelled,
    // and not as an upload. The totals below then add up to the seven records: 4 + 2 + 1.
    if (t.status == 'D') {
      ++cancelled;
    } else if (t.direction == 'R') {
      ++uploads;
      // Uploads arrive in the upload area's directory.
      EXPECT_EQ(t.path.rfind(tools::SampleAreas()[tools::kSampleUploadArea - 1].path1, 0), 0u);
    } else if (t.direction == 'S') {
      ++downloads;
    }
  }
  post::TransferLogRecord extra;
  // An eighth read must fail, which shows that nothing follows the last record of the table.
  EXPECT_FALSE(post::ReadTransferRecord(&extra));
  EXPECT_EQ(post::CloseTransferLog(), 0);
  EXPECT_EQ(uploads, 4);
  EXPECT_EQ(downloads, 2);
  EXPECT_EQ(cancelled, 1);

  // The record layout as BiModem has it, byte for byte, for the first record.
  std::string log = Read(tools::kSampleLogPath);
  // Fatal, because substr throws when its start lies beyond the end of a short log.
  ASSERT_GE(log.size(), 236u);
  EXPECT_EQ(log.substr(0, 8), std::string(8, '\0'));
  EXPECT_EQ(log[8], 'R');
  EXPECT_EQ(log.substr(9, 29), "C:\\FILES\\UPLOADS\\SPACEWAR.ZIP");
  // The path field runs from byte 9 to 87. This path takes 29 bytes, up to byte 37, and the other
  // 50 are zero; the description below is instead filled with blanks, 51 characters and 29 blanks
  // to make 80.
  EXPECT_EQ(log.substr(38, 88 - 38), std::string(88 - 38, '\0'));
  EXPECT_EQ(log[88], 'C');
  std::string description = "Space War 2.1 - two player space battle for EGA/VGA";
  EXPECT_EQ(log.substr(89, 80), description + std::string(80 - description.size(), ' '));
  EXPECT_EQ(host::GetI16(reinterpret_cast<const uint8_t*>(log.data()) + 169), 232);
  // The last 65 bytes complete the record: 171 + 65 = 236.
  EXPECT_EQ(log.substr(171, 65), std::string(65, '\0'));
}

// The file database as the suite's programs open it: every record with the
// size of its file on disk, the keys consistent, the call's downloads in it
// (found from the names as the log has them) and its uploads not.
TEST_F(SampleBbsTest, FileDatabaseHoldsTheAreasFiles) {
  EnterSample();
  kelvos_test::ProgramEndTrap trap;
  frame::program = frame::Program::kKelvoPw;
  frame::ReadNodeNumber();
  frame::LoadMainConfig();
  // The filer is started first, then the record buffer is allocated, then the database opened; the
  // user test keeps the same order.
  hostdb::StartFiler();
  ASSERT_TRUE(hostdb::AllocVarRecordBuffer());
  hostdb::OpenFileDb();
  // Taken from the slot once the database is open, and not used after CloseAllDbs below.
  FilerFile* f = hostdb::file_slot.file;
  // The loop below looks up just the names in the table, so a surplus record would go unseen
  // without this count.
  EXPECT_EQ(filer_net_used_records(f), int32_t(tools::SampleDbFiles().size()));

  int protected_files = 0, rejected = 0;
  for (const tools::SampleDbFile& want : tools::SampleDbFiles()) {
    std::string name(host::BaseName(want.path));
    int32_t reference = 0;
    ASSERT_TRUE(hostdb::FindFile(name, &reference)) << name;
    hostdb::FileRecord r;
    hostdb::GetFileRecord(reference, &r);
    // Looks at the filer's shared status, so it has to follow the read directly, before another
    // filer call sets it anew.
    ASSERT_FILER_OK() << name;
    EXPECT_EQ(r.FileName(), name);
    EXPECT_EQ(r.AreaNumber(), want.area) << name;
    EXPECT_EQ(r.Password(), want.password) << name;
    EXPECT_EQ(r.PasswordProtected(), !want.password.empty()) << name;
    EXPECT_EQ(r.Rejected(), want.rejected) << name;
    EXPECT_EQ(r.Uploader(), want.uploader) << name;
    EXPECT_EQ(r.DownloadCount(), want.download_count) << name;
    host::FileInfo info;
    ASSERT_EQ(host::CurrentEnv()->Find(want.path, &info), 0) << want.path;
    EXPECT_EQ(r.FileSize(), info.size) << name;
    // The file lies in a directory of its area.
    const tools::SampleArea& area = tools::SampleAreas()[want.area - 1];
    // Taking the name off the full path leaves the directory with its final backslash, the form in
    // which the areas store theirs: C:\FILES\GAMES\TETRIX.ZIP less 10 characters is
    // C:\FILES\GAMES\.
    std::string_view dir = want.path.substr(0, want.path.size() - name.size());
    EXPECT_TRUE(dir == area.path1 || dir == area.path2) << want.path;
    // The flags add as 0 or 1. The totals are fixed numbers, so a table that lost its protected or
    // rejected files would fail here even though its records match.
    protected_files += r.PasswordProtected();
    rejected += r.Rejected();
  }
  EXPECT_EQ(protected_files, 3);
  EXPECT_EQ(rejected, 1);

  for (const tools::SampleTransfer& t : tools::SampleTransfers()) {
    std::string_view name = host::BaseName(t.path);
    int32_t reference = 0;
    // A sent file must be found, and a received one must not, the cancelled one included: booking
    // uploads is left to the program run on the sample.
    EXPECT_EQ(hostdb::FindFile(name, &reference), t.direction == 'S') << t.path;
  }
  // A download named in mixed case in the log.
  int32_t tetrix = 0;
  ASSERT_TRUE(hostdb::FindFile("Tetrix.zip", &tetrix));
  hostdb::FileRecord record;
  hostdb::GetFileRecord(tetrix, &record);
  EXPECT_EQ(record.AreaNumber(), 2);

  // Key 4 lists the files without a password first.
  filer_net_clear_key(f, hostdb::kFilePasswordKey);
  std::string order;
  for (;;) {
    int32_t reference = 0;
    std::string key;
    filer_net_next_key(f, hostdb::kFilePasswordKey, &reference, &key);
    // filer_ok turns false when no key is left, which ends the walk. It must be tested before
    // key[0] is read, as key is empty if nothing was delivered.
    if (!filer_ok) break;
    order += key[0];
  }
  // The first character of a key is 0 without a password and 1 with one. Seven and three make ten
  // entries, and the three agree with protected_files above.
  EXPECT_EQ(order, "0000000111");

  // The database is closed before the soundness check, which is given its name and not the open
  // slot.
  hostdb::CloseAllDbs();
  kelvos_test::ExpectSoundDatabase(tools::kSampleFileDbName, 0);
}

TEST_F(SampleBbsTest, UserDatabaseHoldsTheCallerAndTheOtherUsers) {
  EnterSample();
  kelvos_test::ProgramEndTrap trap;
  frame::program = frame::Program::kKelvo1st;
  frame::ReadHomePath();
  frame::LoadMainConfig();
  frame::ReadNodeNumber();
  frame::LoadNodeInfo();
  hostdb::StartFiler();
  ASSERT_TRUE(hostdb::AllocVarRecordBuffer());
  hostdb::OpenUserDb();
  EXPECT_EQ(filer_net_used_records(hostdb::user_slot.file), int32_t(tools::SampleUsers().size()));
  int with_second_name = 0;
  for (size_t u = 0; u < tools::SampleUsers().size(); ++u) {
    const tools::SampleUser& want = tools::SampleUsers()[u];
    hostdb::UserRecord r;
    // Looks the user up by name and reads the record by the reference found; a name that is
    // missing shows as reference 0, as the check of the caller below relies on.
    hostdb::GetUser(hostdb::UserRefByName(want.name), &r);
    ASSERT_FILER_OK() << want.name;
    EXPECT_EQ(r.UserName(), want.name);
    EXPECT_EQ(r.SecurityLevel(), want.level);
    EXPECT_EQ(r.UploadKb(), want.upload_kb) << want.name;
    // Every level is one of SECLEVEL.DAT.
    frame::FindSecurityLevel(r.SecurityLevel());
    EXPECT_EQ(frame::bbs.security_level.LevelName(), want.level);
    // The extension entries carry their pattern.
    for (size_t i = 0; i < tools::kSampleUserExtCount; ++i) {
      // The third byte is the user's number from 1 and the fourth the entry's index from 0, so
      // entry 2 of the first user is E, X, 1, 2. An entry written to the wrong user or place is
      // thereby noticed. The comparison gives the length 4 because index 0 is a zero byte, which
      // would end a C string.
      const std::string pattern = {'E', 'X', char(u + 1), char(i)};
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.Extension(i)), 4), pattern);
    }
    with_second_name += !want.second_name.empty();
  }
  EXPECT_EQ(with_second_name, 1);
  // The caller on node 1 is in the database.
  EXPECT_NE(hostdb::UserRefByName(frame::bbs.caller_name), 0);

  hostdb::CloseAllDbs();
  kelvos_test::ExpectSoundDatabase(tools::kSampleUserDbName, 0);
  std::vector<std::string> violations;
  // Checks the rules for keys against records, beyond the soundness of the file; the violations it
  // collects are reported by the next line.
  EXPECT_TRUE(hostdb::CheckKeyRules(hostdb::DbKind::kUsers, tools::kSampleUserDbName, &violations));
  kelvos_test::FailOnViolations(violations);
}

TEST_F(SampleBbsTest, BiModemConfigHoldsThePreviousCallersSettings) {
  std::string cfg = Read(tools::kSampleBiModemConfigPath);
  // Fatal, since the checks below read through a raw pointer at fixed offsets.
  ASSERT_EQ(cfg.size(), 655u);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(cfg.data());
  // 240 minutes: byte 2 minutes, byte 3 hours.
  EXPECT_EQ(p[0], 0);
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(p[2], 0);
  EXPECT_EQ(p[3], 4);
  // The level's limit is in KB and the field in bytes: 16384 * 1024 = 16777216.
  EXPECT_EQ(host::GetI32(p + 4), 16384 * 1024) << "KbLimit of the sysop's level";
  // Differs from the 2400 of the caller now on the node, as the file still holds the call before;
  // KELVO1ST has yet to set it for this one.
  EXPECT_EQ(host::GetU32(p + 8), 9600u);
  EXPECT_EQ(p[12], tools::kSamplePort);
  std::string up = "C:\\FILES\\SYSOP\\";
  // A path is filled with blanks to 80 bytes: 15 characters here and 65 blanks. The abort
  // directory below has 21 and 59.
  EXPECT_EQ(cfg.substr(121, 80), up + std::string(80 - up.size(), ' '));
  EXPECT_EQ(host::GetI16(p + 375), tools::kSampleStartSeconds);
  std::string abort = up + "ABORT\\";
  EXPECT_EQ(cfg.substr(474, 80), abort + std::string(80 - abort.size(), ' '));
  // The gaps are zero and meet the fields exactly: 13 + 108 = 121, where the upload directory
  // starts, and 554 + 101 = 655, the end of the file.
  EXPECT_EQ(cfg.substr(13, 108), std::string(108, '\0'));
  EXPECT_EQ(cfg.substr(554), std::string(101, '\0'));
}

// BiModem's part of a call for which KELVO1ST has set area 1's directory.
TEST_F(SampleBbsTest, TheTransferReceivesIntoTheConfiguredDirectories) {
  std::string cfg = Read(tools::kSampleBiModemConfigPath);
  pre::BiModemConfigRecord config;
  // Starts from the sample's own configuration, so that just the two directories differ. The copy
  // is as long as the file, which therefore has to fit the record.
  std::copy(cfg.begin(), cfg.end(), config.data());
  config.SetUploadDir("C:\\FILES\\GENERAL\\");
  config.SetAbortDir("C:\\FILES\\GENERAL\\ABORT\\");
  // Must be written before WriteCallTransfer, which takes the receiving directories from this
  // file.
  tmp_.Write("bbs/BIMODEM/BIMODEM.CFG", kelvos_test::ImageBytes(config));
  std::string error;
  ASSERT_TRUE(tools::WriteCallTransfer(bbs_.dir, &error)) << error;

  std::string log = Read(tools::kSampleLogPath);
  // Fatal, because the slices below count on whole records: record 2 is bytes 472 to 707.
  ASSERT_EQ(log.size(), tools::SampleTransfers().size() * 236);
  std::vector<std::string> paths;
  for (size_t i = 0; i < tools::SampleTransfers().size(); ++i) {
    post::TransferLogRecord r;
    std::copy(log.begin() + long(i * 236), log.begin() + long((i + 1) * 236), r.data());
    paths.push_back(post::ParseTransfer(r).path);
  }
  // Finished uploads move to the configured directory and the cancelled one to its ABORT
  // directory, while the two downloads keep the paths they are sent from.
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "C:\\FILES\\GENERAL\\SPACEWAR.ZIP", "C:\\FILES\\GAMES\\Tetrix.zip",
                       "C:\\FILES\\GENERAL\\ABORT\\BIGDEMO.ZIP", "C:\\FILES\\GENERAL\\QEdit.zip",
                       "C:\\FILES\\UTILS\\PKZ204G.EXE", "C:\\FILES\\GENERAL\\ASTRO.ZIP",
                       "C:\\FILES\\GENERAL\\VIRUSDMO.ZIP"}));
  // The files have to lie where the log says, not just be named there; the cancelled upload is
  // present with the 1024 bytes that arrived.
  EXPECT_EQ(Read("C:\\FILES\\GENERAL\\QEdit.zip").size(), 2500u);
  EXPECT_EQ(Read("C:\\FILES\\GENERAL\\ABORT\\BIGDEMO.ZIP").size(), 1024u);
}

TEST_F(SampleBbsTest, InstructionsExportTheEnvironmentAndRunKelvo2nd) {
  // The whole text is compared, so the order of the lines counts as well. Words with a backslash
  // stand in single quotes, since the shell would otherwise take the backslash as an escape.
  EXPECT_EQ(tools::RunInstructions(bbs_), "# " + tools::NetKindMeaning(0) +
                                              "\n"
                                              "export KELVOS_DRIVE_C=" +
                                              bbs_.dir +
                                              "\n"
                                              "export HOMEPATH='C:\\'\n"
                                              "export WCNODEID=1\n"
                                              "export WCPORTID=1\n"
                                              "cd " +
                                              bbs_.dir +
                                              " && kelvo2nd 'C:\\BIMODEM\\BIMODEM.LOG'\n");
}

// A shared sample: net kind 2 in MAKEWILD.DAT, each node's own files, the
// dialogue files as the engine makes them for net kind 2 (a slot for every
// node 0 to 250), the second node's log, and what the net kind means.
TEST(SharedSampleBbsTest, NodesHaveTheirFilesOnNetKind2) {
  // Makes its own sample instead of using the fixture, as net_kind and nodes must be set before
  // MakeSampleBbs runs.
  TempDir tmp;
  tools::SampleBbs bbs;
  bbs.net_kind = tools::kSampleShared;
  bbs.nodes = 5;
  std::string error;
  ASSERT_TRUE(tools::MakeSampleBbs(tmp.File("bbs"), &bbs, &error)) << error;
  // Gives -1 for a file that is not there, which keeps a missing file apart from an empty one:
  // ACTIVITY.005 must be 0 and ACTIVITY.006 must be -1.
  auto size = [&](std::string_view dos_path) {
    std::error_code ec;
    auto n = std::filesystem::file_size(tools::SampleHostPath(bbs, dos_path), ec);
    return ec ? -1 : int64_t(n);
  };
  std::ifstream config(tools::SampleHostPath(bbs, "C:\\MAKEWILD.DAT"), std::ios::binary);
  frame::MainConfigRecord main_config;
  config.read(reinterpret_cast<char*>(main_config.data()), main_config.kSize);
  EXPECT_EQ(main_config.NetKind(), 2);
  EXPECT_EQ(size("C:\\NODES\\NODEINFO.DAT"), 6 * 238);  // nodes 0 to 5
  for (int node = 1; node <= 5; ++node) {
    std::string suffix = frame::NodeSuffix(uint8_t(node));
    EXPECT_EQ(size("C:\\ACTIVITY." + suffix), 0) << node;
    EXPECT_EQ(size("C:\\KELVO." + suffix), 2) << node;
  }
  EXPECT_EQ(size("C:\\ACTIVITY.006"), -1);
  // 251 slots of one byte for nodes 0 to 250, after 3 other bytes, make 254, however many nodes
  // the sample has.
  EXPECT_EQ(size("C:\\DATA\\ALLFILES.DIA"), 3 + 251);
  EXPECT_EQ(size("C:\\DATA\\ALLUSERS.DIA"), 3 + 251);
  EXPECT_EQ(size(tools::kSampleNode2LogPath), 236);
  std::string told = tools::RunInstructions(bbs);
  EXPECT_EQ(told.find("# net kind 2: shared"), 0u) << told;
  EXPECT_NE(told.find("WCNODEID=2 kelvo2nd 'C:\\NODE002\\BIMODEM.LOG'"), std::string::npos) << told;
  // Read back through a shared open, as the programs open it.
  std::string line;
  EXPECT_TRUE(tools::FileRecordLine(bbs.dir, "TETRIX.ZIP", &line, &error)) << error;
}

TEST(ShellQuoteTest, QuotesOnlyWhatTheShellWouldChange) {
  struct Case {
    const char* word;
    const char* quoted;
  } cases[] = {
      {"/tmp/bbs-1", "/tmp/bbs-1"}, {"C:\\", "'C:\\'"}, {"/tmp/my bbs", "'/tmp/my bbs'"},
      {"it's", "'it'\\''s'"},       {"", "''"},         {"$HOME", "'$HOME'"},
  };
  for (const Case& c : cases) EXPECT_EQ(tools::ShellQuote(c.word), c.quoted) << c.word;
}

TEST(MakeSampleBbsTest, ReportsADirectoryItCannotMake) {
  TempDir tmp;
  // A plain file stands where a parent directory is needed, so making the directory fails whatever
  // rights the test runs with.
  tmp.Write("plain-file", "x");
  tools::SampleBbs bbs;
  std::string error;
  EXPECT_FALSE(tools::MakeSampleBbs(tmp.File("plain-file/bbs"), &bbs, &error));
  EXPECT_NE(error.find("plain-file/bbs"), std::string::npos) << error;
}

// A command line the tool does not take makes no sample: an option word is
// never taken for the directory.
TEST(MakeSampleBbsTest, ToolRefusesAWrongCommandLine) {
  const std::string tool = kelvos_test::BuiltProgram("tools/kelvos-mkbbs");
  // The node counts 0 and 251 lie just outside the range of 1 to 250. Others give --nodes without
  // --net-kind 2, an option after the directory, or no directory at all.
  for (const std::vector<std::string>& wrong :
       std::vector<std::vector<std::string>>{{},
                                             {"--caller"},
                                             {"--nodes", "2", "bbs"},
                                             {"--net-kind", "1", "bbs"},
                                             {"--net-kind", "2", "--nodes", "0", "bbs"},
                                             {"--net-kind", "2", "--nodes", "251", "bbs"},
                                             {"--net-kind", "2", "bbs", "--nodes", "2"},
                                             {"--net-kind", "2"},
                                             {"-x"},
                                             {"--x", "bbs"},
                                             {"bbs", "more"},
                                             {"--file", "bbs"},
                                             {"--transfer"}}) {
    // A new directory for each command line, so that a sample made by one cannot be blamed on the
    // next.
    TempDir tmp;
    std::string out, err;
    EXPECT_EQ(kelvos_test::RunProgram(tool, wrong, tmp.path(), {}, {}, &out, &err), 2)
        << testing::PrintToString(wrong) << out;
    EXPECT_EQ(err,
              "usage: kelvos-mkbbs [--net-kind 0|2] [--nodes N] DIR | [--caller | --transfer] DIR "
              "| --file DIR NAME\n")
        << testing::PrintToString(wrong);
    // Several of these lines name bbs as the directory; it must not be created even then, so the
    // whole line has to be judged before anything is written.
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path())) << testing::PrintToString(wrong);
  }
}

}  // namespace
