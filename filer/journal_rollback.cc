// The rollback from the journal: every record written back in order, then the
// journal emptied.
#include <cstring>

#include "filer/data_file.h"
#include "filer/headers.h"
#include "filer/journal.h"
#include "filer/pack.h"
#include "filer/page_buffer.h"
#include "filer/settings.h"
#include "host/bytes.h"

namespace filer {

namespace {

// Record fields (offset table in journal.h).
constexpr uint32_t kTypeSize = 2;
constexpr int kHeaderKey = 2;
constexpr int kHeaderImage = 4;
constexpr int kHeaderLink = 30;
constexpr int kPageKey = 2;
// A page record's item count and key number with its reserved byte.
constexpr uint32_t kPageRecordLead = 4;

// The record being rolled back; a page record is at most a page image.
uint8_t record[kPageImageSize];
// The pages the index file holds (after index record 0), from its size: a
// node that recovers may not yet know how far other nodes grew the file.
int64_t index_pages = 0;

int16_t CountIndexPages(FilerFile* f) {
  index_pages = 0;
  if (f->key_count < 1) return 0;
  int64_t size = 0;
  if (int16_t e = FileSeekEnd(&f->index, &size)) return e;
  index_pages = IndexPages(f, size);
  return 0;
}

// Reads up to n bytes of the dialogue file at `at`; *got := the bytes read,
// fewer only at the end of the file.
int16_t ReadJournal(FilerFile* f, int64_t at, uint8_t* buf, uint32_t n, uint32_t* got) {
  *got = 0;
  if (int16_t e = FileSeek(&f->dialogue, at)) return e;
  while (*got < n) {
    uint32_t done = 0;
    if (int16_t e = FileRead(&f->dialogue, buf + *got, n - *got, &done)) return e;
    if (done == 0) break;
    *got += done;
  }
  return 0;
}

// A header record: first the free-chain link (when set) back into the page or
// record the change took from the chain's head, then the header as it was.
int16_t RestoreHeader(FilerFile* f) {
  int k = host::GetI16(record + kHeaderKey);
  if (k < 0 || k > f->key_count) return kErrRollBackFailed;
  const uint8_t* image = record + kHeaderImage;
  int32_t link = host::GetI32(record + kHeaderLink);
  KeyDescriptor& d = f->keys[k];
  KeyDescriptor old = d;
  if (k == 0) {
    DecodeDataHeader(image, &old);
    if (DataHeaderKeyCount(image) != f->key_count) return kErrRollBackFailed;
  } else {
    DecodeKeyHeader(image, &old);
  }
  // An image of another record or section length belongs to no header of
  // this database, nor one whose counters cannot describe its file.
  if (old.section_length != d.section_length) return kErrRollBackFailed;
  if (k == 0) {
    int64_t size = 0;
    if (int16_t e = FileSeekEnd(&f->data, &size)) return e;
    if (!DataHeaderSound(old, size)) return kErrRollBackFailed;
  } else if (!KeyHeaderSound(old, index_pages)) {
    return kErrRollBackFailed;
  }
  if (link != kJournalNoLink) {
    int32_t head = old.first_free;
    if (head < 1 || head > old.allocated_count) return kErrRollBackFailed;
    if (k != 0 && head > index_pages) return kErrRollBackFailed;
    d.first_free = link;
    if (int16_t e = FreeNumber(f, k, head)) return e;
  }
  if (k == 0) {
    DecodeDataHeader(image, &d);
    if (int16_t e = WriteDataHeader(f, 0)) return e;
  } else {
    DecodeKeyHeader(image, &d);
    d.position_valid = false;
    if (d.allocated_count > f->index_records) f->index_records = d.allocated_count;
    if (int16_t e = WriteKeyHeader(f, k)) return e;
  }
  d.header_changed = false;
  return 0;
}

// A page record of `used` bytes and its trailer: the page as it was, written
// at its place.
int16_t RestorePage(FilerFile* f, int k, uint32_t used) {
  int32_t page = host::GetI32(record + used);
  int32_t leftmost = host::GetI32(record + used + 4);
  // The page was in the tree before the change, so inside the index file.
  if (page < 1 || page > index_pages) return kErrRollBackFailed;
  SetLeftmostChild(record, leftmost);
  f->keys[k].position_valid = false;
  return WriteFileAt(&f->index, RecordOffset(f, k, page), record, used);
}

// The first header record of each key in the journal: the key's header as
// it was before the change.
uint8_t first_header[kMaxKeys + 1][kJournalHeaderRecordSize];
bool has_first_header[kMaxKeys + 1];

// Rolls back every record from offset 1; *marker := the journal ended with
// the marker 2000 (not with the end of the file).
int16_t ReplayRecords(FilerFile* f, bool* marker) {
  *marker = false;
  int64_t at = kJournalStart;
  for (;;) {
    uint32_t got = 0;
    if (int16_t e = ReadJournal(f, at, record, kTypeSize, &got)) return e;
    if (got < kTypeSize) return 0;
    int16_t type = host::GetI16(record);
    if (type == kJournalEndType) {
      *marker = true;
      return 0;
    }
    uint32_t size = 0;
    if (type == kJournalHeaderType) {
      size = kJournalHeaderRecordSize;
    } else if (type >= 1 && type <= kPageItems) {
      if (int16_t e = ReadJournal(f, at + kTypeSize, record + kTypeSize,
                                  kPageRecordLead - kTypeSize, &got)) {
        return e;
      }
      if (got < kPageRecordLead - kTypeSize) return 0;
      int k = record[kPageKey];
      if (k < 1 || k > f->key_count) return kErrRollBackFailed;
      size = UsedPageBytes(type, f->keys[k].key_length) + kJournalPageTrailerSize;
    } else {
      return kErrRollBackFailed;
    }
    // A record cut short by the end of the file ends the journal: it was
    // written before the change it guards, which therefore never happened.
    uint32_t lead = type == kJournalHeaderType ? kTypeSize : kPageRecordLead;
    if (int16_t e = ReadJournal(f, at + lead, record + lead, size - lead, &got)) return e;
    if (got < size - lead) return 0;
    if (type == kJournalHeaderType) {
      int k = host::GetI16(record + kHeaderKey);
      if (k >= 0 && k <= f->key_count && !has_first_header[k]) {
        std::memcpy(first_header[k], record, kJournalHeaderRecordSize);
        has_first_header[k] = true;
      }
    }
    int16_t e = type == kJournalHeaderType
                    ? RestoreHeader(f)
                    : RestorePage(f, record[kPageKey], size - kJournalPageTrailerSize);
    if (e != 0) return e;
    at += size;
  }
}

// The replay, then each key's header as before the change once more. A
// change that takes a second page from a key's free chain appends two
// header records in one write, the second of them the header before the
// change; a crash that tears that write between the two leaves the first
// alone at the end of the journal, whose header is one from the middle of
// the change. The key's first header record is always the one from before
// the change, so its counters are put back last (its link, already written
// back, is not written again).
int16_t Replay(FilerFile* f, bool* marker) {
  std::memset(has_first_header, 0, sizeof has_first_header);
  if (int16_t e = ReplayRecords(f, marker)) return e;
  for (int k = 0; k <= f->key_count; ++k) {
    if (!has_first_header[k]) continue;
    std::memcpy(record, first_header[k], kJournalHeaderRecordSize);
    host::PutI32(record + kHeaderLink, kJournalNoLink);
    if (int16_t e = RestoreHeader(f)) return e;
  }
  return 0;
}

}  // namespace

int16_t RollBackJournal(FilerFile* f) {
  DiscardFile(f);
  bool marker = false;
  int16_t e = CountIndexPages(f);
  if (e == 0) e = Replay(f, &marker);
  if (e == 0 && CommitsEveryStep()) {
    // What was written back reaches the disk before the journal is emptied.
    if (marker && f->keys[0].header_changed) {
      e = WriteDataHeader(f, 0);
      if (e == 0) f->keys[0].header_changed = false;
    }
    if (e == 0) e = FlushToDisk(&f->data, SharedOnNetwork(f), /*seek_end_on_reopen=*/false);
    if (e == 0 && f->key_count >= 1) {
      e = FlushToDisk(&f->index, SharedOnNetwork(f), /*seek_end_on_reopen=*/false);
    }
  }
  if (e == 0) e = CommitJournal(f);
  return e == 0 ? 0 : kErrRollBackFailed;
}

}  // namespace filer
