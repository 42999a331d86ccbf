// Finding keys, stepping through them in key order and resetting the
// position.
#include <cassert>
#include <cstring>

#include "filer/btree.h"
#include "filer/error.h"
#include "filer/page_buffer.h"

namespace filer {

// Walks one key's tree from the root, records the pages and item indexes passed as a path in the
// key descriptor, and steps from that path to the next item in key order. A search without a match
// leaves the path on the greatest smaller item, so the following step yields the first greater
// one; an empty path stands before the first item. Searching and stepping clear position_valid
// first and set it again on success, so a failed page fetch leaves no half-built path to continue
// from.
int CompareKeys(std::string_view key, int32_t reference, std::string_view item_key,
                int32_t item_reference, bool duplicates) {
  size_t n = key.size() < item_key.size() ? key.size() : item_key.size();
  int bytes = n == 0 ? 0 : std::memcmp(key.data(), item_key.data(), n);  // unsigned bytes
  if (bytes != 0) return bytes > 0 ? 1 : -1;
  // With equal leading bytes the shorter key sorts first: "AB" comes before "ABC".
  if (key.size() != item_key.size()) return key.size() > item_key.size() ? 1 : -1;
  if (!duplicates) return 0;
  // The sign of the 32-bit difference, with its wrap-around, as the other
  // nodes order the references.
  int32_t difference = int32_t(uint32_t(reference) - uint32_t(item_reference));
  return difference > 0 ? 1 : (difference < 0 ? -1 : 0);
}

// Binary search over items 1..count. On a match *index is that item; otherwise it is the last item
// smaller than the key, or 0 if there is none, which is also the child number to descend into.
bool SearchPage(const uint8_t* image, const KeyDescriptor& d, std::string_view key,
                int32_t reference, int* index) {
  int count = ItemCount(image);
  int left = 1;
  int right = count;
  int middle = 0;
  // A page without items (only a damaged file has one) has nothing to match.
  if (count > 0) {
    do {
      middle = (left + right) / 2;
      const uint8_t* slot = SlotAt(image, middle);
      int r = CompareKeys(key, reference, SlotKey(slot, d.key_length), SlotReference(slot),
                          d.duplicates);
      if (r <= 0) right = middle - 1;
      if (r >= 0) left = middle + 1;
    } while (right >= left);
  }
  // A match moves both bounds and leaves them two apart, a miss only one. With items 1..3 and a
  // match at 2, right becomes 1 and left 3; an empty page keeps 1 and 0 and so counts as a miss
  // with index 0.
  if (left - right > 1) {
    *index = middle;
    return true;
  }
  *index = right;
  return false;
}

// *found_reference is written only on a match. Matches can lie in inner pages, so the descent
// stops at the first one and the path then ends there.
int16_t SearchKey(FilerFile* f, int k, std::string_view key, int32_t reference, bool* found,
                  int32_t* found_reference) {
  KeyDescriptor& d = f->keys[k];
  d.position_valid = false;
  d.path_depth = 0;
  *found = false;
  int32_t page = d.root_page;
  while (page != 0 && !*found) {
    // Bounds the path and also ends the descent if damaged child links form a cycle.
    if (d.path_depth == kMaxDepth) {
      return Damaged(kErrDamagedIndex, IndexPageSite(f, k, page), Invariant::kTreeShape);
    }
    PageBuffer* b = nullptr;
    if (int16_t e = FetchPage(f, k, page, &b)) return e;
    SearchPathStep& step = d.path[d.path_depth++];
    step.page = page;
    int index = 0;
    *found = SearchPage(b->image, d, key, reference, &index);
    step.index = uint8_t(index);
    if (*found) {
      *found_reference = SlotReference(SlotAt(b->image, index));
    } else {
      page = ChildAt(b->image, index);
    }
  }
  // The path designates the greatest item smaller than the key.
  if (!*found) {
    while (d.path_depth > 0 && d.path[d.path_depth - 1].index == 0) --d.path_depth;
  }
  // A miss is a valid position too. Path indexes 2, 0, 0 are cut to 2, the root's second item; 0,
  // 0 is cut to nothing, which is the place before the first item.
  d.position_valid = true;
  return 0;
}

// Moves the path to the in-order successor and returns its reference and key. *following is a
// hint: the reference of the item after that one if it is in the same leaf, else 0.
int16_t StepToNextKey(FilerFile* f, int k, int32_t* reference, std::string* key, bool* at_end,
                      int32_t* following) {
  KeyDescriptor& d = f->keys[k];
  d.position_valid = false;
  *at_end = false;
  if (following != nullptr) *following = 0;
  PageBuffer* b = nullptr;
  int32_t page = d.root_page;
  if (d.path_depth > 0) {
    const SearchPathStep& at = d.path[d.path_depth - 1];
    if (int16_t e = FetchPage(f, k, at.page, &b)) return e;
    if (at.index > ItemCount(b->image)) {
      return Damaged(kErrDamagedIndex, IndexPageSite(f, k, at.page), Invariant::kPageNumbers);
    }
    // The successor is the smallest item of this subtree, if there is one. With an empty path,
    // page stays at the root and the descent leads to the first item.
    page = ChildAt(b->image, at.index);
  }
  // Down the leftmost children of the subtree right of the current item.
  while (page != 0) {
    if (d.path_depth == kMaxDepth) {
      return Damaged(kErrDamagedIndex, IndexPageSite(f, k, page), Invariant::kTreeShape);
    }
    if (int16_t e = FetchPage(f, k, page, &b)) return e;
    // Index 0 means no item of this page has been taken yet; the increment further down makes it
    // item 1.
    d.path[d.path_depth++] = {page, 0};
    page = LeftmostChild(b->image);
  }
  if (d.path_depth > 0) {
    // Up while the level's items are used up.
    SearchPathStep* at = &d.path[d.path_depth - 1];
    if (int16_t e = FetchPage(f, k, at->page, &b)) return e;
    // A parent's index is the item left of the child just finished, so its next item is the
    // successor: after item 40 of a 40-item leaf under index 3 comes the parent's item 4. The
    // root's step is never popped here, so a used-up root falls through to the end case.
    while (d.path_depth > 1 && at->index >= ItemCount(b->image)) {
      --d.path_depth;
      at = &d.path[d.path_depth - 1];
      if (int16_t e = FetchPage(f, k, at->page, &b)) return e;
    }
    if (at->index < ItemCount(b->image)) {
      ++at->index;
      const uint8_t* slot = SlotAt(b->image, at->index);
      *reference = SlotReference(slot);
      key->assign(SlotKey(slot, d.key_length));
      // In a leaf (no child right of the item) the next item is beside it.
      if (following != nullptr && ChildAt(b->image, at->index) == 0 &&
          at->index < ItemCount(b->image)) {
        *following = SlotReference(SlotAt(b->image, at->index + 1));
      }
      d.position_valid = true;
      return 0;
    }
    d.path_depth = 0;
  }
  // The end: the next step starts again with the first item.
  *at_end = true;
  d.position_valid = true;
  return 0;
}

// *reference and *key are input as well when the position was lost, as after adding or deleting a
// key. With re_search set they are looked up again, and the step goes on to the next greater item
// even if that key is gone.
int16_t NextKey(FilerFile* f, int16_t key_number, int32_t* reference, std::string* key,
                int32_t* following) {
  if (following != nullptr) *following = 0;
  if (!KeyNumberValid(f, key_number)) return kErrNextKeyNumber;
  KeyDescriptor& d = f->keys[key_number];
  if (!d.position_valid) {
    if (!d.re_search) return kErrPositionInvalid;
    bool found = false;
    int32_t found_reference = 0;
    std::string search(CutKey(*key));
    if (int16_t e = SearchKey(f, key_number, search, *reference, &found, &found_reference)) {
      return e;
    }
  }
  bool at_end = false;
  if (int16_t e = StepToNextKey(f, key_number, reference, key, &at_end, following)) return e;
  return at_end ? kErrEndOfIndex : 0;
}

}  // namespace filer

using filer::Fail;

void filer_find_key(FilerFile* file, int16_t key_number, int32_t* reference, std::string_view key) {
  filer::BeginOperation();
  assert(file != nullptr);
  if (!filer::KeyNumberValid(file, key_number)) {
    Fail(filer::kErrFindKeyNumber);
    return;
  }
  key = filer::CutKey(key);
  *reference = 0;
  bool found = false;
  int32_t found_reference = 0;
  int16_t e = filer::SearchKey(file, key_number, key, 0, &found, &found_reference);
  if (e == 0 && !found && file->keys[key_number].duplicates) {
    // The search for (key, 0) ends before the key's first duplicate, which
    // is the next item if the key is there at all.
    std::string next_key;
    bool at_end = false;
    e = filer::StepToNextKey(file, key_number, &found_reference, &next_key, &at_end);
    found = e == 0 && !at_end && next_key == key;
  }
  // An error in the not-found range passes through with found still false and is reported as
  // kErrKeyNotFound.
  if (e != 0 && !(e >= filer::kFirstNotFoundError && e <= filer::kLastNotFoundError)) {
    Fail(e);
    return;
  }
  if (!found) {
    Fail(filer::kErrKeyNotFound);
    return;
  }
  *reference = found_reference;
}

void filer_next_key(FilerFile* file, int16_t key_number, int32_t* reference, std::string* key) {
  filer::BeginOperation();
  assert(file != nullptr);
  if (int16_t e = filer::NextKey(file, key_number, reference, key)) Fail(e);
}

// Emptying the path needs no page access; the next step then returns the first item.
void filer_clear_key(FilerFile* file, int16_t key_number) {
  filer::BeginOperation();
  assert(file != nullptr);
  if (!filer::KeyNumberValid(file, key_number)) {
    Fail(filer::kErrClearKeyNumber);
    return;
  }
  KeyDescriptor& d = file->keys[key_number];
  d.path_depth = 0;
  d.position_valid = true;
}
