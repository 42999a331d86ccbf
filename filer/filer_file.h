// The control block of an open database (FilerFile) and its per-key state
// (KeyDescriptor).
//
// A database is a data file of fixed-length records (data_file.h) and, when
// it has keys, an index file that holds one B-tree per key; a shared or
// journaled database also has a dialogue file. The caller holds a pointer to
// the FilerFile, nullptr while the database is closed; the block and its
// descriptors live on the program heap from open (or create) to close.
#ifndef KELVOS_FILER_FILER_FILE_H_
#define KELVOS_FILER_FILER_FILE_H_

#include <cstdint>

#include "filer/file_io.h"
#include "filer/file_views.h"
#include "filer/filer.h"

namespace filer {

// Keys of one database: 1..kMaxKeys.
inline constexpr int kMaxKeys = 10;
// A data record holds at least the 21-byte data header of record 0.
inline constexpr int32_t kMinRecordLength = 21;
// The longest record: one transfer of the engine (file_io.h).
inline constexpr int32_t kMaxRecordLength = int32_t(kTransferChunk);
// Key strings are 1..30 bytes.
inline constexpr int kMinKeyLength = 1;
inline constexpr int kMaxKeyLength = 30;
// A page holds up to 62 items; B-trees are at most 8 levels deep.
inline constexpr int kPageItems = 62;
inline constexpr int kMaxDepth = 8;
// A page on disk: int16 item count, int32 leftmost child, then the items.
inline constexpr int32_t kPageHead = 6;
// An item on disk: int32 data reference, int32 right child, the key string
// (a length byte and key-length bytes).
inline constexpr int32_t ItemLength(int key_length) { return key_length + 9; }
// A key's section of an index record holds one full page:
// 6 + 62 x (key length + 9) = key length x 62 + 564 bytes.
inline constexpr int32_t SectionLength(int key_length) {
  return kPageHead + kPageItems * ItemLength(key_length);
}
// The key length a section length stands for, or 0 when it stands for none
// of 1..30.
inline constexpr int KeyLengthOfSection(int32_t section_length) {
  if (section_length < SectionLength(kMinKeyLength) ||
      section_length > SectionLength(kMaxKeyLength)) {
    return 0;
  }
  int32_t items = section_length - kPageHead;
  if (items % kPageItems != 0) return 0;
  return int(items / kPageItems - 9);
}

}  // namespace filer

// One entry of a key's search path: the page visited at that level and the
// item to the left of the descent (0 = the leftmost child).
struct SearchPathStep {
  int32_t page;
  uint8_t index;
};

// Per-key state; entry 0 describes the data file.
struct KeyDescriptor {
  int32_t key_count;        // keys 1..n: items stored in the B-tree
  int32_t first_free;       // head of the free chain of records or pages, -1 = empty
  int32_t free_count;       // entries on the free chain
  int32_t allocated_count;  // highest record or page number handed out
  int32_t section_length;   // entry 0: record length; keys: length of the key's section
  int32_t root_page;        // keys: page number of the root, 0 = empty tree
  bool duplicates;          // keys: equal key strings allowed
  bool header_changed;      // the counters differ from the header on disk
  bool published_change;    // a changed header was written since the write lock was taken
  bool took_from_chain;     // the last allocation reused the free chain's head
  bool re_search;           // copy of settings.re_search
  bool position_valid;      // the search path designates a current key
  uint8_t key_length;       // keys: 1..30
  int32_t section_offset;   // keys: offset of the key's section in an index record
  SearchPathStep path[filer::kMaxDepth];
  uint8_t path_depth;       // 0..8
  uint8_t header_reserved;  // keys: byte 21 of the key header, carried unchanged
};

// State of a database opened for shared use (shared-database layer).
struct NetState;

struct FilerFile {
  filer::FileHandle data;
  filer::FileHandle index;      // open when key_count >= 1
  filer::FileHandle dialogue;   // open for shared and journaled databases
  uint8_t key_count;            // 0..10
  int32_t index_record_length;  // sum of all keys' section lengths
  // Index records after record 0 in the index file: the largest allocated
  // count over all keys.
  int32_t index_records;
  KeyDescriptor* keys;  // key_count + 1 entries; keys[0] is the data file
  // Set by the first change (MarkModified); cleared at open and, unless
  // single-user, when the write lock is released.
  bool modified;
  bool journaled;  // changes write before-images to the journal first
  NetState* net;   // nullptr for a database opened without network support
  // A write into a data record failed and no rollback undid it, so the
  // record may be half written, or a key change of a database without
  // journal failed half-way (its pages cannot be put back): from then on
  // every write of the data header, the unlock and the close leave the open
  // flag 1, until the database is closed.
  bool record_torn;
  // Views of the data and index files that record and page reads go
  // through where the host has them (file_views.h).
  filer::FileView data_view;
  filer::FileView index_view;
};

namespace filer {

// True for a database shared on an active network: its changes are written
// back and published by the shared-database layer when it releases the write
// lock.
bool SharedOnNetwork(const FilerFile* f);

}  // namespace filer

#endif  // KELVOS_FILER_FILER_FILE_H_
