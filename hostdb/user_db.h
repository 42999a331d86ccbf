// The BBS user database, ALLUSERS: one fixed-length record per user, found by
// name, by security level and name, by a 16-bit value of the BBS's and by a
// second name. The BBS's own nodes read and change the same records and
// keys, so everything written here is what the BBS itself would write.
//
// UserRecord, little-endian, 870 + 4 x UserExtCount bytes on disk:
//
//   offset  size  field
//   0       4     reserved         free-chain link while deleted
//   4       26    UserName         text, first name(s) then last name
//   30      94    reserved
//   124     11    SecurityLevel    text, a LevelName of SECLEVEL.DAT
//   135     175   reserved
//   310     494   SecondName       text from 310 (the rest reserved); unique
//   804     2     Key3Value        16-bit, indexed by key 3; never changed here
//   806     12    reserved
//   818     2     Uploads          16-bit files uploaded
//   820     2     Downloads        16-bit files downloaded
//   822     2     reserved
//   824     2     CallMinutes      16-bit minutes
//   826     4     Downloads2       int32, raised together with Downloads
//   830     4     DownloadKb2      int32, raised together with DownloadKb
//   834     4     UploadKb         int32 kilobytes uploaded
//   838     4     DownloadKb       int32 kilobytes downloaded
//   842     28    reserved
//   870     4 x UserExtCount      extension entries of the BBS, carried as
//                                 found on disk
//
// The record buffer holds 870 + 4 x 1000 bytes. A main configuration with a
// UserExtCount above 1000 is refused by OpenUserDb ("User record size
// mismatch") before the database is created or opened, so no record of the
// database is ever longer than the buffer.
//
// Keys (hostdb/keys.h):
//
//   key  length  duplicates  text
//   1    19      no          PackKey6 of RotateName(UserName) padded with NUL to 30
//   2    27      no          PackKey6 of SecurityLevel padded with NUL to 10
//                            into 8 bytes, then key 1
//   3    2       yes         WordKey(Key3Value)
//   4    19      no          none when SecondName is empty, else PackKey6 of
//                            SecondName padded with NUL to 30
//
// A change holds the database's write lock (db_access.h) from its first
// look-up to its last key change, deletes the keys whose text changed before
// the record is written and adds the new ones after it. Failures of a change
// end the program (FatalError).
#ifndef KELVOS_HOSTDB_USER_DB_H_
#define KELVOS_HOSTDB_USER_DB_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "filer/filer.h"
#include "host/bytes.h"

namespace hostdb {

// The fixed part of a user record, before the extension entries.
inline constexpr size_t kUserFixedSize = 870;
inline constexpr size_t kUserExtEntrySize = 4;
// The largest UserExtCount the record buffer holds.
inline constexpr uint16_t kMaxUserExtCount = 1000;
inline constexpr size_t kUserRecordSize = kUserFixedSize + kUserExtEntrySize * kMaxUserExtCount;

// Text limits (characters).
inline constexpr size_t kUserNameLength = 25;

struct UserRecord : host::ByteImage<kUserRecordSize> {
  // The fields, as the table above gives them.
  static constexpr host::TextField kUserName{4, 26};
  static constexpr host::TextField kSecurityLevel{124, 11};
  static constexpr host::TextField kSecondName{310, 256};
  static constexpr host::NumberField<uint16_t> kKey3Value{804};
  static constexpr host::NumberField<uint16_t> kUploads{818};
  static constexpr host::NumberField<uint16_t> kDownloads{820};
  static constexpr host::NumberField<uint16_t> kCallMinutes{824};
  static constexpr host::NumberField<int32_t> kDownloads2{826};
  static constexpr host::NumberField<int32_t> kDownloadKb2{830};
  static constexpr host::NumberField<int32_t> kUploadKb{834};
  static constexpr host::NumberField<int32_t> kDownloadKb{838};

  std::string UserName() const { return Get(kUserName); }
  std::string SecurityLevel() const { return Get(kSecurityLevel); }
  // The text from offset 310, up to 255 characters.
  std::string SecondName() const { return Get(kSecondName); }
  uint16_t Key3Value() const { return Get(kKey3Value); }
  uint16_t Uploads() const { return Get(kUploads); }
  uint16_t Downloads() const { return Get(kDownloads); }
  uint16_t CallMinutes() const { return Get(kCallMinutes); }
  int32_t Downloads2() const { return Get(kDownloads2); }
  int32_t DownloadKb2() const { return Get(kDownloadKb2); }
  int32_t UploadKb() const { return Get(kUploadKb); }
  int32_t DownloadKb() const { return Get(kDownloadKb); }

  void SetUserName(std::string_view v) { Set(kUserName, v); }
  void SetSecurityLevel(std::string_view v) { Set(kSecurityLevel, v); }
  void SetSecondName(std::string_view v) { Set(kSecondName, v); }
  void SetKey3Value(uint16_t v) { Set(kKey3Value, v); }
  void SetUploads(uint16_t v) { Set(kUploads, v); }
  void SetDownloads(uint16_t v) { Set(kDownloads, v); }
  void SetCallMinutes(uint16_t v) { Set(kCallMinutes, v); }
  void SetDownloads2(int32_t v) { Set(kDownloads2, v); }
  void SetDownloadKb2(int32_t v) { Set(kDownloadKb2, v); }
  void SetUploadKb(int32_t v) { Set(kUploadKb, v); }
  void SetDownloadKb(int32_t v) { Set(kDownloadKb, v); }

  // Extension entry i (0-based) at 870 + 4 i.
  uint8_t* Extension(size_t i) { return data() + kUserFixedSize + kUserExtEntrySize * i; }
  const uint8_t* Extension(size_t i) const {
    return data() + kUserFixedSize + kUserExtEntrySize * i;
  }
};

// The record length of the main configuration: 870 + 4 x UserExtCount
// (UserExtCount at most 1000).
int32_t UserRecordLength();

// Key numbers and the definitions the database is created with.
inline constexpr int16_t kUserNameKey = 1;
inline constexpr int16_t kUserLevelNameKey = 2;
inline constexpr int16_t kUserKey3 = 3;
inline constexpr int16_t kUserSecondNameKey = 4;
inline constexpr int16_t kUserKeyCount = 4;
inline constexpr KeyDefinition kUserKeys[kUserKeyCount] = {{19, 0}, {27, 0}, {2, 1}, {19, 0}};

// KELVO2ND's statistics record buffer.
extern UserRecord statistics_record;

// The part after the name's last space, one space, then the part before that
// space; the name unchanged when it holds no space. "JOHN Q PUBLIC" gives
// "PUBLIC JOHN Q", "JOHN " gives " JOHN".
std::string RotateName(std::string_view name);

// Opens UserDbDir + "ALLUSERS" into the user slot and sets its open flag. A
// database that does not exist is created first (record length 870 + 4 x
// UserExtCount, the four keys above), closed and then opened like an
// existing one. Failures end the program: the running program's "Unable to
// create user database" or "Unable to open user database" ("Unable To ..."
// in KELVO1ST), and "User record size mismatch" for a database of another
// record length and, before anything is touched, for a UserExtCount above
// 1000.
void OpenUserDb();

// Reads record `reference` (retried). Reference 0 is the data file's header
// record: callers pass a real user's reference. filer_ok tells the result.
void GetUser(int32_t reference, UserRecord* record);

// The report of a look-up that failed other than by not finding its text;
// the engine's error number follows it.
inline constexpr const char* kUserDbReadError = "User database read error ";

// Looks text (cut to 25 characters, padded with NUL to 30, packed into 19
// bytes) up on key key_number (retried). True when found; *reference := the
// record's reference (0 when not found). A look-up that fails other than by
// not finding the text ends the program: FatalError with kUserDbReadError.
bool FindUserKey(std::string_view text, int16_t key_number, int32_t* reference);

// The reference of the user of that name (any letter case; cut to 25
// characters), 0 when there is none.
int32_t UserRefByName(std::string_view name);

// Key key_number (1..4) of the record as the table above gives it; "" for
// key 4 of a record without SecondName and for any other key number.
std::string UserKey(const UserRecord& record, int key_number);

// Adds a new user with its keys, as the BBS itself does when a user signs up
// (the suite's programs never add users; kelvos-mkbbs and the tests fill a
// database with it). False, with nothing changed, when a user of that name
// is in the database already. Failures end the program: "Unable to add user
// record", "Unable to add user key".
bool AddUserRecord(const UserRecord& record);

// KELVO2ND: rewrites the user stored under old_name (cut to 25 characters)
// with *record and brings the four keys up to date; only the keys whose text
// changed are deleted and added. The extension entries are taken from the
// record as stored (*record gets them too). False, with nothing changed,
// when no user old_name exists or record's UserName belongs to another user
// (a name that differs from old_name only in letter case is the same user's).
// Failures of the change end the program: "Unable to load user record",
// "Unable to delete user key #" + i + " ", "Unable to update user record",
// "Unable to add user key".
bool UpdateUser(UserRecord* record, std::string_view old_name);

// KELVO2ND: adds a call's figures to the caller's record (code 'U': kb - kb
// deduction to UploadKb, count - count deduction to Uploads; code 'D': kb to
// DownloadKb and DownloadKb2, count to Downloads and Downloads2; any other
// code changes nothing). The 16-bit counts wrap; the kilobytes are 32-bit
// (a call can move more than 32767 KB). "User: " name and "U/Load stats
// updated." on rows 15 and 16 ('U'), "D/Load stats updated." on rows 17 and
// 18 ('D'); a caller not in the database: "No Such User In DataBase" on row
// 15, column 23, nothing changed. A record that cannot be read ends the
// program with "Unable to load user record" (nothing is written over it), a
// failed update with "Updating User Record (UPDATEREC)".
void UpdateUserStats(std::string_view caller_name, int32_t kb, int16_t count, int32_t kb_deduction,
                     int16_t count_deduction, char code);

}  // namespace hostdb

#endif  // KELVOS_HOSTDB_USER_DB_H_
