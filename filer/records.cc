// Records of the data file: the changed mark, allocation from the free chain
// or the end, and the record operations.
#include <cassert>

#include "filer/data_file.h"
#include "filer/error.h"
#include "filer/headers.h"
#include "filer/journal.h"
#include "filer/settings.h"
#include "host/bytes.h"

namespace filer {

namespace {

// The first 4 bytes of a free record or page: the next one on the chain.
constexpr uint32_t kLinkSize = 4;
// The end of a free chain.
constexpr int32_t kNoFree = -1;

FileHandle* FileOf(FilerFile* f, int k) { return k == 0 ? &f->data : &f->index; }

uint32_t RecordLength(const FilerFile* f) { return uint32_t(f->keys[0].section_length); }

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
    if (int16_t e = WriteAt(&f->data, kOpenFlagOffset, &open, 1)) return e;
    if (settings.flush_always && !SharedOnNetwork(f)) {
      if (int16_t e = FlushToDisk(&f->data, /*network_file=*/false, /*seek_end_on_reopen=*/false)) {
        return e;
      }
    }
  }
  f->modified = true;
  return 0;
}

int16_t AllocateNumber(FilerFile* f, int k, int32_t* number) {
  KeyDescriptor& d = f->keys[k];
  d.header_changed = true;
  if (d.first_free != kNoFree) {
    uint8_t link[kLinkSize];
    if (int16_t e = ReadAt(FileOf(f, k), RecordOffset(f, k, d.first_free), link, kLinkSize)) {
      return e;
    }
    *number = d.first_free;
    d.first_free = host::GetI32(link);
    d.took_from_chain = true;
    --d.free_count;
    return 0;
  }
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
  if (int16_t e = WriteAt(FileOf(f, k), RecordOffset(f, k, number), link, kLinkSize)) return e;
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
  int16_t e = filer::WriteAt(&file->data, filer::RecordOffset(file, 0, number), record,
                             filer::RecordLength(file));
  if (e != 0) {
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
  if (int16_t e = filer::ReadAt(&file->data, filer::RecordOffset(file, 0, reference), record,
                                filer::RecordLength(file))) {
    Fail(e);
  }
}

void filer_put_record(FilerFile* file, int32_t reference, const void* record) {
  filer::BeginOperation();
  assert(file != nullptr);
  if (reference == 0) {
    Fail(filer::kErrPutReferenceZero);
    return;
  }
  int16_t e = filer::MarkModified(file);
  if (e == 0) {
    e = filer::WriteAt(&file->data, filer::RecordOffset(file, 0, reference), record,
                       filer::RecordLength(file));
  }
  if (e != 0) Fail(e);
}

void filer_delete_record(FilerFile* file, int32_t reference) {
  filer::BeginOperation();
  assert(file != nullptr);
  if (reference == 0) {
    Fail(filer::kErrDeleteReferenceZero);
    return;
  }
  int16_t e = filer::MarkModified(file);
  if (e == 0) {
    e = file->journaled ? filer::JournaledDeleteRecord(file, reference)
                        : filer::FreeNumber(file, 0, reference);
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
