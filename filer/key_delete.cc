// Deleting keys: removal from a leaf or replacement by the predecessor, the
// repair of a page left with too few items (borrowing from a sibling or
// merging with it), and the collapse of an empty root.
#include <cassert>
#include <cstring>

#include "filer/btree.h"
#include "filer/data_file.h"
#include "filer/error.h"
#include "filer/journal.h"
#include "filer/page_buffer.h"

namespace filer {

namespace {

// A page short of items has this many before its repair (one below the
// minimum); a sibling with more than kMinPageItems lends some.
constexpr int kShortItems = kMinPageItems - 1;  // 30

struct Deletion {
  FilerFile* f;
  int k;
  const KeyDescriptor* d;
  std::string_view key;
  int32_t reference;
  bool found;
};

// Removes item i of a page, the items after it moving down.
void RemoveItem(uint8_t* image, int i) {
  int count = ItemCount(image);
  for (int j = i; j < count; ++j) CopySlot(SlotAt(image, j), SlotAt(image, j + 1));
  SetItemCount(image, count - 1);
}

// Moves the items of a page from `from` to its end so that item `from`
// becomes item `to`.
void ShiftItems(uint8_t* image, int from, int to) {
  int count = ItemCount(image);
  size_t n = size_t(count - from + 1) * size_t(kSlotSize);
  if (count >= from) std::memmove(SlotAt(image, to), SlotAt(image, from), n);
}

// Rebalances child `j` of page `parent` (0 = its leftmost child), which has
// one item too few: with the right sibling when there is one, else with the
// left one. A sibling of s >= 32 items lends k = (s - 30) div 2 through the
// separator; a sibling of 31 is merged with the child and the separator into
// one page of 62, and the right-hand page of the two is freed. *underflow
// tells whether the parent is short of items afterwards.
int16_t RebalanceUnderfullChild(Deletion& c, int32_t parent, int j, bool* underflow) {
  *underflow = false;
  PageBuffer* pb = nullptr;
  if (int16_t e = FetchPage(c.f, c.k, parent, &pb)) return e;
  int parent_count = ItemCount(pb->image);
  if (j > parent_count || parent_count == 0) {
    return Damaged(kErrDamagedIndex, IndexPageSite(c.f, c.k, parent),
                   parent_count == 0 ? Invariant::kPageFill : Invariant::kPageNumbers);
  }
  int32_t child_page = ChildAt(pb->image, j);
  PageBuffer* cb = nullptr;
  if (int16_t e = FetchPage(c.f, c.k, child_page, &cb)) return e;
  bool right = j < parent_count;
  int separator = right ? j + 1 : j;
  int32_t sibling_page =
      right ? SlotRightChild(SlotAt(pb->image, separator)) : ChildAt(pb->image, j - 1);
  PageBuffer* sb = nullptr;
  if (int16_t e = FetchPage(c.f, c.k, sibling_page, &sb)) return e;

  int n = ItemCount(cb->image);
  int s = ItemCount(sb->image);
  int lend = (s - kShortItems) / 2;  // k
  if (lend > 0) {
    if (n + lend > kPageItems || lend > s) {
      return Damaged(kErrDamagedIndex, IndexPageSite(c.f, c.k, child_page), Invariant::kPageFill);
    }
    if (int16_t e = JournalPage(cb)) return e;
    if (int16_t e = JournalPage(sb)) return e;
    if (int16_t e = JournalPage(pb)) return e;
    MarkDirty(cb);
    MarkDirty(sb);
    MarkDirty(pb);
    uint8_t* sep = SlotAt(pb->image, separator);
    if (right) {
      // The separator comes down after the child's items, with the sibling's
      // leftmost child; the sibling's items 1..k-1 follow; its item k goes up.
      CopySlot(SlotAt(cb->image, n + 1), sep);
      SetSlotRightChild(SlotAt(cb->image, n + 1), LeftmostChild(sb->image));
      for (int i = 1; i < lend; ++i) CopySlot(SlotAt(cb->image, n + 1 + i), SlotAt(sb->image, i));
      SetItemCount(cb->image, n + lend);
      CopySlot(sep, SlotAt(sb->image, lend));
      SetLeftmostChild(sb->image, SlotRightChild(sep));
      SetSlotRightChild(sep, sibling_page);
      ShiftItems(sb->image, lend + 1, 1);
      SetItemCount(sb->image, s - lend);
    } else {
      // The child's items move up by k; the separator comes down as item k
      // with the child's old leftmost child; the sibling's last k - 1 items
      // go in front of it; the sibling's item s - k + 1 goes up.
      ShiftItems(cb->image, 1, 1 + lend);
      CopySlot(SlotAt(cb->image, lend), sep);
      SetSlotRightChild(SlotAt(cb->image, lend), LeftmostChild(cb->image));
      for (int i = 1; i < lend; ++i) {
        CopySlot(SlotAt(cb->image, i), SlotAt(sb->image, s - lend + 1 + i));
      }
      SetItemCount(cb->image, n + lend);
      CopySlot(sep, SlotAt(sb->image, s - lend + 1));
      SetLeftmostChild(cb->image, SlotRightChild(sep));
      SetSlotRightChild(sep, child_page);
      SetItemCount(sb->image, s - lend);
    }
    return 0;
  }

  // Merge onto the left-hand page of the pair.
  PageBuffer* left = right ? cb : sb;
  PageBuffer* gone = right ? sb : cb;
  int left_count = ItemCount(left->image);
  int gone_count = ItemCount(gone->image);
  if (left_count + 1 + gone_count > kPageItems) {
    return Damaged(kErrDamagedIndex, IndexPageSite(c.f, c.k, left->page_number),
                   Invariant::kPageFill);
  }
  // The page freed is journaled too: its free-chain link overwrites its head.
  if (int16_t e = JournalPage(left)) return e;
  if (int16_t e = JournalPage(pb)) return e;
  if (int16_t e = JournalPage(gone)) return e;
  MarkDirty(left);
  MarkDirty(pb);
  uint8_t* merged_separator = SlotAt(left->image, left_count + 1);
  CopySlot(merged_separator, SlotAt(pb->image, separator));
  SetSlotRightChild(merged_separator, LeftmostChild(gone->image));
  for (int i = 1; i <= gone_count; ++i) {
    CopySlot(SlotAt(left->image, left_count + 1 + i), SlotAt(gone->image, i));
  }
  SetItemCount(left->image, left_count + 1 + gone_count);
  RemoveItem(pb->image, separator);
  *underflow = ItemCount(pb->image) < kMinPageItems;
  return FreePage(gone);
}

// Replaces item m of page `target` by its predecessor, the last item of the
// rightmost leaf below `page` (item m's left child), which keeps item m's
// right child. Pages whose rightmost child ran short are repaired on the way
// back; *underflow tells whether `page` is short.
int16_t TakePredecessor(Deletion& c, int32_t page, int32_t target, int m, int level,
                        bool* underflow) {
  *underflow = false;
  if (level > kMaxDepth) {
    return Damaged(kErrDamagedIndex, IndexPageSite(c.f, c.k, page), Invariant::kTreeShape);
  }
  PageBuffer* b = nullptr;
  if (int16_t e = FetchPage(c.f, c.k, page, &b)) return e;
  int count = ItemCount(b->image);
  if (count == 0) {
    return Damaged(kErrDamagedIndex, IndexPageSite(c.f, c.k, page), Invariant::kPageFill);
  }
  int32_t rightmost = SlotRightChild(SlotAt(b->image, count));
  if (rightmost != 0) {
    bool short_child = false;
    if (int16_t e = TakePredecessor(c, rightmost, target, m, level + 1, &short_child)) return e;
    return short_child ? RebalanceUnderfullChild(c, page, count, underflow) : 0;
  }
  PageBuffer* tb = nullptr;
  if (int16_t e = FetchPage(c.f, c.k, target, &tb)) return e;
  if (m > ItemCount(tb->image)) {
    return Damaged(kErrDamagedIndex, IndexPageSite(c.f, c.k, target), Invariant::kPageNumbers);
  }
  if (int16_t e = JournalPage(tb)) return e;
  if (int16_t e = JournalPage(b)) return e;
  MarkDirty(tb);
  MarkDirty(b);
  uint8_t* slot = SlotAt(tb->image, m);
  int32_t right_child = SlotRightChild(slot);
  CopySlot(slot, SlotAt(b->image, count));
  SetSlotRightChild(slot, right_child);
  SetItemCount(b->image, count - 1);
  *underflow = count - 1 < kMinPageItems;
  return 0;
}

int16_t Delete(Deletion& c, int32_t page, int level, bool* underflow) {
  *underflow = false;
  if (page == 0) {
    c.found = false;
    return 0;
  }
  if (level > kMaxDepth) {
    return Damaged(kErrDamagedIndex, IndexPageSite(c.f, c.k, page), Invariant::kTreeShape);
  }
  PageBuffer* b = nullptr;
  if (int16_t e = FetchPage(c.f, c.k, page, &b)) return e;
  int index = 0;
  bool found = SearchPage(b->image, *c.d, c.key, c.reference, &index);
  int left = found ? index - 1 : index;  // the child left of the descent
  int32_t child = ChildAt(b->image, left);
  bool short_child = false;
  if (found && child == 0) {
    if (int16_t e = JournalPage(b)) return e;
    MarkDirty(b);
    RemoveItem(b->image, index);
    *underflow = ItemCount(b->image) < kMinPageItems;
    return 0;
  }
  if (found) {
    if (int16_t e = TakePredecessor(c, child, page, index, level + 1, &short_child)) return e;
  } else {
    if (int16_t e = Delete(c, child, level + 1, &short_child)) return e;
  }
  return short_child ? RebalanceUnderfullChild(c, page, left, underflow) : 0;
}

// A root left without items gives way to its leftmost child.
int16_t CollapseRoot(Deletion& c, KeyDescriptor* d) {
  PageBuffer* b = nullptr;
  if (int16_t e = FetchPage(c.f, c.k, d->root_page, &b)) return e;
  if (ItemCount(b->image) != 0) return 0;
  int32_t new_root = LeftmostChild(b->image);
  if (int16_t e = JournalPage(b)) return e;
  if (int16_t e = FreePage(b)) return e;
  d->root_page = new_root;
  d->header_changed = true;
  return 0;
}

}  // namespace

}  // namespace filer

void filer_delete_key(FilerFile* file, int16_t key_number, int32_t reference,
                      std::string_view key) {
  filer::BeginOperation();
  assert(file != nullptr);
  if (!filer::KeyNumberValid(file, key_number)) {
    filer::Fail(filer::kErrDeleteKeyNumber);
    return;
  }
  KeyDescriptor& d = file->keys[key_number];
  key = filer::CutKey(key);
  if (int16_t e = filer::MarkModified(file)) {
    filer::Fail(e);
    return;
  }
  filer::BeginChange(file);
  d.position_valid = false;
  // Journaled: the key header's record goes first, so every page freed and
  // the header written back are covered by it.
  filer::BeginKeyChange(file, key_number);
  int16_t e = filer::JournalKeyHeader(file);
  filer::Deletion c{file, key_number, &d, key, reference, true};
  bool underflow = false;
  if (e == 0) e = filer::Delete(c, d.root_page, 1, &underflow);
  if (e == 0 && c.found && underflow) e = filer::CollapseRoot(c, &d);
  if (e == 0 && c.found) {
    --d.key_count;
    d.header_changed = true;
  }
  if (e == 0) e = filer::EndKeyChange(file, /*changed=*/c.found);
  if (e != 0) {
    filer::Fail(file->journaled ? filer::AbortKeyChange(file, filer::kErrDeleteKeyRolledBack) : e);
    return;
  }
  if (!c.found) filer::Fail(filer::kErrDeleteNotFound);
}
