// Adding keys: insertion in a leaf, the carry of a full page into its parent
// (redistribution with one sibling, or a split), and a new root.
#include <cassert>

#include "filer/btree.h"
#include "filer/data_file.h"
#include "filer/error.h"
#include "filer/journal.h"
#include "filer/page_buffer.h"

namespace filer {

namespace {

// A full page keeps items 1..31 of the 63 when it splits, item 32 goes up.
constexpr int kSplitKeep = 31;
// The items of a full page with one more.
constexpr int kOverfullItems = kPageItems + 1;

// One insertion under way.
struct Insertion {
  FilerFile* f;
  int k;
  const KeyDescriptor* d;
  std::string_view key;
  int32_t reference;
  // The item to insert one level up while carry is set: first the new item,
  // then the middle item of a split.
  ItemSlot pending;
  bool carry;
  bool duplicate;
};

// A page pair's items with their separator, in key order: at most a
// sibling's 61, the separator and a full page's 62 with the new item.
ItemSlot sequence[kPageItems - 1 + 1 + kOverfullItems];

// out[0..n-1] := items 1..n of a page.
void GatherItems(const uint8_t* image, int n, ItemSlot* out) {
  for (int i = 1; i <= n; ++i) CopySlot(out[i - 1].bytes, SlotAt(image, i));
}

// out[0..62] := the 62 items of a full page with `item` put after item `at`.
void GatherOverfull(const uint8_t* image, int at, const ItemSlot& item, ItemSlot* out) {
  GatherItems(image, at, out);
  out[at] = item;
  for (int i = at + 1; i <= kPageItems; ++i) CopySlot(out[i].bytes, SlotAt(image, i));
}

// Items 1..n of a page := in[0..n-1].
void SetItems(uint8_t* image, const ItemSlot* in, int n) {
  for (int i = 1; i <= n; ++i) CopySlot(SlotAt(image, i), in[i - 1].bytes);
  SetItemCount(image, n);
}

// Of the 63 items, 1..31 stay, 32 is carried up and points to a new page
// that gets 33..63, with item 32's old right child as its leftmost child.
int16_t Split(Insertion& c, PageBuffer* b, int at) {
  // Journaled: the page's record goes before the key header's, which the
  // allocation appends.
  if (int16_t e = JournalPage(b)) return e;
  GatherOverfull(b->image, at, c.pending, sequence);
  int32_t number = 0;
  PageBuffer* nb = nullptr;
  if (int16_t e = NewJournaledPage(c.f, c.k, &number, &nb)) return e;
  MarkDirty(b);
  MarkDirty(nb);
  SetItems(b->image, sequence, kSplitKeep);
  const ItemSlot& middle = sequence[kSplitKeep];
  SetLeftmostChild(nb->image, SlotRightChild(middle.bytes));
  SetItems(nb->image, sequence + kSplitKeep + 1, kOverfullItems - kSplitKeep - 1);
  c.pending = middle;
  SetSlotRightChild(c.pending.bytes, number);
  return 0;
}

// Shares the full page's items, the new one and the parent's separator with a
// sibling that has room: of the N = n + 63 items that stay on the pair (n the
// sibling's count) the full page keeps ceil(N / 2) and the sibling floor(N /
// 2); the item between the shares becomes the parent's new separator.
void Redistribute(Insertion& c, PageBuffer* b, int at, PageBuffer* parent, int separator,
                  PageBuffer* sibling, bool sibling_is_right) {
  int n = ItemCount(sibling->image);
  ItemSlot* seq = sequence;
  PageBuffer* left = sibling_is_right ? b : sibling;
  PageBuffer* right = sibling_is_right ? sibling : b;
  // In order: left page's items, the separator, right page's items. The old
  // separator takes the right page's old leftmost child.
  int left_items = sibling_is_right ? kOverfullItems : n;
  if (sibling_is_right) {
    GatherOverfull(b->image, at, c.pending, seq);
  } else {
    GatherItems(sibling->image, n, seq);
  }
  CopySlot(seq[left_items].bytes, SlotAt(parent->image, separator));
  SetSlotRightChild(seq[left_items].bytes, LeftmostChild(right->image));
  if (sibling_is_right) {
    GatherItems(sibling->image, n, seq + left_items + 1);
  } else {
    GatherOverfull(b->image, at, c.pending, seq + left_items + 1);
  }

  int total = n + kOverfullItems;  // N
  int full_share = (total + 1) / 2;
  int left_count = sibling_is_right ? full_share : total - full_share;
  MarkDirty(b);
  MarkDirty(sibling);
  MarkDirty(parent);
  SetItems(left->image, seq, left_count);
  ItemSlot new_separator = seq[left_count];
  SetLeftmostChild(right->image, SlotRightChild(new_separator.bytes));
  SetItems(right->image, seq + left_count + 1, total - left_count);
  SetSlotRightChild(new_separator.bytes, right->page_number);
  CopySlot(SlotAt(parent->image, separator), new_separator.bytes);
}

// Puts the pending item after item `at` of page b, which is child
// `index_in_parent` of page `parent` (0: b is the root).
int16_t InsertIntoPage(Insertion& c, PageBuffer* b, int32_t parent, int index_in_parent, int at) {
  int count = ItemCount(b->image);
  if (count < kPageItems) {
    if (int16_t e = JournalPage(b)) return e;
    MarkDirty(b);
    for (int i = count; i > at; --i) CopySlot(SlotAt(b->image, i + 1), SlotAt(b->image, i));
    CopySlot(SlotAt(b->image, at + 1), c.pending.bytes);
    SetItemCount(b->image, count + 1);
    c.carry = false;
    return 0;
  }
  if (parent != 0) {
    // One sibling is tried: the right neighbour unless b is the parent's
    // last child, then the left one. b stays cached while the parent and the
    // sibling are fetched, being the most recently used.
    PageBuffer* pb = nullptr;
    if (int16_t e = FetchPage(c.f, c.k, parent, &pb)) return e;
    int parent_count = ItemCount(pb->image);
    if (parent_count == 0 || index_in_parent > parent_count) {
      return Damaged(kErrDamagedIndex, IndexPageSite(c.f, c.k, parent),
                     parent_count == 0 ? Invariant::kPageFill : Invariant::kPageNumbers);
    }
    bool right = index_in_parent < parent_count;
    int separator = right ? index_in_parent + 1 : index_in_parent;
    int32_t sibling_page = right ? SlotRightChild(SlotAt(pb->image, separator))
                                 : ChildAt(pb->image, index_in_parent - 1);
    PageBuffer* sb = nullptr;
    if (int16_t e = FetchPage(c.f, c.k, sibling_page, &sb)) return e;
    if (ItemCount(sb->image) < kPageItems) {
      if (int16_t e = JournalPage(b)) return e;
      if (int16_t e = JournalPage(sb)) return e;
      if (int16_t e = JournalPage(pb)) return e;
      Redistribute(c, b, at, pb, separator, sb, right);
      c.carry = false;
      return 0;
    }
  }
  return Split(c, b, at);
}

int16_t Insert(Insertion& c, int32_t page, int32_t parent, int index_in_parent, int level) {
  if (page == 0) {
    c.carry = true;
    return 0;
  }
  if (level > kMaxDepth) {
    return Damaged(kErrDamagedIndex, IndexPageSite(c.f, c.k, page), Invariant::kTreeShape);
  }
  PageBuffer* b = nullptr;
  if (int16_t e = FetchPage(c.f, c.k, page, &b)) return e;
  int at = 0;
  if (SearchPage(b->image, *c.d, c.key, c.reference, &at)) {
    c.duplicate = true;
    return 0;
  }
  if (int16_t e = Insert(c, ChildAt(b->image, at), page, at, level + 1)) return e;
  if (!c.carry) return 0;
  // The page is unchanged below a carry, but its buffer may have been reused.
  if (int16_t e = FetchPage(c.f, c.k, page, &b)) return e;
  return InsertIntoPage(c, b, parent, index_in_parent, at);
}

// A carry out of the root: a new root with the old one as its leftmost child.
int16_t NewRoot(Insertion& c, KeyDescriptor* d) {
  int32_t number = 0;
  PageBuffer* nb = nullptr;
  if (int16_t e = NewJournaledPage(c.f, c.k, &number, &nb)) return e;
  MarkDirty(nb);
  SetLeftmostChild(nb->image, d->root_page);
  SetItems(nb->image, &c.pending, 1);
  d->root_page = number;
  d->header_changed = true;
  c.carry = false;
  return 0;
}

}  // namespace

}  // namespace filer

void filer_add_key(FilerFile* file, int16_t key_number, int32_t reference, std::string_view key) {
  filer::BeginOperation();
  assert(file != nullptr);
  if (!filer::KeyNumberValid(file, key_number)) {
    filer::Fail(filer::kErrAddKeyNumber);
    return;
  }
  KeyDescriptor& d = file->keys[key_number];
  key = filer::CutKey(key);
  if (key.size() > d.key_length) {
    filer::Fail(filer::kErrAddKeyTooLong);
    return;
  }
  if (int16_t e = filer::MarkModified(file)) {
    filer::Fail(e);
    return;
  }
  filer::BeginChange(file);
  d.position_valid = false;
  filer::BeginKeyChange(file, key_number);
  filer::Insertion c{file, key_number, &d, key, reference, {}, false, false};
  filer::MakeItem(&c.pending, reference, key);
  int16_t e = filer::Insert(c, d.root_page, 0, 0, 1);
  if (e == 0 && c.carry) e = filer::NewRoot(c, &d);
  if (e == 0 && !c.duplicate) {
    ++d.key_count;
    d.header_changed = true;
  }
  // Journaled: the changed pages and the header are written back and the
  // journal emptied, or everything is rolled back.
  if (e == 0) e = filer::EndKeyChange(file, /*changed=*/!c.duplicate);
  if (e != 0) {
    filer::Fail(file->journaled ? filer::AbortKeyChange(file, filer::kErrAddKeyRolledBack) : e);
    return;
  }
  if (c.duplicate) filer::Fail(filer::kErrDuplicateKey);
}
