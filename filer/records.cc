// Records of the data file: the changed mark, allocation from the free chain
// or the end, and the record operations.
#include <cassert>

#include "filer/data_file.h"
#include "filer/error.h"
#include "filer/file_views.h"
#include "filer/headers.h"
#include "filer/journal.h"
#include "filer/page_buffer.h"
#include "filer/settings.h"
#include "host/bytes.h"

namespace filer {

namespace {

// The first 4 bytes of a free record or page: the next one on the chain.
constexpr uint32_t kLinkSize = 4;
// The end of a free chain.
constexpr int32_t kNoFree = -1;

// Whether `reference` names a data record handed out: 1..allocated count.
bool NamesRecord(const FilerFile* f, int32_t reference) {
  return reference >= 1 && reference <= f->keys[0].allocated_count;
}

FileHandle* FileOf(FilerFile* f, int k) { return k == 0 ? &f->data : &f->index; }

uint32_t RecordLength(const FilerFile* f) { return uint32_t(f->keys[0].section_length); }

// After a failed write into a data record that no rollback undoes: the
// record may be half written, so the database must not pass for closed
// cleanly. The open flag 1 is written at once (a journaled database has it
// 0 between changes) and kept by every later data header write, unlock and
// close of this process. A failure that wrote nothing counts too: the
// engine cannot tell how much of a failed write reached the disk.
void MarkTorn(FilerFile* f) {
  f->record_torn = true;
  const uint8_t open = 1;
  // Should this write fail as well, the later header writes still set it.
  WriteFileAt(&f->data, kOpenFlagOffset, &open, 1);
}

}  // namespace

bool SharedOnNetwork(const FilerFile* f) {
  return f->net != nullptr && settings.active_net_kind != 0;
}

int64_t RecordOffset(const FilerFile* f, int k, int32_t number) {
  if (k == 0) return int64_t(number) * f->keys[0].section_length;
  return int64_t(number) * f->index_record_length + f->keys[k].section_offset;
}

int16_t MarkModified(FilerFile* f) {
  if (f->modified) return 0;
  if (!f->journaled) {
    const uint8_t open = 1;
    if (int16_t e = WriteFileAt(&f->data, kOpenFlagOffset, &open, 1)) return e;
    if (settings.flush_always) {
      if (int16_t e = FlushToDisk(&f->data, SharedOnNetwork(f), /*seek_end_on_reopen=*/false)) {
        return e;
      }
    }
  }
  f->modified = true;
  return 0;
}

int16_t AllocateNumber(FilerFile* f, int k, int32_t* number) {
  KeyDescriptor& d = f->keys[k];
  if (d.first_free != kNoFree) {
    // The chain's head and its link must name a record (a page) handed out
    // before, other than the head itself: a node that ended half-way through
    // a change (a record written over the head it took, the header not yet
    // published) leaves a head whose link is whatever that record holds. 0
    // would hand out the header's own record and a number past the count one
    // outside the records, so either is damage and nothing changes.
    const int16_t damaged = k == 0 ? kErrDamagedHeader : kErrDamagedIndex;
    const Invariant chain = k == 0 ? Invariant::kRecordFreeChain : Invariant::kPageFreeChain;
    const DamageSite head = k == 0 ? DataRecordSite(f, 0) : IndexPageSite(f, k, 0);
    if (d.first_free < 1 || d.first_free > d.allocated_count || d.free_count < 1) {
      return Damaged(damaged, head, chain);
    }
    d.header_changed = true;
    uint8_t link[kLinkSize];
    if (int16_t e = ReadFileAt(FileOf(f, k), RecordOffset(f, k, d.first_free), link, kLinkSize)) {
      return e;
    }
    const int32_t next = host::GetI32(link);
    if (next == d.first_free || (next != kNoFree && (next < 1 || next > d.allocated_count))) {
      return Damaged(damaged,
                     k == 0 ? DataRecordSite(f, d.first_free) : IndexPageSite(f, k, d.first_free),
                     chain);
    }
    *number = d.first_free;
    d.first_free = next;
    d.took_from_chain = true;
    --d.free_count;
    return 0;
  }
  d.header_changed = true;
  d.took_from_chain = false;
  int32_t next = d.allocated_count + 1;
  if (k != 0 && next > f->index_records) {
    // Pages of all keys share the index records: the file grows by a whole
    // record of filler before the first page in it is handed out.
    uint32_t length = uint32_t(f->index_record_length);
    if (int16_t e = WriteFiller(&f->index, int64_t(f->index_records + 1) * length, length)) {
      return e;
    }
    ++f->index_records;
  }
  d.allocated_count = next;
  *number = next;
  return 0;
}

int16_t FreeNumber(FilerFile* f, int k, int32_t number) {
  KeyDescriptor& d = f->keys[k];
  uint8_t link[kLinkSize];
  host::PutI32(link, d.first_free);
  if (int16_t e = WriteFileAt(FileOf(f, k), RecordOffset(f, k, number), link, kLinkSize)) return e;
  d.first_free = number;
  ++d.free_count;
  d.header_changed = true;
  return 0;
}

}  // namespace filer

using filer::Fail;

void filer_add_record(FilerFile* file, int32_t* reference, const void* record) {
  filer::BeginOperation();
  assert(file != nullptr);
  if (int16_t e = filer::MarkModified(file)) {
    Fail(e);
    return;
  }
  int32_t number = 0;
  if (file->journaled) {
    if (int16_t e = filer::JournaledAddRecord(file, record, &number)) {
      Fail(e);
      return;
    }
    *reference = number;
    return;
  }
  if (int16_t e = filer::AllocateNumber(file, 0, &number)) {
    Fail(e);
    return;
  }
  int16_t e = filer::WriteFileAt(&file->data, filer::RecordOffset(file, 0, number), record,
                                 filer::RecordLength(file));
  if (e != 0) {
    filer::MarkTorn(file);
    // A new number at the end is taken back, so no record is lost at the end
    // of the file; a number from the free chain is not put back.
    if (!file->keys[0].took_from_chain) --file->keys[0].allocated_count;
    Fail(e);
    return;
  }
  *reference = number;
}

void filer_get_record(FilerFile* file, int32_t reference, void* record) {
  filer::BeginOperation();
  assert(file != nullptr);
  if (int16_t e = filer::ViewedRead(file, &file->data, &file->data_view,
                                    filer::RecordOffset(file, 0, file->keys[0].allocated_count + 1),
                                    filer::RecordOffset(file, 0, reference), record,
                                    filer::RecordLength(file))) {
    Fail(e);
  }
}

void filer_put_record(FilerFile* file, int32_t reference, const void* record) {
  filer::BeginOperation();
  assert(file != nullptr);
  // A reference that names no record handed out (0 is the header's record)
  // would write over the header or outside the records.
  if (!filer::NamesRecord(file, reference)) {
    Fail(filer::kErrPutReferenceZero);
    return;
  }
  // Not journaled in any mode: a failed write is never rolled back.
  if (int16_t e = filer::MarkModified(file)) {
    Fail(e);
    return;
  }
  if (int16_t e = filer::WriteFileAt(&file->data, filer::RecordOffset(file, 0, reference), record,
                                     filer::RecordLength(file))) {
    filer::MarkTorn(file);
    Fail(e);
    return;
  }
  // A journaled database commits each change on its own: with flush-always
  // the record is on disk before the next one begins.
  if (file->journaled && filer::settings.flush_always) {
    if (int16_t e = filer::FlushToDisk(&file->data, filer::SharedOnNetwork(file),
                                       /*seek_end_on_reopen=*/false)) {
      Fail(e);
    }
  }
}

void filer_delete_record(FilerFile* file, int32_t reference) {
  filer::BeginOperation();
  assert(file != nullptr);
  if (!filer::NamesRecord(file, reference)) {
    Fail(filer::kErrDeleteReferenceZero);
    return;
  }
  int16_t e = filer::MarkModified(file);
  if (e == 0 && file->journaled) {
    e = filer::JournaledDeleteRecord(file, reference);
  } else if (e == 0) {
    // The free-chain link goes into the record's first 4 bytes.
    e = filer::FreeNumber(file, 0, reference);
    if (e != 0) filer::MarkTorn(file);
  }
  if (e != 0) Fail(e);
}

int32_t filer_record_length(FilerFile* file) {
  filer::BeginOperation();
  assert(file != nullptr);
  return file->keys[0].section_length;
}

int32_t filer_used_records(FilerFile* file) {
  filer::BeginOperation();
  assert(file != nullptr);
  return file->keys[0].allocated_count - file->keys[0].free_count;
}
