// The dialogue file of a shared database: its format, its lock regions, the
// state of a database opened for shared use (NetState) and the change sets
// that tell every other node what to reload.
//
// Dialogue file ("DIA"), little-endian:
//
//   offset        width                        content
//   0             byte                         0, written at creation, not used
//   1             int16                        marker: 2000 while no change is
//                                              in progress; anything else (or a
//                                              file shorter than 3 bytes): a
//                                              journal is present or a
//                                              journaled change is under way
//   3 + k x S     S = slot length              slot of node k, k = 0..maximum
//                                              nodes
//
// A slot is a bit set of S = (key count + 1) div 8 + 1 bytes; bit j is bit
// j mod 8 of byte j div 8 (least significant first). Bit k, k = 0..key
// count, tells that header k (0 = the data header) or key k's pages changed;
// bit key count + 1 is the summary bit: the database changed at all. A
// node's slot collects the changes other nodes made until the node next reads
// or takes the write lock; slot 0 belongs to no network node and is not
// maintained. In journaled mode the journal takes the place of the marker and
// the slots from offset 1 while a change is under way (journal.h).
//
// Invariants between two changes (numbered as error.h says):
//   DIA-1  the file holds the marker 2000 (else a journal is left).
//   DIA-2  the file is 3 bytes plus one slot for every node 0..maximum
//          nodes.
//
// Lock regions (locked through the network driver, settings.h):
//   open lock       offset 0, length 1: serialises opening, recovery and
//                   writing
//   write lock      offset 3, length S x (maximum nodes + 1): all slots
//   read lock of k  offset 3 + k x S, length S: node k's slot
// The write lock overlaps every read lock, so a writer and any reader exclude
// each other, while readers do not exclude each other.
//
// Node guard: while a node of an active network has the database open, it
// holds the byte kNodeGuardBase + its node number locked (through the host's
// byte-range lock, not the driver, and not on the held-lock list), far past
// every region above and past any dialogue file's end. A second process
// with the same node number finds the byte locked and is refused the open,
// so two nodes never share one slot. The BBS's own nodes never lock there.
#ifndef KELVOS_FILER_DIALOGUE_H_
#define KELVOS_FILER_DIALOGUE_H_

#include <cstdint>

#include "filer/filer_file.h"
#include "filer/lock_list.h"

namespace filer {
// The slots are read and written in chunks of 501 div slot length slots.
inline constexpr int kSlotChunkBytes = 501;
}  // namespace filer

// State of a database opened for shared use; FilerFile::net points to it from
// the shared open to the close.
struct NetState {
  bool locked;  // this process holds the write lock
  // The last write lock was refused because another node's change was cut
  // short (the open flag, 10010): the changes that follow without the lock
  // fail with that cause instead of "not locked".
  bool refused_until_repaired;
  bool reload_all;            // applying a change set failed: the next one is everything
  bool deferred_publication;  // a rollback under the write lock in journaled mode left the
                              // publication to the unlock
  int32_t write_lock_length;  // slot length x (maximum nodes + 1)
  int16_t slot_length;
  filer::LockList held_locks;  // every range the database holds locked
  uint32_t node_guard;         // offset of the node's guard byte held locked, 0 when none
  // The first chunk of slots as the write lock found them (slots_known):
  // while this process holds the write lock no other node can change a slot
  // (a node clears its own under its read lock, and publishing takes the
  // write lock), so the unlock's publication takes them from here instead
  // of reading them again. Known from the lock's read to the next
  // publication; never in journaled mode.
  bool slots_known;
  uint8_t slots[filer::kSlotChunkBytes];
  // The host's view of the head and the first chunk of slots
  // (host::Env::OpenView), through which the read under every lock goes
  // without a call to the host: 0 while not tried yet, -1 when there is
  // none for this open (a journaled database, whose journal cuts the file
  // and lengthens it again; a network mount; a file short of the chunk; a
  // view that died), else the view's number + 1. Closed with the database.
  int32_t head_view;
};

namespace filer {

inline constexpr int64_t kMarkerOffset = 1;
inline constexpr int16_t kNoChangeMarker = 2000;
inline constexpr int64_t kSlotsOffset = 3;
// The head of the file: byte 0 and the marker.
inline constexpr uint32_t kDialogueHeadSize = 3;
// A change set holds up to 256 bits; the 10 keys of the largest database
// need 12 (a slot of 2 bytes).
inline constexpr int kMaxSlotLength = 32;
inline constexpr int16_t SlotLength(int key_count) { return int16_t((key_count + 1) / 8 + 1); }
inline constexpr int SummaryBit(int key_count) { return key_count + 1; }

// A set of changed headers and keys, as a slot holds it.
struct ChangeSet {
  uint8_t bytes[kMaxSlotLength];
};

inline void SetBit(ChangeSet* set, int bit) { set->bytes[bit / 8] |= uint8_t(1u << (bit % 8)); }
inline bool TestBit(const ChangeSet& set, int bit) {
  return (set.bytes[bit / 8] >> (bit % 8) & 1) != 0;
}
// Every bit of a slot of slot_length bytes set.
ChangeSet EverythingChanged(int slot_length);

// The lock regions of the database's dialogue file.
struct Region {
  int32_t offset;
  int32_t length;
};
inline constexpr Region kOpenLockRegion = {0, 1};
inline constexpr uint32_t kNodeGuardBase = 0x40000000;
Region WriteLockRegion(const NetState& net);
// The read lock of this process's node (settings.node_number). A node number
// outside 0..maximum nodes (the network support not started) uses slot 0.
Region ReadLockRegion(const NetState& net);

// Locks a region of the dialogue file through the driver and enters it in
// the held-lock list: 0, 10140 when the driver refused it, 10398 when the
// list had no room. Unlock: true when the driver released it.
int16_t LockRegion(FilerFile* f, Region r);
bool UnlockRegion(FilerFile* f, Region r);

// Reads the head of the dialogue file: *no_change := the file holds the
// marker 2000 (a file shorter than 3 bytes holds none).
int16_t ReadDialogueHead(FilerFile* f, bool* no_change);
// With *no_change from ReadDialogueHead: a file that holds the marker but
// not every slot (a publication cut short by a full disk) needs the recovery
// as well, *no_change := false, so it gets its full length back.
int16_t CheckSlotsPresent(FilerFile* f, bool* no_change);
// Reads this node's slot; *present := false when the file ends before it
// (the slots were cut short: the caller recovers as for a missing marker).
int16_t ReadOwnSlot(FilerFile* f, ChangeSet* set, bool* present);
// ReadDialogueHead and, when the marker is there, ReadOwnSlot, with one read
// of the head and the first chunk of slots (this node's slot is read on its
// own when it lies beyond that chunk). *set is empty unless *no_change;
// *no_change is false as well when the file ends before this node's slot.
// keep_slots (the write lock is held): the chunk, when the marker is there
// and the whole chunk was read, is kept in the NetState for the unlock's
// publication (slots_known).
int16_t ReadHeadAndOwnSlot(FilerFile* f, bool* no_change, ChangeSet* set, bool keep_slots);
// Gives back the host's view of the head (NetState::head_view), if any, as
// the database's close does; the next read tries for one again.
void CloseHeadView(FilerFile* f);

// Applies a change set to this process's view of the database: when the
// summary bit is set (or reload all was set, which makes the set
// everything-changed), this node's slot is cleared on disk, the cached pages
// of every key whose bit is set are discarded, every header whose bit is set
// is read again, every key's position becomes invalid and the index record
// count is the largest allocated count. A failure to clear the slot or to
// read a header sets reload all and is returned.
int16_t ApplyChangeSet(FilerFile* f, ChangeSet set);

// Publishes a change set: every other node's slot (nodes 1..maximum nodes)
// gains its bits, this node's slot becomes 0, and the marker 2000 is written.
// When every key bit 0..key count is set the slots are not read; a slot
// beyond the end of the file reads as everything-changed. The first chunk
// is not read either when the write lock's read kept it (slots_known,
// which the publication ends).
int16_t PublishChangeSet(FilerFile* f, const ChangeSet& set);

}  // namespace filer

#endif  // KELVOS_FILER_DIALOGUE_H_
