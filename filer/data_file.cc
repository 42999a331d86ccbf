// Creating, opening, closing and erasing databases.
#include "filer/data_file.h"

#include <cassert>

#include "filer/dialogue.h"
#include "filer/error.h"
#include "filer/file_views.h"
#include "filer/headers.h"
#include "filer/journal.h"
#include "filer/memory.h"
#include "filer/open_list.h"
#include "filer/page_buffer.h"
#include "filer/repair.h"
#include "filer/settings.h"

namespace filer {

namespace {

constexpr int32_t kNoFree = -1;

// A key as a new database or a just-opened one has it: no current position.
void ResetPosition(KeyDescriptor* d) {
  d->path_depth = 0;
  d->position_valid = false;
  d->re_search = settings.re_search;
}

void FreeControlBlock(FilerFile* f) {
  CloseFileViews(f);
  FreeBlock(f->keys, size_t(f->key_count) + 1);
  FreeBlock(f);
}

// Undoes a create that failed after its data file was made: the files it
// made are closed and deleted, the block freed. Errors of the clean-up are
// not reported; the first failure is.
void AbandonNewDatabase(FilerFile* f, bool index_created) {
  if (f->data.handle >= 0) FileClose(&f->data);
  FileDelete(FileName(f->data));
  if (index_created) {
    if (f->index.handle >= 0) FileClose(&f->index);
    FileDelete(FileName(f->index));
  }
  FreeControlBlock(f);
}

// Undoes an open that failed: every file it opened is closed, the block
// freed.
void AbandonOpen(FilerFile* f) {
  if (f->index.handle >= 0) FileClose(&f->index);
  if (f->data.handle >= 0) FileClose(&f->data);
  FreeControlBlock(f);
}

// Steps 7 to 10 of create, after the files exist: the descriptors, the
// changed mark, record 0 of the data file and index record 0.
int16_t FormatNewDatabase(FilerFile* f, int32_t record_length, const KeyDefinition* keys) {
  KeyDescriptor& d0 = f->keys[0];
  d0.first_free = kNoFree;
  d0.free_count = 0;
  d0.allocated_count = 0;
  d0.section_length = record_length;
  d0.header_changed = true;
  d0.took_from_chain = true;
  if (int16_t e = MarkModified(f)) return e;

  // Record 0: filler, then a header of zeros with the open flag set. The real
  // counters reach the disk at close.
  if (int16_t e = WriteFiller(&f->data, 0, uint32_t(record_length))) return e;
  uint8_t header[kDataHeaderSize] = {};
  header[kOpenFlagOffset] = 1;
  if (int16_t e = WriteFileAt(&f->data, 0, header, sizeof header)) return e;

  for (int i = 1; i <= f->key_count; ++i) {
    const KeyDefinition& def = keys[i - 1];
    if (def.length < kMinKeyLength || def.length > kMaxKeyLength) return kErrKeyLength;
    KeyDescriptor& d = f->keys[i];
    d.key_length = def.length;
    d.section_length = SectionLength(def.length);
    d.section_offset = f->index_record_length;
    f->index_record_length += d.section_length;
    d.key_count = 0;
    d.first_free = kNoFree;
    d.free_count = 0;
    d.allocated_count = 0;
    d.root_page = 0;
    d.duplicates = def.duplicates != 0;
    ResetPosition(&d);
    d.header_changed = true;
    d.took_from_chain = true;
  }
  // Index record 0, where the key headers live.
  if (f->key_count >= 1) {
    if (int16_t e = WriteFiller(&f->index, 0, uint32_t(f->index_record_length))) return e;
  }
  return 0;
}

// The counters of the headers just read, against the files' sizes: 0 or
// 10060 (headers.h). Index records are counted from the file's size.
int16_t CheckCounters(FilerFile* f) {
  int64_t size = 0;
  if (int16_t e = FileSeekEnd(&f->data, &size)) return e;
  if (Invariant broken = DataHeaderBreaks(f->keys[0], size); broken != Invariant::kNone) {
    return Damaged(kErrDamagedHeader, DataRecordSite(f, 0), broken);
  }
  if (f->key_count < 1) return 0;
  if (int16_t e = FileSeekEnd(&f->index, &size)) return e;
  for (int i = 1; i <= f->key_count; ++i) {
    const KeyDescriptor& d = f->keys[i];
    if (Invariant broken = KeyHeaderBreaks(d, IndexPages(f, size)); broken != Invariant::kNone) {
      return Damaged(kErrDamagedHeader, IndexPageSite(f, i, 0), broken);
    }
    if (d.allocated_count > f->index_records) f->index_records = d.allocated_count;
  }
  return 0;
}

// Steps 4 to 7 of open, with the data file open: the header, the index file
// and the key headers.
// recovering: the open of a repair, which takes the files as they are (the
// open flag set, counters that do not fit the files).
int16_t LoadDatabase(FilerFile* f, bool shared, bool recovering = false) {
  uint8_t header[kDataHeaderSize];
  if (int16_t e = ReadFileAt(&f->data, 0, header, sizeof header)) {
    return e == kErrReadBeyondEnd ? Damaged(e, DataRecordSite(f, 0), Invariant::kDataHeader) : e;
  }
  int32_t key_count = DataHeaderKeyCount(header);
  // A negative count is as impossible as one above 10 and is refused alike.
  if (key_count < 0 || key_count > kMaxKeys) {
    return Damaged(kErrTooManyKeys, DataRecordSite(f, 0), Invariant::kDataKeyCount);
  }
  f->keys = NewBlock<KeyDescriptor>(size_t(key_count) + 1);
  if (f->keys == nullptr) return kErrOpenNoMemoryForKeys;
  f->key_count = uint8_t(key_count);

  if (key_count >= 1) {
    int16_t e = FileOpen(&f->index, shared);
    if (e != 0) return e == kErrTooManyOpenFiles ? e : kErrOpenRefused;
  }

  DecodeDataHeader(header, &f->keys[0]);
  ResetPosition(&f->keys[0]);
  for (int i = 1; i <= key_count; ++i) {
    KeyDescriptor& d = f->keys[i];
    d.section_offset = f->index_record_length;
    uint8_t key_header[kKeyHeaderSize];
    if (int16_t e = ReadFileAt(&f->index, d.section_offset, key_header, sizeof key_header)) {
      return e == kErrReadBeyondEnd
                 ? Damaged(e, IndexPageSite(f, i, 0), Invariant::kWholeIndexRecords)
                 : e;
    }
    DecodeKeyHeader(key_header, &d);
    int key_length = KeyLengthOfSection(d.section_length);
    if (key_length == 0) {
      return Damaged(kErrSectionLength, IndexPageSite(f, i, 0), Invariant::kSectionLength);
    }
    d.key_length = uint8_t(key_length);
    f->index_record_length += d.section_length;
    ResetPosition(&d);
  }
  // A file left changed by a process that did not close it must be repaired
  // before it is used again (its counters may never have reached the disk).
  if (!recovering && DataHeaderOpenFlag(header) != 0) {
    return Damaged(kErrOpenRefused, DataRecordSite(f, 0), Invariant::kOpenFlag);
  }
  const int16_t e = CheckCounters(f);
  return recovering && e == kErrDamagedHeader ? 0 : e;
}

}  // namespace

int16_t RollBackForRepair(const DatabaseNames& names) {
  FilerFile* f = NewBlock<FilerFile>();
  if (f == nullptr) return kErrNoMemory;
  InitFileHandle(&f->data, names.data);
  InitFileHandle(&f->index, names.index);
  InitFileHandle(&f->dialogue, names.dialogue);
  f->net = nullptr;
  f->journaled = true;
  // Every data header the rollback writes keeps the open flag 1: the repair
  // clears it when it is done.
  f->record_torn = true;
  int16_t e = FileOpen(&f->data, /*shared=*/false);
  if (e != 0) {
    FreeBlock(f);
    return e;
  }
  e = LoadDatabase(f, /*shared=*/false, /*recovering=*/true);
  if (e == 0) e = FileOpen(&f->dialogue, /*shared=*/false);
  if (e == 0) e = RollBackJournal(f);
  if (e == 0) e = FlushToDisk(&f->data, /*network_file=*/false, /*seek_end_on_reopen=*/false);
  if (e == 0 && f->key_count >= 1) {
    e = FlushToDisk(&f->index, /*network_file=*/false, /*seek_end_on_reopen=*/false);
  }
  if (f->keys != nullptr) DiscardFile(f);
  if (f->dialogue.handle >= 0) FileClose(&f->dialogue);
  AbandonOpen(f);
  return e;
}

}  // namespace filer

void filer_make_file(FilerFile** file, std::string_view name, int32_t record_length,
                     int16_t key_count, const KeyDefinition* keys) {
  filer::BeginOperation();
  if (record_length < filer::kMinRecordLength || record_length > filer::kMaxRecordLength) {
    filer::Fail(filer::kErrRecordLength);
    return;
  }
  if (key_count < 0 || key_count > filer::kMaxKeys) {
    filer::Fail(filer::kErrKeyCount);
    return;
  }
  assert(key_count == 0 || keys != nullptr);
  FilerFile* f = filer::NewBlock<FilerFile>();
  if (f == nullptr) {
    filer::Fail(filer::kErrMakeNoMemory);
    return;
  }
  filer::DatabaseNames names = filer::DeriveNames(name);
  filer::InitFileHandle(&f->data, names.data);
  filer::InitFileHandle(&f->index, names.index);
  filer::InitFileHandle(&f->dialogue, names.dialogue);
  // A dialogue file of an earlier database of the name would describe the
  // wrong keys.
  filer::FileDelete(names.dialogue);

  f->keys = filer::NewBlock<KeyDescriptor>(size_t(key_count) + 1);
  if (f->keys == nullptr) {
    filer::FreeBlock(f);
    filer::Fail(filer::kErrMakeNoMemoryForKeys);
    return;
  }
  f->key_count = uint8_t(key_count);

  if (int16_t e = filer::FileCreate(&f->data)) {
    filer::FreeControlBlock(f);
    filer::Fail(e);
    return;
  }
  if (key_count == 0) {
    filer::FileDelete(names.index);
  } else if (int16_t e = filer::FileCreate(&f->index)) {
    filer::AbandonNewDatabase(f, /*index_created=*/false);
    filer::Fail(e);
    return;
  }
  int16_t e = filer::FormatNewDatabase(f, record_length, keys);
  if (e == 0 && !filer::OpenListAdd(f)) e = filer::kErrMakeNoMemory;
  if (e != 0) {
    filer::AbandonNewDatabase(f, /*index_created=*/key_count >= 1);
    filer::Fail(e);
    return;
  }
  *file = f;
}

void filer_open_file(FilerFile** file, std::string_view data_name, std::string_view index_name,
                     bool shared) {
  filer::BeginOperation();
  if (filer::OpenListContains(*file)) {
    filer::Fail(filer::kErrAlreadyOpen);
    return;
  }
  FilerFile* f = filer::NewBlock<FilerFile>();
  if (f == nullptr) {
    filer::Fail(filer::kErrNoMemory);
    return;
  }
  filer::InitFileHandle(&f->data, data_name);
  filer::InitFileHandle(&f->index, index_name);
  filer::InitFileHandle(&f->dialogue, "");
  f->net = nullptr;
  f->journaled = false;

  if (int16_t e = filer::FileOpen(&f->data, shared)) {
    filer::FreeBlock(f);
    filer::Fail(e);
    return;
  }
  int16_t e = filer::LoadDatabase(f, shared);
  if (e == 0) {
    f->modified = false;
    if (!filer::OpenListAdd(f)) e = filer::kErrNoMemory;
  }
  if (e != 0) {
    filer::AbandonOpen(f);
    filer::Fail(e);
    return;
  }
  *file = f;
}

void filer_close_file(FilerFile** file) {
  filer::BeginOperation();
  FilerFile* f = *file;
  if (!filer::OpenListContains(f)) {
    filer::Fail(filer::kErrNotOpen);
    return;
  }
  // A file that no longer answers cannot be closed cleanly: the database
  // stays open, so the close can be repeated once the drive is back.
  int64_t size = 0;
  int16_t probe = filer::FileSeekEnd(&f->data, &size);
  if (probe != filer::kErrDriveNotReady && f->key_count >= 1) {
    int16_t index_probe = filer::FileSeekEnd(&f->index, &size);
    if (probe == 0) probe = index_probe;
  }
  if (probe == filer::kErrDriveNotReady) {
    filer::Fail(filer::kErrDriveNotReady);
    return;
  }
  bool failed = probe != 0;

  filer::OpenListRemove(f);
  // A shared database on an active network, or a journaled one, has had its
  // changes written back and published when its write lock was released.
  bool written_back = filer::SharedOnNetwork(f) || f->journaled;
  if (written_back) {
    filer::DiscardFile(f);
  } else if (filer::FlushFileAndHeaders(f, /*release=*/true) != 0) {
    failed = true;
  }
  if (f->index.handle >= 0 && filer::FileClose(&f->index) != 0) failed = true;
  if (!written_back) {
    bool rewrite = failed || f->record_torn;
    if (!rewrite) {
      uint8_t open_flag = 0;
      if (filer::ReadFileAt(&f->data, filer::kOpenFlagOffset, &open_flag, 1) != 0) {
        failed = rewrite = true;
      } else {
        rewrite = open_flag != 0;
      }
    }
    // After a failure, or with a data record half written, the open flag
    // stays 1 (WriteDataHeader), so the next open refuses the file until it
    // has been checked.
    if (rewrite && filer::WriteDataHeader(f, failed ? 1 : 0) != 0) failed = true;
  }
  if (filer::FileClose(&f->data) != 0) failed = true;
  if (f->net != nullptr) filer::CloseHeadView(f);
  if ((f->net != nullptr || f->journaled) && f->dialogue.handle >= 0 &&
      filer::FileClose(&f->dialogue) != 0) {
    failed = true;
  }
  filer::FreeControlBlock(f);
  *file = nullptr;
  if (failed) filer::Fail(filer::kErrClose);
}

void filer_erase_file(std::string_view name) {
  filer::BeginOperation();
  filer::DatabaseNames names = filer::DeriveNames(name);
  if (int16_t e = filer::FileDelete(names.data)) {
    filer::Fail(e);
    return;
  }
  filer::FileDelete(names.index);
  filer::FileDelete(names.dialogue);
}
