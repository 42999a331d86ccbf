// The held-lock list (lock_list.h).
#include "filer/lock_list.h"

#include "filer/error.h"
#include "filer/memory.h"
#include "filer/settings.h"
#include "host/dos_error.h"

namespace filer {

namespace {

// Keeps a list of the file ranges locked through net_driver, so that they can be released singly,
// as a span or all together. Entries sit in a chain of fixed-size blocks of which only the first
// may be partly filled: adding appends there, and removing fills the gap with the first block's
// last entry. LockAndRecord enters a range after the driver has locked it, and UnlockAndForget
// drops it after the driver has unlocked it, so a refused call leaves the list as it was.
bool FirstBlockFull(const LockList* list) {
  return list->first == nullptr || list->first->count == kLockBlockEntries;
}

// A new first block is needed and no spare can take its place.
bool NeedsMemory(const LockList* list) { return FirstBlockFull(list) && list->spare == nullptr; }

bool Matches(const HeldLock& e, int16_t handle, int32_t offset, int32_t length) {
  return e.handle == handle && e.offset == offset && e.length == length;
}

}  // namespace

int16_t LockListAdd(LockList* list, int16_t handle, int32_t offset, int32_t length) {
  if (FirstBlockFull(list)) {
    LockBlock* block = list->spare;
    if (block != nullptr) {
      // Only entries below the count are ever read: the spare needs no
      // clearing, which the read lock around every read would pay for.
      list->spare = nullptr;
      block->count = 0;
    } else {
      block = NewBlock<LockBlock>();
      if (block == nullptr) return kErrLockListNoMemory;
    }
    block->next = list->first;
    list->first = block;
  }
  LockBlock* first = list->first;
  first->entries[first->count] = {handle, offset, length};
  ++first->count;
  return 0;
}

// Removes one matching entry; an equal second one stays, and without a match nothing changes.
void LockListRemove(LockList* list, int16_t handle, int32_t offset, int32_t length) {
  LockBlock* first = list->first;
  for (LockBlock* block = first; block != nullptr; block = block->next) {
    for (int i = 0; i < block->count; ++i) {
      if (!Matches(block->entries[i], handle, offset, length)) continue;
      block->entries[i] = first->entries[first->count - 1];
      --first->count;
      // An emptied first block is unlinked at once, so a linked first block has at least one entry
      // and the count - 1 above stays in range. The list's last block becomes the spare, which
      // saves an allocation when single locks come and go.
      if (first->count == 0) {
        list->first = first->next;
        if (list->first == nullptr && list->spare == nullptr) {
          list->spare = first;
        } else {
          FreeBlock(first);
        }
      }
      return;
    }
  }
}

int16_t LockAndRecord(LockList* list, int16_t handle, int32_t offset, int32_t length) {
  // Memory is checked before the range is locked, so a failure leaves
  // nothing to undo.
  if (NeedsMemory(list) && !MemoryFor(sizeof(LockBlock))) return kErrLockListNoMemory;
  // Preset, so a driver that fails without storing a code is treated as a lock violation.
  net_lock_failure = host::kDosLockViolation;
  if (!net_driver.lock(offset, length, handle)) {
    if (net_lock_failure == host::kDosLockViolation) return kErrDosFailed;
    // A network mount that lost its server fails the lock as it fails a read.
    if (net_lock_failure == host::kDosDriveNotReady) return kErrDriveNotReady;
    return kErrLockCallFailed;
  }
  int16_t e = LockListAdd(list, handle, offset, length);
  // A lock without an entry could not be released through the list, so it is undone.
  if (e != 0) net_driver.unlock(offset, length, handle);
  return e;
}

bool UnlockAndForget(LockList* list, int16_t handle, int32_t offset, int32_t length) {
  if (!net_driver.unlock(offset, length, handle)) return false;
  LockListRemove(list, handle, offset, length);
  return true;
}

// Releases several recorded ranges with one driver call, provided exactly `ranges` entries overlap
// the span and lie wholly inside it. For offset 100, length 20 and two ranges, entries 100+10 and
// 110+10 pass, while 115+10 ends at 125, beyond 120, and is refused before anything is unlocked.
bool UnlockSpanAndForget(LockList* list, int16_t handle, int32_t offset, int32_t length,
                         int ranges) {
  // 64 bits keep offset + length from overflowing.
  const int64_t end = int64_t(offset) + length;
  HeldLock inside[kLockBlockEntries];
  int n = 0;
  for (const LockBlock* block = list->first; block != nullptr; block = block->next) {
    for (int i = 0; i < block->count; ++i) {
      const HeldLock& e = block->entries[i];
      const int64_t e_end = int64_t(e.offset) + e.length;
      if (e.handle != handle || e_end <= offset || e.offset >= end) continue;
      if (e.offset < offset || e_end > end || n == ranges || n == kLockBlockEntries) return false;
      // Copied, because LockListRemove moves entries between slots and may free blocks.
      inside[n++] = e;
    }
  }
  if (n != ranges || !net_driver.unlock(offset, length, handle)) return false;
  for (int i = 0; i < n; ++i) LockListRemove(list, handle, inside[i].offset, inside[i].length);
  return true;
}

void ReleaseAllLocks(LockList* list) {
  LockBlock* block = list->first;
  while (block != nullptr) {
    for (int i = 0; i < block->count; ++i) {
      const HeldLock& e = block->entries[i];
      net_driver.unlock(e.offset, e.length, e.handle);
    }
    // Read before the block is freed.
    LockBlock* next = block->next;
    FreeBlock(block);
    block = next;
  }
  FreeBlock(list->spare);
  list->first = nullptr;
  list->spare = nullptr;
}

}  // namespace filer
