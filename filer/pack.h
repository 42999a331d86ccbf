// Index pages in memory and on disk, and the packing between the two.
//
// A page on disk is stored in its key's section of an index record (the
// section holds room for one full page). Little-endian; n = the key length
// (1..30):
//
//   offset             width   field
//   0                  int16   item count (0..62)
//   2                  int32   leftmost child: page of the subtree left of
//                              item 1, 0 in a leaf
//   6 + (n+9)(i-1)     n + 9   item i, i = 1..item count:
//     +0               int32     data reference
//     +4               int32     right child: page of the subtree between this
//                                item and the next, 0 in a leaf
//     +8               byte      key string length
//     +9               n         key string bytes (bytes after the string's
//                                own length are not significant)
//
// Only 6 + item count x (n + 9) bytes of a page are ever written; the rest of
// the section keeps whatever it held. A freed page holds the link of its
// key's page free chain (int32) in its first 4 bytes.
//
// In memory every page has one fixed layout, whatever its key length, so all
// keys share one buffer size: the same head, then 62 item slots of 39 bytes
// (room for the longest key), then 8 spare bytes.
//
//   offset             width   field
//   0                  int16   item count
//   2                  int32   leftmost child
//   6 + 39 (i-1)       39      slot of item i, i = 1..62, laid out as above
//                              with a key field of 30 bytes
//   2424               8       spare: lets a full page of 30-byte keys take
//                              the journal's trailer (page number, leftmost
//                              child) in place
//
// Packing moves items 2..count down from their slots to their disk offsets
// in ascending order; unpacking moves them back in descending order. For key
// length 30 both do nothing.
#ifndef KELVOS_FILER_PACK_H_
#define KELVOS_FILER_PACK_H_

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "filer/filer_file.h"
#include "host/bytes.h"

namespace filer {

// One item slot in memory: reference, right child, length byte, 30 bytes.
inline constexpr int kSlotSize = 4 + 4 + 1 + kMaxKeyLength;  // 39
inline constexpr int kSlotReference = 0;
inline constexpr int kSlotRightChild = 4;
inline constexpr int kSlotKey = 8;  // the length byte; the bytes follow
// Spare bytes after the 62 slots: the journal's page trailer (two int32).
inline constexpr size_t kPageSpare = 8;
inline constexpr size_t kPageImageSize = size_t(kPageHead) + kPageItems * kSlotSize + kPageSpare;
static_assert(kPageImageSize == 2432, "the in-memory page is 2432 bytes");

// An item held outside a page (the item being inserted, items being moved).
struct ItemSlot {
  uint8_t bytes[kSlotSize];
};

inline int ItemCount(const uint8_t* image) { return host::GetI16(image); }
inline void SetItemCount(uint8_t* image, int count) {
  assert(count >= 0 && count <= kPageItems);
  host::PutI16(image, int16_t(count));
}
inline int32_t LeftmostChild(const uint8_t* image) { return host::GetI32(image + 2); }
inline void SetLeftmostChild(uint8_t* image, int32_t page) { host::PutI32(image + 2, page); }

// Slot of item i (1..62).
inline uint8_t* SlotAt(uint8_t* image, int i) {
  assert(i >= 1 && i <= kPageItems);
  return image + kPageHead + kSlotSize * (i - 1);
}
inline const uint8_t* SlotAt(const uint8_t* image, int i) {
  assert(i >= 1 && i <= kPageItems);
  return image + kPageHead + kSlotSize * (i - 1);
}

// Copies a whole item slot, kSlotSize bytes.
inline void CopySlot(uint8_t* to, const uint8_t* from) { std::memcpy(to, from, size_t(kSlotSize)); }

inline int32_t SlotReference(const uint8_t* slot) { return host::GetI32(slot + kSlotReference); }
inline int32_t SlotRightChild(const uint8_t* slot) { return host::GetI32(slot + kSlotRightChild); }
inline void SetSlotRightChild(uint8_t* slot, int32_t page) {
  host::PutI32(slot + kSlotRightChild, page);
}
// The key string of a slot, its length byte clamped to the key length, so a
// damaged length byte never reaches past the key's field.
inline std::string_view SlotKey(const uint8_t* slot, int key_length) {
  size_t n = slot[kSlotKey];
  if (n > size_t(key_length)) n = size_t(key_length);
  return std::string_view(reinterpret_cast<const char*>(slot + kSlotKey + 1), n);
}

// The child left of the descent at `index`: the leftmost child for 0, else
// item index's right child.
inline int32_t ChildAt(const uint8_t* image, int index) {
  return index == 0 ? LeftmostChild(image) : SlotRightChild(SlotAt(image, index));
}

// A new item: reference, right child 0, the key (at most kMaxKeyLength bytes)
// with zeros after it.
void MakeItem(ItemSlot* item, int32_t reference, std::string_view key);

// Packs an unpacked image for writing, and unpacks an image as read. The item
// count must be 0..62.
void PackPage(uint8_t* image, int key_length);
void UnpackPage(uint8_t* image, int key_length);
// The page as PackPage packs it, put into out (kPageImageSize bytes) with the
// image left as it is; only the UsedPageBytes of the page are set in out.
void PackPageInto(const uint8_t* image, int key_length, uint8_t* out);

// Bytes of a page as written: 6 + count x (key length + 9).
inline uint32_t UsedPageBytes(int count, int key_length) {
  return uint32_t(kPageHead + count * ItemLength(key_length));
}

}  // namespace filer

#endif  // KELVOS_FILER_PACK_H_
