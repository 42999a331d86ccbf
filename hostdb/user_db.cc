#include "hostdb/user_db.h"

#include <cstring>

#include "filer/filer.h"
#include "frame/config.h"
#include "frame/console.h"
#include "frame/program.h"
#include "host/env.h"
#include "hostdb/db_access.h"
#include "hostdb/keys.h"

namespace hostdb {

UserRecord statistics_record;

namespace {

constexpr std::string_view kUserDbName = "ALLUSERS";
// The packed texts: 30 characters (25 of them count) into 19 bytes, the
// security level's 10 into 8.
constexpr size_t kNamePad = 30;
constexpr size_t kNameKeyLength = 19;
constexpr size_t kLevelPad = 10;
constexpr size_t kLevelKeyLength = 8;
// Rows of the statistics messages.
constexpr int kUploadRow = 15;
constexpr int kDownloadRow = 17;

// The working record of an update; static, since the buffer is larger than a
// stack frame should be.
UserRecord stored_record;

std::string Cut(std::string_view text, size_t n) { return std::string(text.substr(0, n)); }

std::string NameKey(std::string_view text) {
  return PackKey6(PadNul(text, kNamePad), kNameKeyLength);
}

FilerFile* File() { return user_slot.file; }

}  // namespace

int32_t UserRecordLength() {
  return int32_t(kUserFixedSize +
                 kUserExtEntrySize * size_t(frame::bbs.main_config.UserExtCount()));
}

std::string RotateName(std::string_view name) {
  size_t space = name.rfind(' ');
  if (space == std::string_view::npos) return std::string(name);
  std::string rotated(name.substr(space + 1));
  rotated += ' ';
  rotated += name.substr(0, space);
  return rotated;
}

void OpenUserDb() {
  // A record longer than the buffer could be neither read nor written whole:
  // such a set-up is refused before anything is created or opened.
  if (frame::bbs.main_config.UserExtCount() > kMaxUserExtCount) {
    frame::FatalError("User record size mismatch");
  }
  const bool kelvo1st = frame::program == frame::Program::kKelvo1st;
  OpenOrCreateDb(&user_slot, DbName(frame::bbs.main_config.UserDbDir(), kUserDbName),
                 UserRecordLength(), kUserKeyCount, kUserKeys,
                 kelvo1st ? "Unable To create user database" : "Unable to create user database",
                 kelvo1st ? "Unable To open user database" : "Unable to open user database");
  int32_t length = filer_record_length(File());
  if (!filer_ok || length != UserRecordLength()) frame::FatalError("User record size mismatch");
}

void GetUser(int32_t reference, UserRecord* record) {
  Retried([&] { filer_net_get_record(File(), reference, record->data()); });
}

bool FindUserKey(std::string_view text, int16_t key_number, int32_t* reference) {
  std::string key = NameKey(Cut(text, kUserNameLength));
  Retried([&] { filer_net_find_key(File(), key_number, reference, key); });
  // Only a search that ran to its end is "not found": a caller taken for
  // unknown after a failed read would get no statistics, or a wrong level.
  if (!filer_ok && filer_error != filer::kErrKeyNotFound) frame::FatalError(kUserDbReadError);
  return filer_ok;
}

int32_t UserRefByName(std::string_view name) {
  int32_t reference = 0;
  if (!FindUserKey(RotateName(Cut(name, kUserNameLength)), kUserNameKey, &reference)) return 0;
  return reference;
}

std::string UserKey(const UserRecord& record, int key_number) {
  switch (key_number) {
    case kUserNameKey:
      return NameKey(RotateName(record.UserName()));
    case kUserLevelNameKey:
      return PackKey6(PadNul(record.SecurityLevel(), kLevelPad), kLevelKeyLength) +
             UserKey(record, kUserNameKey);
    case kUserKey3:
      return WordKey(record.Key3Value());
    case kUserSecondNameKey: {
      std::string second = record.SecondName();
      if (second.empty()) return "";
      return NameKey(second);
    }
    default:
      return "";
  }
}

bool AddUserRecord(const UserRecord& record) {
  bool took = LockDb(&user_slot);
  bool result = false;
  if (UserRefByName(record.UserName()) == 0) {
    int32_t reference = 0;
    filer_net_add_record(File(), &reference, record.data());
    if (!filer_ok) frame::FatalError("Unable to add user record");
    for (int16_t i = 1; i <= kUserKeyCount; ++i) {
      std::string key = UserKey(record, i);
      if (key.empty()) continue;
      filer_net_add_key(File(), i, reference, key);
      if (!filer_ok) frame::FatalError("Unable to add user key");
    }
    result = true;
  }
  if (took) UnlockDb(&user_slot);
  return result;
}

bool UpdateUser(UserRecord* record, std::string_view old_name) {
  std::string old = Cut(old_name, kUserNameLength);
  bool result = false;
  UserRecord& w = stored_record;
  w.SetUserName(old);
  bool took = LockDb(&user_slot);
  int32_t reference = 0;
  bool found = FindUserKey(RotateName(old), kUserNameKey, &reference);
  // The new name is taken when it leads to another user than the one stored
  // under the old name; a name that differs only in letter case leads to
  // the same user (the key folds case) and is no clash.
  bool taken = false;
  if (old != record->UserName()) {
    int32_t holder = UserRefByName(record->UserName());
    taken = holder != 0 && (!found || holder != reference);
  }
  if (found && !taken) {
    GetUser(reference, &w);
    if (!filer_ok) frame::FatalError("Unable to load user record");
    for (int16_t i = 1; i <= kUserKeyCount; ++i) {
      std::string stored_key = UserKey(w, i);
      if (stored_key.empty() || stored_key == UserKey(*record, i)) continue;
      filer_net_delete_key(File(), i, reference, stored_key);
      if (!filer_ok) frame::FatalError("Unable to delete user key #" + std::to_string(i) + " ");
    }
    // The extension entries as they are on disk now win over the caller's.
    size_t length = size_t(UserRecordLength());
    std::memcpy(record->data() + kUserFixedSize, w.data() + kUserFixedSize,
                length - kUserFixedSize);
    filer_net_put_record(File(), reference, record->data());
    if (!filer_ok) frame::FatalError("Unable to update user record");
    for (int16_t i = 1; i <= kUserKeyCount; ++i) {
      std::string new_key = UserKey(*record, i);
      if (new_key.empty() || new_key == UserKey(w, i)) continue;
      filer_net_add_key(File(), i, reference, new_key);
      if (!filer_ok) frame::FatalError("Unable to add user key");
    }
    result = true;
  }
  if (took) UnlockDb(&user_slot);
  return result;
}

void UpdateUserStats(std::string_view caller_name, int32_t kb, int16_t count, int32_t kb_deduction,
                     int16_t count_deduction, char code) {
  bool took = LockDb(&user_slot);
  int32_t reference = UserRefByName(caller_name);
  UserRecord& s = statistics_record;
  if (reference <= 0) {
    frame::WriteAt("No Such User In DataBase", kUploadRow, 23, frame::kWhite);
  } else {
    GetUser(reference, &s);
    // A record that could not be read is not written back over the stored one.
    if (!filer_ok) frame::FatalError("Unable to load user record");
    std::string shown = s.UserName();
    int row = 0;
    if (code == 'U') {
      s.SetUploadKb(int32_t(uint32_t(s.UploadKb()) + uint32_t(kb) - uint32_t(kb_deduction)));
      s.SetUploads(uint16_t(s.Uploads() + count - count_deduction));
      row = kUploadRow;
    } else if (code == 'D') {
      s.SetDownloadKb(int32_t(uint32_t(s.DownloadKb()) + uint32_t(kb)));
      s.SetDownloads(uint16_t(s.Downloads() + count));
      s.SetDownloadKb2(int32_t(uint32_t(s.DownloadKb2()) + uint32_t(kb)));
      s.SetDownloads2(int32_t(uint32_t(s.Downloads2()) + uint32_t(int32_t(count))));
      row = kDownloadRow;
    }
    if (row != 0) {
      if (!UpdateUser(&s, caller_name)) frame::FatalError("Updating User Record (UPDATEREC)");
      frame::WriteAt("User: ", row, 1, frame::kLightCyan);
      frame::WriteAt(shown, row, 7, frame::kWhite);
      frame::WriteAt(code == 'U' ? "U/Load stats updated." : "D/Load stats updated.", row + 1, 1,
                     frame::kLightGreen);
    }
  }
  if (took) UnlockDb(&user_slot);
}

}  // namespace hostdb
