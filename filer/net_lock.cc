// The write lock of a shared database and the read lock around a read.
#include "filer/dialogue.h"
#include "filer/error.h"
#include "filer/file_io.h"
#include "filer/file_views.h"
#include "filer/headers.h"
#include "filer/journal.h"
#include "filer/net_file.h"
#include "filer/page_buffer.h"
#include "filer/settings.h"

namespace filer {

namespace {

// The engine's delay between two tries at the write lock: a count of empty
// rounds, as the BBS's nodes wait.
void BusyWait(int16_t rounds) {
  volatile int16_t round = 0;
  while (round < rounds) round = int16_t(round + 1);
}

// Takes the open lock, then the write lock in up to settings.lock_retries
// tries. 0; 10330 when another node holds either (nothing is then held);
// 10398.
int16_t TakeWriteLocks(FilerFile* f) {
  if (int16_t e = LockRegion(f, kOpenLockRegion)) {
    return e == kErrDosFailed ? kErrLockConflict : e;
  }
  const Region write_lock = WriteLockRegion(*f->net);
  const int tries = settings.lock_retries < 1 ? 1 : settings.lock_retries;
  int16_t e = 0;
  for (int i = 0; i < tries; ++i) {
    if (i > 0) BusyWait(settings.lock_delay);
    e = LockRegion(f, write_lock);
    if (e != kErrDosFailed) break;
  }
  if (e != 0) {
    UnlockRegion(f, kOpenLockRegion);
    return e == kErrDosFailed ? kErrLockConflict : e;
  }
  return 0;
}

// Releases the write lock and the open lock; 0 or 10340. Both go in one
// call when the dialogue file holds no other range of ours from the open
// lock to the end of the write lock: no node can tell that from releasing
// the write lock and then the open lock, as nothing of the database is
// written between the two.
int16_t ReleaseWriteLocks(FilerFile* f) {
  const Region write_lock = WriteLockRegion(*f->net);
  if (UnlockSpanAndForget(&f->net->held_locks, f->dialogue.handle, kOpenLockRegion.offset,
                          write_lock.offset + write_lock.length - kOpenLockRegion.offset,
                          /*ranges=*/2)) {
    return 0;
  }
  bool write_released = UnlockRegion(f, WriteLockRegion(*f->net));
  bool open_released = UnlockRegion(f, kOpenLockRegion);
  return write_released && open_released ? 0 : kErrReleaseWriteLock;
}

// With both locks held: rolls back the journal of an interrupted change and
// reloads everything, then tells every other node to do the same (unless
// the caller leaves that to its unlock).
int16_t Recover(FilerFile* f, bool publish) {
  const ChangeSet everything = EverythingChanged(f->net->slot_length);
  if (int16_t e = RollBackJournal(f)) return e;
  if (int16_t e = ApplyChangeSet(f, everything)) return e;
  return publish ? PublishChangeSet(f, everything) : 0;
}

// Reads the head and, when no change is in progress, applies this node's
// slot. *no_change as ReadDialogueHead; false as well when the file ends
// before this node's slot, so that the caller's recovery writes the slots
// again. keep_slots as ReadHeadAndOwnSlot.
int16_t ApplyOwnSlot(FilerFile* f, bool* no_change, bool keep_slots) {
  ChangeSet set;
  if (int16_t e = ReadHeadAndOwnSlot(f, no_change, &set, keep_slots)) return e;
  if (!*no_change) return 0;
  return ApplyChangeSet(f, set);
}

// With flush-always on: commits the data file and the index file (and the
// dialogue file when asked) to disk; 0 otherwise.
int16_t CommitFilesIfAsked(FilerFile* f, bool dialogue) {
  if (!settings.flush_always) return 0;
  const bool shared = SharedOnNetwork(f);
  if (int16_t e = FlushToDisk(&f->data, shared, /*seek_end_on_reopen=*/false)) {
    return e;
  }
  if (f->key_count >= 1) {
    if (int16_t e = FlushToDisk(&f->index, shared, /*seek_end_on_reopen=*/false)) {
      return e;
    }
  }
  if (!dialogue) return 0;
  return FlushToDisk(&f->dialogue, shared, /*seek_end_on_reopen=*/false);
}

// The change set of an unlock without journal, after writing back what
// changed: the summary bit when the database changed, bit k for every header
// that changed or was written since the lock.
int16_t WriteBack(FilerFile* f, ChangeSet* set) {
  *set = {};
  if (f->modified) SetBit(set, SummaryBit(f->key_count));
  for (int k = 0; k <= f->key_count; ++k) {
    const KeyDescriptor& d = f->keys[k];
    if (d.header_changed || d.published_change) SetBit(set, k);
  }
  // The open flag 0 goes last, once every page and key header is on disk
  // (committed to it with flush-always): after a failure it stays 1, so no
  // node takes the half-written database for a clean one, and the retried
  // unlock or the close writes it.
  if (int16_t e = FlushFileAndHeaders(f, /*release=*/false)) return e;
  if (int16_t e = CommitFilesIfAsked(f, /*dialogue=*/false)) return e;
  KeyDescriptor& d0 = f->keys[0];
  if (d0.header_changed) {
    int16_t e = WriteDataHeader(f, 0);
    if (e == 0) d0.header_changed = false;
    return e;
  }
  // A half-written data record or a key change that failed half-way keeps
  // it 1 as well (WriteDataHeader too).
  const uint8_t closed = f->record_torn ? 1 : 0;
  return WriteFileAt(&f->data, kOpenFlagOffset, &closed, 1);
}

// Without journal a node's first change under the write lock sets the data
// file's open flag, and its unlock clears it once everything else is written
// (WriteBack). Found set when the write lock is taken, the flag is the mark of
// a node that ended in the middle of a change, or of a data record written
// only in part: the files are as that change left them, and a change built on
// them could hand out a record in use. The database is refused (10010), as
// its next open refuses it, until it has been checked and repaired. Not for
// this node's own mark (a database it has just made), not under net kind 0,
// where no node locks and the flag may be another program's change in
// progress, and not in journaled mode, whose changes roll back instead.
int16_t RefuseUnfinishedChange(FilerFile* f) {
  if (f->journaled || f->modified || !SharedOnNetwork(f)) return 0;
  uint8_t open_flag = 0;
  if (int16_t e =
          ViewedRead(f, &f->data, &f->data_view, RecordOffset(f, 0, f->keys[0].allocated_count + 1),
                     kOpenFlagOffset, &open_flag, 1)) {
    return e;
  }
  if (open_flag == 0) return 0;
  return Damaged(kErrOpenRefused, DataRecordSite(f, 0), Invariant::kOpenFlag);
}

}  // namespace

bool HoldsWriteLock(const FilerFile* f) { return f->net != nullptr && f->net->locked; }

int16_t ChangeWithoutLock(const FilerFile* f, int16_t unlocked) {
  if (f->net == nullptr || !f->net->refused_until_repaired) return unlocked;
  return Damaged(kErrOpenRefused, DataRecordSite(f, 0), Invariant::kOpenFlag);
}

int16_t BeginNetRead(FilerFile* f, bool* read_locked) {
  *read_locked = false;
  if (f->net == nullptr || f->net->locked) return 0;
  const Region read_lock = ReadLockRegion(*f->net);
  bool recovered = false;
  for (;;) {
    if (int16_t e = LockRegion(f, read_lock)) return e;
    bool no_change = false;
    int16_t e = ApplyOwnSlot(f, &no_change, /*keep_slots=*/false);
    if (e == 0 && no_change) {
      *read_locked = true;
      return 0;
    }
    // The read lock lies inside the write lock's range: it goes before the
    // write lock is taken through the same handle.
    if (!UnlockRegion(f, read_lock)) return kErrReleaseReadLock;
    if (e != 0) return e;
    // The lock was free, yet no marker: a change was interrupted. After one
    // recovery another node has begun and left a change since; the caller
    // retries.
    if (recovered) return kErrDosFailed;
    e = TakeWriteLocks(f);
    if (e != 0) return e;
    e = Recover(f, /*publish=*/true);
    int16_t released = ReleaseWriteLocks(f);
    if (e != 0) return e;
    if (released != 0) return released;
    recovered = true;
  }
}

int16_t EndNetRead(FilerFile* f, bool read_locked) {
  if (!read_locked) return 0;
  return UnlockRegion(f, ReadLockRegion(*f->net)) ? 0 : kErrReleaseReadLock;
}

}  // namespace filer

using filer::Fail;

void filer_lock_file(FilerFile* file) {
  filer::BeginOperation();
  NetState* net = file->net;
  if (net == nullptr || net->locked) return;
  if (int16_t e = filer::TakeWriteLocks(file)) {
    Fail(e);
    return;
  }
  bool no_change = false;
  // The slots of the other nodes cannot change while the write lock is held:
  // the unlock publishes on the ones read here (not in journaled mode, where
  // the journal takes the slots' place).
  int16_t e = filer::ApplyOwnSlot(file, &no_change, /*keep_slots=*/!file->journaled);
  if (e == 0 && !no_change) {
    // In journaled mode the journal now takes the slots' place; the unlock
    // publishes everything-changed in any case.
    e = filer::Recover(file, /*publish=*/!file->journaled);
    if (e == 0 && file->journaled) net->deferred_publication = true;
  }
  if (e == 0 && file->journaled) e = filer::CommitJournal(file);
  if (e == 0) e = filer::RefuseUnfinishedChange(file);
  net->refused_until_repaired = e == filer::kErrOpenRefused;
  if (e != 0) {
    filer::ReleaseWriteLocks(file);
    net->deferred_publication = false;
    net->slots_known = false;
    Fail(e);
    return;
  }
  net->locked = true;
  for (int k = 0; k <= file->key_count; ++k) file->keys[k].published_change = false;
}

void filer_unlock_file(FilerFile* file) {
  filer::BeginOperation();
  NetState* net = file->net;
  if (net == nullptr || !net->locked) return;
  filer::ChangeSet set;
  bool journal_left = false;
  if (file->journaled) {
    if (int16_t e = filer::JournalLeft(file, &journal_left)) {
      Fail(e);
      return;
    }
  }
  if (journal_left) {
    // A rollback that failed left its journal where the publication would
    // go: it stays for the next node, which finds no marker, rolls it back
    // and publishes everything changed.
  } else if (file->journaled) {
    // Every journaled change wrote its pages and headers, and the journal
    // took the slots' place.
    set = filer::EverythingChanged(net->slot_length);
    file->keys[0].header_changed = false;
  } else if (int16_t e = filer::WriteBack(file, &set)) {
    Fail(e);
    return;
  }
  if (int16_t e = journal_left ? 0 : filer::PublishChangeSet(file, set)) {
    Fail(e);
    return;
  }
  // The change and its publication reach the disk before another node can
  // build on them.
  if (int16_t e = filer::CommitFilesIfAsked(file, /*dialogue=*/true)) {
    Fail(e);
    return;
  }
  int16_t released = filer::ReleaseWriteLocks(file);
  net->locked = false;
  net->slots_known = false;
  net->deferred_publication = false;
  // In every mode, so that the next change writes the open flag again and a
  // crash in the middle of it leaves the data file marked.
  file->modified = false;
  if (released != 0) Fail(released);
}
