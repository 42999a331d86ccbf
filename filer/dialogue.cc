// The dialogue file's regions, head and slots, and the change sets.
#include "filer/dialogue.h"

#include <cstring>

#include "filer/error.h"
#include "filer/file_io.h"
#include "filer/headers.h"
#include "filer/page_buffer.h"
#include "filer/settings.h"
#include "host/bytes.h"
#include "host/env.h"

namespace filer {

namespace {

// Marker and slots of the first chunk go out in one transfer.
constexpr uint32_t kMarkerSize = 2;

// This process's slot: its node number, or slot 0 while the network support
// has not given it one inside the file.
int OwnNode() {
  int node = settings.node_number;
  return node >= 0 && node <= settings.max_nodes ? node : 0;
}

int64_t SlotOffset(const NetState& net, int node) {
  return kSlotsOffset + int64_t(node) * net.slot_length;
}

int SlotsPerChunk(const NetState& net) { return kSlotChunkBytes / net.slot_length; }

// The bytes of the first chunk of slots (slots 0 onwards).
uint32_t FirstChunkBytes(const NetState& net) {
  const int slots = settings.max_nodes + 1;
  const int per_chunk = SlotsPerChunk(net);
  return uint32_t((slots < per_chunk ? slots : per_chunk) * net.slot_length);
}

// Reads header k again into its descriptor. The record length and the
// section lengths are facts of the open database (its buffers are sized by
// them), so they are kept as they were at open whatever the disk says; the
// counters are taken only when they can describe the files (10060, and the
// descriptor is left as it was, otherwise).
int16_t ReloadHeader(FilerFile* f, int k) {
  KeyDescriptor& d = f->keys[k];
  KeyDescriptor read = d;
  int64_t size = 0;
  if (k == 0) {
    uint8_t header[kDataHeaderSize];
    if (int16_t e = ReadFileAt(&f->data, 0, header, sizeof header)) return e;
    DecodeDataHeader(header, &read);
    read.section_length = d.section_length;
    if (int16_t e = FileSeekEnd(&f->data, &size)) return e;
    if (Invariant broken = DataHeaderBreaks(read, size); broken != Invariant::kNone) {
      return Damaged(kErrDamagedHeader, DataRecordSite(f, 0), broken);
    }
  } else {
    uint8_t header[kKeyHeaderSize];
    if (int16_t e = ReadFileAt(&f->index, d.section_offset, header, sizeof header)) return e;
    DecodeKeyHeader(header, &read);
    read.section_length = d.section_length;
    if (int16_t e = FileSeekEnd(&f->index, &size)) return e;
    if (Invariant broken = KeyHeaderBreaks(read, IndexPages(f, size)); broken != Invariant::kNone) {
      return Damaged(kErrDamagedHeader, IndexPageSite(f, k, 0), broken);
    }
  }
  d = read;
  return 0;
}

// Reads n bytes of slots at `offset` for a publication. Slots the file has
// lost (a publication cut short by a full disk leaves the marker with only
// part of the slots) read as everything-changed, since their nodes were told
// nothing.
int16_t ReadSlots(FilerFile* f, int64_t offset, uint8_t* slots, uint32_t n) {
  uint32_t done = 0;
  if (int16_t e = HostReadAt(&f->dialogue, offset, slots, n, &done)) return e;
  if (done < n) std::memset(slots + done, 0xFF, n - done);
  return 0;
}

// NetState::head_view's values besides a view's number + 1.
constexpr int32_t kViewNotTried = 0;
constexpr int32_t kNoView = -1;

// Reads the dialogue file's first n bytes (the head and the first chunk of
// slots): through the host's view of them where there is one, else with a
// read. A view stands in for the read only while the file keeps its length:
// a journaled database's commit cuts it to its first byte, so that one gets
// none; a view the host reports dead (the file was cut under it) is given
// up for this open.
int16_t ReadFirstChunk(FilerFile* f, uint8_t* bytes, uint32_t n, uint32_t* done) {
  NetState& net = *f->net;
  host::Env* env = host::CurrentEnv();
  if (net.head_view == kViewNotTried) {
    int view = -1;
    net.head_view =
        !f->journaled && env->OpenView(f->dialogue.handle, n, &view) == 0 ? view + 1 : kNoView;
  }
  if (net.head_view > 0) {
    if (env->ReadView(net.head_view - 1, 0, bytes, n)) {
      *done = n;
      return 0;
    }
    env->CloseView(net.head_view - 1);
    net.head_view = kNoView;
  }
  return HostReadAt(&f->dialogue, 0, bytes, n, done);
}

}  // namespace

ChangeSet EverythingChanged(int slot_length) {
  ChangeSet set = {};
  std::memset(set.bytes, 0xFF, size_t(slot_length));
  return set;
}

Region WriteLockRegion(const NetState& net) {
  return {int32_t(kSlotsOffset), net.write_lock_length};
}

Region ReadLockRegion(const NetState& net) {
  return {int32_t(SlotOffset(net, OwnNode())), net.slot_length};
}

int16_t LockRegion(FilerFile* f, Region r) {
  return LockAndRecord(&f->net->held_locks, f->dialogue.handle, r.offset, r.length);
}

bool UnlockRegion(FilerFile* f, Region r) {
  return UnlockAndForget(&f->net->held_locks, f->dialogue.handle, r.offset, r.length);
}

int16_t ReadDialogueHead(FilerFile* f, bool* no_change) {
  *no_change = false;
  uint8_t head[kDialogueHeadSize];
  uint32_t done = 0;
  if (int16_t e = HostReadAt(&f->dialogue, 0, head, sizeof head, &done)) return e;
  *no_change = done == sizeof head && host::GetI16(head + kMarkerOffset) == kNoChangeMarker;
  return 0;
}

int16_t CheckSlotsPresent(FilerFile* f, bool* no_change) {
  if (!*no_change) return 0;
  int64_t size = 0;
  if (int16_t e = FileSeekEnd(&f->dialogue, &size)) return e;
  *no_change = size >= kSlotsOffset + f->net->write_lock_length;
  return 0;
}

int16_t ReadOwnSlot(FilerFile* f, ChangeSet* set, bool* present) {
  *set = {};
  *present = true;
  const NetState& net = *f->net;
  int16_t e =
      ReadFileAt(&f->dialogue, SlotOffset(net, OwnNode()), set->bytes, uint32_t(net.slot_length));
  if (e == kErrReadBeyondEnd) {
    *present = false;
    return 0;
  }
  return e;
}

int16_t ReadHeadAndOwnSlot(FilerFile* f, bool* no_change, ChangeSet* set, bool keep_slots) {
  *no_change = false;
  *set = {};
  NetState& net = *f->net;
  const int64_t slot = SlotOffset(net, OwnNode());
  const uint32_t chunk = FirstChunkBytes(net);
  uint8_t bytes[kDialogueHeadSize + kSlotChunkBytes];
  const uint32_t n = kDialogueHeadSize + chunk;
  uint32_t done = 0;
  if (int16_t e = ReadFirstChunk(f, bytes, n, &done)) return e;
  *no_change = done >= kDialogueHeadSize && host::GetI16(bytes + kMarkerOffset) == kNoChangeMarker;
  if (!*no_change) return 0;
  if (keep_slots && done == n) {
    std::memcpy(net.slots, bytes + kDialogueHeadSize, chunk);
    net.slots_known = true;
  }
  const int64_t end = slot + net.slot_length;
  if (end > int64_t(n)) return ReadOwnSlot(f, set, no_change);
  if (end > int64_t(done)) {
    *no_change = false;  // the slots were cut short
    return 0;
  }
  std::memcpy(set->bytes, bytes + slot, size_t(net.slot_length));
  return 0;
}

void CloseHeadView(FilerFile* f) {
  NetState& net = *f->net;
  if (net.head_view > 0) host::CurrentEnv()->CloseView(net.head_view - 1);
  net.head_view = kViewNotTried;
}

int16_t ApplyChangeSet(FilerFile* f, ChangeSet set) {
  NetState& net = *f->net;
  if (net.reload_all) {
    set = EverythingChanged(net.slot_length);
    net.reload_all = false;
  }
  if (!TestBit(set, SummaryBit(f->key_count))) return 0;
  const uint8_t zeros[kMaxSlotLength] = {};
  if (int16_t e =
          WriteFileAt(&f->dialogue, SlotOffset(net, OwnNode()), zeros, uint32_t(net.slot_length))) {
    net.reload_all = true;
    return e;
  }
  for (int k = 0; k <= f->key_count; ++k) {
    if (!TestBit(set, k)) continue;
    if (k >= 1) DiscardKey(f, k);
    if (int16_t e = ReloadHeader(f, k)) {
      net.reload_all = true;
      return e;
    }
  }
  int32_t records = 0;
  for (int k = 0; k <= f->key_count; ++k) {
    KeyDescriptor& d = f->keys[k];
    d.position_valid = false;
    if (k >= 1 && d.allocated_count > records) records = d.allocated_count;
  }
  if (f->key_count >= 1) f->index_records = records;
  return 0;
}

int16_t PublishChangeSet(FilerFile* f, const ChangeSet& set) {
  NetState& net = *f->net;
  const int slot_length = net.slot_length;
  const bool slots_known = net.slots_known;
  net.slots_known = false;
  bool read_slots = false;
  for (int k = 0; k <= f->key_count; ++k) {
    if (!TestBit(set, k)) read_slots = true;
  }
  const int own = OwnNode();
  const int slots = settings.max_nodes + 1;
  const int per_chunk = SlotsPerChunk(net);
  uint8_t buffer[kMarkerSize + kSlotChunkBytes];
  host::PutI16(buffer, kNoChangeMarker);
  uint8_t* chunk = buffer + kMarkerSize;
  for (int first = 0; first < slots; first += per_chunk) {
    int n = slots - first < per_chunk ? slots - first : per_chunk;
    uint32_t bytes = uint32_t(n * slot_length);
    int64_t offset = SlotOffset(net, first);
    if (read_slots && first == 0 && slots_known) {
      std::memcpy(chunk, net.slots, bytes);
    } else if (read_slots) {
      if (int16_t e = ReadSlots(f, offset, chunk, bytes)) return e;
    } else {
      std::memset(chunk, 0, bytes);
    }
    // Every slot gains the set's bits, then slot 0 (which belongs to no
    // network node) gets its bytes back and this node's slot becomes 0.
    uint8_t slot0[kMaxSlotLength];
    if (first == 0) std::memcpy(slot0, chunk, size_t(slot_length));
    if (slot_length == 1) {
      for (uint32_t i = 0; i < bytes; ++i) chunk[i] = uint8_t(chunk[i] | set.bytes[0]);
    } else {
      for (uint32_t i = 0; i < bytes; ++i) {
        chunk[i] = uint8_t(chunk[i] | set.bytes[i % uint32_t(slot_length)]);
      }
    }
    if (first == 0) std::memcpy(chunk, slot0, size_t(slot_length));
    if (own != 0 && own >= first && own < first + n) {
      std::memset(chunk + (own - first) * slot_length, 0, size_t(slot_length));
    }
    int16_t e = first == 0 ? WriteFileAt(&f->dialogue, kMarkerOffset, buffer, kMarkerSize + bytes)
                           : WriteFileAt(&f->dialogue, offset, chunk, bytes);
    if (e != 0) return e;
  }
  return 0;
}

}  // namespace filer
