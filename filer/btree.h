// The keys of a database: one B-tree of (key string, data reference) items per
// key, all kept in the database's index file.
//
// Index file ("IX"): index records of the index record length R (the sum of
// all keys' section lengths), index record r at offset r x R. Each index
// record is split into one section per key, in key order; key i's section
// starts at its section offset and is 6 + 62 x (key length + 9) bytes long.
// Index record 0 holds each key's 26-byte key header (headers.h) at the start
// of its section. Page p >= 1 of key i is key i's section of index record p
// (page layout in pack.h). Every key numbers and allocates its pages on its
// own (allocated count and free chain in its header), so one index record may
// hold a live page of one key and unused space of another; the file grows by
// whole index records.
//
// Limits: 62 items per page; at least 31 in every page but the root; key
// strings of 1..30 bytes; trees at most 8 levels deep.
//
// Invariants of an index file, for every key (numbered as error.h says; the
// key header's fields in headers.h):
//   IX-1   the section length is 6 + 62 x (key length + 9) for a key length
//          of 1..30.
//   IX-2   the file is a whole number of index records that covers index
//          record 0 and every key's allocated count; only a piece of one
//          index record may follow (an extension cut short).
//   IX-3   the page free chain starts at -1 or a page 1..allocated count,
//          names only pages 1..allocated count, runs into no cycle, is as
//          long as its free count and holds no page of the tree.
//   IX-4   the root (0 for an empty tree) and every child are pages
//          1..allocated count, and the tree reaches every page once.
//   IX-5   a page holds 0..62 items.
//   IX-6   every page but the root holds 31..62 items, the root 1..62.
//   IX-7   a page is a leaf (no child at all) or has a child left of every
//          item and right of every item; all leaves lie at one depth, at
//          most 8.
//   IX-8   every key string is at most the key length long.
//   IX-9   the items, walked in order, are in strictly ascending key order
//          (below), so every item of a subtree lies between the items of
//          its parent that bound it.
//   IX-10  the tree holds as many items as the header's key count.
//   IX-11  every page 1..allocated count is in the tree or on the free chain.
//   IX-12  every data reference names a record 1..allocated count of the
//          data file that is not on its free chain.
//
// Key order: the key strings compared as unsigned bytes up to the shorter
// length, then the shorter first; equal strings of a key that allows
// duplicates are ordered by the sign of the 32-bit difference of their
// references (so (key, reference) pairs are unique); without duplicates the
// key strings are unique and the reference is payload only.
//
// Each key descriptor keeps a search path (the page and item index at each
// level) that designates the current item, and a flag telling whether the
// path may be used by filer_next_key. Finding, stepping and clearing make it
// valid; adding and deleting make it invalid.
//
// Key strings passed in are cut to 30 bytes. Every operation sets the error
// state (error.h); pages are read and written through the page ring
// (page_buffer.h).
#ifndef KELVOS_FILER_BTREE_H_
#define KELVOS_FILER_BTREE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "filer/filer_file.h"

namespace filer {

inline constexpr int16_t kErrClearKeyNumber = 10171;
inline constexpr int16_t kErrNextKeyNumber = 10172;
inline constexpr int16_t kErrFindKeyNumber = 10174;
inline constexpr int16_t kErrAddKeyNumber = 10178;
inline constexpr int16_t kErrDeleteKeyNumber = 10179;
inline constexpr int16_t kErrDeleteNotFound = 10220;
inline constexpr int16_t kErrDuplicateKey = 10230;
inline constexpr int16_t kErrPositionInvalid = 10255;
// Errors 10200..10299 are expected outcomes (not found); a find that ends
// with one of them reports 10200.
inline constexpr int16_t kFirstNotFoundError = 10200;
inline constexpr int16_t kLastNotFoundError = 10299;

// A page holds at least this many items unless it is the root.
inline constexpr int kMinPageItems = kPageItems / 2;  // 31

inline bool KeyNumberValid(const FilerFile* f, int16_t key_number) {
  return key_number >= 1 && key_number <= f->key_count;
}

// Key strings passed in are cut to the longest key string.
inline std::string_view CutKey(std::string_view key) {
  return key.substr(0, size_t(kMaxKeyLength));
}

// The key order: +1, 0 or -1 as (key, reference) is greater than, equal to
// or smaller than (item_key, item_reference). References count only when
// duplicates are allowed.
int CompareKeys(std::string_view key, int32_t reference, std::string_view item_key,
                int32_t item_reference, bool duplicates);

// Binary search of one page image for (key, reference): true when item *index
// matches; otherwise *index is the item left of the descent (0 = leftmost
// child).
bool SearchPage(const uint8_t* image, const KeyDescriptor& d, std::string_view key,
                int32_t reference, int* index);

// Searches key k's tree from the root and leaves the search path at the item
// found, or at the greatest item smaller than the key (depth 0 when there is
// none); the position is valid afterwards unless an error ends the search.
// *found_reference := the reference of the item found.
int16_t SearchKey(FilerFile* f, int k, std::string_view key, int32_t reference, bool* found,
                  int32_t* found_reference);

// One step of filer_next_key from a valid position; *at_end when there is no
// further item (the position is then before the first item). *following,
// when asked for: the reference of the item after the one stepped to when
// that item is in the same leaf, else 0 (a hint for what the next step
// will read).
int16_t StepToNextKey(FilerFile* f, int k, int32_t* reference, std::string* key, bool* at_end,
                      int32_t* following = nullptr);

// filer_next_key without beginning an operation of its own: 0 or the error
// it would end with; *following as StepToNextKey's.
int16_t NextKey(FilerFile* f, int16_t key_number, int32_t* reference, std::string* key,
                int32_t* following = nullptr);

}  // namespace filer

#endif  // KELVOS_FILER_BTREE_H_
