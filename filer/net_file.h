// Shared databases: the shared open, create and close, the write lock, and
// the read lock that a read without the write lock takes.
//
// Every node of the BBS opens a database for shared use. Its dialogue file
// (dialogue.h) carries the locks and the change sets: one node at a time
// holds the write lock and may change the database; a node that reads
// without it holds its own read lock for the read, which keeps writers out;
// when a writer releases the write lock it publishes what it changed to every
// other node's slot, and each node applies its slot (drops the cached pages
// and reloads the headers named there) before its next read or change. In
// journaled mode (journal.h) a change that a dead node left half done is
// rolled back by the next node that opens, locks or reads.
//
// A database opened with filer_open_file has no network state: the write
// lock then does nothing and the network operations (net_ops.h) are the
// plain ones.
#ifndef KELVOS_FILER_NET_FILE_H_
#define KELVOS_FILER_NET_FILE_H_

#include <cstdint>
#include <string_view>

#include "filer/data_file.h"
#include "filer/filer_file.h"

// Opens the database of `name` (file names as filer::DeriveNames gives them)
// for shared use; its files are opened deny-none while a network kind is
// active. A missing dialogue file is created and published as
// everything-changed, and the driver's open hook is called for the dialogue,
// data and index files. A journal left in an existing dialogue file is rolled
// back (with the write lock) and everything-changed published. On failure
// nothing opened by the call stays open and *file is unchanged; a dialogue
// file it created is deleted again when there is no data file (once it
// exists another node may share it, so it stays).
//   10011 *file already refers to an open database; 10355 the dialogue file
//   cannot be opened or locked (another node is opening, recovering or
//   writing: class 2); 10345 another process holds this node number's
//   guard byte (dialogue.h), nothing is changed; 9903 no data file; 10356
//   no memory for the network state; 10357 an open hook failed; 10342 the
//   open lock cannot be released; the errors of the file calls (10145,
//   10146, 10147), of filer_open_file and of the rollback (10180).
void filer_open_net_file(FilerFile** file, std::string_view name);

// filer_open_net_file, then the database is in journaled mode: every change
// writes its before-images to the journal first.
void filer_open_net_file_journaled(FilerFile** file, std::string_view name);

// filer_make_file, filer_close_file, then filer_open_net_file (never
// journaled). When the close fails the database's files are erased: 10320.
void filer_make_net_file(FilerFile** file, std::string_view name, int32_t record_length,
                         int16_t key_count, const KeyDefinition* keys);

// Releases the write lock when it is held (which publishes), unlocks every
// range still held and closes the database (filer_close_file). The network
// state is freed unless the close stopped with 10110 (the database then
// stays open). 10080 when *file is not an open database. The first error is
// reported; the close is carried out after a failed unlock as well.
void filer_close_net_file(FilerFile** file);

// Takes the write lock: the open lock, then the write lock (settings.
// lock_retries tries with settings.lock_delay between them); then this
// node's slot is applied, or a journal left behind is rolled back and
// everything-changed applied and published (in journaled mode the
// publication is left to the unlock). In journaled mode the journal is then
// emptied. Nothing to do when the lock is held already.
//   10330 another node holds a lock (class 2); on a failure after both locks
//   were taken they are released and the error kept.
void filer_lock_file(FilerFile* file);

// Publishes the changes and releases the write lock. Without journal the
// change set is the summary bit when the database was changed, and bit k for
// every header k that changed or was written since the lock; the dirty pages
// (kept cached) and changed headers are written back, and the data header's
// open flag becomes 0. In journaled mode every change wrote its own, and the
// change set is everything-changed. The database then counts as unchanged in
// every mode, so the next change marks the data file again. Nothing to do
// when the lock is not held.
//   A failed write-back or publication is reported and the locks stay held;
//   10340 the locks cannot be released.
void filer_unlock_file(FilerFile* file);

namespace filer {

inline constexpr int16_t kErrMakeNetClose = 10320;      // create: closing the new files failed
inline constexpr int16_t kErrLockConflict = 10330;      // another node holds the lock
inline constexpr int16_t kErrReleaseWriteLock = 10340;  // releasing the write lock failed
inline constexpr int16_t kErrReleaseReadLock = 10341;   // releasing the node's read lock failed
inline constexpr int16_t kErrReleaseOpenLock = 10342;   // releasing the open lock failed
// shared open: another process has the database open with this node number
inline constexpr int16_t kErrNodeInUse = 10345;
inline constexpr int16_t kErrNetOpen = 10355;          // shared open: dialogue file or lock
inline constexpr int16_t kErrNetOpenNoMemory = 10356;  // shared open: no memory
inline constexpr int16_t kErrOpenHook = 10357;         // shared open: the driver's open hook

// True when this process holds the database's write lock.
bool HoldsWriteLock(const FilerFile* f);

// Prepares a read of a shared database by the plain operations. Without the
// write lock this node's read lock is taken and its slot applied, after a
// journal left behind has been rolled back (which takes the open and write
// locks for the time of the rollback); *read_locked := true. With the write
// lock, or without network state, nothing is done. Returns 0; 10140 when a
// writer is active (the caller's lock-conflict number); 10330 when the
// rollback cannot take its locks; the errors of applying and of the
// rollback (nothing is then held).
int16_t BeginNetRead(FilerFile* f, bool* read_locked);
// Ends the read: the read lock is released when it was taken. 0 or 10341.
int16_t EndNetRead(FilerFile* f, bool read_locked);

}  // namespace filer

#endif  // KELVOS_FILER_NET_FILE_H_
