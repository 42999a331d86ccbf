// kelvo2nd, kelvo1st and kelvopw run on the sample BBS (e2e_fixture.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "host/bytes.h"
#include "hostdb/user_db.h"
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
       "2.1 - two player space battle for EGA/VGA\", 0 downloads\n"},
      {"QEDIT.ZIP",
       "QEDIT.ZIP: area 5, 2500 bytes, uploader \"WALTER PENROSE\", password ORANGE, "
       "\"Description Not Available\", 0 downloads\n"},
      {"VIRUSDMO.ZIP",
       "VIRUSDMO.ZIP: area 5, 1500 bytes, uploader \"WALTER PENROSE\", rejected by "
       "the scan, \"Virus demo - a test file the scanner rejects\", 0 downloads\n"},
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
            "text editor\", 0 downloads\n");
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

// A user database as another node's engine may leave it: the trees of keys
// 1 to 3 on two leaves split unevenly under a root, their pages out of order
// with free pages between them, two deleted records on the free chain, and
// every reserved byte, filler and unused part of a page holding something.
// The sample's caller is record 43.
struct ForeignUserDb {
  static constexpr int32_t kRecords = 72;
  static constexpr int32_t kCaller = 43;
  std::string dat, ix;
};

uint8_t Filler(size_t a, size_t b) { return uint8_t(a * 7 + b * 13 + 5); }

ForeignUserDb MakeForeignUserDb(size_t record_length) {
  ForeignUserDb db;
  const int32_t deleted[] = {3, 17};  // 17 heads the chain, then 3
  std::vector<std::pair<std::string, int32_t>> items[hostdb::kUserKeyCount];
  db.dat.resize(record_length * (ForeignUserDb::kRecords + 1));
  for (size_t i = 0; i < db.dat.size(); ++i) db.dat[i] = char(Filler(i / record_length, i));
  uint8_t* dat = reinterpret_cast<uint8_t*>(db.dat.data());
  int user = 0;
  for (int32_t ref = 1; ref <= ForeignUserDb::kRecords; ++ref) {
    uint8_t* at = dat + size_t(ref) * record_length;
    if (ref == deleted[0] || ref == deleted[1]) {
      host::PutI32(at, ref == deleted[0] ? -1 : deleted[0]);
      continue;
    }
    hostdb::UserRecord r;
    std::memcpy(r.data(), at, record_length);
    host::PutI32(r.data(), 0);
    char name[32];
    std::snprintf(name, sizeof(name), "USER %02d NUMBER", user);
    const bool caller = ref == ForeignUserDb::kCaller;
    r.SetUserName(caller ? tools::kSampleCallerName : std::string_view(name));
    r.SetSecurityLevel(caller ? tools::kSampleCallerLevel : "NORMAL");
    r.SetSecondName(user % 3 == 0 ? "alias" + std::to_string(user) : "");
    r.SetKey3Value(uint16_t(user % 5));
    r.SetUploads(uint16_t(user));
    r.SetDownloads(uint16_t(2 * user));
    r.SetDownloads2(2 * user);
    r.SetDownloadKb2(20 * user);
    r.SetUploadKb(10 * user);
    r.SetDownloadKb(20 * user);
    std::memcpy(at, r.data(), record_length);
    for (int k = 1; k <= hostdb::kUserKeyCount; ++k) {
      std::string key = hostdb::UserKey(r, k);
      if (!key.empty()) items[k - 1].push_back({key, ref});
    }
    ++user;
  }
  host::PutI32(dat + 0, deleted[1]);
  host::PutI32(dat + 4, 2);
  host::PutI32(dat + 8, ForeignUserDb::kRecords);
  host::PutI32(dat + 12, int32_t(record_length));
  host::PutI32(dat + 16, hostdb::kUserKeyCount);
  dat[20] = 0;

  // Per key: leaf pages, root page (two leaves when more than 62 items).
  struct Pages {
    int32_t left, right, root;
  };
  const Pages pages[hostdb::kUserKeyCount] = {{5, 2, 7}, {1, 3, 4}, {6, 1, 2}, {2, 0, 0}};
  size_t section[hostdb::kUserKeyCount], offset[hostdb::kUserKeyCount], total = 0;
  for (int k = 0; k < hostdb::kUserKeyCount; ++k) {
    section[k] = 6 + 62 * (size_t(hostdb::kUserKeys[k].length) + 9);
    offset[k] = total;
    total += section[k];
  }
  db.ix.resize(total * 8);
  for (size_t i = 0; i < db.ix.size(); ++i) db.ix[i] = char(Filler(i / total, i + 3));
  uint8_t* ix = reinterpret_cast<uint8_t*>(db.ix.data());
  for (int k = 0; k < hostdb::kUserKeyCount; ++k) {
    std::vector<std::pair<std::string, int32_t>>& list = items[k];
    std::sort(list.begin(), list.end());
    const size_t key_length = hostdb::kUserKeys[k].length;
    auto page = [&](int32_t number, int32_t leftmost, size_t first, size_t count, int32_t right) {
      uint8_t* p = ix + size_t(number) * total + offset[k];
      host::PutI16(p, int16_t(count));
      host::PutI32(p + 2, leftmost);
      for (size_t i = 0; i < count; ++i) {
        uint8_t* item = p + 6 + i * (key_length + 9);
        const std::string& key = list[first + i].first;
        host::PutI32(item, list[first + i].second);
        host::PutI32(item + 4, right);
        item[8] = uint8_t(key.size());
        std::memcpy(item + 9, key.data(), key.size());
      }
    };
    const Pages& at = pages[k];
    int32_t root = at.left, allocated = at.left;
    if (list.size() > 62) {
      size_t left = list.size() / 2 - 1;  // fewer on the left than a split leaves
      page(at.left, 0, 0, left, 0);
      page(at.right, 0, left + 1, list.size() - left - 1, 0);
      page(at.root, at.left, left, 1, at.right);
      root = at.root;
      allocated = std::max({at.left, at.right, at.root});
    } else {
      page(at.left, 0, 0, list.size(), 0);
    }
    int32_t first_free = -1, free_count = 0;
    for (int32_t p = 1; p <= allocated; ++p) {
      if (p == at.left || (list.size() > 62 && (p == at.right || p == at.root))) continue;
      host::PutI32(ix + size_t(p) * total + offset[k], first_free);
      first_free = p;
      ++free_count;
    }
    uint8_t* h = ix + offset[k];
    host::PutI32(h, first_free);
    host::PutI32(h + 4, free_count);
    host::PutI32(h + 8, allocated);
    host::PutI32(h + 12, int32_t(section[k]));
    host::PutI32(h + 16, root);
    h[20] = hostdb::kUserKeys[k].duplicates;
    h[21] = 0x5A;
    host::PutI32(h + 22, int32_t(list.size()));
  }
  return db;
}

// kelvo2nd over that database changes the caller's upload and download
// figures and not one other byte of the data or the index file.
TEST_F(E2eTest, Kelvo2ndOnAnotherNodesUserDatabase) {
  const std::string main_config = tmp_.Read("bbs/MAKEWILD.DAT");
  ASSERT_GE(main_config.size(), 805u);
  const size_t length =
      870 + 4 * size_t(host::GetU16(reinterpret_cast<const uint8_t*>(main_config.data()) + 803));
  ForeignUserDb db = MakeForeignUserDb(length);
  tmp_.Write("bbs/DATA/ALLUSERS.DAT", db.dat);
  tmp_.Write("bbs/DATA/ALLUSERS.IX", db.ix);
  const std::string checker = BuiltProgram("tools/kelvos-dbcheck");
  const std::vector<std::string> check = {"--kind", "users", std::string(tools::kSampleUserDbName)};
  std::string out;
  ASSERT_EQ(RunProgram(checker, check, tmp_.path(), env_, {}, &out), 0) << out;

  EXPECT_EQ(Run("post/kelvo2nd", {log_}), 0);
  EXPECT_TRUE(screen_.Shows("D/Load stats updated.", 18, 1, 10)) << screen_.text[19];
  EXPECT_EQ(tmp_.Read("bbs/DATA/ALLUSERS.IX"), db.ix);
  std::string want = db.dat;
  uint8_t* caller = reinterpret_cast<uint8_t*>(want.data()) + ForeignUserDb::kCaller * length;
  // The sample's call (as above: uploads 3 files and 18 KB, downloads 2
  // files and 10 KB) on the figures of user 40 (40 files and 400 KB up, 80
  // files and 800 KB down).
  host::PutU16(caller + 818, 43);
  host::PutI32(caller + 834, 418);
  host::PutU16(caller + 820, 82);
  host::PutI32(caller + 826, 82);
  host::PutI32(caller + 830, 810);
  host::PutI32(caller + 838, 810);
  const std::string got = tmp_.Read("bbs/DATA/ALLUSERS.DAT");
  ASSERT_EQ(got.size(), want.size());
  auto differ = std::mismatch(got.begin(), got.end(), want.begin());
  EXPECT_TRUE(differ.first == got.end())
      << "the data file differs first at offset " << (differ.first - got.begin()) << " (record "
      << (differ.first - got.begin()) / ptrdiff_t(length) << ")";
  EXPECT_EQ(RunProgram(checker, check, tmp_.path(), env_, {}, &out), 0) << out;
}

}  // namespace
