// The shared open, create and close of a database.
#include "filer/net_file.h"

#include "filer/dialogue.h"
#include "filer/error.h"
#include "filer/journal.h"
#include "filer/memory.h"
#include "filer/open_list.h"
#include "filer/settings.h"
#include "host/dos_error.h"
#include "host/env.h"

namespace filer {

namespace {

// The exit routine closes shared databases through this (open_list.h).
void CloseNetProc(FilerFile** file) { filer_close_net_file(file); }

// A failed file call (10140) of the shared open is reported as a dialogue
// file problem, which the programs retry.
int16_t OpenFailure(int16_t e) { return e == kErrDosFailed ? kErrNetOpen : e; }

// Undoes the steps of an open that failed before the database was open: the
// open lock goes and the dialogue file is closed. A dialogue file this open
// created is deleted again only when there is no database to share: once it
// exists, another node may have opened it and hold its locks in it, and a
// node that then made a new one would share no lock with that node. A
// dialogue file left behind without its marker is set right by the next
// open.
void AbandonDialogue(FileHandle* dialogue, LockList* locks, bool delete_new) {
  ReleaseAllLocks(locks);
  if (dialogue->handle >= 0) FileClose(dialogue);
  if (delete_new) FileDelete(FileName(*dialogue));
}

// Creates a missing dialogue file with its single byte 0. *created := true
// when it did. Of several nodes that find it missing at the same time only
// one creates it (the others find it made and share it); once made it is
// not deleted again, not even when its byte cannot be written (an empty
// dialogue file is set right by the next open as one without a marker).
int16_t CreateDialogue(FileHandle* dialogue, bool* created) {
  *created = false;
  int16_t probe = 0;
  bool exists = FileExists(FileName(*dialogue), &probe);
  if (probe != 0) return OpenFailure(probe);
  if (exists) return 0;
  bool existed = false;
  if (int16_t e = FileCreateNew(dialogue, &existed)) return e;
  if (existed) return 0;
  *created = true;
  const uint8_t zero = 0;
  int16_t e = WriteExact(dialogue, &zero, 1);
  int16_t closed = FileClose(dialogue);
  return e != 0 ? e : closed;
}

// Takes this node's guard byte in the dialogue file (dialogue.h): *offset :=
// its place, 0 when there is no network node to guard (no network active, or
// no node number of the network). The byte goes with the dialogue file's
// handle when it closes. 0; 10345 another process holds it; 10147 the lock
// call failed otherwise.
int16_t TakeNodeGuard(const FileHandle& dialogue, uint32_t* offset) {
  *offset = 0;
  const int node = settings.node_number;
  if (settings.active_net_kind == 0 || node < 1 || node > settings.max_nodes) return 0;
  const uint32_t at = kNodeGuardBase + uint32_t(node);
  int dos = host::CurrentEnv()->Lock(dialogue.handle, at, 1);
  if (dos == host::kDosLockViolation) return kErrNodeInUse;
  if (dos != host::kDosOk) return kErrLockCallFailed;
  *offset = at;
  return 0;
}

// The open hook of the driver for each file of the database.
bool CallOpenHooks(FilerFile* f) {
  if (!net_driver.open_hook(&f->dialogue)) return false;
  if (!net_driver.open_hook(&f->data)) return false;
  return f->key_count < 1 || net_driver.open_hook(&f->index);
}

// The last steps of the shared open, with the database open and the open
// lock held: a new dialogue file is published as everything-changed; a
// journal left in an existing one (or a file that lost part of its slots) is
// rolled back under the write lock and published again. The
// open lock is released on success; on failure the caller's close releases
// whatever is still held.
int16_t Settle(FilerFile* f, bool created) {
  NetState& net = *f->net;
  const ChangeSet everything = EverythingChanged(net.slot_length);
  if (created) {
    if (int16_t e = PublishChangeSet(f, everything)) return e;
    if (!CallOpenHooks(f)) return kErrOpenHook;
    return UnlockRegion(f, kOpenLockRegion) ? 0 : kErrReleaseOpenLock;
  }
  bool no_change = false;
  int16_t head = ReadDialogueHead(f, &no_change);
  if (head == 0) head = CheckSlotsPresent(f, &no_change);
  if (int16_t e = head) {
    bool released = UnlockRegion(f, kOpenLockRegion);
    if (e != kErrDosFailed) return e;
    return released ? kErrNetOpen : kErrReleaseOpenLock;
  }
  if (!no_change) {
    // A change was interrupted: it is rolled back while no other node reads
    // (one attempt at the write lock; the caller retries the open).
    if (int16_t e = LockRegion(f, WriteLockRegion(net))) {
      UnlockRegion(f, kOpenLockRegion);
      return OpenFailure(e);
    }
    int16_t e = RollBackJournal(f);
    if (e == 0) e = PublishChangeSet(f, everything);
    if (e != 0) return e;
    if (!UnlockRegion(f, WriteLockRegion(net))) return kErrReleaseWriteLock;
  }
  return UnlockRegion(f, kOpenLockRegion) ? 0 : kErrReleaseOpenLock;
}

}  // namespace

}  // namespace filer

using filer::Fail;

void filer_open_net_file(FilerFile** file, std::string_view name) {
  filer::BeginOperation();
  filer::net_close_proc = filer::CloseNetProc;
  if (filer::OpenListContains(*file)) {
    Fail(filer::kErrAlreadyOpen);
    return;
  }
  const filer::DatabaseNames names = filer::DeriveNames(name);
  const bool shared = filer::settings.active_net_kind != 0;
  filer::FileHandle dialogue;
  filer::InitFileHandle(&dialogue, names.dialogue);
  bool created = false;
  if (int16_t e = filer::CreateDialogue(&dialogue, &created)) {
    Fail(e);
    return;
  }
  filer::LockList locks = {};
  // A conflict is retried by the caller; a dialogue file that cannot be
  // opened at all (read-only, a directory) is reported as it is.
  int16_t e = filer::OpenFailure(filer::FileOpen(&dialogue, shared));
  if (e == 0) {
    e = filer::LockAndRecord(&locks, dialogue.handle, filer::kOpenLockRegion.offset,
                             filer::kOpenLockRegion.length);
    e = filer::OpenFailure(e);
  }
  uint32_t node_guard = 0;
  if (e == 0) e = filer::TakeNodeGuard(dialogue, &node_guard);
  if (e == 0) {
    int16_t probe = 0;
    if (!filer::FileExists(names.data, &probe)) {
      e = probe != 0 ? filer::OpenFailure(probe) : filer::kErrFileNotFound;
    }
  }
  NetState* net = nullptr;
  if (e == 0) {
    net = filer::NewBlock<NetState>();
    if (net == nullptr) e = filer::kErrNetOpenNoMemory;
  }
  FilerFile* f = nullptr;
  if (e == 0) {
    filer_open_file(&f, names.data, names.index, shared);
    if (!filer_ok) e = filer::OpenFailure(filer_error);
  }
  if (e != 0) {
    filer::FreeBlock(net);
    filer::AbandonDialogue(&dialogue, &locks, created && e == filer::kErrFileNotFound);
    Fail(e);
    return;
  }
  f->dialogue = dialogue;
  net->slot_length = filer::SlotLength(f->key_count);
  net->write_lock_length = int32_t(net->slot_length) * (filer::settings.max_nodes + 1);
  net->held_locks = locks;
  net->node_guard = node_guard;
  f->net = net;
  // On a network mount the changes go to the server before the write lock:
  // the other machines' clients see nothing else (docs/multi-machine.md).
  if (shared && filer::settings.network_flush &&
      host::CurrentEnv()->OnNetworkMount(f->dialogue.handle)) {
    filer::settings.flush_always = true;
  }
  if (int16_t e = filer::Settle(f, created)) {
    filer_close_net_file(&f);
    Fail(e);
    return;
  }
  *file = f;
}

void filer_open_net_file_journaled(FilerFile** file, std::string_view name) {
  filer_open_net_file(file, name);
  if (filer_ok) (*file)->journaled = true;
}

void filer_make_net_file(FilerFile** file, std::string_view name, int32_t record_length,
                         int16_t key_count, const KeyDefinition* keys) {
  filer_make_file(file, name, record_length, key_count, keys);
  if (!filer_ok) return;
  filer_close_file(file);
  if (!filer_ok) {
    filer_erase_file(name);
    Fail(filer::kErrMakeNetClose);
    return;
  }
  filer_open_net_file(file, name);
}

void filer_close_net_file(FilerFile** file) {
  filer::BeginOperation();
  FilerFile* f = *file;
  if (!filer::OpenListContains(f)) {
    Fail(filer::kErrNotOpen);
    return;
  }
  NetState* net = f->net;
  if (net == nullptr) {
    filer_close_file(file);
    return;
  }
  int16_t first_error = 0;
  if (net->locked) {
    filer_unlock_file(f);
    if (!filer_ok) first_error = filer_error;
  }
  filer::ReleaseAllLocks(&net->held_locks);
  net->locked = false;
  filer_close_file(file);
  int16_t closed = filer_ok ? 0 : filer_error;
  // A database whose drive stopped answering stays open with its state, so
  // the close can be repeated.
  if (closed != filer::kErrDriveNotReady) filer::FreeBlock(net);
  if (first_error == 0) first_error = closed;
  if (first_error != 0) Fail(first_error);
}
