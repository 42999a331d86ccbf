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
// further item (the position is then before the first item).
int16_t StepToNextKey(FilerFile* f, int k, int32_t* reference, std::string* key, bool* at_end);

}  // namespace filer

#endif  // KELVOS_FILER_BTREE_H_
