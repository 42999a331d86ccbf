// Writing the journal: the change under way, the records appended for it, the
// commit, and the journaled forms of the record and key changes.
#include <cassert>
#include <cstring>

#include "filer/data_file.h"
#include "filer/error.h"
#include "filer/headers.h"
#include "filer/journal.h"
#include "filer/pack.h"
#include "filer/page_buffer.h"
#include "filer/settings.h"
#include "host/bytes.h"

namespace filer {

namespace {

// Header record fields (offset table in journal.h).
constexpr int kRecordType = 0;
constexpr int kHeaderKey = 2;
constexpr int kHeaderImage = 4;
constexpr int kHeaderLink = 30;
// Page record fields.
constexpr int kPageKey = 2;
constexpr int kPageReserved = 3;

// The most pages one key change journals or allocates: a search path of 8
// pages, one sibling on each of the 7 levels below the root, and a new page
// on each level plus a new root. More can only come from a damaged tree.
constexpr int kMaxChangePages = 3 * kMaxDepth + 1;

// The change under way. There is one at a time: the engine is
// single-threaded and no change starts another.
struct Change {
  FilerFile* f = nullptr;
  int k = 0;
  // The header at the start: for key 0 the data header with open flag 0 and
  // zeros after it, else the key header.
  uint8_t start_image[kKeyHeaderSize] = {};
  bool start_header_changed = false;
  bool header_journaled = false;        // a header record with the start image is in the journal
  bool located = false;                 // `end` is known: the journal holds the change's records
  int64_t end = 0;                      // where the next record goes
  int32_t pages[kMaxChangePages] = {};  // pages journaled or allocated by the change
  int page_count = 0;
};

Change change;

// A page record is at most a full page of 30-byte keys and its trailer, which
// the page image's spare bytes make room for.
uint8_t page_record[kPageImageSize];
static_assert(kPageHead + kPageItems * ItemLength(kMaxKeyLength) + kJournalPageTrailerSize ==
                  kPageImageSize,
              "the longest page record fills a page image");

void Begin(FilerFile* f, int k) {
  change.f = f;
  change.k = k;
  std::memset(change.start_image, 0, sizeof change.start_image);
  if (k == 0) {
    EncodeDataHeader(f, 0, change.start_image);
  } else {
    EncodeKeyHeader(f->keys[k], change.start_image);
  }
  change.start_header_changed = f->keys[k].header_changed;
  change.header_journaled = false;
  change.located = false;
  change.end = 0;
  change.page_count = 0;
}

void End() { change.f = nullptr; }

bool Listed(int32_t page) {
  for (int i = 0; i < change.page_count; ++i) {
    if (change.pages[i] == page) return true;
  }
  return false;
}

// Cuts the dialogue file at `at` (a write of no bytes there).
int16_t CutDialogue(FilerFile* f, int64_t at) {
  if (int16_t e = FileSeek(&f->dialogue, at)) return e;
  const uint8_t none = 0;
  uint32_t done = 0;
  return FileWrite(&f->dialogue, &none, 0, &done);
}

// Finds where the change's first record goes. An empty journal (a dialogue
// file of one byte, or one that holds the marker 2000, which is cut to its
// first byte) starts at offset 1. A journal still in the file was left by a
// rollback that failed; the change is not made on top of it: 10180, and the
// caller's rollback tries that journal again.
int16_t Locate(FilerFile* f) {
  int64_t size = 0;
  if (int16_t e = FileSeekEnd(&f->dialogue, &size)) return e;
  if (size > kJournalStart) {
    uint8_t marker[2] = {};
    if (size < kJournalStart + int64_t(sizeof marker)) return kErrRollBackFailed;
    if (int16_t e = ReadFileAt(&f->dialogue, kJournalStart, marker, sizeof marker)) return e;
    if (host::GetI16(marker) != kJournalEndType) return kErrRollBackFailed;
    if (int16_t e = CutDialogue(f, kJournalStart)) return e;
  }
  change.end = kJournalStart;
  change.located = true;
  return 0;
}

// Appends one or more whole records in one write. A write that fails is cut
// away again, so the journal never ends in a piece of a record.
int16_t Append(FilerFile* f, const uint8_t* bytes, uint32_t n) {
  if (!change.located) {
    if (int16_t e = Locate(f)) return e;
  }
  if (int16_t e = WriteFileAt(&f->dialogue, change.end, bytes, n)) {
    CutDialogue(f, change.end);
    return e;
  }
  change.end += n;
  return 0;
}

void MakeHeaderRecord(int k, const uint8_t image[kKeyHeaderSize], int32_t link,
                      uint8_t out[kJournalHeaderRecordSize]) {
  host::PutI16(out + kRecordType, kJournalHeaderType);
  host::PutI16(out + kHeaderKey, int16_t(k));
  std::memcpy(out + kHeaderImage, image, kKeyHeaderSize);
  host::PutI32(out + kHeaderLink, link);
}

int16_t AppendStartHeader(FilerFile* f, int32_t link) {
  uint8_t record[kJournalHeaderRecordSize];
  MakeHeaderRecord(change.k, change.start_image, link, record);
  int16_t e = Append(f, record, sizeof record);
  if (e == 0) change.header_journaled = true;
  return e;
}

// Commits a file to disk in the middle of a journaled change.
int16_t Flush(FilerFile* f, FileHandle* file) {
  return FlushToDisk(file, SharedOnNetwork(f), /*seek_end_on_reopen=*/file == &f->dialogue);
}

void ClearJournalFlags(const FilerFile* f) {
  PageBuffer* b = PageRingHead();
  for (int i = 0; i < PageBufferCount(); ++i, b = b->next) {
    if (b->owner == f) b->in_journal = false;
  }
}

// Rolls the failed change back; the changed descriptor is put back to the
// start image as well, since a failure can come before its header record
// reached the journal (and with a failed rollback the journal left behind
// restores the same state for the next node).
int16_t Abort(FilerFile* f, int16_t rolled_back) {
  int16_t e = RollBackJournal(f);
  KeyDescriptor& d = f->keys[change.k];
  if (change.k == 0) {
    DecodeDataHeader(change.start_image, &d);
  } else {
    DecodeKeyHeader(change.start_image, &d);
  }
  d.header_changed = change.start_header_changed;
  End();
  return e == 0 ? rolled_back : kErrRollBackFailed;
}

}  // namespace

int16_t CommitJournal(FilerFile* f) {
  if (int16_t e = CutDialogue(f, kJournalStart)) return e;
  if (CommitsEveryStep()) {
    return FlushToDisk(&f->dialogue, SharedOnNetwork(f), /*seek_end_on_reopen=*/false);
  }
  return 0;
}

int16_t JournalLeft(FilerFile* f, bool* left) {
  int64_t size = 0;
  int16_t e = FileSeekEnd(&f->dialogue, &size);
  *left = e == 0 && size > kJournalStart;
  return e;
}

int16_t JournaledAddRecord(FilerFile* f, const void* record, int32_t* reference) {
  Begin(f, 0);
  KeyDescriptor& d = f->keys[0];
  int32_t number = 0;
  int16_t e = AllocateNumber(f, 0, &number);
  if (e == 0) e = AppendStartHeader(f, d.took_from_chain ? d.first_free : kJournalNoLink);
  if (e == 0 && CommitsEveryStep()) e = Flush(f, &f->dialogue);
  if (e == 0) {
    e = WriteFileAt(&f->data, RecordOffset(f, 0, number), record, uint32_t(d.section_length));
  }
  if (e == 0) e = WriteDataHeader(f, 0);
  if (e == 0 && CommitsEveryStep()) e = Flush(f, &f->data);
  if (e == 0) e = CommitJournal(f);
  if (e != 0) {
    const bool appended = number != 0 && !d.took_from_chain;
    int16_t rolled = Abort(f, kErrAddRecordRolledBack);
    // A record written past the old end of the file (perhaps cut short by a
    // full disk) belongs to no record now: the file is cut back to its end.
    if (appended && rolled == kErrAddRecordRolledBack) {
      if (FileSeek(&f->data, RecordOffset(f, 0, number)) == 0) {
        const uint8_t none = 0;
        uint32_t done = 0;
        FileWrite(&f->data, &none, 0, &done);
      }
    }
    return rolled;
  }
  End();
  *reference = number;
  return 0;
}

int16_t JournaledDeleteRecord(FilerFile* f, int32_t reference) {
  Begin(f, 0);
  int16_t e = AppendStartHeader(f, kJournalNoLink);
  if (e == 0 && CommitsEveryStep()) e = Flush(f, &f->dialogue);
  if (e == 0) e = FreeNumber(f, 0, reference);
  if (e == 0) e = WriteDataHeader(f, 0);
  if (e == 0 && CommitsEveryStep()) e = Flush(f, &f->data);
  if (e == 0) e = CommitJournal(f);
  if (e != 0) return Abort(f, kErrDeleteRecordRolledBack);
  End();
  return 0;
}

void BeginKeyChange(FilerFile* f, int k) {
  if (f->journaled) Begin(f, k);
}

int16_t JournalKeyHeader(FilerFile* f) {
  if (!f->journaled || change.header_journaled) return 0;
  return AppendStartHeader(f, kJournalNoLink);
}

int16_t JournalPage(PageBuffer* b) {
  FilerFile* f = b->owner;
  if (!f->journaled) return 0;
  assert(change.f == f && b->key_number == change.k);
  if (Listed(b->page_number)) return 0;
  int count = ItemCount(b->image);
  const DamageSite site = IndexPageSite(f, b->key_number, b->page_number);
  if (count < 1 || count > kPageItems) {
    return Damaged(kErrDamagedIndex, site, Invariant::kPageFill);
  }
  if (change.page_count == kMaxChangePages) {
    return Damaged(kErrDamagedIndex, site, Invariant::kTreeShape);
  }
  int key_length = f->keys[b->key_number].key_length;
  std::memcpy(page_record, b->image, sizeof page_record);
  PackPage(page_record, key_length);
  int32_t leftmost = LeftmostChild(page_record);
  page_record[kPageKey] = b->key_number;
  page_record[kPageReserved] = 0;
  uint32_t used = UsedPageBytes(count, key_length);
  host::PutI32(page_record + used, b->page_number);
  host::PutI32(page_record + used + 4, leftmost);
  if (int16_t e = Append(f, page_record, used + kJournalPageTrailerSize)) return e;
  change.pages[change.page_count++] = b->page_number;
  b->in_journal = true;
  return 0;
}

int16_t NewJournaledPage(FilerFile* f, int k, int32_t* page, PageBuffer** out) {
  if (!f->journaled) return NewPage(f, k, page, out);
  assert(change.f == f && k == change.k);
  if (change.page_count == kMaxChangePages) {
    return Damaged(kErrDamagedIndex, IndexPageSite(f, k, -1), Invariant::kTreeShape);
  }
  KeyDescriptor& d = f->keys[k];
  uint8_t before[kKeyHeaderSize];
  EncodeKeyHeader(d, before);
  if (int16_t e = NewPage(f, k, page, out)) return e;
  // The new page is never journaled: what it held was a free-chain link or
  // filler, which the header records restore.
  change.pages[change.page_count++] = *page;
  (*out)->in_journal = d.took_from_chain;
  int32_t link = d.took_from_chain ? d.first_free : kJournalNoLink;
  if (!change.header_journaled) return AppendStartHeader(f, link);
  if (!d.took_from_chain) return 0;
  // A further page from the chain: its link in a record of its own, then the
  // start image again (one write, so a journal never ends between the two).
  uint8_t pair[2 * kJournalHeaderRecordSize];
  MakeHeaderRecord(k, before, link, pair);
  MakeHeaderRecord(k, change.start_image, kJournalNoLink, pair + kJournalHeaderRecordSize);
  return Append(f, pair, sizeof pair);
}

int16_t EndKeyChange(FilerFile* f, bool changed) {
  if (!f->journaled) return 0;
  if (!changed) {
    int16_t e = change.located ? CommitJournal(f) : 0;
    if (e == 0) End();
    return e;
  }
  int16_t e = JournalKeyHeader(f);
  if (e == 0 && CommitsEveryStep()) {
    e = Flush(f, &f->dialogue);
    if (e == 0) ClearJournalFlags(f);
  }
  if (e == 0) e = FlushFileAndHeaders(f, /*release=*/false);
  if (e == 0 && CommitsEveryStep()) e = Flush(f, &f->index);
  if (e == 0) e = CommitJournal(f);
  if (e == 0) End();
  return e;
}

int16_t AbortKeyChange(FilerFile* f, int16_t rolled_back) { return Abort(f, rolled_back); }

}  // namespace filer
