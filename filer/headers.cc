#include "filer/headers.h"

#include "filer/dialogue.h"
#include "filer/file_io.h"
#include "host/bytes.h"

namespace filer {

namespace {

// Data header fields (offset table in headers.h).
constexpr int kDataFirstFree = 0;
constexpr int kDataFreeCount = 4;
constexpr int kDataAllocated = 8;
constexpr int kDataRecordLength = 12;
constexpr int kDataKeyCount = 16;
constexpr int kDataOpenFlag = 20;

// Key header fields.
constexpr int kKeyFirstFree = 0;
constexpr int kKeyFreeCount = 4;
constexpr int kKeyAllocated = 8;
constexpr int kKeySectionLength = 12;
constexpr int kKeyRoot = 16;
constexpr int kKeyDuplicates = 20;
constexpr int kKeyReserved = 21;
constexpr int kKeyItemCount = 22;

}  // namespace

void EncodeDataHeader(const FilerFile* f, uint8_t open_flag, uint8_t out[kDataHeaderSize]) {
  const KeyDescriptor& d = f->keys[0];
  host::PutI32(out + kDataFirstFree, d.first_free);
  host::PutI32(out + kDataFreeCount, d.free_count);
  host::PutI32(out + kDataAllocated, d.allocated_count);
  host::PutI32(out + kDataRecordLength, d.section_length);
  host::PutI32(out + kDataKeyCount, f->key_count);
  out[kDataOpenFlag] = open_flag;
}

void DecodeDataHeader(const uint8_t in[kDataHeaderSize], KeyDescriptor* d) {
  d->first_free = host::GetI32(in + kDataFirstFree);
  d->free_count = host::GetI32(in + kDataFreeCount);
  d->allocated_count = host::GetI32(in + kDataAllocated);
  d->section_length = host::GetI32(in + kDataRecordLength);
}

int32_t DataHeaderKeyCount(const uint8_t in[kDataHeaderSize]) {
  return host::GetI32(in + kDataKeyCount);
}

uint8_t DataHeaderOpenFlag(const uint8_t in[kDataHeaderSize]) { return in[kDataOpenFlag]; }

void EncodeKeyHeader(const KeyDescriptor& d, uint8_t out[kKeyHeaderSize]) {
  host::PutI32(out + kKeyFirstFree, d.first_free);
  host::PutI32(out + kKeyFreeCount, d.free_count);
  host::PutI32(out + kKeyAllocated, d.allocated_count);
  host::PutI32(out + kKeySectionLength, d.section_length);
  host::PutI32(out + kKeyRoot, d.root_page);
  out[kKeyDuplicates] = d.duplicates ? 1 : 0;
  out[kKeyReserved] = d.header_reserved;
  host::PutI32(out + kKeyItemCount, d.key_count);
}

void DecodeKeyHeader(const uint8_t in[kKeyHeaderSize], KeyDescriptor* d) {
  d->first_free = host::GetI32(in + kKeyFirstFree);
  d->free_count = host::GetI32(in + kKeyFreeCount);
  d->allocated_count = host::GetI32(in + kKeyAllocated);
  d->section_length = host::GetI32(in + kKeySectionLength);
  d->root_page = host::GetI32(in + kKeyRoot);
  d->duplicates = in[kKeyDuplicates] != 0;
  d->header_reserved = in[kKeyReserved];
  d->key_count = host::GetI32(in + kKeyItemCount);
}

namespace {

bool ChainSound(const KeyDescriptor& d) {
  if (d.allocated_count < 0) return false;
  if (d.free_count < 0 || d.free_count > d.allocated_count) return false;
  return d.first_free == -1 || (d.first_free >= 1 && d.first_free <= d.allocated_count);
}

}  // namespace

Invariant DataHeaderBreaks(const KeyDescriptor& d, int64_t file_size) {
  if (d.section_length < kMinRecordLength || d.section_length > kMaxRecordLength) {
    return Invariant::kRecordLength;
  }
  int64_t records = file_size / d.section_length - 1;
  if (d.allocated_count < 0 || d.allocated_count > (records > 0 ? records : 0)) {
    return Invariant::kWholeRecords;
  }
  return ChainSound(d) ? Invariant::kNone : Invariant::kRecordFreeChain;
}

bool DataHeaderSound(const KeyDescriptor& d, int64_t file_size) {
  return DataHeaderBreaks(d, file_size) == Invariant::kNone;
}

int64_t IndexPages(const FilerFile* f, int64_t index_size) {
  int64_t pages = index_size / f->index_record_length - 1;
  return pages > 0 ? pages : 0;
}

Invariant KeyHeaderBreaks(const KeyDescriptor& d, int64_t index_pages) {
  if (d.allocated_count < 0 || d.allocated_count > index_pages) {
    return Invariant::kWholeIndexRecords;
  }
  if (!ChainSound(d)) return Invariant::kPageFreeChain;
  if (d.root_page < 0 || d.root_page > d.allocated_count) return Invariant::kPageNumbers;
  if (d.key_count < 0 || d.key_count > int64_t(d.allocated_count) * kPageItems) {
    return Invariant::kItemTotal;
  }
  return Invariant::kNone;
}

bool KeyHeaderSound(const KeyDescriptor& d, int64_t index_pages) {
  return KeyHeaderBreaks(d, index_pages) == Invariant::kNone;
}

int16_t WriteDataHeader(FilerFile* f, uint8_t open_flag) {
  uint8_t image[kDataHeaderSize];
  EncodeDataHeader(f, f->record_torn ? 1 : open_flag, image);
  return WriteFileAt(&f->data, 0, image, sizeof image);
}

int16_t WriteKeyHeader(FilerFile* f, int k) {
  uint8_t image[kKeyHeaderSize];
  EncodeKeyHeader(f->keys[k], image);
  return WriteFileAt(&f->index, f->keys[k].section_offset, image, sizeof image);
}

namespace {

// The headers of index record 0 from the first to the last key's: at most
// nine sections of the longest key before the last header.
constexpr uint32_t kHeaderSpanMax = 9 * (6 + 62 * (30 + 9)) + kKeyHeaderSize;
// From this many changed headers on, one read and one write of the span
// cost fewer calls than a write per header.
constexpr int kHeadersWorthASpan = 3;

// Writes every changed key header in one transfer of index record 0 from
// the first changed header to the end of the last, the bytes between them
// as the file holds them. Only under the write lock of an active network,
// where no other process changes the index file between the read and the
// write. False when not done (the caller writes the headers one by one);
// *e then 0. After a failed write no header counts as written.
bool WriteHeaderSpan(FilerFile* f, int16_t* e) {
  *e = 0;
  if (!SharedOnNetwork(f) || !f->net->locked) return false;
  int first = 0, last = 0, changed = 0;
  for (int k = 1; k <= f->key_count; ++k) {
    if (!f->keys[k].header_changed) continue;
    if (first == 0) first = k;
    last = k;
    ++changed;
  }
  if (changed < kHeadersWorthASpan) return false;
  const int64_t from = f->keys[first].section_offset;
  const int64_t to = f->keys[last].section_offset + int64_t(kKeyHeaderSize);
  if (from < 0 || to - from > int64_t(kHeaderSpanMax)) return false;
  static uint8_t span[kHeaderSpanMax];
  const uint32_t n = uint32_t(to - from);
  if (ReadFileAt(&f->index, from, span, n) != 0) return false;
  for (int k = first; k <= last; ++k) {
    if (f->keys[k].header_changed) {
      EncodeKeyHeader(f->keys[k], span + (f->keys[k].section_offset - from));
    }
  }
  *e = WriteFileAt(&f->index, from, span, n);
  if (*e == 0) {
    for (int k = first; k <= last; ++k) {
      KeyDescriptor& d = f->keys[k];
      if (!d.header_changed) continue;
      d.header_changed = false;
      d.published_change = true;
    }
  }
  return true;
}

}  // namespace

int16_t WriteChangedKeyHeaders(FilerFile* f) {
  int16_t first_error = 0;
  if (WriteHeaderSpan(f, &first_error)) return first_error;
  for (int k = 1; k <= f->key_count; ++k) {
    KeyDescriptor& d = f->keys[k];
    if (!d.header_changed) continue;
    // The flags change only once the header is on disk, so a failed write
    // is tried again by the next write-back.
    int16_t e = WriteKeyHeader(f, k);
    if (e == 0) {
      d.header_changed = false;
      d.published_change = true;
    } else if (first_error == 0) {
      first_error = e;
    }
  }
  return first_error;
}

}  // namespace filer
