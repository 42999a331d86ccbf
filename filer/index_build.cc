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

// Runs this short are sorted by comparison.
constexpr size_t kShortRun = 32;
// Items read in sorted order are fetched this many ahead.
constexpr size_t kAhead = 8;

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
      // A longer string than the key's (against the caller's promise) is
      // cut to the slot rather than written over the next one.
      const uint8_t length = uint8_t(std::min<int>(item.length, key_length_));
      slot[8] = length;
      std::memcpy(slot + 9, item.text, length);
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

// Sorting by bytes: 8 key bytes at a time, from `depth` on, as a number
// that orders as they do (a missing byte is 0, the least byte: strings
// equal that far are put in order by their length in the end), sorted by
// LSD radix, then every run of equal numbers by the next 8 bytes. Equal
// strings go by reference, then by their place in the input.
class ByteSort {
 public:
  using Slot = IndexSorter::Slot;
  explicit ByteSort(const std::vector<IndexItem>& items) : items_(items) {}

  void Sort(Slot* a, Slot* scratch, size_t n, int depth) {
    if (n <= kShortRun) {
      std::sort(a, a + n, [this](const Slot& x, const Slot& y) { return Less(x, y); });
      return;
    }
    size_t counts[8][256] = {};
    for (size_t i = 0; i < n; ++i) {
      // Below the first level the items are read out of their order.
      if (i + kAhead < n) __builtin_prefetch(&items_[a[i + kAhead].item]);
      uint64_t key = 0;
      const IndexItem& item = items_[a[i].item];
      for (int b = 0; b < 8; ++b) {
        const int at = depth + b;
        key = (key << 8) | (at < item.length && at < kMaxKeyLength ? item.text[at] : 0);
      }
      a[i].key = key;
      for (int b = 0; b < 8; ++b) ++counts[b][(key >> (8 * b)) & 0xFF];
    }
    Slot* from = a;
    Slot* to = scratch;
    for (int b = 0; b < 8; ++b) {
      if (counts[b][(from[0].key >> (8 * b)) & 0xFF] == n) continue;  // one value
      size_t start[256];
      size_t sum = 0;
      for (int v = 0; v < 256; ++v) {
        start[v] = sum;
        sum += counts[b][v];
      }
      for (size_t i = 0; i < n; ++i) to[start[(from[i].key >> (8 * b)) & 0xFF]++] = from[i];
      std::swap(from, to);
    }
    if (from != a) std::copy_n(from, n, a);
    for (size_t first = 0; first < n;) {
      size_t last = first + 1;
      while (last < n && a[last].key == a[first].key) ++last;
      if (last - first > 1 && SameTexts(a + first, last - first)) {
        // Equal strings: in order by reference, which they mostly are
        // already (the passes keep the order of the input).
        auto by_reference = [this](const Slot& x, const Slot& y) {
          const int32_t p = items_[x.item].reference;
          const int32_t q = items_[y.item].reference;
          return p != q ? p < q : x.item < y.item;
        };
        if (!std::is_sorted(a + first, a + last, by_reference)) {
          std::sort(a + first, a + last, by_reference);
        }
      } else if (last - first > 1) {
        if (depth + 8 < kMaxKeyLength) {
          Sort(a + first, scratch + first, last - first, depth + 8);
        } else {
          std::sort(a + first, a + last,
                    [this](const Slot& x, const Slot& y) { return Less(x, y); });
        }
      }
      first = last;
    }
  }

 private:
  // The n slots hold equal strings (as a run of many records with one
  // uploader or one date does): the bytes after this sort's ones need not
  // be sorted by.
  bool SameTexts(const Slot* a, size_t n) const {
    const std::string_view text = items_[a[0].item].Text();
    for (size_t i = 1; i < n; ++i) {
      if (items_[a[i].item].Text() != text) return false;
    }
    return true;
  }

  bool Less(const Slot& x, const Slot& y) const {
    const IndexItem& p = items_[x.item];
    const IndexItem& q = items_[y.item];
    const int c = CompareKeys(p.Text(), 0, q.Text(), 0, false);
    if (c != 0) return c < 0;
    if (p.reference != q.reference) return p.reference < q.reference;
    return x.item < y.item;
  }

  const std::vector<IndexItem>& items_;
};

IndexItem MakeIndexItem(std::string_view text, int32_t reference) {
  IndexItem item = {};
  item.reference = reference;
  item.length = uint8_t(std::min(text.size(), size_t(kMaxKeyLength)));
  std::memcpy(item.text, text.data(), item.length);
  return item;
}

void IndexSorter::Sort(std::vector<IndexItem>* items, bool duplicates,
                       std::vector<IndexItem>* left_out) {
  order_.resize(items->size());
  scratch_.resize(items->size());
  for (size_t i = 0; i < items->size(); ++i) order_[i] = {0, uint32_t(i)};
  ByteSort(*items).Sort(order_.data(), scratch_.data(), order_.size(), 0);
  sorted_.clear();
  sorted_.reserve(items->size());
  for (size_t i = 0; i < order_.size(); ++i) {
    if (i + kAhead < order_.size()) __builtin_prefetch(&(*items)[order_[i + kAhead].item]);
    const IndexItem& item = (*items)[order_[i].item];
    if (!sorted_.empty() && CompareKeys(sorted_.back().Text(), sorted_.back().reference,
                                        item.Text(), item.reference, duplicates) == 0) {
      left_out->push_back(item);
    } else {
      sorted_.push_back(item);
    }
  }
  // The items' old storage serves the next key.
  std::swap(*items, sorted_);
}

void SortIndexItems(std::vector<IndexItem>* items, bool duplicates,
                    std::vector<IndexItem>* left_out) {
  IndexSorter().Sort(items, duplicates, left_out);
}

std::vector<uint8_t> BuildIndexFile(int16_t key_count, const KeyDefinition* keys,
                                    const std::vector<std::vector<IndexItem>>& items) {
  std::vector<uint8_t> image;
  BuildIndexFile(key_count, keys, items, &image);
  return image;
}

void BuildIndexFile(int16_t key_count, const KeyDefinition* keys,
                    const std::vector<std::vector<IndexItem>>& items, std::vector<uint8_t>* out) {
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
  std::vector<uint8_t>& image = *out;
  image.assign(size_t(record_length) * (size_t(most_pages) + 1), 0);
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
}

}  // namespace filer
