// The repair's engine half: the files' images, the shut-out, the records in
// use and the free chain of the data file's image, and the writes.
#include "filer/repair.h"

#include <algorithm>
#include <optional>

#include "filer/btree.h"
#include "filer/dialogue.h"
#include "filer/headers.h"
#include "filer/journal.h"
#include "filer/whole_file.h"
#include "host/bytes.h"
#include "host/dos_error.h"
#include "host/env.h"

namespace filer {

namespace {

// Every byte of a dialogue file that anybody locks lies in 0..2^32 - 2: the
// open lock, the slots, the check's lock and the nodes' guard bytes.
constexpr uint32_t kEveryRegionLength = 0xFFFFFFFF;
// A region of this length from byte 0 ends at byte length - 1, so the highest guard byte must be
// strictly below the length for one lock to cover it.
static_assert(kNodeGuardBase + kMaxNetNode < kEveryRegionLength);

// Opens an index file for reading and writing; one that is missing is
// made.
int OpenIndexFile(const std::string& name, int* handle) {
  host::Env* env = host::CurrentEnv();
  int e = env->Open(name, host::kOpenReadWrite | host::kShareDenyNone, handle);
  // Only a missing file is created. Any other open error goes back as it is, with the handle at
  // -1.
  if (e == host::kDosFileNotFound) e = env->Create(name, 0, handle);
  if (e != 0) *handle = -1;
  return e;
}

}  // namespace

int ReadNamedFile(const std::string& name, std::vector<uint8_t>* out) {
  host::Env* env = host::CurrentEnv();
  int handle = -1;
  if (int e = env->Open(name, host::kOpenRead | host::kShareDenyNone, &handle)) return e;
  const int e = ReadWholeFile(handle, out);
  env->Close(handle);
  return e;
}

bool ReadDataHeaderImage(const std::vector<uint8_t>& dat, DataHeaderImage* out) {
  if (dat.size() < kDataHeaderSize) return false;
  DecodeDataHeader(dat.data(), &out->d);
  out->key_count = DataHeaderKeyCount(dat.data());
  out->open_flag = DataHeaderOpenFlag(dat.data());
  // A header that fails this test still gives true: the result only says that the bytes were
  // there, so the caller must look at `sound` as well.
  out->sound = DataHeaderSound(out->d, int64_t(dat.size()));
  return true;
}

bool ZeroFillerUpTo(const std::vector<uint8_t>& dat, int64_t length) {
  // The size test comes first because it keeps the end of the scan inside the image. The scan
  // starts behind the header, so `length` must be at least kDataHeaderSize.
  return length <= int64_t(dat.size()) &&
         std::all_of(dat.begin() + kDataHeaderSize, dat.begin() + length,
                     [](uint8_t b) { return b == 0; });
}

bool ReadIndexImage(const std::vector<uint8_t>& ix, int key_count, IndexImage* out) {
  // Only the pointer is kept: `ix` must outlive the image and keep its bytes in place.
  out->bytes = &ix;
  out->trees.clear();
  int64_t record_length = 0;
  for (int k = 1; k <= key_count; ++k) {
    // Each key's header lies where the sections before it end. With sections of 100 and 200 bytes,
    // key 1 is at 0, key 2 at 100, and the record length is 300. It stays 0 for no keys, and
    // Pages() divides by it.
    if (size_t(record_length) + kKeyHeaderSize > ix.size()) return false;
    TreeImage t;
    t.offset = record_length;
    DecodeKeyHeader(ix.data() + record_length, &t.d);
    t.key_length = KeyLengthOfSection(t.d.section_length);
    if (t.key_length == 0) return false;
    record_length += t.d.section_length;
    out->trees.push_back(t);
  }
  out->record_length = record_length;
  return true;
}

bool PageCountFits(int count, const TreeImage& tree) {
  return count >= 1 && count <= kPageItems &&
         kPageHead + count * int64_t(ItemLength(tree.key_length)) <= tree.d.section_length;
}

bool AfterInKeyOrder(const IndexItem& before, std::string_view text, int32_t reference,
                     bool duplicates) {
  return CompareKeys(before.Text(), before.reference, text, reference, duplicates) < 0;
}

std::vector<int32_t> TreeReferences(const IndexImage& index) {
  std::vector<int32_t> references;
  const int64_t pages = index.Pages();
  std::vector<uint8_t> seen;
  std::vector<int32_t> stack;
  for (const TreeImage& tree : index.trees) {
    // The tighter of two limits: the pages the image holds and those the header counts. A negative
    // count gives 0, so that tree yields nothing.
    const int64_t bound = std::min<int64_t>(pages, std::max(tree.d.allocated_count, 0));
    seen.assign(size_t(std::max<int64_t>(bound, 0)) + 1, 0);
    stack.assign(1, tree.d.root_page);
    while (!stack.empty()) {
      const int32_t page = stack.back();
      stack.pop_back();
      // The range test must precede the lookup, as `seen` has entries for 0..bound only. The
      // `seen` test ends loops and keeps a page reached by two links from being read twice.
      if (page < 1 || page > bound || seen[size_t(page)]) continue;
      seen[size_t(page)] = 1;
      const PageImage p = {index.Page(tree, page), tree.key_length};
      const int count = p.Count();
      // A page with a bad count gives neither references nor children, so what lies below it is
      // found only if another link leads there.
      if (!PageCountFits(count, tree)) continue;
      // The stack takes the last child first, so the references do not come out in key order. A
      // record also appears once for each item that names it.
      stack.push_back(p.Leftmost());
      for (int i = 0; i < count; ++i) {
        references.push_back(p.Reference(i));
        stack.push_back(p.Child(i));
      }
    }
  }
  return references;
}

DatabaseCounts CountsOf(const FilerFile* file) {
  DatabaseCounts counts;
  counts.key_count = file->key_count;
  counts.first_free = file->keys[0].first_free;
  counts.allocated = file->keys[0].allocated_count;
  for (int k = 1; k <= file->key_count; ++k) {
    counts.items[k] = file->keys[k].key_count;
    counts.pages[k] = file->keys[k].allocated_count;
  }
  return counts;
}

ShutOut::~ShutOut() {
  host::Env* env = host::CurrentEnv();
  if (handle_ >= 0) {
    if (locked_) env->Unlock(handle_, 0, kEveryRegionLength);
    env->Close(handle_);
  }
  // Comes after the close above. made_ is still true here when no Reset succeeded, so a file made
  // for the lock alone does not stay behind.
  if (made_) env->Remove(name_);
}

int ShutOut::Open(bool make) {
  host::Env* env = host::CurrentEnv();
  int dos = env->Open(name_, host::kOpenReadWrite | host::kShareDenyNone, &handle_);
  if (dos == host::kDosFileNotFound && make) {
    dos = env->CreateNew(name_, 0, &handle_);
    // Set before the byte is written, so that the destructor also removes the file when that write
    // fails.
    made_ = dos == 0;
    const uint8_t zero = 0;
    uint32_t done = 0;
    if (dos == 0) dos = env->Write(handle_, &zero, 1, &done);
    // The file made is removed again (made_), closed first.
    if (dos != 0 && made_) env->Close(handle_);
  }
  // Keeps the destructor from closing a handle that was never opened or is closed already.
  if (dos != 0) handle_ = -1;
  return dos;
}

bool ShutOut::Lock() {
  locked_ = host::CurrentEnv()->Lock(handle_, 0, kEveryRegionLength) == 0;
  return locked_;
}

int ShutOut::Read(std::vector<uint8_t>* out) const { return ReadWholeFile(handle_, out); }

int ShutOut::Reset(int key_count, int max_nodes) {
  const int slot = SlotLength(key_count);
  // Slots run from 0 to max_nodes, hence one more than the maximum: for 3 nodes the file holds 4
  // slots.
  std::vector<uint8_t> dialogue(size_t(kSlotsOffset) + size_t(slot) * (max_nodes + 1), 0xFF);
  dialogue[0] = 0;
  host::PutI16(dialogue.data() + kMarkerOffset, kNoChangeMarker);
  const int e = WriteWholeFile(handle_, dialogue.data(), dialogue.size());
  // Only a complete write makes the file the database's own. After a failure, a file made by Open
  // is still removed.
  if (e == 0) made_ = false;
  return e;
}

DialogueFacts ReadDialogueFacts(const std::vector<uint8_t>& dialogue, int key_count) {
  DialogueFacts facts;
  const int64_t slot = SlotLength(key_count);
  const bool marker = dialogue.size() >= kDialogueHeadSize &&
                      host::GetI16(dialogue.data() + kMarkerOffset) == kNoChangeMarker;
  const int64_t slots_bytes = int64_t(dialogue.size()) - kSlotsOffset;
  // Takes back the extra slot that Reset adds: 4 whole slots give a maximum of 3. When a marker is
  // there but the slots do not fit, max_nodes stays -1 and no journal is reported.
  if (marker && slots_bytes % slot == 0 && slots_bytes / slot >= 1 &&
      slots_bytes / slot <= kMaxNetNode + 1) {
    facts.max_nodes = int(slots_bytes / slot - 1);
  }
  facts.journal_left = !marker && dialogue.size() > size_t(kJournalStart);
  return facts;
}

void FindVarRecords(DataImage* d, std::vector<int32_t>* sections,
                    std::vector<BrokenChain>* broken) {
  // All heads are marked before any chain is followed. Otherwise a chain from record 3 that links
  // to head 9 would take 9 for a continuation, and record 9 would be lost.
  for (int32_t r = 1; r <= d->allocated; ++r) {
    if (host::GetU32(d->Record(r)) == 0) d->state[size_t(r)] = RecordState::kInUse;
  }
  sections->assign(size_t(d->allocated) + 1, 0);
  for (int32_t h = 1; h <= d->allocated; ++h) {
    if (d->state[size_t(h)] != RecordState::kInUse) continue;
    d->in_use.push_back(h);
    int32_t& n = (*sections)[size_t(h)];
    n = 1;
    // Head 3 with trailer 7, whose own trailer is 0, makes 7 a section and counts 2 sections.
    for (int32_t at = h, link = d->Trailer(h); link != 0; at = link, link = d->Trailer(link)) {
      std::optional<ChainBreak> why;
      if (link < 1 || link > d->allocated) {
        why = ChainBreak::kOutside;
      } else if (d->state[size_t(link)] == RecordState::kInUse) {
        why = ChainBreak::kHead;
      } else if (d->state[size_t(link)] == RecordState::kSection) {
        why = ChainBreak::kSection;
      }
      if (why) {
        broken->push_back({h, at, link, *why});
        break;
      }
      // Marking at once is what ends a looping chain: a link back to a continuation meets
      // kSection, one back to the head meets kHead. When two chains claim a section, the
      // lower-numbered head keeps it.
      d->state[size_t(link)] = RecordState::kSection;
      ++n;
    }
  }
}

void FixedPart(const DataImage& d, int32_t r, bool var_records, int32_t sections, size_t fixed_size,
               std::vector<uint8_t>* out) {
  out->clear();
  const RecordImages records = d.Records();
  if (!var_records) {
    const uint8_t* p = records.Record(r);
    out->assign(p, p + d.length);
    return;
  }
  bool head = true;
  // `sections` must be the count from FindVarRecords: it stops the loop before a broken link is
  // used as a record number.
  for (int32_t section = r, n = sections; n > 0; --n, section = records.Trailer(section)) {
    const int32_t used = std::clamp(records.Used(section), 0, records.Capacity(head));
    // With fixed_size 100 and 60 bytes from the head, the next section gives at most 40. A chain
    // that ends early leaves *out shorter than fixed_size.
    const size_t take = std::min(size_t(used), fixed_size - out->size());
    const uint8_t* p = records.Record(section) + RecordImages::PayloadStart(head);
    out->insert(out->end(), p, p + take);
    if (out->size() >= fixed_size) break;
    head = false;
  }
}

FreeChainWalk WalkFreeChain(DataImage* d, int32_t first_free) {
  FreeChainWalk walk;
  // The records in use must be marked in d->state before this walk, or the chain could take them
  // as free.
  for (int32_t at = first_free; at != kEndOfFreeChain;) {
    FreeCut cut = FreeCut::kNone;
    if (at < 1 || at > d->allocated) {
      cut = FreeCut::kOutside;
    } else if (d->state[size_t(at)] != RecordState::kNone &&
               d->state[size_t(at)] != RecordState::kFree) {
      cut = FreeCut::kInUse;
    }
    // The link is read only once `at` is known to be a record handed out and not in use; the 0
    // stands in otherwise and is not looked at.
    const int32_t link = cut == FreeCut::kNone ? d->Link(at) : 0;
    if (cut == FreeCut::kNone && !d->LinkValue(link)) cut = FreeCut::kNoLink;
    if (cut != FreeCut::kNone) {
      walk.cut = cut;
      walk.at = at;
      return walk;
    }
    d->state[size_t(at)] = RecordState::kFree;
    walk.chain.push_back(at);
    // `at` is marked free just before, so a record linking to itself is caught too. The chain 5,
    // 8, 5 keeps {5, 8} and stops with at 8 and link 5. LinkValue has already bounded the index.
    if (link != kEndOfFreeChain && d->state[size_t(link)] == RecordState::kFree) {
      walk.cut = FreeCut::kCycle;
      walk.at = at;
      walk.link = link;
      return walk;
    }
    at = link;
  }
  return walk;
}

void LinkFreeChain(DataImage* d, const std::vector<int32_t>& chain,
                   std::vector<int32_t>* relinked) {
  for (size_t i = 0; i < chain.size(); ++i) {
    const int32_t next = i + 1 < chain.size() ? chain[i + 1] : kEndOfFreeChain;
    // Records that already hold the right link are left out of *relinked. For {5, 8} with 8
    // linking back to 5, only 8 changes, to -1. The file itself is not written here.
    if (d->Link(chain[i]) == next) continue;
    host::PutI32(d->Record(chain[i]), next);
    relinked->push_back(chain[i]);
  }
}

int WriteFileBytes(int handle, int64_t offset, const void* bytes, uint32_t n) {
  host::Env* env = host::CurrentEnv();
  int64_t at = 0;
  if (int e = env->Seek(handle, offset, host::kSeekSet, &at)) return e;
  uint32_t done = 0;
  if (int e = env->Write(handle, bytes, n, &done)) return e;
  return done == n ? 0 : host::kDosWriteFault;
}

int WriteWholeFile(int handle, const uint8_t* bytes, size_t n) {
  host::Env* env = host::CurrentEnv();
  constexpr size_t kChunk = kWholeFilePiece;
  for (size_t at = 0; at < n; at += kChunk) {
    const size_t part = std::min(kChunk, n - at);
    if (int e = WriteFileBytes(handle, int64_t(at), bytes + at, uint32_t(part))) return e;
  }
  int64_t end = 0;
  // A DOS write of zero bytes sets the file's length to the current position, so this seek decides
  // where the old contents are cut.
  if (int e = env->Seek(handle, int64_t(n), host::kSeekSet, &end)) return e;
  uint32_t done = 0;
  if (int e = env->Write(handle, bytes, 0, &done)) return e;  // cuts the rest
  return env->Sync(handle);
}

int WriteOpenFlag(int handle, uint8_t flag) {
  int e = WriteFileBytes(handle, kOpenFlagOffset, &flag, 1);
  if (e == 0) e = host::CurrentEnv()->Sync(handle);
  return e;
}

int WriteRepairedDataHeader(int handle, int32_t first_free, int32_t free_count, int32_t allocated,
                            int32_t record_length, int32_t key_count) {
  uint8_t header[kDataHeaderSize];
  host::PutI32(header + 0, first_free);
  host::PutI32(header + 4, free_count);
  host::PutI32(header + 8, allocated);
  host::PutI32(header + 12, record_length);
  host::PutI32(header + 16, key_count);
  // The flag is cleared in the same write as the counters, so the repair's other writes to the
  // database belong before this call.
  header[kOpenFlagOffset] = 0;
  int e = WriteFileBytes(handle, 0, header, sizeof header);
  if (e == 0) e = host::CurrentEnv()->Sync(handle);
  return e;
}

void SortLeftOut(std::vector<IndexItem>* left_out) {
  std::stable_sort(left_out->begin(), left_out->end(), [](const IndexItem& a, const IndexItem& b) {
    // Both references are passed as 0 so that the text alone decides; the real references then
    // order equal texts.
    const int c = CompareKeys(a.Text(), 0, b.Text(), 0, false);
    return c != 0 ? c < 0 : a.reference < b.reference;
  });
}

int32_t HolderOf(const std::vector<IndexItem>& sorted, const IndexItem& item, bool duplicates) {
  // Needs `sorted` in the order of this same comparison. The item found is not tested for
  // equality, so the answer is a holder only for an item that really clashed.
  auto kept = std::lower_bound(
      sorted.begin(), sorted.end(), item, [duplicates](const IndexItem& a, const IndexItem& b) {
        return CompareKeys(a.Text(), a.reference, b.Text(), b.reference, duplicates) < 0;
      });
  return kept != sorted.end() ? kept->reference : 0;
}

int RebuildIndexFile(const std::string& name, int16_t key_count, const KeyDefinition* keys,
                     const std::vector<std::vector<IndexItem>>& items,
                     std::vector<uint8_t>* storage, int* handle) {
  BuildIndexFile(key_count, keys, items, storage);
  int e = OpenIndexFile(name, handle);
  // When this write fails, *handle stays open, so the caller has to close it on an error too
  // unless it is -1.
  if (e == 0) e = WriteWholeFile(*handle, storage->data(), storage->size());
  return e;
}

}  // namespace filer
