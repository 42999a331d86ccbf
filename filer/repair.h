// The engine's half of the database repair (kelvos-dbrepair), and the
// readers of a database's files as images that the repair shares with the
// key-rule check.
//
// The repair works on the files' bytes while every node is shut out, not
// through the operations: it takes every lock region of the dialogue file,
// reads the data and index files whole, works out the records in use and
// the free chain from the data file's image, builds a new index file from
// the records' keys and resets the dialogue file. What it decides for a
// kind of database (its key rules, its record length) and what it tells
// the sysop are the tool's (tools/db_repair.h); the engine's part is what
// the files' formats decide. Every function here goes through the host's
// Env and returns 0 or a DOS error (or an engine error where it says so);
// none sets the error state.
//
// This header is a narrow face of the engine for the sysop tools and the
// key-rule check (docs/architecture.md, "The engine's headers"): with it come
// the control block's limits and KeyDescriptor (filer/filer_file.h), which
// the images are decoded into, the index items and their sort
// (filer/index_build.h), the layout of a variable-length record's sections
// (filer/var_record.h) and the whole-file read (filer/whole_file.h).
#ifndef KELVOS_FILER_REPAIR_H_
#define KELVOS_FILER_REPAIR_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "filer/filer.h"
#include "filer/filer_file.h"
#include "filer/index_build.h"
#include "filer/var_record.h"
#include "filer/whole_file.h"
#include "host/bytes.h"

namespace filer {

// --- A database's files as images ---

// *out := the bytes of file `name`, opened read-only and deny-none, read
// whole (filer/whole_file.h). 0 or the DOS error of the failing call; *out
// is then empty or as far as it was read.
int ReadNamedFile(const std::string& name, std::vector<uint8_t>* out);

// The data header at the start of a data file image.
struct DataHeaderImage {
  KeyDescriptor d = {};   // first free, free count, allocated count, record length
  int32_t key_count = 0;  // as the header gives it
  uint8_t open_flag = 0;  // 1: a writer did not finish
  bool sound = false;     // the counters can describe the file (DataHeaderSound)
};

// *out := the data header of the image; false when the image is shorter
// than a data header.
bool ReadDataHeaderImage(const std::vector<uint8_t>& dat, DataHeaderImage* out);

// True when the bytes of record 0 after the data header, up to `length`,
// are all zero (the filler a new data file gets) and the image holds them.
bool ZeroFillerUpTo(const std::vector<uint8_t>& dat, int64_t length);

// The records of a data file image of record length L: record r at r x L.
struct RecordImages {
  const uint8_t* bytes;
  int32_t length;

  const uint8_t* Record(int32_t r) const { return bytes + size_t(r) * size_t(length); }
  // The first 4 bytes: a free record's link to the next free one (-1 at
  // the end); 0 in the head of a variable-length record.
  int32_t Link(int32_t r) const { return host::GetI32(Record(r)); }
  // A section of a variable-length record (filer/var_record.h): the record
  // number of the next section (0 = none), and the used length of its
  // payload.
  int32_t Trailer(int32_t r) const { return host::GetI32(Record(r) + length - 4); }
  int32_t Used(int32_t r) const { return host::GetI16(Record(r) + length - kVarSectionTrailer); }
  // Where a section's payload starts, and how many bytes it holds: the
  // head's from its first byte, a continuation's after its mark.
  static int32_t PayloadStart(bool head) { return head ? 0 : kVarContinuationMark; }
  int32_t Capacity(bool head) const {
    return head ? VarHeadPayload(length) : VarContinuationPayload(length);
  }
};

// One key's tree in an index file image.
struct TreeImage {
  int64_t offset = 0;  // of the key's section in an index record
  int key_length = 0;  // 1..30
  KeyDescriptor d = {};
};

// The key trees of an index file image, from the key headers in its index
// record 0.
struct IndexImage {
  const std::vector<uint8_t>* bytes = nullptr;
  std::vector<TreeImage> trees;  // key 1 first
  int64_t record_length = 0;     // the index record length: the sections' sum

  // Index records after record 0 that the image holds whole.
  int64_t Pages() const { return int64_t(bytes->size()) / record_length - 1; }
  // Page p (1..Pages()) of the tree: the start of its section.
  const uint8_t* Page(const TreeImage& tree, int32_t page) const {
    return bytes->data() + int64_t(page) * record_length + tree.offset;
  }
};

// *out := the trees of `key_count` keys; false when the image is too short
// for their headers or a section length stands for no key length.
bool ReadIndexImage(const std::vector<uint8_t>& ix, int key_count, IndexImage* out);

// One page of a tree image (layout in filer/pack.h).
struct PageImage {
  const uint8_t* p;
  int key_length;

  int Count() const { return host::GetI16(p); }
  int32_t Leftmost() const { return host::GetI32(p + 2); }
  // Item i (0-based): its reference, right child, the length byte of its
  // key string as stored (not checked) and the string of that length.
  int32_t Reference(int i) const { return host::GetI32(Item(i)); }
  int32_t Child(int i) const { return host::GetI32(Item(i) + 4); }
  int TextLength(int i) const { return Item(i)[8]; }
  std::string_view Text(int i) const {
    return std::string_view(reinterpret_cast<const char*>(Item(i) + 9), size_t(TextLength(i)));
  }

 private:
  const uint8_t* Item(int i) const { return p + kPageHead + i * ItemLength(key_length); }
};

// True when a page's item count is 1..62 and its items fit the tree's
// section.
bool PageCountFits(int count, const TreeImage& tree);

// True when (text, reference) comes after item `before` in the key order
// (filer/btree.h).
bool AfterInKeyOrder(const IndexItem& before, std::string_view text, int32_t reference,
                     bool duplicates);

// The references of every item of every tree of the image, each tree walked
// from its root (every page once, none beyond the pages its header counts);
// a page that no sound tree holds is passed over.
std::vector<int32_t> TreeReferences(const IndexImage& index);

// The counters of an open database.
struct DatabaseCounts {
  int key_count = 0;
  int32_t first_free = -1;  // of the data file
  int32_t allocated = 0;    // records handed out
  // Items of keys 1..key_count, and their pages handed out.
  int32_t items[kMaxKeys + 1] = {};
  int32_t pages[kMaxKeys + 1] = {};
};
DatabaseCounts CountsOf(const FilerFile* file);

// --- The repair ---

// The dialogue file of a database held with every lock region taken (the
// open lock, the write lock over every node's slot and everything beyond,
// where the nodes' guard bytes lie), so no node can open, read or write the
// database while it is held.
class ShutOut {
 public:
  explicit ShutOut(std::string dialogue_name) : name_(std::move(dialogue_name)) {}
  // Unlocks and closes the file; removes it when it was made here and not
  // reset since.
  ~ShutOut();
  ShutOut(const ShutOut&) = delete;
  ShutOut& operator=(const ShutOut&) = delete;

  // Opens the dialogue file; one that is missing is made (of one byte 0,
  // as a node's open makes it) when `make`. 0 or the DOS error (2 when it
  // is missing and not made).
  int Open(bool make);
  // Takes every lock region; false when a node holds one of them.
  bool Lock();
  // *out := the file's bytes.
  int Read(std::vector<uint8_t>* out) const;
  // Writes the file anew for `max_nodes` nodes of a database of
  // `key_count` keys: the marker 2000 and every slot everything-changed.
  // The file is the database's from then on, kept when this object goes.
  int Reset(int key_count, int max_nodes);

 private:
  std::string name_;
  int handle_ = -1;
  bool locked_ = false;
  bool made_ = false;
};

// What a dialogue file's bytes tell the repair.
struct DialogueFacts {
  // The maximum nodes its slots are for, or kAnyMaxNodes when it has no
  // marker or is not whole slots of 1..251 nodes.
  int max_nodes = -1;
  // No marker, and the file goes on where a journal starts.
  bool journal_left = false;
};
DialogueFacts ReadDialogueFacts(const std::vector<uint8_t>& dialogue, int key_count);

// The rollback of the repair, which holds every lock of the dialogue file
// itself and has set the data file's open flag: opens the database's files
// whatever their open flag and counters say, rolls back the journal left in
// the dialogue file as a node's recovery does (every data header written
// keeps the open flag 1), commits the data and index files and closes them
// again. 0 or an engine error (10180: the journal is left).
int16_t RollBackForRepair(const DatabaseNames& names);

// What the repair works out of a data record.
enum class RecordState : uint8_t {
  kNone,     // handed out, but neither in use, free, nor a section of a record
  kInUse,    // a record (the head of a variable-length record)
  kSection,  // a continuation section of a record's chain
  kFree,     // on the free chain
};

// The end of a free chain.
inline constexpr int32_t kEndOfFreeChain = -1;

// The data file as the repair reads it: its records and what they are.
struct DataImage {
  std::vector<uint8_t> bytes;
  int32_t length = 0;     // record length L
  int32_t allocated = 0;  // records 1..allocated are handed out
  std::vector<RecordState> state;
  std::vector<int32_t> in_use;  // in record order

  RecordImages Records() const { return {bytes.data(), length}; }
  uint8_t* Record(int32_t r) { return bytes.data() + size_t(r) * size_t(length); }
  int32_t Link(int32_t r) const { return Records().Link(r); }
  int32_t Trailer(int32_t r) const { return Records().Trailer(r); }
  // -1 or a record handed out: what the first 4 bytes of a free record
  // hold.
  bool LinkValue(int32_t link) const {
    return link == kEndOfFreeChain || (link >= 1 && link <= allocated);
  }
};

// Why a record's chain cannot be followed beyond a section.
enum class ChainBreak {
  kOutside,  // the link is outside the records handed out
  kHead,     // it names the head of a record
  kSection,  // it names a section of a record's chain already
};
struct BrokenChain {
  int32_t head;
  int32_t at;    // the last section that could be read
  int32_t link;  // its link
  ChainBreak why;
};

// The records in use of a data file of variable-length records: every
// record handed out whose first 4 bytes are 0 is a head, kInUse and in
// d->in_use; the sections of its chain become kSection. (*sections)[h] :=
// the sections of head h's chain that could be followed. A chain that
// cannot be followed further is appended to *broken and ends there.
void FindVarRecords(DataImage* d, std::vector<int32_t>* sections, std::vector<BrokenChain>* broken);

// *out := the first `fixed_size` bytes of record r in use: the record
// itself for fixed-length records (all of it), else the payload of the
// `sections` sections of its chain (a used length outside its section
// counts as what the section can hold).
void FixedPart(const DataImage& d, int32_t r, bool var_records, int32_t sections, size_t fixed_size,
               std::vector<uint8_t>* out);

// Where a walk of the free chain stopped before its end.
enum class FreeCut {
  kNone,     // it reached -1
  kOutside,  // a record outside the records handed out
  kInUse,    // a record in use (or a section)
  kNoLink,   // a record whose first 4 bytes hold no link of the chain
  kCycle,    // a record linking back into the chain: the chain ends at it
};
struct FreeChainWalk {
  std::vector<int32_t> chain;  // the records kept on it, in chain order
  FreeCut cut = FreeCut::kNone;
  int32_t at = 0;    // kOutside, kInUse, kNoLink: the record not kept
  int32_t link = 0;  // kCycle: the record the last one links back to
};

// Walks the free chain from `first_free`; each record kept becomes kFree.
FreeChainWalk WalkFreeChain(DataImage* d, int32_t first_free);

// Gives each record of `chain` the link to the next one (-1 for the last)
// in the image; the records whose link changed are appended to *relinked.
void LinkFreeChain(DataImage* d, const std::vector<int32_t>& chain, std::vector<int32_t>* relinked);

// Writes n bytes at `offset` of an open file: 0 or the DOS error (a short
// write is a write fault).
int WriteFileBytes(int handle, int64_t offset, const void* bytes, uint32_t n);

// Writes the bytes as the file's whole contents (the file keeps its place,
// so a handle a node still has open sees them), cuts the rest and commits.
int WriteWholeFile(int handle, const uint8_t* bytes, size_t n);

// Writes the data header's open flag and commits the data file.
int WriteOpenFlag(int handle, uint8_t flag);

// Writes the data header with these counters, the key count and the open
// flag 0, and commits the data file.
int WriteRepairedDataHeader(int handle, int32_t first_free, int32_t free_count, int32_t allocated,
                            int32_t record_length, int32_t key_count);

// Sorts the items a key gave more than once into key order, and within it
// by reference, as the index build leaves them out.
void SortLeftOut(std::vector<IndexItem>* left_out);

// The reference of the item that `item` clashed with in the key's sorted
// items (the first one not below it in the key order), 0 when there is none.
int32_t HolderOf(const std::vector<IndexItem>& sorted, const IndexItem& item, bool duplicates);

// Builds the index file of the keys' sorted items into *storage (its old
// contents are reused as storage) and writes it as the whole contents of
// the index file `name`, made when missing; *handle := the open file (-1
// when it could not be opened). 0 or the DOS error.
int RebuildIndexFile(const std::string& name, int16_t key_count, const KeyDefinition* keys,
                     const std::vector<std::vector<IndexItem>>& items,
                     std::vector<uint8_t>* storage, int* handle);

}  // namespace filer

#endif  // KELVOS_FILER_REPAIR_H_
