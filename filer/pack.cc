/*
 * Converts index pages between fixed 39-byte slots and items of key length + 9 bytes. Item 1 has
 * the same offset in both layouts, so the in-place loops leave it alone.
 */
#include "filer/pack.h"

namespace filer {

void MakeItem(ItemSlot* item, int32_t reference, std::string_view key) {
  assert(key.size() <= size_t(kMaxKeyLength));
  // The zeros also serve as right child 0 and as the bytes after a short key.
  std::memset(item->bytes, 0, sizeof item->bytes);
  host::PutI32(item->bytes + kSlotReference, reference);
  item->bytes[kSlotKey] = uint8_t(key.size());
  std::memcpy(item->bytes + kSlotKey + 1, key.data(), key.size());
}

void PackPage(uint8_t* image, int key_length) {
  int count = ItemCount(image);
  assert(count >= 0 && count <= kPageItems);
  size_t item = size_t(ItemLength(key_length));
  if (item == size_t(kSlotSize)) return;
  // With key length 10, item 2 moves from offset 45 to 25 and item 3 from 84 to 44, overwriting
  // only slots already moved.
  for (int i = 2; i <= count; ++i) {
    std::memmove(image + kPageHead + item * size_t(i - 1), SlotAt(image, i), item);
  }
}

void PackPageInto(const uint8_t* image, int key_length, uint8_t* out) {
  int count = ItemCount(image);
  assert(count >= 0 && count <= kPageItems);
  size_t item = size_t(ItemLength(key_length));
  std::memcpy(out, image, size_t(kPageHead));
  for (int i = 1; i <= count; ++i) {
    std::memcpy(out + kPageHead + item * size_t(i - 1), SlotAt(image, i), item);
  }
}

void UnpackPage(uint8_t* image, int key_length) {
  int count = ItemCount(image);
  assert(count >= 0 && count <= kPageItems);
  size_t item = size_t(ItemLength(key_length));
  if (item == size_t(kSlotSize)) return;
  // Going up instead would put item 2 at 45 to 63, over item 3 still packed at 44 to 62.
  for (int i = count; i >= 2; --i) {
    std::memmove(SlotAt(image, i), image + kPageHead + item * size_t(i - 1), item);
  }
}

}  // namespace filer
