// The user database: its record and keys, opening and creating it, the
// look-up by name and the update with its key maintenance, each change
// checked afterwards with the engine's check and the key rules.
#include "hostdb/user_db.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "filer/error.h"
#include "host/bytes.h"
#include "hostdb/keys.h"
#include "tests/hostdb/index_damage.h"
#include "tests/hostdb/user_fixture.h"
#include "tests/support/fault_env.h"

namespace {

using hostdb::UserRecord;
using kelvos_test::Hex;
using kelvos_test::ProgramEnded;
using kelvos_test::SampleUser;
using kelvos_test::ScreenRow;

// Checks the user database from its pure functions up to whole updates. Name rotation, key bytes
// and field offsets are tested on values in memory; the UserDbTest cases run on the fixture's
// temporary drive C:, usually filled by Build. Those go through the global user_slot and then
// judge the result by the stored record, the screen text or the raw file bytes. A fatal error
// reaches them as a ProgramEnded exception, so the message can still be read afterwards. Where a
// test swaps the host environment, the replacement is a local object, and the old one is put back
// before it goes out of scope.
const std::vector<SampleUser> kUsers = {
    {"JOHN PUBLIC", "REGULAR", "", 7},
    {"ANN MARIE SMITH", "SYSOP", "THE BOSS", 7},
    {"WALTER PENROSE", "REGULAR", "", 9},
};

// Counts the writes to index files (".IX").
class IndexWriteCounter : public host::FaultEnv {
 public:
  IndexWriteCounter() : FaultEnv(host::DefaultEnv()) {}
  int index_writes = 0;
  int Open(std::string_view dos_path, uint8_t mode, int* handle) override {
    int r = FaultEnv::Open(dos_path, mode, handle);
    // A handle is noted only when the open succeeded and went through this object; writes to
    // handles opened earlier, under another environment, are not counted.
    if (r == 0) Note(dos_path, *handle);
    return r;
  }
  int Write(int handle, const void* buf, uint32_t n, uint32_t* done) override {
    // Counted before the write is passed on, so an attempt that fails counts too.
    if (index_handles_.count(handle)) ++index_writes;
    return FaultEnv::Write(handle, buf, n, done);
  }
  int Close(int handle) override {
    // Forgotten at close, because the host may give the same number to the next file opened, which
    // need not be an index.
    index_handles_.erase(handle);
    return FaultEnv::Close(handle);
  }

 private:
  void Note(std::string_view dos_path, int handle) {
    std::string upper(dos_path);
    // The cast keeps bytes above 0x7F from reaching toupper as negative values, which would be
    // undefined behaviour.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (upper.size() >= 3 && upper.substr(upper.size() - 3) == ".IX") {
      index_handles_[handle] = true;
    }
  }
  std::map<int, bool> index_handles_;
};

// The text after the last space moves to the front and the rest follows after one space. In "JOHN
// " that last word is empty, so the result is the empty word, a space and "JOHN". A name without a
// space stays as it is.
TEST(RotateNameTest, LastWordFirst) {
  struct {
    const char* name;
    const char* rotated;
  } cases[] = {
      {"SMITH", "SMITH"},
      {"ANN MARIE SMITH", "SMITH ANN MARIE"},
      {"JOHN Q PUBLIC", "PUBLIC JOHN Q"},
      {"JOHN ", " JOHN"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(hostdb::RotateName(c.name), c.rotated) << c.name;
}

TEST(UserKeyTest, KeysAreTheBytesTheBbsBuilds) {
  UserRecord lower, upper;
  lower.SetUserName("john public");
  upper.SetUserName("JOHN PUBLIC");
  // Both spellings give one key 1, which is what makes the look-up by name blind to letter case.
  EXPECT_EQ(Hex(hostdb::UserKey(lower, 1)), Hex(hostdb::UserKey(upper, 1)));
  EXPECT_EQ(Hex(hostdb::UserKey(upper, 1)),
            Hex(hostdb::PackKey6(hostdb::PadNul("PUBLIC JOHN", 30), 19)));
  upper.SetSecurityLevel("abc");
  upper.SetKey3Value(0x0102);
  // Key 2 is the packed level in 8 bytes followed by the whole of key 1. Packing takes the
  // upper-case character less 0x20 as six bits: A, B, C give 0x21, 0x22, 0x23, or 100001 100010
  // 100011, which read as bytes are 86 28 C0. The remaining five bytes are zero.
  EXPECT_EQ(Hex(hostdb::UserKey(upper, 2)),
            Hex(std::string("\x86\x28\xC0\0\0\0\0\0", 8) + hostdb::UserKey(upper, 1)));
  // High byte first, so that comparing the key bytes in order sorts them as numbers.
  EXPECT_EQ(Hex(hostdb::UserKey(upper, 3)), "01 02");
  EXPECT_EQ(hostdb::UserKey(upper, 4), "") << "no second name, no key 4";
  // 27 characters are more than the key can hold: 19 bytes are 152 bits, enough for 25 six-bit
  // characters with two bits over.
  const std::string second = std::string(25, 'X') + "YZ";
  upper.SetSecondName(second);
  EXPECT_EQ(Hex(hostdb::UserKey(upper, 4)), Hex(hostdb::PackKey6(second, 19)));
  EXPECT_EQ(hostdb::UserKey(upper, 4).size(), 19u);
  // Key numbers run from 1 to 4; a number on either side gives an empty key, not an error.
  EXPECT_EQ(hostdb::UserKey(upper, 0), "");
  EXPECT_EQ(hostdb::UserKey(upper, 5), "");
}

// The offsets are the layout on disk, so a field that moves makes existing databases unreadable.
// Each field gets a value of its own, and the multi-byte ones differ in every byte or sit at a
// limit, so that a wrong offset or width shows.
TEST(UserRecordTest, FieldsLieAtTheirOffsets) {
  UserRecord r;
  r.SetUserName("AB");
  r.SetSecurityLevel("L");
  r.SetSecondName("S");
  r.SetKey3Value(0x0304);
  r.SetUploads(0x0506);
  r.SetDownloads(0x0708);
  r.SetCallMinutes(0x090A);
  r.SetDownloads2(0x01020304);
  r.SetDownloadKb2(0x05060708);
  r.SetUploadKb(-2);
  r.SetDownloadKb(0x7FFFFFFF);
  // Strings carry their length in front: the 2 at offset 4 is the length of "AB" and the text
  // starts at 5.
  EXPECT_EQ(r.U8(4), 2);
  EXPECT_EQ(r.U8(5), 'A');
  EXPECT_EQ(r.U8(125), 'L');
  EXPECT_EQ(r.U8(311), 'S');
  EXPECT_EQ(r.U16(804), 0x0304);
  EXPECT_EQ(r.U16(818), 0x0506);
  EXPECT_EQ(r.U16(820), 0x0708);
  EXPECT_EQ(r.U16(824), 0x090A);
  EXPECT_EQ(r.I32(826), 0x01020304);
  EXPECT_EQ(r.I32(830), 0x05060708);
  EXPECT_EQ(r.I32(834), -2);
  EXPECT_EQ(r.I32(838), 0x7FFFFFFF);
  // Room for the largest record: 870 fixed bytes and 1000 extension entries of 4 bytes.
  EXPECT_EQ(UserRecord::kSize, 4870u);
}

using UserDbTest = kelvos_test::UserDbFixture;

TEST_F(UserDbTest, MissingDatabaseIsCreatedEmptyWithTheConfiguredLength) {
  hostdb::OpenUserDb();
  EXPECT_TRUE(hostdb::user_slot.open);
  EXPECT_EQ(hostdb::UserRefByName("JOHN PUBLIC"), 0);
  CheckAndReopen();
  // CheckAndReopen leaves the database open, so it is closed again before its bytes are read.
  hostdb::CloseAllDbs();
  std::string dat = tmp_.Read("DATA/ALLUSERS.DAT");
  ASSERT_GE(dat.size(), 20u);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(dat.data());
  // The fixture configures three extension entries, which makes 870 + 12 = 882 bytes.
  EXPECT_EQ(host::GetI32(p + 12), 870 + 4 * 3) << "record length";
  EXPECT_EQ(host::GetI32(p + 16), 4) << "key count";
  EXPECT_EQ(host::GetI32(p + 8), 0) << "no records";
}

// The configured entry count decides the record length, and the open must refuse it in two ways.
// With 4 entries the length is 886, while the database just built has 882. With 1001 it is 4874,
// past the 4870 bytes of UserRecord, and this must be found before a file is made in the still
// empty NEW directory.
TEST_F(UserDbTest, OpenRefusesARecordLengthItCannotHold) {
  Build({});
  hostdb::CloseAllDbs();
  struct {
    const char* what;
    uint16_t ext_count;
    const char* dir;
  } cases[] = {
      {"a database of another length", 4, "C:\\DATA\\"},
      {"more extension entries than the buffer holds", 1001, "C:\\NEW\\"},
  };
  tmp_.MakeDir("NEW");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    frame::bbs.main_config.SetUserExtCount(c.ext_count);
    frame::bbs.main_config.SetUserDbDir(c.dir);
    EXPECT_THROW(hostdb::OpenUserDb(), ProgramEnded);
    EXPECT_NE(ScreenRow(20).find("User record size mismatch"), std::string::npos) << ScreenRow(20);
  }
  EXPECT_FALSE(tmp_.Exists("NEW/ALLUSERS.DAT")) << "nothing created for a refused set-up";
}

// The two programs spell the message differently ("to" and "To"), so frame::program selects the
// text expected here. The failed open must leave the slot closed, or later calls would take it for
// a usable database.
TEST_F(UserDbTest, DatabaseThatCannotBeMadeEndsTheProgram) {
  struct {
    frame::Program program;
    const char* message;
  } cases[] = {
      {frame::Program::kKelvo2nd, "Unable to create user database"},
      {frame::Program::kKelvo1st, "Unable To create user database"},
  };
  frame::bbs.main_config.SetUserDbDir("C:\\NO\\SUCH\\DIR\\");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    frame::program = c.program;
    EXPECT_THROW(hostdb::OpenUserDb(), ProgramEnded);
    EXPECT_NE(ScreenRow(20).find(c.message), std::string::npos) << ScreenRow(20);
    EXPECT_FALSE(hostdb::user_slot.open);
  }
}

TEST_F(UserDbTest, LookUpByNameIgnoresLetterCase) {
  std::vector<int32_t> refs = Build(kUsers);
  EXPECT_EQ(hostdb::UserRefByName("john public"), refs[0]);
  EXPECT_EQ(hostdb::UserRefByName("Ann Marie Smith"), refs[1]);
  // Part of a name is not enough, although "SMITH" is the beginning of the stored key text "SMITH
  // ANN MARIE".
  EXPECT_EQ(hostdb::UserRefByName("SMITH"), 0);
  EXPECT_EQ(hostdb::UserRefByName("MARIE SMITH"), 0);
  int32_t reference = 0;
  // FindUserKey takes the text as the key holds it, last word first; UserRefByName takes the name
  // in its normal order.
  EXPECT_TRUE(hostdb::FindUserKey("PENROSE WALTER", hostdb::kUserNameKey, &reference));
  EXPECT_EQ(reference, refs[2]);
  EXPECT_EQ(Stored(refs[2]).UserName(), "WALTER PENROSE");
  EXPECT_FALSE(hostdb::AddUserRecord(kelvos_test::MakeUser({"walter Penrose", "NEW", "", 1})))
      << "the name is taken in any letter case";
}

// A look-up that cannot read the index is no "not found": the caller is not
// taken for unknown.
TEST_F(UserDbTest, FailedLookUpEndsTheProgram) {
  Build(kUsers);
  hostdb::CloseAllDbs();
  // The index page is damaged while the database is closed; the open itself still succeeds and the
  // error comes up only in the look-up.
  kelvos_test::OverfillRootPage(tmp_, "DATA/ALLUSERS", hostdb::kUserNameKey);
  hostdb::OpenUserDb();
  EXPECT_THROW(hostdb::UpdateUserStats("JOHN PUBLIC", 1, 1, 0, 0, 'D'), ProgramEnded);
  // rfind with position 0 matches only at the start of the text, so this asks whether the row
  // begins with the message.
  EXPECT_EQ(ScreenRow(20, 11).rfind(hostdb::kUserDbReadError, 0), 0u) << ScreenRow(20);
  EXPECT_NE(ScreenRow(15, 23), "No Such User In DataBase");
}

// A data file whose attributes cannot be read (a network drive that does
// not answer, a directory the program may not search) is no missing
// database: the open reports it, and the users are never made anew.
TEST_F(UserDbTest, DatabaseWhoseAttributesCannotBeReadIsNotMadeAnew) {
  struct AttributesFail : host::FaultEnv {
    AttributesFail() : FaultEnv(host::DefaultEnv()) {}
    int error = 0;
    int GetAttributes(std::string_view dos_path, uint16_t* attributes) override {
      // Only the data file's attributes fail; requests for other paths are passed on to the real
      // environment.
      if (dos_path.find("ALLUSERS.DAT") != std::string_view::npos) return error;
      return FaultEnv::GetAttributes(dos_path, attributes);
    }
  };
  Build(kUsers);
  hostdb::CloseAllDbs();
  const std::string before = tmp_.Read("DATA/ALLUSERS.DAT") + tmp_.Read("DATA/ALLUSERS.IX");
  for (int error : {5, 21, 31}) {
    SCOPED_TRACE(error);
    AttributesFail env;
    env.error = error;
    host::Env* old_env = host::SetCurrentEnv(&env);
    EXPECT_THROW(hostdb::OpenUserDb(), ProgramEnded);
    host::SetCurrentEnv(old_env);
    EXPECT_EQ(ScreenRow(20, 11).rfind("Unable to open user database", 0), 0u) << ScreenRow(20);
    // Compared inside EXPECT_TRUE, so a failure prints the message and not the contents of two
    // binary files.
    EXPECT_TRUE(tmp_.Read("DATA/ALLUSERS.DAT") + tmp_.Read("DATA/ALLUSERS.IX") == before)
        << "the database was made anew";
  }
  hostdb::OpenUserDb();
  EXPECT_NE(hostdb::UserRefByName("JOHN PUBLIC"), 0);
}

// The rows run in order on one database and build on each other: the fourth gives "JOHN Q PUBLIC"
// as its old name because the third stored it, and the last removes the "ANNIE" that the sixth
// set. A key is rewritten only if its text changed, so a change of plain fields must leave the
// index file alone.
TEST_F(UserDbTest, UpdateChangesOnlyTheKeysWhoseTextChanged) {
  std::vector<int32_t> refs = Build(kUsers);
  IndexWriteCounter env;
  host::Env* old_env = host::SetCurrentEnv(&env);
  struct {
    const char* what;
    int32_t reference;
    const char* old_name;
    const char* new_name;
    const char* level;
    const char* second_name;
    bool index_written;
  } cases[] = {
      {"statistics only", refs[0], "JOHN PUBLIC", "JOHN PUBLIC", "REGULAR", "", false},
      {"empty second name stays without key 4", refs[2], "WALTER PENROSE", "WALTER PENROSE",
       "REGULAR", "", false},
      {"new name: keys 1 and 2", refs[0], "JOHN PUBLIC", "JOHN Q PUBLIC", "REGULAR", "", true},
      {"new level: key 2", refs[0], "JOHN Q PUBLIC", "JOHN Q PUBLIC", "SYSOP", "", true},
      {"second name added", refs[2], "WALTER PENROSE", "WALTER PENROSE", "REGULAR", "WALT", true},
      {"second name changed", refs[1], "ANN MARIE SMITH", "ANN MARIE SMITH", "SYSOP", "ANNIE",
       true},
      {"second name removed", refs[1], "ANN MARIE SMITH", "ANN MARIE SMITH", "SYSOP", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UserRecord r = Stored(c.reference);
    r.SetUserName(c.new_name);
    r.SetSecurityLevel(c.level);
    r.SetSecondName(c.second_name);
    // Makes the record differ in every row, including those in which no key changes.
    r.SetUploads(uint16_t(r.Uploads() + 1));
    env.index_writes = 0;
    ASSERT_TRUE(hostdb::UpdateUser(&r, c.old_name));
    // Read before CheckAndReopen, so that only the update's own writes are judged.
    EXPECT_EQ(env.index_writes > 0, c.index_written);
    CheckAndReopen();
    EXPECT_EQ(hostdb::UserRefByName(c.new_name), c.reference);
    EXPECT_EQ(Stored(c.reference).SecondName(), c.second_name);
  }
  EXPECT_EQ(hostdb::UserRefByName("JOHN PUBLIC"), 0) << "the old name is gone";
  host::SetCurrentEnv(old_env);
}

TEST_F(UserDbTest, UpdateRefusesAMissingUserOrANameOfAnotherUser) {
  std::vector<int32_t> refs = Build(kUsers);
  // Both files are compared, since a refused update must leave neither a changed record nor a
  // stray key.
  std::string before = tmp_.Read("DATA/ALLUSERS.DAT") + tmp_.Read("DATA/ALLUSERS.IX");
  UserRecord r = Stored(refs[0]);
  r.SetUserName("WALTER PENROSE");
  EXPECT_FALSE(hostdb::UpdateUser(&r, "JOHN PUBLIC")) << "the name of another user";
  r.SetUserName("walter penrose");
  EXPECT_FALSE(hostdb::UpdateUser(&r, "JOHN PUBLIC")) << "the same, in other letters";
  r.SetUserName("NOBODY ATALL");
  EXPECT_FALSE(hostdb::UpdateUser(&r, "NOBODY ATALL")) << "no user of the old name";
  // A refusal after the lock was taken has to release it too, or other nodes would wait on this
  // one.
  EXPECT_FALSE(hostdb::user_slot.locked);
  hostdb::CloseAllDbs();
  EXPECT_EQ(tmp_.Read("DATA/ALLUSERS.DAT") + tmp_.Read("DATA/ALLUSERS.IX"), before);
}

// Upper and lower case give the same keys, so a new spelling is no new name: the update must not
// refuse it as already taken, and only the record's own bytes change.
TEST_F(UserDbTest, NameDifferingOnlyInLetterCaseIsTheSameUser) {
  std::vector<int32_t> refs = Build(kUsers);
  UserRecord r = Stored(refs[0]);
  r.SetUploads(77);
  // The record keeps the stored spelling; the old name is the caller's.
  ASSERT_TRUE(hostdb::UpdateUser(&r, "john public"));
  CheckAndReopen();
  EXPECT_EQ(Stored(refs[0]).Uploads(), 77);
  // A record that takes the caller's spelling is stored with it.
  r.SetUserName("John Public");
  ASSERT_TRUE(hostdb::UpdateUser(&r, "JOHN PUBLIC"));
  CheckAndReopen();
  EXPECT_EQ(Stored(refs[0]).UserName(), "John Public");
  EXPECT_EQ(hostdb::UserRefByName("JOHN PUBLIC"), refs[0]);
}

TEST_F(UserDbTest, ExtensionEntriesOnDiskWinOverTheCallersCopy) {
  std::vector<int32_t> refs = Build(kUsers);
  UserRecord stored = Stored(refs[1]);
  UserRecord r = stored;
  // Three entries of 4 bytes make the 12 bytes overwritten here. The stored pattern is the offset
  // times 7 in one byte, from 870 * 7 = 0xCA onwards, and does not contain 0xEE in this span, so a
  // byte taken from the caller would show.
  for (int i = 0; i < 12; ++i) r.SetU8(hostdb::kUserFixedSize + size_t(i), 0xEE);
  r.SetU8(30, 0x11);  // a reserved byte of the fixed part is the caller's
  r.SetDownloads(9);
  ASSERT_TRUE(hostdb::UpdateUser(&r, "ANN MARIE SMITH"));
  // UpdateUser also copies the entries on disk into the caller's record, which is why it takes a
  // pointer.
  EXPECT_EQ(r.U8(hostdb::kUserFixedSize), stored.U8(hostdb::kUserFixedSize));
  CheckAndReopen();
  UserRecord now = Stored(refs[1]);
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(now.U8(hostdb::kUserFixedSize + i), stored.U8(hostdb::kUserFixedSize + i)) << i;
  }
  EXPECT_EQ(now.U8(30), 0x11);
  EXPECT_EQ(now.Downloads(), 9);
  // The last byte of the fixed part, next to the first entry, shows that the copying does not
  // start too early.
  EXPECT_EQ(now.U8(869), 0x5A);
}

TEST_F(UserDbTest, StatisticsOfAnUnknownCallerChangeNothing) {
  Build(kUsers);
  hostdb::CloseAllDbs();
  std::string before = tmp_.Read("DATA/ALLUSERS.DAT");
  hostdb::OpenUserDb();
  // An unknown name does not end the program here, unlike an index that cannot be read: a message
  // appears, the lock is released and the data file stays as it was.
  hostdb::UpdateUserStats("NOBODY ATALL", 10, 1, 0, 0, 'D');
  EXPECT_EQ(ScreenRow(15, 23), "No Such User In DataBase");
  EXPECT_EQ(host::ScreenCell(15, 23).attr, 15);
  EXPECT_FALSE(hostdb::user_slot.locked);
  hostdb::CloseAllDbs();
  EXPECT_EQ(tmp_.Read("DATA/ALLUSERS.DAT"), before);
}

}  // namespace
