#include "filer/headers.h"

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

bool DataHeaderSound(const KeyDescriptor& d, int64_t file_size) {
  if (d.section_length < kMinRecordLength || d.section_length > kMaxRecordLength) return false;
  int64_t records = file_size / d.section_length - 1;
  return ChainSound(d) && d.allocated_count <= (records > 0 ? records : 0);
}

int64_t IndexPages(const FilerFile* f, int64_t index_size) {
  int64_t pages = index_size / f->index_record_length - 1;
  return pages > 0 ? pages : 0;
}

bool KeyHeaderSound(const KeyDescriptor& d, int64_t index_pages) {
  if (!ChainSound(d) || d.allocated_count > index_pages) return false;
  if (d.root_page < 0 || d.root_page > d.allocated_count) return false;
  return d.key_count >= 0 && d.key_count <= int64_t(d.allocated_count) * kPageItems;
}

int16_t WriteDataHeader(FilerFile* f, uint8_t open_flag) {
  uint8_t image[kDataHeaderSize];
  EncodeDataHeader(f, open_flag, image);
  return WriteAt(&f->data, 0, image, sizeof image);
}

int16_t WriteKeyHeader(FilerFile* f, int k) {
  uint8_t image[kKeyHeaderSize];
  EncodeKeyHeader(f->keys[k], image);
  return WriteAt(&f->index, f->keys[k].section_offset, image, sizeof image);
}

int16_t WriteChangedKeyHeaders(FilerFile* f) {
  int16_t first_error = 0;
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
