#include "pwlist/password_list.h"

#include <algorithm>
#include <array>

#include "filer/filer.h"
#include "frame/console.h"
#include "host/dos_error.h"
#include "host/env.h"
#include "host/exit.h"
#include "host/run_error.h"
#include "hostdb/db_access.h"
#include "pwlist/screens.h"

namespace pwlist {

namespace {

// The small letters of code page 437 that the string module's upper-case
// function changes, and what it makes of them. Where the code page has no
// capital of an accented letter it gives the plain capital.
struct UpperPair {
  uint8_t small, capital;
};
constexpr UpperPair kAccented[] = {
    {0x81, 0x9A}, {0x82, 0x90}, {0x83, 'A'}, {0x84, 0x8E}, {0x85, 'A'}, {0x86, 0x8F}, {0x87, 0x80},
    {0x88, 'E'},  {0x89, 'E'},  {0x8A, 'E'}, {0x8B, 'I'},  {0x8C, 'I'}, {0x8D, 'I'},  {0x91, 0x92},
    {0x93, 'O'},  {0x94, 0x99}, {0x95, 'O'}, {0x96, 'U'},  {0x97, 'U'}, {0x98, 'Y'},  {0xA0, 'A'},
    {0xA1, 'I'},  {0xA2, 'O'},  {0xA3, 'U'}, {0xA4, 0xA5}, {0xA6, 'A'}, {0xA7, 'O'},
};

constexpr std::array<uint8_t, 256> MakeUpperTable() {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[size_t(c)] = uint8_t(c);
  for (int c = 'a'; c <= 'z'; ++c) table[size_t(c)] = uint8_t(c - 'a' + 'A');
  for (const UpperPair& p : kAccented) table[p.small] = p.capital;
  return table;
}
constexpr std::array<uint8_t, 256> kUpperTable = MakeUpperTable();

constexpr std::string_view kLineEnd = "\r\n";

// The new list while it is written: a private file of its own beside
// PASSWORD.TXT, which it replaces whole once it is complete and on disk, so
// BiModem never reads a list cut short. Its lines are gathered in a buffer
// and written a buffer at a time, not a system call per line. The run
// time's I/O checks apply: every failure ends the program with the I/O error
// number as exit code, and on the way out the exit chain removes the
// unfinished file, leaving the old list as it was.
class ListFile {
 public:
  void Create() {
    if (!handler_set_) {
      saved_exit_ = host::exit_proc;
      host::exit_proc = RemoveUnfinished;
      handler_set_ = true;
    }
    Check(host::CurrentEnv()->CreateUnique(kPasswordListName, 0, &path_, &handle_), 0);
  }
  void WriteLine(std::string_view text) {
    if (used_ + text.size() + kLineEnd.size() > sizeof buffer_) Flush();
    Append(text.substr(0, sizeof buffer_ - kLineEnd.size()));
    Append(kLineEnd);
  }
  // Commits the list to disk and puts it in PASSWORD.TXT's place.
  void Complete() {
    Flush();
    host::Env* env = host::CurrentEnv();
    Check(env->Sync(handle_), host::kIoDiskWrite);
    int handle = handle_;
    handle_ = -1;
    Check(env->Close(handle), 0);
    Check(env->Replace(path_, kPasswordListName), 0);
    path_.clear();
  }

 private:
  // A drive that stops answering is 150 + its critical error code; a failed
  // write is the write's own result; create and close keep the DOS code.
  static void Check(int dos_code, int transfer_result) {
    if (dos_code == host::kDosOk) return;
    if (dos_code == host::kDosDriveNotReady) host::RunError(host::kIoDriveNotReady);
    host::RunError(transfer_result != 0 ? transfer_result : dos_code);
  }
  void Append(std::string_view bytes) {
    std::copy(bytes.begin(), bytes.end(), buffer_ + used_);
    used_ += bytes.size();
  }
  void Flush() {
    if (used_ == 0) return;  // a write of nothing would cut the file, as on DOS
    uint32_t done = 0;
    Check(host::CurrentEnv()->Write(handle_, buffer_, uint32_t(used_), &done), host::kIoDiskWrite);
    if (done != used_) host::RunError(host::kIoDiskWrite);  // the disk is full
    used_ = 0;
  }
  // The exit handler: the file of a list that was not completed goes.
  static void RemoveUnfinished() {
    host::exit_proc = saved_exit_;
    handler_set_ = false;
    host::Env* env = host::CurrentEnv();
    if (handle_ >= 0) env->Close(handle_);
    handle_ = -1;
    if (!path_.empty()) env->Remove(path_);
    path_.clear();
  }
  // Lines not yet written.
  char buffer_[32768];
  size_t used_ = 0;
  static inline int handle_ = -1;
  static inline std::string path_;
  static inline host::ExitProc saved_exit_ = nullptr;
  static inline bool handler_set_ = false;
};

// The record buffer of the walk.
hostdb::FileRecord record;

constexpr const char* kIncomplete = "PASSWORD.TXT is incomplete: file database read error ";
constexpr const char* kNotMade = "PASSWORD.TXT not made: file database read error ";

// The walk's next step: the next entry of key 4 and its record, under one
// read lock. False at the end of the index. A position lost to another
// node's change is found again by the engine from the key and reference of
// the last entry (the re-search setting). Any other failure of the step, or
// a record that cannot be read, ends the program with a report: a list cut
// short and shown as completed would leave protected files without their
// passwords.
bool NextRecord(int32_t* reference, std::string* key) {
  if (hostdb::NextFileRecord(hostdb::kFilePasswordKey, reference, key, &record)) return true;
  if (filer_error == filer::kErrEndOfIndex) return false;
  frame::FatalError(kIncomplete);
  return false;
}

}  // namespace

uint8_t UpCase437(uint8_t ch) { return kUpperTable[ch]; }

std::string UpperCase437(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = char(UpCase437(uint8_t(c)));
  return upper;
}

std::string PasswordLine(const hostdb::FileRecord& r) { return r.FileName() + "," + r.Password(); }

ListOutcome WritePasswordList(uint16_t list_limit) {
  // Every change another node makes to the database makes the key positions
  // of this node invalid; with this setting the next step searches the last
  // entry again instead of failing. It is taken over when the database opens.
  filer_set_re_search(true);
  hostdb::OpenFileDb();

  const int32_t used = hostdb::UsedFileRecords();
  // A count that failed says nothing about the records: only a count of 0
  // is an empty database.
  if (!filer_ok) frame::FatalError(kNotMade);
  ListOutcome outcome;
  if (used == 0) {
    BlinkNoRecords();
    return outcome;
  }

  // The protected files are the entries of key 4 from "1" on: a search for
  // the bare "1", shorter than every entry, finds none and leaves the
  // position after the last unprotected file. Should the position be lost
  // before the first step, the step searches "1" again.
  std::string key(1, hostdb::kProtectedMark);
  hostdb::SeekFileKey(hostdb::kFilePasswordKey, key);
  if (!filer_ok && filer_error != filer::kErrKeyNotFound) frame::FatalError(kNotMade);
  int32_t reference = 0;
  ShowGenerating();
  bool more = NextRecord(&reference, &key);

  ListFile list;
  list.Create();
  for (uint32_t looked = 0; more && looked < list_limit; ++looked) {
    if (record.PasswordProtected()) {
      record.SetPassword(UpperCase437(record.Password()));
      list.WriteLine(PasswordLine(record));
      ++outcome.listed;
    }
    more = NextRecord(&reference, &key);
  }
  list.Complete();
  outcome.limit_reached = more;
  return outcome;
}

}  // namespace pwlist
