#include "hostdb/file_db.h"

#include <cstring>

#include "filer/filer.h"
#include "frame/config.h"
#include "frame/console.h"
#include "host/ascii_case.h"
#include "host/env.h"
#include "host/path.h"
#include "hostdb/dates.h"
#include "hostdb/db_access.h"
#include "hostdb/keys.h"

namespace hostdb {

FileRecord current_file_record;

namespace {

constexpr std::string_view kFileDbName = "ALLFILES";
// Rows of the upload and the download messages.
constexpr int kUploadRow = 12;
constexpr int kDownloadRow = 13;
// The key lengths of the packed texts: 12 name characters in 9 bytes, 25
// uploader characters in 19, 10 keyword characters in 8.
constexpr size_t kNameKeyLength = 9;
constexpr size_t kUploaderKeyLength = 19;
constexpr size_t kKeywordKeyLength = 8;

// The stored record an update compares with; static, since the buffer is
// larger than a stack frame should be.
FileRecord stored_record;

std::string_view Cut(std::string_view text, size_t n) { return text.substr(0, n); }

// The record's name in upper case, as
// SetFileName(host::AsciiUpperCase(FileName())) stores it.
void UpperCaseName(FileRecord* record) {
  char name[kFileNameLength];
  const std::string_view stored = record->FileNameView();
  for (size_t i = 0; i < stored.size(); ++i) name[i] = host::AsciiUpper(stored[i]);
  record->SetFileName(std::string_view(name, stored.size()));
}

// Key 1 into key[0..9). The 9 bytes hold the name's first 12 characters
// exactly, so a longer name is cut to 12 and a shorter one packs as if
// padded with NUL to 12.
void PackNameKey(std::string_view name, uint8_t* key) { PackKey6Into(name, key, kNameKeyLength); }

// LastDate and LastTime now, of one reading of the clock.
void SetLastNow(FileRecord* record) {
  uint16_t day = 0;
  int32_t time = 0;
  TodayAndTime(&day, &time);
  record->SetLastDate(day);
  record->SetLastTime(time);
}

std::string AsKey(const uint8_t* key, size_t n) {
  return std::string(reinterpret_cast<const char*>(key), n);
}

FilerFile* File() { return file_slot.file; }

// The refusal of a record that does not fit the record buffer.
void ShowTooLarge(const std::string& name, size_t stored_length) {
  frame::WriteAt("Error ", kDownloadRow, 1, frame::kLightRed);
  frame::WriteAt(name + " is too large to update (" + std::to_string(stored_length) + " bytes)",
                 kDownloadRow, 8, frame::kLightRed);
}

}  // namespace

void OpenFileDb() {
  OpenOrCreateDb(&file_slot, DbName(frame::bbs.main_config.FileDbDir(), kFileDbName),
                 kFileSectionLength, kFileKeyCount, kFileKeys, "Unable to create file database",
                 "Unable to open file database");
}

std::string FileKey(const FileRecord& record, int key_number) {
  uint8_t key[kUploaderKeyLength];  // the longest of keys 1..5
  switch (key_number) {
    case kFileNameKey:
      PackNameKey(record.FileNameView(), key);
      return AsKey(key, kNameKeyLength);
    case kFileAreaNameKey:
      WordKeyInto(record.AreaNumber(), key);
      PackNameKey(record.FileNameView(), key + 2);
      return AsKey(key, 2 + kNameKeyLength);
    case kFileAreaDateKey:
      WordKeyInto(record.AreaNumber(), key);
      WordKeyInto(record.FileDate(), key + 2);
      LongKeyInto(record.FileTime(), key + 4);
      return AsKey(key, 8);
    case kFilePasswordKey:
      key[0] = record.PasswordProtected() ? kProtectedMark : kUnprotectedMark;
      PackNameKey(record.FileNameView(), key + 1);
      return AsKey(key, 1 + kNameKeyLength);
    case kFileUploaderKey: {
      // Padding the uploader with NUL to 25 changes no bit of the key.
      const std::string_view uploader = record.UploaderView();
      if (uploader.empty()) return "";
      PackKey6Into(uploader, key, kUploaderKeyLength);
      return AsKey(key, kUploaderKeyLength);
    }
    default:
      return "";
  }
}

std::string KeywordKey(std::string_view keyword) {
  if (keyword.empty()) return "";
  return PackKey6(Cut(keyword, kKeywordLength), kKeywordKeyLength);
}

namespace {

// The bytes of the fixed part that FileKey and KeywordKey read: a change to
// either must be followed here.
struct KeyField {
  size_t offset, size;
};
constexpr KeyField kKeyFields[] = {
    {8, 13},    // FileName: keys 1, 2 and 4
    {36, 6},    // FileDate and FileTime: key 3
    {48, 26},   // Uploader: key 5
    {137, 2},   // FileFlags (the password bit): key 4
    {143, 68},  // AreaNumber (keys 2 and 3) and the keywords (key 6)
};

}  // namespace

bool SameFileKeys(const FileRecord& a, const FileRecord& b) {
  for (const KeyField& field : kKeyFields) {
    if (std::memcmp(a.data() + field.offset, b.data() + field.offset, field.size) != 0) {
      return false;
    }
  }
  return true;
}

bool FindFile(std::string_view name, int32_t* reference) {
  uint8_t key[kNameKeyLength];
  PackNameKey(name, key);
  const std::string_view text(reinterpret_cast<const char*>(key), kNameKeyLength);
  Retried([&] { filer_net_find_key(File(), kFileNameKey, reference, text); });
  // Only a search that ran to its end is "not found": a file taken for new
  // after a failed read would be added a second time.
  if (!filer_ok && filer_error != filer::kErrKeyNotFound) frame::FatalError(kFileDbReadError);
  return filer_ok;
}

namespace {

// A record shorter than the buffer leaves nothing of an earlier one.
void ClearAfter(FileRecord* record, uint16_t length) {
  std::memset(record->data() + length, 0, kFileRecordSize - length);
}

}  // namespace

void GetFileRecord(int32_t reference, FileRecord* record) {
  record->partial = false;
  uint16_t length = 0;
  Retried([&] {
    filer_get_var_record(File(), reference, record->data(), uint16_t(kFileRecordSize), &length);
  });
  if (filer_ok) {
    ClearAfter(record, length);
    return;
  }
  if (filer_error != filer::kErrVarTooLong) return;
  // Longer than the buffer: its beginning can be listed, never written back.
  record->partial = true;
  Retried([&] {
    filer_get_var_record_part(File(), reference, record->data(), uint16_t(kFileRecordSize));
  });
}

bool NextFileRecord(int16_t key_number, int32_t* reference, std::string* key, FileRecord* record) {
  uint16_t length = 0;
  bool cut = false;
  Retried([&] {
    filer_net_next_var_record(File(), key_number, reference, key, record->data(),
                              uint16_t(kFileRecordSize), &length, &cut);
  });
  if (!filer_ok) return false;
  record->partial = cut;
  ClearAfter(record, length);
  return true;
}

int32_t UsedFileRecords() {
  int32_t used = 0;
  Retried([&] { used = filer_net_used_records(File()); });
  return used;
}

void SeekFileKey(int16_t key_number, std::string_view key) {
  int32_t reference = 0;
  Retried([&] { filer_net_find_key(File(), key_number, &reference, key); });
}

bool AddFileRecord(FileRecord* record) {
  // Only a whole record is written: the buffer holds no more.
  if (!record->Whole()) {
    frame::FatalError("Record too large to add, Attach: " + std::to_string(record->AttachLength()) +
                      ", Error: ");
  }
  bool took = LockDb(&file_slot);
  bool result = false;
  int32_t reference = 0;
  std::string name_key = FileKey(*record, kFileNameKey);
  Retried([&] { filer_net_find_key(File(), kFileNameKey, &reference, name_key); });
  if (!filer_ok && filer_error != filer::kErrKeyNotFound) frame::FatalError(kFileDbReadError);
  if (!filer_ok) {
    UpperCaseName(record);
    filer_add_var_record(File(), &reference, record->data(), uint16_t(record->StoredLength()));
    if (!filer_ok) frame::FatalError("Attempted to add record");
    for (int i = 1; i <= 5; ++i) {
      std::string key = FileKey(*record, i);
      if (key.empty()) continue;
      filer_net_add_key(File(), int16_t(i), reference, key);
      if (!filer_ok) frame::FatalError("Adding key number: " + std::to_string(i));
    }
    for (int j = 1; j <= kKeywordCount; ++j) {
      std::string key = KeywordKey(record->KeywordView(j));
      if (key.empty()) continue;
      filer_net_add_key(File(), kFileKeywordKey, reference, key);
      if (!filer_ok) frame::FatalError("Adding Keyword: " + record->Keyword(j));
    }
    result = true;
  }
  if (took) UnlockDb(&file_slot);
  return result;
}

namespace {

// Writes *record over the record of `reference`; a failure ends the program.
void PutRecord(const FileRecord& record, const FileRecord& stored, int32_t reference) {
  filer_put_var_record(File(), reference, record.data(), uint16_t(record.StoredLength()));
  if (!filer_ok) {
    frame::FatalError("Update Error, Size: " + std::to_string(record.StoredLength()) +
                      ", Attach: " + std::to_string(record.AttachLength()) +
                      ", Old: " + std::to_string(stored.AttachLength()));
  }
}

// Rewrites the record of `reference`, stored as `stored`, with *record: the
// keys whose text changed are deleted, the record is written, the new keys
// are added.
void PutRecordAndKeys(const FileRecord& record, const FileRecord& stored, int32_t reference) {
  // The key texts of both records, each made once.
  std::string old_keys[6], new_keys[6];
  std::string old_words[kKeywordCount + 1], new_words[kKeywordCount + 1];
  for (int i = 1; i <= 5; ++i) {
    old_keys[i] = FileKey(stored, i);
    new_keys[i] = FileKey(record, i);
  }
  for (int j = 1; j <= kKeywordCount; ++j) {
    old_words[j] = KeywordKey(stored.KeywordView(j));
    new_words[j] = KeywordKey(record.KeywordView(j));
  }

  for (int i = 1; i <= 5; ++i) {
    const std::string& old_key = old_keys[i];
    if (old_key.empty() || old_key == new_keys[i]) continue;
    filer_net_delete_key(File(), int16_t(i), reference, old_key);
    if (!filer_ok) frame::FatalError("Unable to del key in update file rec: " + old_key);
  }
  for (int j = 1; j <= kKeywordCount; ++j) {
    const std::string& old_key = old_words[j];
    if (old_key.empty() || old_key == new_words[j]) continue;
    filer_net_delete_key(File(), kFileKeywordKey, reference, old_key);
    if (!filer_ok) frame::FatalError("Unable to del key in update file rec: " + old_key);
  }

  PutRecord(record, stored, reference);

  for (int i = 1; i <= 5; ++i) {
    const std::string& new_key = new_keys[i];
    if (new_key.empty() || new_key == old_keys[i]) continue;
    filer_net_add_key(File(), int16_t(i), reference, new_key);
    if (!filer_ok) frame::FatalError("Unable to add file key: " + std::to_string(i));
  }
  for (int j = 1; j <= kKeywordCount; ++j) {
    const std::string& new_key = new_words[j];
    if (new_key.empty() || new_key == old_words[j]) continue;
    filer_net_add_key(File(), kFileKeywordKey, reference, new_key);
    if (!filer_ok) {
      frame::FatalError("Unable to add file key/keyword index: " + record.Keyword(j));
    }
  }
}

// UpdateFileRecord; known: the reference under which the caller found the
// old name, with its record in stored_record, both under the write lock
// this update runs under, so neither is looked up or read again.
bool Update(FileRecord* record, std::string_view old_name, int32_t known) {
  const std::string_view old = Cut(old_name, kFileNameLength);
  bool result = false;
  bool took = LockDb(&file_slot);
  int32_t reference = 0;
  const FileRecord& stored = stored_record;
  const bool same_name = host::SameIgnoringAsciiCase(old, record->FileNameView());
  // The caller found the old name under this write lock: its reference is
  // `known`, and a search again would find the same.
  const bool found_already = same_name && known != 0;
  if (!same_name && FindFile(record->FileNameView(), &reference)) {
    // The new name belongs to another file.
  } else if (!found_already && !FindFile(old, &reference)) {
    // No file of the old name.
  } else {
    if (found_already) {
      reference = known;
    } else if (known == 0 || reference != known) {
      GetFileRecord(reference, &stored_record);
    }
    if (!filer_ok || host::GetU32(record->data()) != 0) frame::FatalError("Error loading record");
    if (!stored.Whole()) {
      ShowTooLarge(stored.FileName(), stored.StoredLength());
    } else if (!record->Whole()) {
      ShowTooLarge(record->FileName(), record->StoredLength());
    } else {
      UpperCaseName(record);
      // A change of no field a key is built from (a download count) leaves
      // every key as it was: none is built or compared.
      if (SameFileKeys(stored, *record)) {
        PutRecord(*record, stored, reference);
      } else {
        PutRecordAndKeys(*record, stored, reference);
      }
      result = true;
    }
  }
  if (took) UnlockDb(&file_slot);
  return result;
}

}  // namespace

bool UpdateFileRecord(FileRecord* record, std::string_view old_name) {
  return Update(record, old_name, /*known=*/0);
}

// The name as the transfer log gives it: the part after the last '\', '/'
// or ':', so that no record is stored without a name.
std::string UploadFileName(std::string_view path) {
  return host::AsciiUpperCase(Cut(host::BaseName(path), kFileNameLength));
}

void AddUploadedFile(std::string_view path, int32_t* size, std::string_view description,
                     std::string_view uploader, uint16_t area, bool rejected,
                     bool password_protected, std::string_view password, uint16_t file_date,
                     int32_t file_time, int16_t* upload_count, std::string* current_file) {
  current_file->clear();
  current_file_record.SetFileName("");
  std::string name = UploadFileName(path);

  int32_t reference = 0;
  if (FindFile(name, &reference)) {
    frame::WriteAt("* ERROR * ", kUploadRow, 1, frame::kLightRed);
    frame::WriteAt("File: ", kUploadRow, 11, frame::kLightCyan);
    frame::WriteAt(name, kUploadRow, 17, frame::kWhite);
    frame::WriteAt(" already exists, add can not be completed!!", kUploadRow, 29,
                   frame::kLightGreen);
    *upload_count = int16_t(*upload_count - 1);
    *size = 0;
    return;
  }

  FileRecord& r = current_file_record;
  r = FileRecord{};
  r.SetFileSize(*size);
  r.SetFileName(name);
  r.SetPassword(host::AsciiUpperCase(password));
  r.SetFileDate(file_date);
  r.SetFileTime(file_time);
  SetLastNow(&r);
  r.SetUploader(uploader);
  r.SetFileDescription(description);
  r.SetFileFlags(
      uint16_t((rejected ? kFileRejectedFlag : 0) | (password_protected ? kFilePasswordFlag : 0)));
  r.SetAreaNumber(area);
  *current_file = name;

  if (!AddFileRecord(&r)) frame::FatalError("Error adding file to Database (ADDREC)");
  frame::WriteAt("File: ", kUploadRow, 1, frame::kYellow);
  frame::WriteAt(*current_file, kUploadRow, 7, frame::kWhite);
  frame::WriteAt("Added To The DataBase", kUploadRow, 20, frame::kLightGreen);
}

uint16_t CountDownload(std::string_view name) {
  // A copy: the name may lie in the record the count reads over.
  const std::string n(Cut(name, kFileNameLength));
  bool took = LockDb(&file_slot);
  int32_t reference = 0;
  FileRecord& r = current_file_record;
  uint16_t area = 0;
  if (!FindFile(n, &reference)) {
    frame::WriteAt("Error ", kDownloadRow, 1, frame::kLightRed);
    frame::WriteAt(n + " Doesn't exist in database", kDownloadRow, 8, frame::kLightRed);
  } else {
    GetFileRecord(reference, &r);
    // A record that could not be read is not written back over the stored one.
    if (!filer_ok) frame::FatalError("Error loading record");
    // The fixed part is read whole even when the attachment is cut.
    area = r.AreaNumber();
    if (!r.Whole()) {
      ShowTooLarge(r.FileName(), r.StoredLength());
    } else {
      std::string shown = r.FileName();
      // The record as stored: the update compares with it (the write lock
      // is held, so it is what the disk holds).
      stored_record = r;
      r.SetDownloadCount(uint16_t(r.DownloadCount() + 1));
      SetLastNow(&r);
      if (!Update(&r, n, reference)) frame::FatalError("Updating File Record (UPDATEREC)");
      frame::WriteAt("File: ", kDownloadRow, 1, frame::kYellow);
      frame::WriteAt(shown, kDownloadRow, 7, frame::kWhite);
      frame::WriteAt("Updated In The DataBase.", kDownloadRow, 20, frame::kLightGreen);
    }
  }
  if (took) UnlockDb(&file_slot);
  return area;
}

}  // namespace hostdb
