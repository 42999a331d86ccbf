// Download booking, the activity lines and the caller's statistics: the
// figures that reach the user record, and both databases checked after each
// run with the engine's check and the key rules.
#include "post/download.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filer/check.h"
#include "frame/console.h"
#include "hostdb/file_db.h"
#include "post/activity_log.h"
#include "tests/hostdb/user_fixture.h"
#include "tests/support/db_check.h"

namespace post {
namespace {

using kelvos_test::ScreenRow;

// Follows finished transfers into the places that record them: the file database, the activity
// log, the running totals and the caller's user record. BookDownload handles one file at a time
// and adds to a TransferTotals; UpdateCallerStatistics later turns such totals into whole
// kilobytes and counts on the user record. The fixture sets up both databases, the area file and
// the log in one temporary drive, so the tests can follow a figure from the transfer to the disk.
constexpr const char* kFileDbName = "C:\\DATA\\ALLFILES";

class DownloadTest : public kelvos_test::UserDbFixture {
 protected:
  void SetUp() override {
    UserDbFixture::SetUp();
    frame::bbs.main_config.SetFileDbDir("C:\\DATA\\");
    frame::bbs.home_path = "C:\\";
    frame::bbs.node_number = 1;
    frame::bbs.caller_name = "JOHN PUBLIC";
    // The log ends in an end-of-file mark, which the first appended line must replace.
    tmp_.Write("ACTIVITY.001", "earlier\r\n\x1A");
    tmp_.Write("FILES/TETRIX.ZIP", std::string(3000, 'x'));
    tmp_.Write("FILES/NEWONE.ZIP", std::string(100, 'x'));
    std::string areas;
    // Records lie one after another without a header, and areas are numbered from 1: General is 1,
    // Games 2 and Utilities 3.
    for (const char* name : {"General", "Games", "Utilities"}) {
      frame::FileAreaRecord a;
      a.SetAreaName(name);
      areas.append(reinterpret_cast<const char*>(a.data()), a.kSize);
    }
    tmp_.Write("FILEAREA.DAT", areas);
    caller_ = Build({{"JOHN PUBLIC", "REGULAR", "", 7}, {"ANN SMITH", "SYSOP", "ANNIE", 7}})[0];
    hostdb::OpenFileDb();
    hostdb::FileRecord r;
    r.SetFileName("TETRIX.ZIP");
    r.SetAreaNumber(2);
    // The highest value of the 16-bit counter, so that a single download wraps it to 0.
    r.SetDownloadCount(65535);
    ASSERT_TRUE(hostdb::AddFileRecord(&r));
  }

  // Both databases checked; the user database open again.
  void CheckBoth() {
    CheckAndReopen();
    // The check works on the files by name, so the slot is closed first and opened again at the
    // end for the rest of the test.
    hostdb::CloseDb(&hostdb::file_slot);
    kelvos_test::ExpectSoundDatabase(kFileDbName, 0);
    std::vector<std::string> violations;
    EXPECT_TRUE(hostdb::CheckKeyRules(hostdb::DbKind::kFiles, kFileDbName, &violations));
    kelvos_test::FailOnViolations(violations);
    hostdb::OpenFileDb();
  }

  ParsedTransfer Sent(const char* path, const char* name, int16_t cps) {
    ParsedTransfer t;
    t.path = path;
    t.name = name;
    t.direction = 'S';
    t.cps = cps;
    return t;
  }

  int32_t caller_ = 0;
};

TEST_F(DownloadTest, DownloadsAreCountedBookedAndLogged) {
  TransferTotals totals;
  // Given in lower case while the database holds "TETRIX.ZIP": the record is still found, and the
  // log keeps the spelling of the transfer.
  BookDownload(Sent("C:\\FILES\\tetrix.zip", "tetrix.zip", 12345), &totals);
  BookDownload(Sent("C:\\FILES\\NEWONE.ZIP", "NEWONE.ZIP", 245), &totals);
  // This file is not on the disk, so it adds nothing to the totals and gets no log line.
  BookDownload(Sent("C:\\FILES\\GONE.ZIP", "GONE.ZIP", 245), &totals);
  EXPECT_EQ(totals.download_count, 2) << "a file not in the database counts, a missing one not";
  // The sizes come from the files on disk: 3000 + 100.
  EXPECT_EQ(totals.download_bytes, 3100);
  EXPECT_EQ(tmp_.Read("ACTIVITY.001"),
            "earlier\r\n"
            "      * File [tetrix.zip] downloaded from (Area 2) via BiModem (CPS = 1234)\r\n"
            "      * File [NEWONE.ZIP] downloaded from (Area 0) via BiModem (CPS = 245)\r\n");
  EXPECT_EQ(ScreenRow(13, 8), "NEWONE.ZIP Doesn't exist in database");
  int32_t reference = 0;
  ASSERT_TRUE(hostdb::FindFile("TETRIX.ZIP", &reference));
  hostdb::GetFileRecord(reference, &hostdb::current_file_record);
  EXPECT_EQ(hostdb::current_file_record.DownloadCount(), 0) << "16-bit count wraps";
  CheckBoth();
}

// The cut counts characters, not digits, so a minus sign uses up one of the four: -1234 becomes
// "-123".
TEST_F(DownloadTest, RateTextIsCutToFourCharacters) {
  struct {
    int16_t cps;
    const char* text;
  } cases[] = {{245, "245"}, {1650, "1650"}, {12345, "1234"}, {-100, "-100"}, {-1234, "-123"}};
  for (const auto& c : cases) EXPECT_EQ(RateText(c.cps), c.text) << c.cps;
}

TEST_F(DownloadTest, UploadLinesNameTheUploadArea) {
  struct {
    uint16_t area;
    // Numbers without a record, 9 beyond the end and 0 before the start, fall back to the first
    // area.
    const char* area_name;
  } cases[] = {{3, "Utilities"}, {9, "General"}, {0, "General"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.area);
    tmp_.Write("ACTIVITY.001", "");
    // A new cache for each case, so that no name is left over from the case before.
    AreaNameCache cache;
    WriteUploadLines("GAME.ZIP", c.area, "A game", &cache);
    EXPECT_EQ(tmp_.Read("ACTIVITY.001"),
              std::string("      * File [GAME.ZIP] UPLOADED via BiModem into ") + c.area_name +
                  "\r\n      - Desc: A game\r\n");
    EXPECT_FALSE(frame::bbs.file_area_file.is_open());
  }
}

TEST_F(DownloadTest, CallStatisticsReachTheCallersRecord) {
  struct {
    const char* what;
    // In order: uploads and their bytes, rejected uploads and their bytes, downloads and their
    // bytes. Bytes become whole kilobytes, rounded down: 2046 gives 1, 5 * 1024 + 1023 gives 5 and
    // 1023 gives 0. A rejected upload cancels out to zero, yet its rows still appear, whereas a
    // direction without transfers leaves them blank. 40 MB is 40960 KB, more than a signed 16-bit
    // number holds.
    TransferTotals totals;
    int32_t upload_kb, download_kb;
    int uploads, downloads;
    std::vector<std::string> rows;  // rows 15 to 18
  } cases[] = {
      {"uploads and downloads",
       {2, 2046, 0, 0, 3, 5 * 1024 + 1023},
       1,
       5,
       2,
       3,
       {"User: JOHN PUBLIC", "U/Load stats updated.", "User: JOHN PUBLIC",
        "D/Load stats updated."}},
      {"only downloads",
       {0, 0, 0, 0, 1, 1023},
       0,
       0,
       0,
       1,
       {"", "", "User: JOHN PUBLIC", "D/Load stats updated."}},
      {"a rejected upload is deducted",
       {1, 20480, 1, 20480, 0, 0},
       0,
       0,
       0,
       0,
       {"User: JOHN PUBLIC", "U/Load stats updated.", "", ""}},
      {"more than 32 MB of downloads",
       {0, 0, 0, 0, 3, 40 * 1024 * 1024},
       0,
       40 * 1024,
       0,
       3,
       {"", "", "User: JOHN PUBLIC", "D/Load stats updated."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Blanked first, so that text from the case before cannot pass for this one's.
    for (int row = 15; row <= 18; ++row) frame::WriteAt(std::string(80, ' '), row, 1, 7);
    hostdb::UserRecord before = Stored(caller_);
    UpdateCallerStatistics(c.totals);
    hostdb::UserRecord after = Stored(caller_);
    EXPECT_EQ(after.UploadKb() - before.UploadKb(), c.upload_kb);
    EXPECT_EQ(after.Uploads() - before.Uploads(), c.uploads);
    EXPECT_EQ(after.DownloadKb() - before.DownloadKb(), c.download_kb);
    // The record keeps a second pair of download figures, which must grow by the same amounts as
    // the first.
    EXPECT_EQ(after.DownloadKb2() - before.DownloadKb2(), c.download_kb);
    EXPECT_EQ(after.Downloads() - before.Downloads(), c.downloads);
    EXPECT_EQ(after.Downloads2() - before.Downloads2(), c.downloads);
    for (int row = 15; row <= 18; ++row) EXPECT_EQ(ScreenRow(row), c.rows[size_t(row - 15)]);
    CheckBoth();
  }
}

TEST_F(DownloadTest, CallerWhoseNameDiffersOnlyInLetterCaseIsUpdated) {
  frame::bbs.caller_name = "John Public";
  TransferTotals totals;
  totals.download_count = 1;
  totals.download_bytes = 2048;
  UpdateCallerStatistics(totals);
  EXPECT_EQ(ScreenRow(18), "D/Load stats updated.");
  // MakeUser starts the record at 200 KB, and 2048 bytes add 2.
  EXPECT_EQ(Stored(caller_).DownloadKb(), 202);
  // The caller's spelling serves only to find the record; the stored name is not replaced by it.
  EXPECT_EQ(Stored(caller_).UserName(), "JOHN PUBLIC");
  CheckBoth();
}

}  // namespace
}  // namespace post
