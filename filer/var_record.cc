// Variable-length records as chains of data records (var_record.h).
#include "filer/var_record.h"

#include <cassert>
#include <cstring>

#include "filer/btree.h"
#include "filer/data_file.h"
#include "filer/error.h"
#include "filer/file_io.h"
#include "filer/file_views.h"
#include "filer/memory.h"
#include "filer/net_file.h"
#include "filer/net_ops.h"
#include "host/bytes.h"
#include "host/heap.h"

namespace filer {

namespace {

// The work buffer (filer_alloc_var_buffer).
uint8_t* work = nullptr;
int16_t work_size = 0;

// Lengths are 16-bit words.
constexpr uint32_t kMaxVarLength = uint32_t(kMaxVarRecordLength);

// The end of a chain.
constexpr int32_t kNoLink = 0;

// The link of the head a get has just read, for a put of the same record
// that follows it: a download count reads the record and rewrites it under
// one write lock, and the put walks the old chain from that head. It holds
// only for the operation right after the get (the operation count one
// higher), with the write lock held across both for a shared database, so
// that nothing can have written the head in between: another node would
// need the write lock, and this process an operation of its own (an
// unlock, a write, a rollback). Taken once; any doubt reads the link again.
struct HeadLink {
  const FilerFile* file = nullptr;
  int32_t number = 0;
  int32_t link = 0;
  uint64_t operation = 0;  // OperationCount at the end of the get
};
HeadLink kept_head_link;

int32_t RecordLength(const FilerFile* f) { return f->keys[0].section_length; }
int32_t UsedOffset(const FilerFile* f) { return RecordLength(f) - kVarSectionTrailer; }
int32_t LinkOffset(const FilerFile* f) { return RecordLength(f) - 4; }

// The work buffer holds a whole record of f.
int16_t CheckBuffer(const FilerFile* f) {
  if (work == nullptr || RecordLength(f) > work_size) return kErrVarBuffer;
  return 0;
}

// No chain has more sections than the data file has records, nor more than
// the longest record needs (its head and ceil(65535 / (L - 7)) continuations
// at most), so a walk that goes on longer runs in a cycle.
int32_t MaxSections(const FilerFile* f) {
  int32_t payload = VarContinuationPayload(RecordLength(f));
  int32_t longest = 1 + int32_t((kMaxVarLength + uint32_t(payload) - 1) / uint32_t(payload));
  int32_t allocated = f->keys[0].allocated_count;
  return allocated < longest ? allocated : longest;
}

// A database opened with network support.
bool Networked(const FilerFile* f) { return f->net != nullptr; }

// The record operations a chain is changed with: the network forms for a
// database opened with network support, the plain ones otherwise. Each
// returns 0 or the error it met.
int16_t AddSection(FilerFile* f, const uint8_t* section, int32_t* number) {
  if (Networked(f)) {
    filer_net_add_record(f, number, section);
  } else {
    filer_add_record(f, number, section);
  }
  return filer_ok ? 0 : filer_error;
}

int16_t PutSection(FilerFile* f, int32_t number, const uint8_t* section) {
  if (Networked(f)) {
    filer_net_put_record(f, number, section);
  } else {
    filer_put_record(f, number, section);
  }
  return filer_ok ? 0 : filer_error;
}

int16_t DeleteSection(FilerFile* f, int32_t number) {
  if (Networked(f)) {
    filer_net_delete_record(f, number);
  } else {
    filer_delete_record(f, number);
  }
  return filer_ok ? 0 : filer_error;
}

// A change of a database opened with network support needs its write lock;
// without it the change is refused before anything is read, with the number
// of the record operation that would have refused it first.
int16_t CheckChange(const FilerFile* f, int16_t refusal) {
  if (!Networked(f) || HoldsWriteLock(f)) return 0;
  return ChangeWithoutLock(f, refusal);
}

// A get reads the whole chain under one read lock of a shared database
// (none with the write lock or without network support), so that no other
// node can change the record between two of its sections. A lock conflict,
// from the read lock or from a section read, is the record read's conflict
// number, so the caller repeats the whole get.
int16_t AsReadConflict(const FilerFile* f, int16_t e) {
  return Networked(f) && e == kErrDosFailed ? kErrNetGetRecordConflict : e;
}

// A record number that a reference or a link may name: one handed out.
int16_t CheckNumber(const FilerFile* f, int32_t number) {
  if (number < 1 || number > f->keys[0].allocated_count) return kErrReadBeyondEnd;
  return 0;
}

// Damage of the chain found at its section `number` (a record of the data
// file).
int16_t ChainDamage(int16_t error, const FilerFile* f, int32_t number, Invariant broken,
                    const char* at_file = __builtin_FILE(), unsigned at_line = __builtin_LINE()) {
  return Damaged(error, DataRecordSite(f, number), broken, at_file, at_line);
}

// CheckNumber for the link kept in section `from`: a link that names no
// record handed out is damage of that section.
int16_t CheckLink(const FilerFile* f, int32_t from, int32_t link) {
  int16_t e = CheckNumber(f, link);
  return e == 0 ? 0 : ChainDamage(e, f, from, Invariant::kChainLinks);
}

// The link at the end of record `number`, read from the data file itself.
int16_t ReadLink(FilerFile* f, int32_t number, int32_t* link) {
  uint8_t bytes[4];
  int64_t at = RecordOffset(f, 0, number) + LinkOffset(f);
  if (int16_t e = ReadFileAt(&f->data, at, bytes, sizeof bytes)) return e;
  *link = host::GetI32(bytes);
  return 0;
}

// Called at the end of a get that read the head `number` of f: its link is
// kept when no other node can write the head before the next
// operation (the write lock, or no network support).
void KeepHeadLink(const FilerFile* f, int32_t number, int32_t link) {
  kept_head_link = {};
  if (Networked(f) && !HoldsWriteLock(f)) return;
  kept_head_link = {f, number, link, OperationCount()};
}

// True, with *link := the head's link, when the get right before this
// operation read head `number` of f (KeepHeadLink). The kept link is
// dropped either way.
bool TakeHeadLink(const FilerFile* f, int32_t number, int32_t* link) {
  const HeadLink kept = kept_head_link;
  kept_head_link = {};
  if (kept.file != f || kept.number != number || kept.operation + 1 != OperationCount()) {
    return false;
  }
  *link = kept.link;
  return true;
}

// Follows the chain from record `first` (a head or a continuation) to its
// end without changing anything: every link must name a record handed out
// and the chain must end within MaxSections. *first_link := the link of
// `first` itself, when asked for. known_first_link: the link of `first`
// when the caller has it already (TakeHeadLink), so it is not read again.
int16_t WalkChain(FilerFile* f, int32_t first, int32_t* first_link = nullptr,
                  const int32_t* known_first_link = nullptr) {
  int32_t limit = MaxSections(f);
  int32_t sections = 0;
  int32_t from = 0;  // the section whose link `number` is; 0 for `first`
  for (int32_t number = first; number != kNoLink;) {
    if (int16_t e = from == 0 ? CheckNumber(f, number) : CheckLink(f, from, number)) return e;
    if (++sections > limit) {
      return ChainDamage(kErrVarChainDamaged, f, number, Invariant::kChainsApart);
    }
    from = number;
    if (sections == 1 && known_first_link != nullptr) {
      number = *known_first_link;
    } else if (int16_t e = ReadLink(f, number, &number)) {
      return e;
    }
    if (first_link != nullptr && sections == 1) *first_link = number;
  }
  return 0;
}

// Deletes the chain from record `first` in chain order; each link is read
// before its record is freed. The chain has been walked (or was just built),
// so the bound only guards against a chain changed under us.
int16_t DeleteChain(FilerFile* f, int32_t first) {
  int32_t limit = MaxSections(f);
  int32_t sections = 0;
  int32_t from = 0;  // the section whose link `number` is; 0 for `first`
  for (int32_t number = first; number != kNoLink;) {
    if (int16_t e = from == 0 ? CheckNumber(f, number) : CheckLink(f, from, number)) return e;
    if (++sections > limit) {
      return ChainDamage(kErrVarChainDamaged, f, number, Invariant::kChainsApart);
    }
    int32_t link = kNoLink;
    if (int16_t e = ReadLink(f, number, &link)) return e;
    if (int16_t e = DeleteSection(f, number)) return e;
    from = number;
    number = link;
  }
  return 0;
}

// Frees a chain after a failure, as far as possible; the first failure is
// what the caller reports, so the error state of this clean-up is dropped.
void FreeAfterFailure(FilerFile* f, int32_t first) {
  if (first != kNoLink) DeleteChain(f, first);
}

// Fills the work buffer with one section: `mark` bytes of 1 (0 for a head,
// 1 for a continuation), `n` payload bytes, zeros up to the used length, the
// used length and the link.
void FillSection(const FilerFile* f, int32_t mark, const uint8_t* payload, int32_t n,
                 int32_t link) {
  std::memset(work, 0, size_t(RecordLength(f)));
  if (mark != 0) work[0] = 1;
  if (n > 0) std::memcpy(work + mark, payload, size_t(n));
  host::PutI16(work + UsedOffset(f), int16_t(n));
  host::PutI32(work + LinkOffset(f), link);
}

// Adds the continuations of the m bytes at `bytes`, last piece first, each
// linking to the piece after it; *first := the first piece's number (0 when
// m is 0). On failure the pieces already added are freed again.
int16_t BuildChain(FilerFile* f, const uint8_t* bytes, uint32_t m, int32_t* first) {
  const uint32_t payload = uint32_t(VarContinuationPayload(RecordLength(f)));
  uint32_t sections = (m + payload - 1) / payload;
  uint32_t offset = sections == 0 ? 0 : (sections - 1) * payload;
  int32_t next = kNoLink;
  while (sections > 0) {
    uint32_t n = m - offset < payload ? m - offset : payload;
    FillSection(f, kVarContinuationMark, bytes + offset, int32_t(n), next);
    int32_t number = kNoLink;
    if (int16_t e = AddSection(f, work, &number)) {
      FreeAfterFailure(f, next);
      return e;
    }
    next = number;
    if (--sections > 0) offset -= payload;
  }
  *first = next;
  return 0;
}

// Reads the record from `reference` into dest: at most `maximum` bytes; with
// `whole`, a record longer than maximum is an error. *delivered := the bytes
// delivered, *first_link := the head's link. The sections are read with the
// plain record read; the caller holds whatever lock a shared database needs.
int16_t ReadChain(FilerFile* f, int32_t reference, uint8_t* dest, uint32_t maximum, bool whole,
                  uint32_t* delivered, int32_t* first_link, bool* cut = nullptr) {
  *delivered = 0;
  if (cut != nullptr) *cut = false;
  if (int16_t e = CheckNumber(f, reference)) return e;
  const int32_t limit = MaxSections(f);
  int32_t sections = 0;
  uint32_t remaining = maximum;
  uint32_t got = 0;
  int32_t start = 0;                                   // payload start: 0 in the head
  int32_t capacity = VarHeadPayload(RecordLength(f));  // payload of the section
  for (int32_t number = reference;;) {
    if (++sections > limit) {
      return ChainDamage(kErrVarChainDamaged, f, number, Invariant::kChainsApart);
    }
    filer_get_record(f, number, work);
    if (!filer_ok) return filer_error;
    int32_t used = host::GetI16(work + UsedOffset(f));
    int32_t link = host::GetI32(work + LinkOffset(f));
    if (used < 0 || used > capacity) {
      return ChainDamage(kErrVarChainDamaged, f, number, Invariant::kUsedLength);
    }
    if (sections == 1) *first_link = link;
    uint32_t take = uint32_t(used) < remaining ? uint32_t(used) : remaining;
    if (take < uint32_t(used)) {
      if (whole) return kErrVarTooLong;
      if (cut != nullptr) *cut = true;
    }
    if (take > 0) std::memcpy(dest + got, work + start, take);
    got += take;
    remaining -= take;
    if (link == kNoLink) break;
    if (remaining == 0) {
      if (whole) return kErrVarTooLong;
      if (cut != nullptr) *cut = true;
      break;
    }
    if (int16_t e = CheckLink(f, number, link)) return e;
    number = link;
    start = kVarContinuationMark;
    capacity = VarContinuationPayload(RecordLength(f));
  }
  *delivered = got;
  return 0;
}

// The get of both forms, and of the walk's step.
int16_t GetRecord(FilerFile* f, int32_t reference, uint8_t* dest, uint32_t maximum, bool whole,
                  uint32_t* delivered) {
  *delivered = 0;
  if (int16_t e = CheckBuffer(f)) return e;
  bool read_locked = false;
  if (int16_t e = BeginNetRead(f, &read_locked)) return AsReadConflict(f, e);
  int32_t link = kNoLink;
  int16_t e = AsReadConflict(f, ReadChain(f, reference, dest, maximum, whole, delivered, &link));
  // A read lock that cannot be released is reported whatever the read gave.
  if (int16_t end = EndNetRead(f, read_locked)) e = end;
  if (e != 0) {
    *delivered = 0;
    kept_head_link = {};
  } else {
    KeepHeadLink(f, reference, link);
  }
  return e;
}

// The key's position before a step, with the reference and key the caller
// passed, to be put back when the step cannot deliver its record.
struct SavedPosition {
  int32_t reference;
  uint8_t key[kMaxKeyLength];
  uint8_t key_size;
  SearchPathStep path[kMaxDepth];
  uint8_t depth;
  bool valid;
};

void SavePosition(const KeyDescriptor& d, int32_t reference, const std::string& key,
                  SavedPosition* saved) {
  saved->reference = reference;
  saved->key_size = uint8_t(key.size() < sizeof saved->key ? key.size() : sizeof saved->key);
  std::memcpy(saved->key, key.data(), saved->key_size);
  std::memcpy(saved->path, d.path, sizeof d.path);
  saved->depth = d.path_depth;
  saved->valid = d.position_valid;
}

void RestorePosition(const SavedPosition& saved, KeyDescriptor* d, int32_t* reference,
                     std::string* key) {
  *reference = saved.reference;
  key->assign(reinterpret_cast<const char*>(saved.key), saved.key_size);
  std::memcpy(d->path, saved.path, sizeof d->path);
  d->path_depth = saved.depth;
  d->position_valid = saved.valid;
}

// The walk's step (filer_net_next_var_record): one read lock around the
// next key and the chain of the record it names.
int16_t NextVar(FilerFile* f, int16_t key_number, int32_t* reference, std::string* key,
                uint8_t* dest, uint32_t maximum, uint32_t* delivered, bool* cut) {
  *delivered = 0;
  *cut = false;
  if (!KeyNumberValid(f, key_number)) return kErrNextKeyNumber;
  if (int16_t e = CheckBuffer(f)) return e;
  bool read_locked = false;
  if (int16_t e = BeginNetRead(f, &read_locked)) {
    return Networked(f) && e == kErrDosFailed ? kErrNetNextKeyConflict : e;
  }
  KeyDescriptor& d = f->keys[key_number];
  SavedPosition saved;
  SavePosition(d, *reference, *key, &saved);
  int32_t following = kNoLink;
  int16_t e = NextKey(f, key_number, reference, key, &following);
  const bool stepped = e == 0;
  if (!stepped) {
    if (Networked(f) && e == kErrDosFailed) e = kErrNetNextKeyConflict;
  } else {
    // The record the next step will most likely read is asked for now, so
    // that fetching it from memory overlaps this step's copy and the
    // release and retaking of the read lock.
    if (CheckNumber(f, following) == 0) {
      PrefetchViewed(f->data_view, RecordOffset(f, 0, following), uint32_t(RecordLength(f)));
    }
    int32_t link = kNoLink;
    e = AsReadConflict(
        f, ReadChain(f, *reference, dest, maximum, /*whole=*/false, delivered, &link, cut));
    if (e == 0) KeepHeadLink(f, *reference, link);
  }
  // A read lock that cannot be released is reported whatever the read gave.
  if (int16_t end = EndNetRead(f, read_locked)) e = end;
  if (e != 0) {
    *delivered = 0;
    *cut = false;
    kept_head_link = {};
    // The step moved but delivers nothing: put it back, so that a repeat
    // reaches the same entry.
    if (stepped) RestorePosition(saved, &d, reference, key);
  }
  return e;
}

// The bytes of a record that go into its head, and the head's payload.
uint32_t InHead(const FilerFile* f, uint16_t length) {
  const uint32_t head = uint32_t(VarHeadPayload(RecordLength(f)));
  return length < head ? length : head;
}

int16_t AddVar(FilerFile* f, int32_t* reference, const uint8_t* bytes, uint16_t length) {
  if (int16_t e = CheckBuffer(f)) return e;
  if (int16_t e = CheckChange(f, kErrNetAddRecordUnlocked)) return e;
  const uint32_t in_head = InHead(f, length);
  int32_t chain = kNoLink;
  if (int16_t e = BuildChain(f, bytes + in_head, length - in_head, &chain)) return e;
  FillSection(f, 0, bytes, int32_t(in_head), chain);
  int32_t number = kNoLink;
  if (int16_t e = AddSection(f, work, &number)) {
    FreeAfterFailure(f, chain);
    return e;
  }
  *reference = number;
  return 0;
}

// The new chain is built and the head rewritten before the old chain is
// freed: until the head write succeeds, the head still names the old chain,
// which is whole, so a failed put leaves the old record readable.
int16_t PutVar(FilerFile* f, int32_t reference, const uint8_t* bytes, uint16_t length) {
  int32_t kept_link = kNoLink;
  const bool have_link = TakeHeadLink(f, reference, &kept_link);
  if (reference == 0) return kErrPutReferenceZero;
  if (int16_t e = CheckBuffer(f)) return e;
  if (int16_t e = CheckChange(f, kErrNetPutRecordUnlocked)) return e;
  // The old chain is walked first, so a damaged one changes nothing.
  int32_t old_chain = kNoLink;
  const int32_t* known = have_link ? &kept_link : nullptr;
  if (int16_t e = WalkChain(f, reference, &old_chain, known)) return e;
  const uint32_t in_head = InHead(f, length);
  int32_t chain = kNoLink;
  if (int16_t e = BuildChain(f, bytes + in_head, length - in_head, &chain)) return e;
  FillSection(f, 0, bytes, int32_t(in_head), chain);
  if (int16_t e = PutSection(f, reference, work)) {
    FreeAfterFailure(f, chain);
    return e;
  }
  return DeleteChain(f, old_chain);
}

int16_t DeleteVar(FilerFile* f, int32_t reference) {
  if (reference == 0) return kErrDeleteReferenceZero;
  if (int16_t e = CheckChange(f, kErrNetDeleteRecordUnlocked)) return e;
  if (int16_t e = WalkChain(f, reference)) return e;
  return DeleteChain(f, reference);
}

}  // namespace

int16_t VarBufferSize() { return work_size; }

}  // namespace filer

using filer::Fail;

bool filer_alloc_var_buffer(int16_t size) {
  filer_free_var_buffer();
  if (size <= 0 || !filer::MemoryFor(size_t(size))) return false;
  void* p = host::HeapAlloc(size_t(size));
  if (p == nullptr) return false;
  filer::work = static_cast<uint8_t*>(p);
  filer::work_size = size;
  return true;
}

void filer_free_var_buffer() {
  if (filer::work != nullptr) host::HeapFree(filer::work, size_t(filer::work_size));
  filer::work = nullptr;
  filer::work_size = 0;
}

void filer_add_var_record(FilerFile* file, int32_t* reference, const void* source,
                          uint16_t length) {
  filer::BeginOperation();
  assert(file != nullptr);
  if (int16_t e = filer::AddVar(file, reference, static_cast<const uint8_t*>(source), length)) {
    Fail(e);
  }
}

void filer_put_var_record(FilerFile* file, int32_t reference, const void* source, uint16_t length) {
  filer::BeginOperation();
  assert(file != nullptr);
  if (int16_t e = filer::PutVar(file, reference, static_cast<const uint8_t*>(source), length)) {
    Fail(e);
  }
}

void filer_get_var_record(FilerFile* file, int32_t reference, void* destination, uint16_t capacity,
                          uint16_t* length) {
  filer::BeginOperation();
  assert(file != nullptr);
  uint32_t delivered = 0;
  int16_t e = filer::GetRecord(file, reference, static_cast<uint8_t*>(destination), capacity,
                               /*whole=*/true, &delivered);
  *length = uint16_t(delivered);
  if (e != 0) Fail(e);
}

void filer_get_var_record_part(FilerFile* file, int32_t reference, void* destination,
                               uint16_t maximum) {
  filer::BeginOperation();
  assert(file != nullptr);
  uint32_t delivered = 0;
  int16_t e = filer::GetRecord(file, reference, static_cast<uint8_t*>(destination), maximum,
                               /*whole=*/false, &delivered);
  if (e != 0) Fail(e);
}

void filer_net_next_var_record(FilerFile* file, int16_t key_number, int32_t* reference,
                               std::string* key, void* destination, uint16_t capacity,
                               uint16_t* length, bool* cut) {
  filer::BeginOperation();
  assert(file != nullptr);
  uint32_t delivered = 0;
  int16_t e = filer::NextVar(file, key_number, reference, key, static_cast<uint8_t*>(destination),
                             capacity, &delivered, cut);
  *length = uint16_t(delivered);
  if (e != 0) Fail(e);
}

void filer_delete_var_record(FilerFile* file, int32_t reference) {
  filer::BeginOperation();
  assert(file != nullptr);
  if (int16_t e = filer::DeleteVar(file, reference)) Fail(e);
}
