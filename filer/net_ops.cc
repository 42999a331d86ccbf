// The network forms of the record and key operations (net_ops.h).
#include "filer/net_ops.h"

#include <cassert>

#include "filer/btree.h"
#include "filer/data_file.h"
#include "filer/dialogue.h"
#include "filer/error.h"
#include "filer/net_file.h"

namespace filer {

namespace {

// Replaces one number only: with conflict 10363, an e of 10140 gives 10363, while 10190 comes back
// unchanged.
int16_t Conflict(int16_t e, int16_t conflict) { return e == kErrDosFailed ? conflict : e; }

// Runs a reading operation under this node's read lock (or under the write
// lock when it is held).
template <typename Op>
void Read(FilerFile* f, int16_t conflict, Op op) {
  BeginOperation();
  assert(f != nullptr);
  bool read_locked = false;
  // On failure op never runs and EndNetRead is not called, so whatever op would have filled in
  // stays as the caller left it.
  if (int16_t e = BeginNetRead(f, &read_locked)) {
    Fail(Conflict(e, conflict));
    return;
  }
  op();
  // The outcome of op is copied before EndNetRead, so the last step judges op by its own result,
  // whatever the release does to the globals.
  const bool ok = filer_ok;
  const int16_t error = filer_error;
  // A release error bypasses Conflict and keeps its own number; it also replaces an error that op
  // reported.
  if (int16_t e = EndNetRead(f, read_locked)) {
    Fail(e);
    return;
  }
  if (!ok) Fail(Conflict(error, conflict));
}

// Runs a changing operation, which needs the write lock.
template <typename Op>
void Change(FilerFile* f, int16_t conflict, int16_t unlocked, Op op) {
  BeginOperation();
  assert(f != nullptr);
  // The null test must come first: a database without network state has no lock to look at and
  // goes straight to op.
  if (f->net != nullptr && !f->net->locked) {
    Fail(ChangeWithoutLock(f, unlocked));
    return;
  }
  op();
  // No lock is taken or released here, so the caller's write lock spans several changes and op's
  // error state can be read directly.
  if (!filer_ok) Fail(Conflict(filer_error, conflict));
}

}  // namespace

}  // namespace filer

void filer_net_clear_key(FilerFile* file, int16_t key_number) {
  filer::Read(file, filer::kErrNetClearKeyConflict, [&] { filer_clear_key(file, key_number); });
}

void filer_net_get_record(FilerFile* file, int32_t reference, void* record) {
  filer::Read(file, filer::kErrNetGetRecordConflict,
              [&] { filer_get_record(file, reference, record); });
}

void filer_net_find_key(FilerFile* file, int16_t key_number, int32_t* reference,
                        std::string_view key) {
  filer::Read(file, filer::kErrNetFindKeyConflict,
              [&] { filer_find_key(file, key_number, reference, key); });
}

void filer_net_next_key(FilerFile* file, int16_t key_number, int32_t* reference, std::string* key) {
  filer::Read(file, filer::kErrNetNextKeyConflict,
              [&] { filer_next_key(file, key_number, reference, key); });
}

// The result needs filer_ok beside it: 0 is also returned when the read lock fails, and a failed
// release still returns the count obtained.
int32_t filer_net_used_records(FilerFile* file) {
  int32_t used = 0;
  filer::Read(file, filer::kErrNetUsedRecordsConflict, [&] { used = filer_used_records(file); });
  return used;
}

void filer_net_put_record(FilerFile* file, int32_t reference, const void* record) {
  filer::Change(file, filer::kErrNetPutRecordConflict, filer::kErrNetPutRecordUnlocked,
                [&] { filer_put_record(file, reference, record); });
}

// When the change is refused for want of the write lock, *reference is not written.
void filer_net_add_record(FilerFile* file, int32_t* reference, const void* record) {
  filer::Change(file, filer::kErrNetAddRecordConflict, filer::kErrNetAddRecordUnlocked,
                [&] { filer_add_record(file, reference, record); });
}

void filer_net_delete_record(FilerFile* file, int32_t reference) {
  filer::Change(file, filer::kErrNetDeleteRecordConflict, filer::kErrNetDeleteRecordUnlocked,
                [&] { filer_delete_record(file, reference); });
}

void filer_net_add_key(FilerFile* file, int16_t key_number, int32_t reference,
                       std::string_view key) {
  filer::Change(file, filer::kErrNetAddKeyConflict, filer::kErrNetAddKeyUnlocked,
                [&] { filer_add_key(file, key_number, reference, key); });
}

// The two numbers call for different reactions: 10372 can clear on a repeated call, whereas the
// refusal 10379 lasts until the caller holds the write lock.
void filer_net_delete_key(FilerFile* file, int16_t key_number, int32_t reference,
                          std::string_view key) {
  filer::Change(file, filer::kErrNetDeleteKeyConflict, filer::kErrNetDeleteKeyUnlocked,
                [&] { filer_delete_key(file, key_number, reference, key); });
}
