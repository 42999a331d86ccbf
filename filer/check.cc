// The integrity check: a reader of the raw files and one walk per key.
#include "filer/check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "filer/btree.h"
#include "filer/dialogue.h"
#include "filer/file_io.h"
#include "filer/filer_file.h"
#include "filer/headers.h"
#include "filer/pack.h"
#include "filer/var_record.h"
#include "filer/whole_file.h"
#include "host/bytes.h"
#include "host/dos_error.h"
#include "host/env.h"
#include "host/report_text.h"

namespace filer {

namespace {

using host::FormatLine;

// The end of a free chain.
constexpr int32_t kNoFree = -1;
// Leftover lines of leaked pages are summed up after this many.
constexpr int kLeakedPagesListed = 10;

// A file opened read-only, deny-none, so the check can run while the BBS's
// nodes have the database open, and read whole at once in large pieces
// (every record and page of it is looked at).
class RawFile {
 public:
  // storage: a buffer whose storage the file is read into, or nullptr.
  int Open(std::string_view name, std::vector<uint8_t>* storage = nullptr) {
    // Moving takes over the caller's buffer without copying its bytes. The caller's vector is
    // moved-from afterwards and holds the file again only if HandOver is later pointed at it.
    if (storage != nullptr) bytes_ = std::move(*storage);
    host::Env* env = host::CurrentEnv();
    int handle = -1;
    int dos = env->Open(name, host::kOpenRead | host::kShareDenyNone, &handle);
    if (dos != 0) return dos;
    // The handle is closed whether or not the read succeeded, and the caller gets the read's
    // error, not that of the close.
    dos = ReadWholeFile(handle, &bytes_);
    env->Close(handle);
    return dos;
  }
  int64_t size() const { return int64_t(bytes_.size()); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  void HandOver(std::vector<uint8_t>* to) {
    *to = std::move(bytes_);
    // A moved-from vector has no specified content; clearing it makes size() 0, so later ReadAt
    // and At calls fail their range tests.
    bytes_.clear();
  }
  // Reads exactly n bytes at offset; false when the file holds fewer.
  bool ReadAt(int64_t offset, void* buf, uint32_t n) const {
    // The sum is formed in 64 bits, so a large n cannot wrap past the test. In a 21-byte file, 21
    // bytes at offset 0 pass and 21 bytes at offset 1 do not.
    if (offset < 0 || offset + n > size()) return false;
    std::memcpy(buf, bytes_.data() + offset, n);
    return true;
  }
  // The n bytes at offset in place; nullptr when the file holds fewer.
  const uint8_t* At(int64_t offset, uint32_t n) const {
    // The pointer reaches into bytes_ and is good only while that storage exists unchanged, so no
    // file may be opened into this object again while such pointers are in use.
    return offset < 0 || offset + n > size() ? nullptr : bytes_.data() + offset;
  }

 private:
  std::vector<uint8_t> bytes_;
};

// The check's lock on a shared database's dialogue file (check.h): the
// first byte of slot 0, taken under the open lock.
class CheckLock {
 public:
  ~CheckLock() {
    // A negative handle means Take opened nothing. Otherwise the slot byte is unlocked before the
    // handle it was locked through is closed.
    if (handle_ < 0) return;
    if (held_) host::CurrentEnv()->Unlock(handle_, kHeld.offset, kHeld.length);
    host::CurrentEnv()->Close(handle_);
  }
  // False when a node held the locks for all of the wait. Without a
  // dialogue file no node has the database open and nothing is taken; a
  // dialogue file that cannot be opened for writing (as every node opens
  // it) cannot be locked and is reported, and the check runs without lock.
  bool Take(const std::string& dialogue, int wait_milliseconds,
            std::vector<std::string>* violations) {
    host::Env* env = host::CurrentEnv();
    int dos = env->Open(dialogue, host::kOpenReadWrite | host::kShareDenyNone, &handle_);
    if (dos != 0) {
      // Resetting the handle keeps the destructor from closing something that was not opened.
      handle_ = -1;
      if (dos != host::kDosFileNotFound) {
        violations->push_back(FormatLine(
            "dialogue file %s: cannot be opened for reading and writing (DOS error %d), so "
            "neither the nodes nor the check can lock it",
            dialogue.c_str(), dos));
      }
      return true;
    }
    // Each round tries first and looks at the time afterwards, so a wait of 0 still makes one
    // attempt. A wait of 250 makes four, at 0, 100, 200 and 300 milliseconds. Only the sleeps are
    // counted, not the time the lock calls take.
    for (int waited = 0;; waited += kRetryMilliseconds) {
      if (env->Lock(handle_, kOpenLockRegion.offset, kOpenLockRegion.length) == 0) {
        held_ = env->Lock(handle_, kHeld.offset, kHeld.length) == 0;
        // The open lock is given back whether or not the slot byte was won, so it is held neither
        // during the sleep nor during the check itself. A refused open lock simply counts as a
        // failed attempt.
        env->Unlock(handle_, kOpenLockRegion.offset, kOpenLockRegion.length);
        if (held_) return true;
      }
      if (waited >= wait_milliseconds) return false;
      env->Sleep(kRetryMilliseconds);
    }
  }

 private:
  static constexpr Region kHeld = {int32_t(kSlotsOffset), 1};
  static constexpr int kRetryMilliseconds = 100;
  int handle_ = -1;
  bool held_ = false;
};

// The phases of the keys' checks, by key number.
constexpr const char* kKeyPhases[kMaxKeys + 1] = {"",
                                                  "checking key 1",
                                                  "checking key 2",
                                                  "checking key 3",
                                                  "checking key 4",
                                                  "checking key 5",
                                                  "checking key 6",
                                                  "checking key 7",
                                                  "checking key 8",
                                                  "checking key 9",
                                                  "checking key 10"};

// What a page number is for one key.
enum PageUse : uint8_t { kUnused, kLive, kFree };

// What CheckData learns about the data file, for the later phases. Both vectors have allocated + 1
// entries so that a record number is the index; entry 0 stands for no record. The key count is set
// apart from usable: a data file with an impossible record length still yields its key count,
// while its records are left alone.
struct DataFacts {
  bool usable = false;  // the data header could be read
  int key_count = -1;   // the header's key count when it could be read and is 0..10
  int32_t allocated = 0;
  int32_t record_length = 0;
  std::vector<uint8_t> free_record;  // 1 for records on the free chain
  std::vector<uint8_t> head;         // 1 for records a key refers to
};

// Runs the phases of one check over a database and appends a line to out_ for each violation. The
// phases share data_: the data file's check fills it, the key walks mark the heads in it, and the
// chain check and the dialogue check read it. One object serves one Run, since nothing resets this
// state.
class Checker {
 public:
  Checker(std::string_view name, const CheckOptions& options, std::vector<std::string>* out)
      : name_(name),
        max_nodes_(options.max_nodes),
        var_records_(options.var_records),
        out_(out),
        progress_(options.progress),
        storage_(options.storage) {}

  // The order is needed: the key walks test references against the records and free chain found by
  // CheckData, and CheckChains starts from the heads which those walks marked. A key count of 0
  // skips the index file, so no head is marked and the chain check has nothing to follow.
  void Run() {
    DatabaseNames names = DeriveNames(name_);
    Tell("reading the data file", 0, 0);
    int key_count = CheckData(names.data);
    Tell("reading the index file", 0, 0);
    if (key_count > 0) CheckIndex(names.index, key_count);
    if (var_records_) CheckChains();
    CheckDialogue(names.dialogue);
  }

 private:
  // Appends the line, with the number of the invariant it breaks (none for
  // a file that cannot be opened).
  void Report(Invariant broken, std::string line) {
    if (broken != Invariant::kNone) line += std::string(" [") + InvariantName(broken) + "]";
    out_->push_back(std::move(line));
  }
  void Tell(const char* phase, int64_t done, int64_t total) {
    if (progress_) progress_(phase, done, total);
  }
  // How often a long loop tells how far it is.
  static constexpr int64_t kTellEvery = 1 << 14;

  // The data file; returns its key count (0 when it cannot be used).
  int CheckData(const std::string& name) {
    RawFile& file = data_file_;
    if (int dos = file.Open(name, storage_ != nullptr ? &storage_->data : nullptr)) {
      Report(Invariant::kNone,
             "data file " + name + FormatLine(": cannot be opened (DOS error %d)", dos));
      return 0;
    }
    uint8_t header[kDataHeaderSize];
    if (!file.ReadAt(0, header, sizeof header)) {
      Report(Invariant::kDataHeader,
             FormatLine("data file: %lld bytes, shorter than its 21-byte header",
                        (long long)file.size()));
      return 0;
    }
    KeyDescriptor d0 = {};
    DecodeDataHeader(header, &d0);
    int32_t first_free = d0.first_free;
    int32_t free_count = d0.free_count;
    int32_t allocated = d0.allocated_count;
    int32_t record_length = d0.section_length;
    int32_t key_count = DataHeaderKeyCount(header);
    if (DataHeaderOpenFlag(header) != 0) {
      Report(Invariant::kOpenFlag, "data file: open flag set (the file was not closed cleanly)");
    }
    if (key_count < 0 || key_count > kMaxKeys) {
      Report(Invariant::kDataKeyCount,
             FormatLine("data file: key count %d outside 0..10", key_count));
      // With 0 the index file is not opened, and data_.key_count stays at -1, which makes
      // CheckDialogue skip the slot sizes. The record checks below do not depend on the key count
      // and still run.
      key_count = 0;
    } else {
      data_.key_count = key_count;
    }
    if (record_length < kMinRecordLength) {
      Report(Invariant::kRecordLength,
             FormatLine("data file: record length %d below 21", record_length));
      // Leaving before usable is set keeps the division below away from a zero or negative length.
      // The index file is still walked, but its data references go unchecked and no chains are
      // followed.
      return key_count;
    }
    int64_t records = file.size() / record_length;
    // A piece of a record after every allocated one is what an add record
    // cut short by a crash or a full disk leaves; the engine never reads it
    // and the next add overwrites it.
    if (file.size() % record_length != 0 && !(allocated >= 0 && allocated < records)) {
      Report(Invariant::kWholeRecords,
             FormatLine("data file: %lld bytes, not a whole number of %d-byte records",
                        (long long)file.size(), record_length));
    }
    if (allocated < 0 || allocated >= records) {
      Report(Invariant::kWholeRecords,
             FormatLine("data file: allocated count %d, but the file holds records 1..%lld",
                        allocated, (long long)records - 1));
    }
    // The highest record that is both allocated and wholly in the file; all later range tests use
    // it in place of the header's count. In a file shorter than one record with a count of 0 it
    // becomes -1: the vectors are then empty and every record number fails the range test.
    int32_t bound = allocated < 0 ? 0 : (allocated < records ? allocated : int32_t(records - 1));
    data_.usable = true;
    data_.allocated = bound;
    data_.record_length = record_length;
    data_.free_record.assign(size_t(bound) + 1, 0);
    data_.head.assign(size_t(bound) + 1, 0);
    int32_t length = 0;
    int32_t at = first_free;
    // Each round either breaks off or marks a record not marked before, so the loop ends after at
    // most bound rounds even on a damaged chain. The first four bytes of a free record are the
    // number of the next one.
    while (at != kNoFree) {
      if (at < 1 || at > bound) {
        Report(Invariant::kRecordFreeChain,
               FormatLine("data file: free chain names record %d outside 1..%d", at, bound));
        break;
      }
      if (data_.free_record[size_t(at)]) {
        Report(Invariant::kRecordFreeChain,
               FormatLine("data file: free chain runs into a cycle at record %d", at));
        break;
      }
      data_.free_record[size_t(at)] = 1;
      ++length;
      uint8_t link[4];
      if (!file.ReadAt(int64_t(at) * record_length, link, sizeof link)) {
        Report(Invariant::kWholeRecords,
               FormatLine("data file: free record %d cannot be read", at));
        break;
      }
      at = host::GetI32(link);
    }
    // The count is compared only when the walk came to the chain's end. A chain broken off above
    // has been reported already, and its length would mean nothing.
    if (at == kNoFree && length != free_count) {
      Report(Invariant::kRecordFreeChain,
             FormatLine("data file: free chain holds %d records, its free count says %d", length,
                        free_count));
    }
    return key_count;
  }

  void CheckIndex(const std::string& name, int key_count) {
    RawFile& file = index_file_;
    if (int dos = file.Open(name, storage_ != nullptr ? &storage_->index : nullptr)) {
      Report(Invariant::kNone,
             "index file " + name + FormatLine(": cannot be opened (DOS error %d)", dos));
      return;
    }
    KeyDescriptor keys[kMaxKeys + 1] = {};
    // Grows by one section per key, so at the top of each round it is the section offset of key k,
    // and after the loop the index record length. With key lengths 10 and 20 the sections are 1184
    // and 1804 bytes: key 2's header is read at 1184 and an index record has 2988 bytes.
    int64_t record_length = 0;
    for (int k = 1; k <= key_count; ++k) {
      uint8_t header[kKeyHeaderSize];
      if (!file.ReadAt(record_length, header, sizeof header)) {
        Report(Invariant::kWholeIndexRecords, FormatLine("key %d: header cannot be read", k));
        return;
      }
      KeyDescriptor& d = keys[k];
      DecodeKeyHeader(header, &d);
      d.section_offset = int32_t(record_length);
      int key_length = KeyLengthOfSection(d.section_length);
      if (key_length == 0) {
        Report(Invariant::kSectionLength,
               FormatLine("key %d: section length %d stands for no key length 1..30", k,
                          d.section_length));
        // Without a valid section length the place of the next key's header is unknown, and so is
        // the index record length on which every page offset depends. The whole index check
        // therefore ends here.
        return;
      }
      d.key_length = uint8_t(key_length);
      record_length += d.section_length;
    }
    // With 2988-byte index records, a file of 7470 bytes has two whole ones, which gives one page
    // per key. The remaining 1494 bytes are accepted only if no key has allocated more than that
    // page.
    int64_t records = file.size() / record_length - 1;  // after index record 0
    // As in the data file, a piece of an index record after every allocated
    // page is left by an extension that a crash or a full disk cut short.
    int32_t highest = 0;
    for (int k = 1; k <= key_count; ++k) highest = std::max(highest, keys[k].allocated_count);
    if (file.size() % record_length != 0 && !(records >= 0 && highest <= records)) {
      Report(Invariant::kWholeIndexRecords,
             FormatLine("index file: %lld bytes, not a whole number of %lld-byte index records",
                        (long long)file.size(), (long long)record_length));
    }
    if (records < 0) {
      Report(Invariant::kWholeIndexRecords,
             FormatLine("index file: %lld bytes, shorter than index record 0 (%lld bytes)",
                        (long long)file.size(), (long long)record_length));
      // The headers were all readable, so the walks still run. With 0 pages they report any
      // allocated count, root or free chain start that names a page.
      records = 0;
    }
    for (int k = 1; k <= key_count; ++k) {
      // A fresh walk for each key, because page numbers, leaf depth and the previous item have
      // meaning only within one key.
      KeyWalk walk(this, &file, k, keys[k], record_length);
      walk.Run(records);
    }
  }

  // The check of one key's pages.
  struct KeyWalk {
    KeyWalk(Checker* c, RawFile* f, int key, const KeyDescriptor& descriptor, int64_t length)
        : checker(c), file(f), k(key), d(descriptor), record_length(length) {}
    Checker* checker;
    RawFile* file;
    int k;
    // Refers into the keys array of CheckIndex, so a walk must not outlive that call.
    const KeyDescriptor& d;
    int64_t record_length;
    std::vector<uint8_t> use;  // PageUse of pages 0..bound
    int32_t bound = 0;
    int64_t items = 0;
    // 0 until the first leaf is reached; that leaf's depth is then the measure for all others.
    int leaf_depth = 0;
    bool have_previous = false;
    std::string_view previous_key;  // in the file's bytes, which stay put
    int32_t previous_reference = 0;

    void Report(Invariant broken, std::string line) {
      checker->Report(broken, FormatLine("key %d: ", k) + line);
    }

    // The free chain is walked before the tree, so that Walk can recognise a page that is in both.
    // The search for leaked pages comes last, when every page reached either way has been marked.
    void Run(int64_t records) {
      if (d.allocated_count < 0 || d.allocated_count > records) {
        Report(Invariant::kWholeIndexRecords,
               FormatLine("allocated count %d, but the index file holds pages 1..%lld",
                          d.allocated_count, (long long)records));
      }
      // Limits page numbers to those both allocated and present in the file, so use can be indexed
      // by any page number that passes a test against bound.
      bound = d.allocated_count < 0
                  ? 0
                  : (d.allocated_count <= records ? d.allocated_count : int32_t(records));
      use.assign(size_t(bound) + 1, kUnused);
      WalkFreeChain();
      if (d.root_page != 0) Walk(d.root_page, 1, true);
      // A subtree that Walk had to give up on adds no items, so one damaged page can also show up
      // here and, through the pages below it, among the leaked ones.
      if (items != d.key_count) {
        Report(Invariant::kItemTotal,
               FormatLine("the tree holds %lld items, the header's key count says %d",
                          (long long)items, d.key_count));
      }
      int leaked = 0;
      for (int32_t p = 1; p <= bound; ++p) {
        if (use[size_t(p)] != kUnused) continue;
        // With 25 leaked pages the first ten get a line each and one more line speaks of the other
        // 15.
        if (++leaked <= kLeakedPagesListed) {
          Report(Invariant::kPagesAccounted,
                 FormatLine("page %d is neither in the tree nor on the free chain", p));
        }
      }
      if (leaked > kLeakedPagesListed) {
        Report(Invariant::kPagesAccounted,
               FormatLine("%d more pages are neither in the tree nor on the free chain",
                          leaked - kLeakedPagesListed));
      }
    }

    // Page p lies in index record p, at the key's own section offset. With the index record length
    // 2988 and the section offset 1184, page 3 starts at 3 x 2988 + 1184 = 10148. Page number 0
    // would give the section with the key header.
    int64_t Offset(int32_t page) const { return int64_t(page) * record_length + d.section_offset; }

    void WalkFreeChain() {
      int32_t length = 0;
      int32_t at = d.first_free;
      while (at != kNoFree) {
        if (at < 1 || at > bound) {
          Report(Invariant::kPageFreeChain,
                 FormatLine("page free chain names page %d outside 1..%d", at, bound));
          return;
        }
        // No page is marked live yet at this point, so a mark can only come from this same chain
        // and means a cycle.
        if (use[size_t(at)] == kFree) {
          Report(Invariant::kPageFreeChain,
                 FormatLine("page free chain runs into a cycle at page %d", at));
          return;
        }
        use[size_t(at)] = kFree;
        ++length;
        uint8_t link[4];
        if (!file->ReadAt(Offset(at), link, sizeof link)) {
          Report(Invariant::kWholeIndexRecords, FormatLine("free page %d cannot be read", at));
          return;
        }
        at = host::GetI32(link);
      }
      if (length != d.free_count) {
        Report(Invariant::kPageFreeChain,
               FormatLine("page free chain holds %d pages, its free count says %d", length,
                          d.free_count));
      }
    }

    void CheckItem(int32_t page, int i, const uint8_t* slot) {
      if (slot[kSlotKey] > d.key_length) {
        Report(Invariant::kKeyStringLength,
               FormatLine("page %d item %d: key string of %d bytes, the key length is %d", page, i,
                          slot[kSlotKey], d.key_length));
      }
      std::string_view key = SlotKey(slot, d.key_length);
      int32_t reference = SlotReference(slot);
      // Walk delivers the items in key order, so one comparison with the item before covers the
      // order within a page as well as across parent and child pages. Equality counts as a
      // violation too: with duplicates allowed, one key string with references 5 and then 7
      // passes, with 7 twice it does not.
      if (have_previous &&
          CompareKeys(key, reference, previous_key, previous_reference, d.duplicates) <= 0) {
        Report(Invariant::kKeyOrder, FormatLine("page %d item %d: out of key order", page, i));
      }
      // The item becomes the new measure even when it was out of order, which keeps one misplaced
      // item from condemning all that follow. In A, Z, B, C only B is reported.
      have_previous = true;
      previous_key = key;
      previous_reference = reference;
      if (++items % kTellEvery == 0) checker->Tell(kKeyPhases[k], items, d.key_count);
      DataFacts& data = checker->data_;
      if (!data.usable) return;
      // This test must come first, because the reference indexes free_record and head below.
      if (reference < 1 || reference > data.allocated) {
        Report(Invariant::kDataReferences,
               FormatLine("page %d item %d: data reference %d outside 1..%d", page, i, reference,
                          data.allocated));
      } else if (data.free_record[size_t(reference)]) {
        Report(Invariant::kDataReferences,
               FormatLine("page %d item %d: data reference %d names a deleted record", page, i,
                          reference));
      } else {
        // Only references to existing, undeleted records become heads, so CheckChains can start
        // from them without testing again. Several keys may name the same record; it is marked
        // once and its chain followed once.
        data.head[size_t(reference)] = 1;
      }
    }

    // In-order walk of the subtree of `page` at `depth` (the root is 1).
    void Walk(int32_t page, int depth, bool root) {
      if (page < 1 || page > bound) {
        Report(Invariant::kPageNumbers,
               FormatLine("page %d at depth %d is outside 1..%d", page, depth, bound));
        return;
      }
      // Stops the recursion when a child points back to an ancestor or two parents share a child.
      // Without it the items of a shared subtree would also be counted twice.
      if (use[size_t(page)] == kLive) {
        Report(Invariant::kPageNumbers, FormatLine("page %d is reached more than once", page));
        return;
      }
      if (use[size_t(page)] == kFree) {
        Report(Invariant::kPageFreeChain,
               FormatLine("page %d is in the tree and on the free chain", page));
        return;
      }
      // Marked before the page is examined, so a page rejected below for its depth or item count
      // is not reported a second time as leaked.
      use[size_t(page)] = kLive;
      if (depth > kMaxDepth) {
        Report(Invariant::kTreeShape,
               FormatLine("page %d is at depth %d, deeper than 8", page, depth));
        return;
      }
      // The page as it lies in the file: the items packed, each of
      // key length + 9 bytes, their fields where a slot has them.
      const uint8_t* image = file->At(Offset(page), uint32_t(d.section_length));
      if (image == nullptr) {
        Report(Invariant::kWholeIndexRecords, FormatLine("page %d cannot be read", page));
        return;
      }
      int count = ItemCount(image);
      // The count must be in range before any slot is addressed; slot_at does no test of its own,
      // and a larger count would lead past the page image.
      if (count < 0 || count > kPageItems) {
        Report(Invariant::kItemCount,
               FormatLine("page %d: item count %d outside 0..62", page, count));
        return;
      }
      const int item = ItemLength(d.key_length);
      // Items are numbered from 1. With a key length of 10 an item takes 19 bytes, so item 3
      // begins 38 bytes after the page head.
      auto slot_at = [image, item](int i) { return image + kPageHead + item * (i - 1); };
      auto child_at = [&](int i) {
        return i == 0 ? LeftmostChild(image) : SlotRightChild(slot_at(i));
      };
      // Too few items are reported, but the walk goes on, since the items that are there can still
      // be read and checked.
      if (root ? count < 1 : count < kMinPageItems) {
        Report(Invariant::kPageFill, FormatLine("page %d: %d items (%s)", page, count,
                                                root ? "the root needs at least 1"
                                                     : "a page other than the root needs 31..62"));
      }
      // The leftmost child alone decides how the page is treated; the loop below then holds each
      // item's right child against it. In a page taken for a leaf, stray children are reported but
      // not followed.
      bool leaf = LeftmostChild(image) == 0;
      for (int i = 1; i <= count; ++i) {
        if ((SlotRightChild(slot_at(i)) == 0) != leaf) {
          Report(Invariant::kTreeShape,
                 FormatLine("page %d: item %d's right child %s the leftmost child's", page, i,
                            leaf ? "is set unlike" : "is missing unlike"));
        }
      }
      if (leaf) {
        if (leaf_depth == 0) leaf_depth = depth;
        if (depth != leaf_depth) {
          Report(Invariant::kTreeShape,
                 FormatLine("leaf page %d at depth %d, other leaves at depth %d", page, depth,
                            leaf_depth));
        }
        for (int i = 1; i <= count; ++i) CheckItem(page, i, slot_at(i));
        return;
      }
      // A page with n items has n + 1 children. Visiting child 0, item 1, child 1, item 2 and so
      // on yields ascending key order, which CheckItem's comparison with the previous item relies
      // on.
      for (int i = 0; i <= count; ++i) {
        if (i > 0) CheckItem(page, i, slot_at(i));
        int32_t child = child_at(i);
        // A missing child was reported by the loop over the right children above, so it is passed
        // over here.
        if (child != 0) Walk(child, depth + 1, false);
      }
    }
  };

  // The chains of the variable-length records whose heads the keys name.
  // owner[r] is the head whose chain holds record r (0: none so far).
  void CheckChains() {
    if (!data_.usable) return;
    RawFile& file = data_file_;
    const int32_t length = data_.record_length;
    std::vector<int32_t> owner(data_.head.size(), 0);
    // All heads own themselves before the first chain is followed. Otherwise a chain from record 3
    // that links to head 8 would go unnoticed until record 8's turn, and the blame would fall on
    // the wrong chain.
    for (size_t r = 1; r < owner.size(); ++r) {
      if (data_.head[r]) owner[r] = int32_t(r);
    }
    for (int32_t h = 1; h <= data_.allocated; ++h) {
      if (data_.head[size_t(h)]) CheckChain(&file, length, h, &owner);
      if (h % kTellEvery == 0) Tell("checking the records' chains", h, data_.allocated);
    }
  }

  void CheckChain(RawFile* file, int32_t length, int32_t h, std::vector<int32_t>* owner) {
    int64_t total = 0;
    // The head section and the continuation sections have different payload sizes, so the limit
    // for the used length is switched after the first link.
    int32_t capacity = VarHeadPayload(length);
    for (int32_t at = h;;) {
      uint8_t trailer[kVarSectionTrailer];
      // The used length and the link are the last bytes of a section, so the trailer is found by
      // counting back from the record's end.
      if (!file->ReadAt(int64_t(at) * length + length - kVarSectionTrailer, trailer,
                        sizeof trailer)) {
        Report(Invariant::kWholeRecords, FormatLine("record %d: section %d cannot be read", h, at));
        return;
      }
      int32_t used = host::GetI16(trailer);
      int32_t link = host::GetI32(trailer + 2);
      if (used < 0 || used > capacity) {
        Report(Invariant::kUsedLength,
               FormatLine("record %d: section %d has used length %d outside 0..%d", h, at, used,
                          capacity));
        return;
      }
      total += used;
      // A chain of sections ends with link 0, unlike the free chains, which end with -1.
      if (link == 0) break;
      if (link < 1 || link > data_.allocated) {
        Report(Invariant::kChainLinks,
               FormatLine("record %d: section %d links to record %d outside 1..%d", h, at, link,
                          data_.allocated));
        return;
      }
      if (data_.free_record[size_t(link)]) {
        Report(
            Invariant::kChainLinks,
            FormatLine("record %d: section %d links to record %d on the free chain", h, at, link));
        return;
      }
      // The owner tells three cases apart. The current head h means a cycle, including a link
      // straight back to h, which owns itself. An owner equal to the linked record means that it
      // is another head. Any other number names the head whose chain already took the record.
      int32_t& taken = (*owner)[size_t(link)];
      if (taken == h) {
        Report(Invariant::kChainsApart,
               FormatLine("record %d: its chain runs into a cycle at record %d", h, link));
        return;
      }
      if (taken != 0) {
        Report(Invariant::kChainsApart,
               FormatLine("record %d: section %d links to record %d, %s %d", h, at, link,
                          taken == link ? "the head of record" : "a section of record", taken));
        return;
      }
      // Every step claims a record that had no owner, so the loop ends after at most as many steps
      // as there are allocated records.
      taken = h;
      at = link;
      capacity = VarContinuationPayload(length);
    }
    // Reached only by a chain followed to its end. The sum is kept in 64 bits because a long chain
    // may add up to more than 32 bits hold.
    if (total > kMaxVarRecordLength) {
      Report(Invariant::kVarRecordLength, FormatLine("record %d: %lld bytes, longer than %d", h,
                                                     (long long)total, kMaxVarRecordLength));
    }
  }

  // The dialogue file, when there is one (a database never opened for
  // shared use has none): the marker 2000 and one slot per node for the key
  // count; without the marker an interrupted change left its journal.
  void CheckDialogue(const std::string& name) {
    RawFile file;
    if (int dos = file.Open(name)) {
      if (dos == host::kDosFileNotFound) return;
      Report(Invariant::kNone,
             FormatLine("dialogue file %s: cannot be opened (DOS error %d)", name.c_str(), dos));
      return;
    }
    uint8_t head[kDialogueHeadSize];
    // A file too short for its head is treated like one with another marker. Nothing after the
    // head is examined then, because the slot layout is not to be expected there.
    if (!file.ReadAt(0, head, sizeof head) ||
        host::GetI16(head + kMarkerOffset) != kNoChangeMarker) {
      Report(
          Invariant::kDialogueMarker,
          FormatLine("dialogue file: %lld bytes without the marker 2000: a journal is left by an "
                     "interrupted change",
                     (long long)file.size()));
      return;
    }
    // The slot length follows from the key count, so without a valid count from the data header
    // the file's size cannot be judged.
    if (data_.key_count < 0) return;
    const int64_t slot = SlotLength(data_.key_count);
    if (max_nodes_ == kAnyMaxNodes) {
      // When the caller does not know the maximum number of nodes, any whole number of slots from
      // 1 to kMaxNetNode + 1 is accepted.
      int64_t slots = (file.size() - kSlotsOffset) / slot;
      if ((file.size() - kSlotsOffset) % slot != 0 || slots < 1 || slots > kMaxNetNode + 1) {
        Report(Invariant::kDialogueSlots,
               FormatLine("dialogue file: %lld bytes are not whole slots of %lld bytes for 1 to %d "
                          "nodes",
                          (long long)file.size(), (long long)slot, kMaxNetNode + 1));
      }
      return;
    }
    // Slots are numbered from 0, hence one more than the maximum: with a maximum of 4 nodes the
    // file must have exactly five slots.
    int64_t expected = kSlotsOffset + slot * (max_nodes_ + 1);
    if (file.size() != expected) {
      Report(Invariant::kDialogueSlots,
             FormatLine("dialogue file: %lld bytes, key count %d and maximum nodes %d give %lld",
                        (long long)file.size(), data_.key_count, max_nodes_, (long long)expected));
    }
  }

  std::string name_;
  int max_nodes_;
  bool var_records_;
  std::vector<std::string>* out_;
  DataFacts data_;
  std::function<void(const char*, int64_t, int64_t)> progress_;
  CheckImages* storage_;
  RawFile data_file_;  // read by the data file's check, kept for the chains
  RawFile index_file_;

 public:
  // To be called before HandOver, which leaves both files empty.
  CheckedFiles Files() const { return {data_file_.bytes(), index_file_.bytes()}; }
  void HandOver(CheckImages* images) {
    data_file_.HandOver(&images->data);
    index_file_.HandOver(&images->index);
  }
};

}  // namespace

// Takes the lock when asked to, runs the phases, then lets the caller's own check see the same
// bytes. A negative wait means no locking at all. The lock object is declared first and so
// released last, after the checker is gone; it covers options.also as well.
CheckResult CheckDatabase(std::string_view database_name, const CheckOptions& options,
                          std::vector<std::string>* violations) {
  CheckLock lock;
  if (options.wait_milliseconds >= 0 &&
      !lock.Take(DeriveNames(database_name).dialogue, options.wait_milliseconds, violations)) {
    return CheckResult::kInUse;
  }
  // The caller's list may already have entries, so the result depends on whether it grew, not on
  // whether it is empty.
  size_t before = violations->size();
  Checker checker(database_name, options, violations);
  checker.Run();
  // Runs before the images are handed over, while the checker still has them. Lines it adds count
  // as violations in the result.
  if (options.also) options.also(checker.Files(), violations);
  if (options.keep != nullptr) checker.HandOver(options.keep);
  return violations->size() == before ? CheckResult::kClean : CheckResult::kViolations;
}

// The short form for callers who need only a yes or no: false stands for violations and for a
// database in use alike.
bool CheckDatabase(std::string_view database_name, std::vector<std::string>* violations,
                   int max_nodes) {
  CheckOptions options;
  options.max_nodes = max_nodes;
  return CheckDatabase(database_name, options, violations) == CheckResult::kClean;
}

}  // namespace filer
