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

namespace filer {

inline constexpr int16_t kErrMakeNetClose = 10320;      // create: closing the new files failed
inline constexpr int16_t kErrLockConflict = 10330;      // another node holds the lock
inline constexpr int16_t kErrReleaseWriteLock = 10340;  // releasing the write lock failed
inline constexpr int16_t kErrReleaseReadLock = 10341;   // releasing the node's read lock failed
inline constexpr int16_t kErrReleaseOpenLock = 10342;   // releasing the open lock failed
inline constexpr int16_t kErrNetOpen = 10355;           // shared open: dialogue file or lock
inline constexpr int16_t kErrNetOpenNoMemory = 10356;   // shared open: no memory
inline constexpr int16_t kErrOpenHook = 10357;          // shared open: the driver's open hook

// True when this process holds the database's write lock.
bool HoldsWriteLock(const FilerFile* f);
// The error of a change of a shared database made without its write lock:
// `unlocked` (the operation's not-locked number), or 10010 with the damage
// record when the last write lock was refused because another node's change
// was cut short (the open flag left set).
int16_t ChangeWithoutLock(const FilerFile* f, int16_t unlocked);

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
