// The list of the byte ranges a shared database holds locked, so that closing
// it can release everything it holds.
//
// The list is a chain of blocks on the program heap, each with up to
// kLockBlockEntries entries. Only the first block is ever partly filled:
// entries are added to it (a new block is put in front when it is full), and
// a removed entry is overwritten with the first block's last entry, so every
// later block stays full. A first block that becomes empty is freed, except
// the last one: a list that becomes empty keeps that block as its spare and
// puts the next range into it, so the read lock that a shared database
// takes and releases around every read needs no memory of the heap.
//
// The ranges are locked and unlocked through the installed network driver
// (settings.h).
#ifndef KELVOS_FILER_LOCK_LIST_H_
#define KELVOS_FILER_LOCK_LIST_H_

#include <cstdint>

namespace filer {

// No memory for a block of the held-lock list.
inline constexpr int16_t kErrLockListNoMemory = 10398;
// Entries of one block. A database holds only a few ranges at once (the open
// lock, the write lock or a read lock), so one block is usually the list.
inline constexpr int kLockBlockEntries = 16;

// One locked range of an open file.
struct HeldLock {
  int16_t handle;
  int32_t offset;
  int32_t length;
};

struct LockBlock {
  HeldLock entries[kLockBlockEntries];
  uint8_t count;  // entries in use, 1..kLockBlockEntries
  LockBlock* next;
};

// Empty when first is nullptr. spare: the block of a list that became
// empty, kept for the next entry (nullptr when there is none); it goes back
// to the heap with ReleaseAllLocks.
struct LockList {
  LockBlock* first;
  LockBlock* spare;
};

// Enters a range that was locked. Returns 0, or 10398 when a new block is
// needed, there is no spare and none can be had (the list is then
// unchanged).
int16_t LockListAdd(LockList* list, int16_t handle, int32_t offset, int32_t length);

// Takes the entry with this handle, offset and length off the list: the
// first block's last entry takes its place. Nothing when it is not on the
// list. The first block, once empty, is freed, or becomes the spare when it
// was the list's only block.
void LockListRemove(LockList* list, int16_t handle, int32_t offset, int32_t length);

// Locks the range through the driver and enters it. Returns 0; 10140 when
// another process holds part of the range, 10110 when the drive did not
// answer (a network mount cut off from its server), 10147 when the lock call
// failed for another reason (the list is unchanged in these cases); 10398 when
// there is no memory to enter it (the range is then not left locked).
int16_t LockAndRecord(LockList* list, int16_t handle, int32_t offset, int32_t length);

// Unlocks the range through the driver and, when that succeeded, takes it
// off the list. Returns the driver's result; a range the driver could not
// unlock stays on the list.
bool UnlockAndForget(LockList* list, int16_t handle, int32_t offset, int32_t length);

// Releases, in one call of the driver, the ranges of the handle that lie
// inside the span from offset for length bytes (unlocking bytes of it that
// are not locked changes nothing) and takes them off the list. Only when
// exactly `ranges` entries of the handle meet the span and each lies wholly
// inside it; otherwise, or when the driver refuses, nothing is done and the
// result is false, so the caller releases the ranges one by one.
bool UnlockSpanAndForget(LockList* list, int16_t handle, int32_t offset, int32_t length,
                         int ranges);

// Unlocks every range on the list (failures are passed over), frees the
// blocks and the spare and leaves the list empty.
void ReleaseAllLocks(LockList* list);

}  // namespace filer

#endif  // KELVOS_FILER_LOCK_LIST_H_
