// The bulk build of an index file: sort, then fill the pages bottom-up.
#include "filer/index_build.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "filer/btree.h"
#include "filer/headers.h"
#include "host/bytes.h"

namespace filer {

namespace {

// The items a page holds at most, and the children of an inner page.
constexpr int64_t kFanOut = kPageItems + 1;

// The first 8 bytes of a key string, as a number that orders as they do
// (missing bytes 0: a tie is settled by the whole comparison).
uint64_t Prefix(const IndexItem& item) {
  uint64_t prefix = 0;
  for (int i = 0; i < 8; ++i) prefix = (prefix << 8) | (i < item.length ? item.text[i] : 0);
  return prefix;
}

// The levels of one key's tree, filled bottom-up. With `image` null only
// the pages are counted.
class TreeBuilder {
 public:
  TreeBuilder(const std::vector<IndexItem>& items, int key_length, int64_t section_offset,
              int64_t record_length, uint8_t* image)
      : items_(items),
        key_length_(key_length),
        section_offset_(section_offset),
        record_length_(record_length),
        image_(image) {}

  // Fills every level; returns the root page (0 for no items).
  int32_t Build() {
    if (items_.empty()) return 0;
    std::vector<const IndexItem*> entries;
    entries.reserve(items_.size());
    for (const IndexItem& item : items_) entries.push_back(&item);
    std::vector<int32_t> children;  // none on the leaf level
    for (;;) {
      const int64_t n = int64_t(entries.size());
      if (n <= kPageItems) return Page(entries, 0, n, children);
      // Groups of 31..62 entries, each followed by the separator that goes
      // up to the level above, but the last.
      const int64_t groups = (n + 1 + kFanOut - 1) / kFanOut;
      const int64_t total = n - (groups - 1);
      std::vector<const IndexItem*> up;
      std::vector<int32_t> pages;
      up.reserve(size_t(groups));
      pages.reserve(size_t(groups));
      int64_t at = 0;
      for (int64_t g = 0; g < groups; ++g) {
        const int64_t count = total / groups + (g < total % groups ? 1 : 0);
        pages.push_back(Page(entries, at, count, children));
        at += count;
        if (g + 1 < groups) up.push_back(entries[size_t(at++)]);
      }
      entries = std::move(up);
      children = std::move(pages);
    }
  }
  int32_t pages() const { return next_ - 1; }

 private:
  // A page of entries[first .. first + count) and, on an inner level,
  // children[first .. first + count].
  int32_t Page(const std::vector<const IndexItem*>& entries, int64_t first, int64_t count,
               const std::vector<int32_t>& children) {
    const int32_t page = next_++;
    if (image_ == nullptr) return page;
    uint8_t* p = image_ + int64_t(page) * record_length_ + section_offset_;
    const bool inner = !children.empty();
    host::PutI16(p, int16_t(count));
    host::PutI32(p + 2, inner ? children[size_t(first)] : 0);
    uint8_t* slot = p + kPageHead;
    for (int64_t i = 0; i < count; ++i, slot += ItemLength(key_length_)) {
      const IndexItem& item = *entries[size_t(first + i)];
      host::PutI32(slot, item.reference);
      host::PutI32(slot + 4, inner ? children[size_t(first + i + 1)] : 0);
      slot[8] = item.length;
      std::memcpy(slot + 9, item.text, item.length);
    }
    return page;
  }

  const std::vector<IndexItem>& items_;
  int key_length_;
  int64_t section_offset_;
  int64_t record_length_;
  uint8_t* image_;
  int32_t next_ = 1;
};

}  // namespace

IndexItem MakeIndexItem(std::string_view text, int32_t reference) {
  IndexItem item = {};
  item.reference = reference;
  item.length = uint8_t(std::min(text.size(), size_t(kMaxKeyLength)));
  std::memcpy(item.text, text.data(), item.length);
  return item;
}

void SortIndexItems(std::vector<IndexItem>* items, bool duplicates,
                    std::vector<IndexItem>* left_out) {
  auto compare = [duplicates](const IndexItem& a, const IndexItem& b) {
    return CompareKeys(a.Text(), a.reference, b.Text(), b.reference, duplicates);
  };
  std::vector<std::pair<uint64_t, uint32_t>> order(items->size());
  for (size_t i = 0; i < items->size(); ++i) order[i] = {Prefix((*items)[i]), uint32_t(i)};
  std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    const IndexItem& x = (*items)[a.second];
    const IndexItem& y = (*items)[b.second];
    const int c = compare(x, y);
    if (c != 0) return c < 0;
    // Of equal items the one of the lowest reference comes first (and stays).
    return x.reference != y.reference ? x.reference < y.reference : a.second < b.second;
  });
  std::vector<IndexItem> sorted;
  sorted.reserve(items->size());
  for (const auto& [prefix, i] : order) {
    const IndexItem& item = (*items)[i];
    if (!sorted.empty() && compare(sorted.back(), item) == 0) {
      left_out->push_back(item);
    } else {
      sorted.push_back(item);
    }
  }
  *items = std::move(sorted);
}

std::vector<uint8_t> BuildIndexFile(int16_t key_count, const KeyDefinition* keys,
                                    const std::vector<std::vector<IndexItem>>& items) {
  int64_t record_length = 0;
  std::vector<int64_t> offsets;
  int32_t most_pages = 0;
  for (int k = 1; k <= key_count; ++k) {
    offsets.push_back(record_length);
    record_length += SectionLength(keys[k - 1].length);
    TreeBuilder count(items[size_t(k - 1)], keys[k - 1].length, 0, 0, nullptr);
    count.Build();
    most_pages = std::max(most_pages, count.pages());
  }
  std::vector<uint8_t> image(size_t(record_length) * (size_t(most_pages) + 1), 0);
  for (int k = 1; k <= key_count; ++k) {
    const std::vector<IndexItem>& key_items = items[size_t(k - 1)];
    TreeBuilder tree(key_items, keys[k - 1].length, offsets[size_t(k - 1)], record_length,
                     image.data());
    KeyDescriptor d = {};
    d.root_page = tree.Build();
    d.key_count = int32_t(key_items.size());
    d.first_free = -1;
    d.free_count = 0;
    d.allocated_count = tree.pages();
    d.section_length = SectionLength(keys[k - 1].length);
    d.duplicates = keys[k - 1].duplicates != 0;
    EncodeKeyHeader(d, image.data() + offsets[size_t(k - 1)]);
  }
  return image;
}

}  // namespace filer
