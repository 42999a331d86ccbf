// The BBS file database, ALLFILES: one variable-length record per file the
// BBS offers, found by name, by area, by date, by password flag, by uploader
// and by keyword. The BBS's own nodes read and change the same records and
// keys, so everything written here is what the BBS itself would write.
//
// FileRecord, little-endian, a 291-byte fixed part followed by an attachment
// of AttachLength bytes that is carried without being interpreted; stored as
// a variable-length record of 291 + AttachLength bytes:
//
//   offset  size  field
//   0       4     reserved         free-chain link while deleted; 0 in use
//   4       4     FileSize         int32, bytes
//   8       13    FileName         text, bare name (no directory), upper case
//   21      15    Password         text, upper case; empty = none
//   36      2     FileDate         day number of the file on disk
//   38      4     FileTime         int32 seconds since midnight
//   42      2     LastDate         day number: added or last downloaded
//   44      4     LastTime         int32 seconds since midnight of LastDate
//   48      26    Uploader         text
//   74      61    FileDescription  text
//   135     2     AttachLength     length of the attachment after offset 291
//   137     2     FileFlags        bit 3 (8) password protected, bit 7 (128)
//                                  rejected by the scan; the others the BBS's
//   139     2     DownloadCount    16-bit, wraps
//   141     2     reserved
//   143     2     AreaNumber       the file area
//   145     66    Keywords         6 texts of 11 bytes at 145, 156, ... 200
//   211     80    reserved
//   291     AttachLength  attachment
//
// The record buffer holds the fixed part and 2048 bytes of attachment. A
// record of the BBS with a longer attachment is read only in part (the fixed
// part and the first 2048 bytes of its attachment): it can be listed, but it
// is never written back, so nothing of it is lost.
//
// Keys (hostdb/keys.h):
//
//   key  length  duplicates  text
//   1    9       no          PackKey6 of FileName padded with NUL to 12
//   2    11      no          WordKey(AreaNumber), key 1
//   3    8       yes         WordKey(AreaNumber), WordKey(FileDate), LongKey(FileTime)
//   4    10      no          "1" when password protected, else "0"; key 1
//   5    19      yes         none when Uploader is empty, else PackKey6 of
//                            Uploader padded with NUL to 25
//   6    8       yes         one entry per keyword that is not empty:
//                            PackKey6 of the keyword (10 characters)
//
// Changing operations hold the database's write lock (db_access.h) from their
// first look-up to their last key change; an add writes the record before its
// keys, an update deletes the keys whose text changed, writes the record and
// adds the new keys. Failures of a change end the program (FatalError).
#ifndef KELVOS_HOSTDB_FILE_DB_H_
#define KELVOS_HOSTDB_FILE_DB_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "filer/filer.h"
#include "host/bytes.h"

namespace hostdb {

// The fixed part of a file record.
inline constexpr size_t kFileFixedSize = 291;
// The largest attachment the record buffer holds.
inline constexpr size_t kMaxAttachLength = 2048;
// The record buffer: fixed part and the largest attachment.
inline constexpr size_t kFileRecordSize = kFileFixedSize + kMaxAttachLength;

// FileFlags bits the suite sets.
inline constexpr uint16_t kFilePasswordFlag = 8;    // bit 3
inline constexpr uint16_t kFileRejectedFlag = 128;  // bit 7

// Text limits (characters) of the record's text fields.
inline constexpr size_t kFileNameLength = 12;
inline constexpr size_t kPasswordLength = 14;
inline constexpr size_t kUploaderLength = 25;
inline constexpr size_t kDescriptionLength = 60;
inline constexpr size_t kKeywordLength = 10;
inline constexpr int kKeywordCount = 6;

struct FileRecord : host::ByteImage<kFileRecordSize> {
  // The fields, as the table above gives them.
  static constexpr host::NumberField<int32_t> kFileSize{4};
  static constexpr host::TextField kFileName{8, 13};
  static constexpr host::TextField kPassword{21, 15};
  static constexpr host::NumberField<uint16_t> kFileDate{36};
  static constexpr host::NumberField<int32_t> kFileTime{38};
  static constexpr host::NumberField<uint16_t> kLastDate{42};
  static constexpr host::NumberField<int32_t> kLastTime{44};
  static constexpr host::TextField kUploader{48, 26};
  static constexpr host::TextField kFileDescription{74, 61};
  static constexpr host::NumberField<uint16_t> kAttachLength{135};
  static constexpr host::NumberField<uint16_t> kFileFlags{137};
  static constexpr host::NumberField<uint16_t> kDownloadCount{139};
  static constexpr host::NumberField<uint16_t> kAreaNumber{143};
  // Keyword j, 1..6.
  static constexpr host::TextField KeywordField(int j) { return {145 + size_t(j - 1) * 11, 11}; }

  int32_t FileSize() const { return Get(kFileSize); }
  std::string FileName() const { return Get(kFileName); }
  std::string Password() const { return Get(kPassword); }
  uint16_t FileDate() const { return Get(kFileDate); }
  int32_t FileTime() const { return Get(kFileTime); }
  uint16_t LastDate() const { return Get(kLastDate); }
  int32_t LastTime() const { return Get(kLastTime); }
  std::string Uploader() const { return Get(kUploader); }
  std::string FileDescription() const { return Get(kFileDescription); }
  uint16_t AttachLength() const { return Get(kAttachLength); }
  uint16_t FileFlags() const { return Get(kFileFlags); }
  uint16_t DownloadCount() const { return Get(kDownloadCount); }
  uint16_t AreaNumber() const { return Get(kAreaNumber); }
  std::string Keyword(int j) const { return Get(KeywordField(j)); }
  // The texts the keys are built from, as views of the record's own bytes.
  std::string_view FileNameView() const { return View(kFileName); }
  std::string_view UploaderView() const { return View(kUploader); }
  std::string_view KeywordView(int j) const { return View(KeywordField(j)); }

  bool PasswordProtected() const { return (FileFlags() & kFilePasswordFlag) != 0; }
  bool Rejected() const { return (FileFlags() & kFileRejectedFlag) != 0; }

  // Text setters cut to the field (12, 14, 25, 60 and 10 characters).
  void SetFileSize(int32_t v) { Set(kFileSize, v); }
  void SetFileName(std::string_view v) { Set(kFileName, v); }
  void SetPassword(std::string_view v) { Set(kPassword, v); }
  void SetFileDate(uint16_t v) { Set(kFileDate, v); }
  void SetFileTime(int32_t v) { Set(kFileTime, v); }
  void SetLastDate(uint16_t v) { Set(kLastDate, v); }
  void SetLastTime(int32_t v) { Set(kLastTime, v); }
  void SetUploader(std::string_view v) { Set(kUploader, v); }
  void SetFileDescription(std::string_view v) { Set(kFileDescription, v); }
  void SetAttachLength(uint16_t v) { Set(kAttachLength, v); }
  void SetFileFlags(uint16_t v) { Set(kFileFlags, v); }
  void SetDownloadCount(uint16_t v) { Set(kDownloadCount, v); }
  void SetAreaNumber(uint16_t v) { Set(kAreaNumber, v); }
  void SetKeyword(int j, std::string_view v) { Set(KeywordField(j), v); }

  // The attachment's first byte in the buffer.
  uint8_t* Attachment() { return data() + kFileFixedSize; }
  const uint8_t* Attachment() const { return data() + kFileFixedSize; }

  // True when the record is whole in the buffer: it was not read in part and
  // its attachment fits. Only such a record is written to the database.
  bool Whole() const { return !partial && AttachLength() <= kMaxAttachLength; }
  // The length the record is stored with: 291 + AttachLength.
  size_t StoredLength() const { return kFileFixedSize + AttachLength(); }

  // Set by GetFileRecord and NextFileRecord when the stored record is longer
  // than the buffer: the buffer then holds only its first 2339 bytes. Not
  // part of the image.
  bool partial = false;
};
static_assert(FileRecord::kFileName.size == kFileNameLength + 1);
static_assert(FileRecord::kPassword.size == kPasswordLength + 1);
static_assert(FileRecord::kUploader.size == kUploaderLength + 1);
static_assert(FileRecord::kFileDescription.size == kDescriptionLength + 1);
static_assert(FileRecord::KeywordField(1).size == kKeywordLength + 1);

// Key numbers and the definitions the database is created with.
inline constexpr int16_t kFileNameKey = 1;
inline constexpr int16_t kFileAreaNameKey = 2;
inline constexpr int16_t kFileAreaDateKey = 3;
inline constexpr int16_t kFilePasswordKey = 4;
inline constexpr int16_t kFileUploaderKey = 5;
inline constexpr int16_t kFileKeywordKey = 6;
inline constexpr int16_t kFileKeyCount = 6;
// The first character of key 4: every protected file's entry follows every
// other file's.
inline constexpr char kUnprotectedMark = '0';
inline constexpr char kProtectedMark = '1';
inline constexpr KeyDefinition kFileKeys[kFileKeyCount] = {
    {9, 0}, {11, 0}, {8, 1}, {10, 0}, {19, 1}, {8, 1},
};
// The data file's record length: the section length of the records' chains.
inline constexpr int32_t kFileSectionLength = 297;

// The current file record of KELVO2ND: the record an upload is built in and a
// download is counted in.
extern FileRecord current_file_record;

// Opens FileDbDir + "ALLFILES" into the file slot and sets its open flag. A
// database that does not exist is created first (section length 297, the six
// keys above), closed and then opened like an existing one. Failures end the
// program: "Unable to create file database", "Unable to open file database".
void OpenFileDb();

// Key i (1..5) of the record as the table above gives it; "" for key 5 of a
// record without uploader and for any other key number.
std::string FileKey(const FileRecord& record, int key_number);
// "" for an empty keyword, else the keyword cut to 10 characters and packed
// into 8 bytes.
std::string KeywordKey(std::string_view keyword);
// True when the fields all keys of a record are built from (FileName,
// FileDate, FileTime, Uploader, FileFlags, AreaNumber, the keywords) hold
// the same bytes in a and b, so that FileKey 1..5 and the KeywordKey of each
// keyword give the same texts for both. False says nothing: the keys may
// still be the same.
bool SameFileKeys(const FileRecord& a, const FileRecord& b);

// Looks the name (cut to 12 characters; any letter case) up by key 1,
// retried. True when found; *reference := the record's reference (0 when
// not found). filer_ok tells the same. A search that fails otherwise than by
// not finding the name ends the program: FatalError with kFileDbReadError.
bool FindFile(std::string_view name, int32_t* reference);

// The fatal text of a file database read that failed (the error number
// follows it).
inline constexpr const char* kFileDbReadError = "File database read error ";

// Reads the record of `reference` whole, retried. A stored record longer
// than the buffer is read in part (retried): its first 2339 bytes, with
// record->partial set and filer_ok true when that read worked. On any other
// failure filer_ok is false and the buffer's contents mean nothing.
void GetFileRecord(int32_t reference, FileRecord* record);

// One step of a walk by key `key_number` (KELVOPW's by key 4): the next
// entry after the key's position and its record, read under one read lock
// (filer_net_next_var_record), retried; *reference and *key := the entry.
// A stored record longer than the buffer is delivered in part, as
// GetFileRecord delivers it. False at the end of the key (filer_error 10250)
// and on any other failure (filer_ok false); the buffer's contents then
// mean nothing.
bool NextFileRecord(int16_t key_number, int32_t* reference, std::string* key, FileRecord* record);

// The records in use of the open file database (filer_net_used_records),
// retried; on a failure filer_ok is false and the count means nothing.
int32_t UsedFileRecords();

// Searches key `key_number` of the open file database for `key`
// (filer_net_find_key), retried, and leaves the key's position at the entry
// found or before where it would be, so the next NextFileRecord steps on
// from there. filer_ok and filer_error tell the outcome (10200: not found).
void SeekFileKey(int16_t key_number, std::string_view key);

// Adds the record with every key; false when a file of its name is in the
// database already (nothing changed). FileName is stored in upper case.
// Failures end the program: "Attempted to add record", "Adding key number: "
// + i, "Adding Keyword: " + keyword; a record that is not whole (see
// FileRecord::Whole) "Record too large to add, Attach: " + AttachLength.
bool AddFileRecord(FileRecord* record);

// Rewrites the record stored under old_name (cut to 12 characters) with
// *record and brings the keys up to date; only the keys whose text changed
// are deleted and added (keywords position by position). FileName is stored
// in upper case. False when no file old_name exists or the new name belongs
// to another file; false as well, with the record as it was, when either the
// stored record or *record is not whole: "Error " on row 13, column 1,
// attribute 12, then the name and " is too large to update (" + stored
// length + " bytes)" at row 13, column 8, attribute 12. Failures of the
// change end the program (the messages of the BBS's update: "Error loading
// record", "Unable to del key in update file rec: ", "Update Error, Size: ",
// "Unable to add file key: ", "Unable to add file key/keyword index: ").
bool UpdateFileRecord(FileRecord* record, std::string_view old_name);

// The name an uploaded file is stored under: the part of path after its last
// '\', '/' or ':' (the whole path without one), cut to 12 characters, in
// upper case.
std::string UploadFileName(std::string_view path);

// KELVO2ND: books one uploaded file into the database. path is the file's
// full path; the record's name is the part after the last '\', '/' or ':'
// (the whole path without one), upper-cased and cut to 12 characters.
// A file of that name in the database already: the "already exists" lines
// on row 12, 1 taken off *upload_count, *size := 0, *current_file := "" and
// nothing added. Otherwise the record is built in current_file_record
// (password upper case, flag bits 3 and 7 from password_protected and
// rejected, LastDate and LastTime now, everything else 0), *current_file :=
// its name, and it is added: "File: " name " Added To The DataBase" on row
// 12; a name that another node took in between ends the program with "Error
// adding file to Database (ADDREC)".
void AddUploadedFile(std::string_view path, int32_t* size, std::string_view description,
                     std::string_view uploader, uint16_t area, bool rejected,
                     bool password_protected, std::string_view password, uint16_t file_date,
                     int32_t file_time, int16_t* upload_count, std::string* current_file);

// KELVO2ND: counts one download of the named file (name cut to 12
// characters): DownloadCount + 1 (16 bits), LastDate and LastTime now, no
// key touched; "File: " name " Updated In The DataBase." on row 13. A name
// not in the database: "Error " name " Doesn't exist in database" on row 13,
// nothing changed. A record too large for the buffer: the refusal of
// UpdateFileRecord on row 13, nothing changed. A failed update ends the
// program with "Updating File Record (UPDATEREC)". Returns the file's area
// number as the count read it (also for a record too large), 0 for a name
// not in the database, for the download's activity line.
uint16_t CountDownload(std::string_view name);

}  // namespace hostdb

#endif  // KELVOS_HOSTDB_FILE_DB_H_
