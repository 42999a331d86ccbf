/*
 * Checks the way from a log file to a classified transfer. ParseTransfer splits a record's path
 * field into path, name and password and shortens its description to one line, mostly checked by a
 * table of cases, and KindOf then sorts the result by status and direction. The file tests open,
 * read and close in that order, without passing a handle, so the calls share one open log. A log
 * that cannot be used gives no error code: OpenTransferLog shows a report and ends the program,
 * which the tests catch as ProgramEnded.
 */
#include "post/transfer_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/screen.h"
#include "post/main_flow.h"
#include "tests/support/test_support.h"

namespace post {
namespace {

using kelvos_test::ProgramEnded;
using kelvos_test::ProgramEndTrap;
using kelvos_test::TempDir;
using std::string_literals::operator""s;

// The first member labels the case in failure messages, the next two are the input, and the rest
// is what ParseTransfer must return.
struct ParseCase {
  const char* what;
  std::string path_field;   // NUL padded
  std::string description;  // space padded
  std::string path;
  std::string name;
  // Needed beside the password itself: "DOC.TXT," has an empty password and "DOC.TXT" has none,
  // yet both give an empty string.
  bool has_password;
  std::string password;
  // The whole text with only trailing blanks and NULs removed; those inside or in front stay.
  std::string want_description;
  // Up to 60 characters are used whole. Longer text is cut at the last blank or NUL in positions 2
  // to 61, and blanks before the cut go too. Without such a break the first 60 characters are
  // kept.
  std::string description_line;
};

std::string Rep(char c, size_t n) { return std::string(n, c); }

TEST(ParseTransferTest, EveryRuleOfPathPasswordNameAndDescription) {
  // 70 characters with blanks at 56 and 64. The second lies beyond 61, so the cut falls at 56 and
  // leaves the 55 w's.
  const std::string worked = Rep('w', 55) + " " + Rep('x', 7) + " " + Rep('y', 6);
  // Positions count from 1. The first comma or space after position 1 ends the path; a comma
  // starts a password, which runs to the next space or the end, while after a space a later ",PW"
  // is ignored. At position 1 either character is just part of the path. The name is what follows
  // the last backslash, slash or colon.
  const std::vector<ParseCase> cases = {
      {"path then NULs", "C:\\FILES\\GAME.ZIP", "", "C:\\FILES\\GAME.ZIP", "GAME.ZIP", false, "",
       "", ""},
      {"password of four letters", "C:\\UP\\DOC.TXT,ABCD", "", "C:\\UP\\DOC.TXT", "DOC.TXT", true,
       "ABCD", "", ""},
      {"empty password", "C:\\UP\\DOC.TXT,", "", "C:\\UP\\DOC.TXT", "DOC.TXT", true, "", "", ""},
      {"password ends at a space", "C:\\UP\\A.TXT,PW XY", "", "C:\\UP\\A.TXT", "A.TXT", true, "PW",
       "", ""},
      {"comma inside a password", "C:\\A,B,C", "", "C:\\A", "A", true, "B,C", "", ""},
      {"password runs to position 79", "A," + Rep('P', 77), "", "A", "A", true, Rep('P', 77), "",
       ""},
      {"comma at position 79", Rep('Q', 78) + ",", "", Rep('Q', 78), Rep('Q', 78), true, "", "",
       ""},
      {"space ends the path, no password", "C:\\A.ZIP ,PW", "", "C:\\A.ZIP", "A.ZIP", false, "", "",
       ""},
      {"drive without directory", "A:NAME.EXT", "", "A:NAME.EXT", "NAME.EXT", false, "", "", ""},
      {"no separator", "README", "", "README", "README", false, "", "", ""},
      {"host path", "/srv/bbs/up/x.zip", "", "/srv/bbs/up/x.zip", "x.zip", false, "", "", ""},
      {"case as logged", "c:\\up\\game.zip", "", "c:\\up\\game.zip", "game.zip", false, "", "", ""},
      {"79 non-blank characters", Rep('X', 79), "", Rep('X', 79), Rep('X', 79), false, "", "", ""},
      {"comma at position 1", ",ABC", "", ",ABC", ",ABC", false, "", "", ""},
      {"space at position 1", " ABC", "", " ABC", " ABC", false, "", "", ""},
      {"trailing blanks trimmed", "F", "Nice game \0 "s, "F", "F", false, "", "Nice game",
       "Nice game"},
      {"blanks inside kept", "F", " A\0B"s, "F", "F", false, "", " A\0B"s, " A\0B"s},
      {"exactly 60 used whole", "F", Rep('a', 29) + " " + Rep('b', 30), "F", "F", false, "",
       Rep('a', 29) + " " + Rep('b', 30), Rep('a', 29) + " " + Rep('b', 30)},
      {"61 cut at the space", "F", Rep('a', 30) + " " + Rep('b', 30), "F", "F", false, "",
       Rep('a', 30) + " " + Rep('b', 30), Rep('a', 30)},
      {"worked example", "F", worked, "F", "F", false, "", worked, Rep('w', 55)},
      {"space at 61 keeps 60", "F", Rep('a', 60) + " " + Rep('b', 5), "F", "F", false, "",
       Rep('a', 60) + " " + Rep('b', 5), Rep('a', 60)},
      {"spaces before the break removed", "F", Rep('a', 40) + Rep(' ', 10) + Rep('b', 15), "F", "F",
       false, "", Rep('a', 40) + Rep(' ', 10) + Rep('b', 15), Rep('a', 40)},
      {"NUL is a word break", "F", Rep('a', 50) + "\0"s + Rep('b', 20), "F", "F", false, "",
       Rep('a', 50) + "\0"s + Rep('b', 20), Rep('a', 50)},
      {"break at position 2", "F", "a " + Rep('b', 68), "F", "F", false, "", "a " + Rep('b', 68),
       "a"},
      {"no word break: first 60", "F", Rep('z', 70), "F", "F", false, "", Rep('z', 70),
       Rep('z', 60)},
      {"space at 1 only: no word break", "F", " " + Rep('z', 69), "F", "F", false, "",
       " " + Rep('z', 69), " " + Rep('z', 59)},
      {"80 characters", "F", Rep('c', 80), "F", "F", false, "", Rep('c', 80), Rep('c', 60)},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new record for each case, so a short field cannot show bytes of a longer one before it.
    TransferLogRecord record;
    record.SetPathField(c.path_field);
    record.SetDescription(c.description);
    ParsedTransfer t = ParseTransfer(record);
    EXPECT_EQ(t.path, c.path);
    EXPECT_EQ(t.name, c.name);
    EXPECT_EQ(t.has_password, c.has_password);
    EXPECT_EQ(t.password, c.password);
    EXPECT_EQ(t.description, c.want_description);
    EXPECT_EQ(t.description_line, c.description_line);
  }
}

TEST(ParseTransferTest, AllNulDescriptionIsEmptyAndFieldsAreCopied) {
  TransferLogRecord record;
  record.SetPathField("C:\\DL\\X.ZIP");
  // Fills the field with NULs instead of blanks; both count as padding, so the text comes out
  // empty.
  record.SetDescription("", 0);
  record.SetDirection('S');
  record.SetStatus('A');
  // A negative value shows that the sign survives; read as unsigned it would come back large and
  // positive.
  record.SetCps(-12345);
  ParsedTransfer t = ParseTransfer(record);
  EXPECT_EQ(t.description, "");
  EXPECT_EQ(t.description_line, "");
  EXPECT_EQ(t.direction, 'S');
  EXPECT_EQ(t.status, 'A');
  EXPECT_EQ(t.cps, -12345);
}

TEST(ParseTransferTest, PasswordDoesNotCarryOverToTheNextRecord) {
  TransferLogRecord with, without;
  with.SetPathField("C:\\UP\\DOC.TXT,ABCD");
  without.SetPathField("C:\\UP\\OTHER.TXT");
  // The record with a password must be parsed first, or nothing could carry over to the second.
  ASSERT_TRUE(ParseTransfer(with).has_password);
  ParsedTransfer t = ParseTransfer(without);
  EXPECT_FALSE(t.has_password);
  EXPECT_EQ(t.password, "");
}

TEST(KindOfTest, CancelledGoesBeforeDirection) {
  // Status D or A wins over direction, so S with A is cancelled and not a download. Letters are
  // matched by case: a small s or d falls through to kOther.
  struct {
    char direction, status;
    TransferKind kind;
  } cases[] = {
      {'R', 'D', TransferKind::kCancelled}, {'S', 'A', TransferKind::kCancelled},
      {'X', 'D', TransferKind::kCancelled}, {'R', 'C', TransferKind::kUpload},
      {'S', ' ', TransferKind::kDownload},  {'s', 'C', TransferKind::kOther},
      {'X', 'd', TransferKind::kOther},
  };
  for (const auto& c : cases) {
    ParsedTransfer t;
    t.direction = uint8_t(c.direction);
    t.status = uint8_t(c.status);
    EXPECT_EQ(KindOf(t), c.kind) << c.direction << c.status;
  }
}

// Sets only direction and path, which is enough to tell records apart when checking their order.
std::string RecordBytes(char direction, std::string_view path) {
  TransferLogRecord r;
  r.SetDirection(uint8_t(direction));
  r.SetPathField(path);
  return kelvos_test::ImageBytes(r);
}

TEST(TransferLogTest, ReadsWholeRecordsInOrderAndStopsAtAPartOfOne) {
  TempDir dir;
  // The 100 bytes at the end are less than a record, so the third read must return false and not
  // hand out a partial one.
  dir.Write("BIMODEM.LOG",
            RecordBytes('R', "C:\\ONE") + RecordBytes('S', "C:\\TWO") + Rep('Z', 100));
  ProgramEndTrap trap;
  OpenTransferLog(dir.File("BIMODEM.LOG"));
  TransferLogRecord r;
  ASSERT_TRUE(ReadTransferRecord(&r));
  EXPECT_EQ(ParseTransfer(r).path, "C:\\ONE");
  ASSERT_TRUE(ReadTransferRecord(&r));
  EXPECT_EQ(ParseTransfer(r).path, "C:\\TWO");
  EXPECT_EQ(r.Direction(), 'S');
  EXPECT_FALSE(ReadTransferRecord(&r));
  // Running into the partial record leaves no error behind for the close.
  EXPECT_EQ(CloseTransferLog(), 0);
}

// The log's failure report: screen cleared, then the two texts on row 20.
void ExpectCannotOpenReport(const std::string& path) {
  // Must exist before the open, so that ending the program throws here instead of ending the test
  // process.
  ProgramEndTrap trap;
  host::WriteAt("left over", 5, 1, 7);
  try {
    OpenTransferLog(path);
    // FAIL also returns from this function, so the screen checks below are skipped if the open
    // succeeds.
    FAIL() << "OpenTransferLog returned for " << path;
  } catch (const ProgramEnded& end) {
    EXPECT_EQ(end.code, 0);
  }
  EXPECT_EQ(host::ScreenRowText(5).find("left over"), std::string::npos);
  const std::string text = "Error Can't open or find the BIMODEM.LOG file - aborting.";
  EXPECT_EQ(host::ScreenRowText(20).substr(0, text.size()), text);
  // "Error " with its blank takes columns 1 to 6 in one attribute; the second text starts at
  // column 7 in another.
  for (int col = 1; col <= 6; ++col) EXPECT_EQ(host::ScreenCell(20, col).attr, 12) << col;
  for (int col = 7; col <= int(text.size()); ++col) {
    EXPECT_EQ(host::ScreenCell(20, col).attr, 15) << col;
  }
}

TEST(TransferLogTest, EmptyLogEndsTheProgramWithTheReport) {
  TempDir dir;
  dir.Write("BIMODEM.LOG", "");
  ExpectCannotOpenReport(dir.File("BIMODEM.LOG"));
}

TEST(TransferLogTest, LogShorterThanARecordEndsTheProgramWithTheReport) {
  TempDir dir;
  // With no whole record in front, a partial one is refused at the open, unlike the partial tail
  // after two good records.
  dir.Write("BIMODEM.LOG", Rep('R', 235));
  ExpectCannotOpenReport(dir.File("BIMODEM.LOG"));
}

TEST(TransferLogTest, MissingLogEndsTheProgramWithTheReport) {
  TempDir dir;
  ExpectCannotOpenReport(dir.File("BIMODEM.LOG"));
}

// A FIFO in the log's place is no log: the report, not a wait for a writer.
TEST(TransferLogTest, FifoAsTheLogEndsTheProgramWithTheReport) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.File("BIMODEM.LOG").c_str(), 0600), 0);
  ::alarm(20);
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here. If that
  // happens, the pending alarm kills the test process after 20 seconds instead of letting it hang.
  ExpectCannotOpenReport(dir.File("BIMODEM.LOG"));
  ::alarm(0);
}

}  // namespace
}  // namespace post
