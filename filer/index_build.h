// An index file built at once from every key's items, for the repair: the
// items of each key sorted, then its pages filled bottom-up, level by level,
// instead of one insertion after another through the page ring.
//
// The tree is one the engine's own operations accept and the check passes:
// every page but the root holds 31..62 items (the items of a level shared
// out evenly), the root at least one, all leaves at one depth; each item
// appears once, in a leaf or as the separator between two subtrees of an
// inner page. Pages are numbered from 1 in the order they are filled (the
// leaves first, the root last); a key's allocated count is its number of
// pages, its free chain is empty (-1, 0). Index record 0 holds the key
// headers (reserved byte 0) and zero filler; every byte of a section that a
// page does not use is 0.
#ifndef KELVOS_FILER_INDEX_BUILD_H_
#define KELVOS_FILER_INDEX_BUILD_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "filer/data_file.h"
#include "filer/filer_file.h"

namespace filer {

// One item of a key: a key string of at most kMaxKeyLength bytes and its
// record reference.
struct IndexItem {
  int32_t reference;
  uint8_t length;
  uint8_t text[kMaxKeyLength];
  std::string_view Text() const {
    return std::string_view(reinterpret_cast<const char*>(text), length);
  }
};
// The item of (text, reference); text must fit kMaxKeyLength.
IndexItem MakeIndexItem(std::string_view text, int32_t reference);

// Sorts the items into the key's order (CompareKeys, references counted
// when duplicates are allowed) and takes out each item that equals the one
// before it in that order, appending it to *left_out (in key order): of
// equal items the one of the lowest reference stays.
void SortIndexItems(std::vector<IndexItem>* items, bool duplicates,
                    std::vector<IndexItem>* left_out);

// SortIndexItems for one key after another: the buffers of the sort are
// kept from one key to the next.
class IndexSorter {
 public:
  void Sort(std::vector<IndexItem>* items, bool duplicates, std::vector<IndexItem>* left_out);

 private:
  struct Slot {
    uint64_t key;
    uint32_t item;
  };
  friend class ByteSort;
  std::vector<Slot> order_;
  std::vector<Slot> scratch_;
  std::vector<IndexItem> sorted_;
};

// The whole index file of a database of key_count keys (definitions
// `keys`), items[k - 1] holding key k's items sorted and without equal
// neighbours, each string at most the key's length.
std::vector<uint8_t> BuildIndexFile(int16_t key_count, const KeyDefinition* keys,
                                    const std::vector<std::vector<IndexItem>>& items);
// The same into *image, whose storage is used again.
void BuildIndexFile(int16_t key_count, const KeyDefinition* keys,
                    const std::vector<std::vector<IndexItem>>& items, std::vector<uint8_t>* image);

}  // namespace filer

#endif  // KELVOS_FILER_INDEX_BUILD_H_
