// The headers of a database's files: the data header at the start of the
// data file and the key headers in index record 0.
//
// Data header: the first 21 bytes of data record 0 (the rest of record 0 is
// filler, written at creation and never read). Little-endian.
//
//   offset  width  field
//   0       int32  first free: first record of the free chain, -1 = empty
//   4       int32  free count: records on the free chain
//   8       int32  allocated count: highest record number ever handed out
//   12      int32  record length L (>= 21)
//   16      int32  key count (0..10)
//   20      byte   open flag: 1 while the file is changed and not yet closed
//                  cleanly, 0 otherwise
//
// Key header: 26 bytes at the start of key i's section of index record 0,
// that is at the key's section offset of the index file (the sum of the
// section lengths of keys 1..i-1). Little-endian.
//
//   offset  width  field
//   0       int32  first free page, -1 = none
//   4       int32  free count
//   8       int32  allocated count: highest page number handed out
//   12      int32  section length: 6 + 62 x (key length + 9)
//   16      int32  root page, 0 = empty tree
//   20      byte   duplicates allowed (0/1)
//   21      byte   reserved: ignored, written back as read (0 in a new file)
//   22      int32  key count: items stored in the tree
#ifndef KELVOS_FILER_HEADERS_H_
#define KELVOS_FILER_HEADERS_H_

#include <cstdint>

#include "filer/error.h"
#include "filer/filer_file.h"

namespace filer {

inline constexpr uint32_t kDataHeaderSize = 21;
inline constexpr int64_t kOpenFlagOffset = 20;
inline constexpr uint32_t kKeyHeaderSize = 26;

// The data header of descriptor 0 and f's key count, with the open flag.
void EncodeDataHeader(const FilerFile* f, uint8_t open_flag, uint8_t out[kDataHeaderSize]);
// Descriptor 0's counters and record length from a data header.
void DecodeDataHeader(const uint8_t in[kDataHeaderSize], KeyDescriptor* d);
int32_t DataHeaderKeyCount(const uint8_t in[kDataHeaderSize]);
uint8_t DataHeaderOpenFlag(const uint8_t in[kDataHeaderSize]);

void EncodeKeyHeader(const KeyDescriptor& d, uint8_t out[kKeyHeaderSize]);
// The header's counters, section length, root, duplicates and reserved byte.
void DecodeKeyHeader(const uint8_t in[kKeyHeaderSize], KeyDescriptor* d);

// Writes the data header at offset 0 of the data file.
// Whether counters read from disk (a header, or a header image of the
// journal) can be those of the files they describe, so that no later
// operation reads or writes outside a buffer or overflows. Data header:
// record length 21..kMaxRecordLength (DAT-2), allocated count within the
// whole records after record 0 of a data file of `file_size` bytes (DAT-5),
// free count 0..allocated count and first free -1 or 1..allocated count
// (DAT-6). Key header: allocated count within the `index_pages` index
// records after index record 0 (IX-2), free count and first free as in the
// data header (IX-3), root page 0..allocated count (IX-4), item count
// 0..62 per allocated page (IX-10).
bool DataHeaderSound(const KeyDescriptor& d, int64_t file_size);
// The whole index records after index record 0 in an index file of
// `index_size` bytes (0 when it has no more).
int64_t IndexPages(const FilerFile* f, int64_t index_size);
bool KeyHeaderSound(const KeyDescriptor& d, int64_t index_pages);
// The first of those invariants the header breaks, in the order above;
// Invariant::kNone when it is sound.
Invariant DataHeaderBreaks(const KeyDescriptor& d, int64_t file_size);
Invariant KeyHeaderBreaks(const KeyDescriptor& d, int64_t index_pages);

// Writes the data header from descriptor 0 with the open flag given; 1
// whatever is given once a data record of the database is torn.
int16_t WriteDataHeader(FilerFile* f, uint8_t open_flag);
// Writes key k's header at its section offset of the index file.
int16_t WriteKeyHeader(FilerFile* f, int k);
// Writes the header of every key whose header changed; each header written
// has header_changed cleared and published_change set. Goes on after a
// failure and returns the first error. Under the write lock of a database
// shared on an active network, three or more changed headers go out in one
// write of index record 0 from the first of them to the end of the last (the
// bytes between as read just before), so the file ends up with the same
// bytes as after one write per header.
int16_t WriteChangedKeyHeaders(FilerFile* f);

}  // namespace filer

#endif  // KELVOS_FILER_HEADERS_H_
