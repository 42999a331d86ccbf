// Databases and their data files: create, open, close and erase a database;
// add, read, overwrite and delete its fixed-length records.
//
// Data file ("DAT"): records of the record length L, numbered from 0, record
// r at offset r x L. Record 0 is the header record (headers.h); records 1, 2,
// ... hold data. A deleted record keeps its contents except its first 4
// bytes, which hold the number of the next free record as int32 (-1 at the
// end of the chain): the free chain is last-in first-out, its head is the
// next record handed out, and deleted records are marked in no other way.
//
// Invariants of a data file (numbered as error.h says; the data header's
// fields in headers.h):
//   DAT-1  the file holds the 21-byte data header.
//   DAT-2  the record length L is 21..65520 (one transfer of the engine).
//   DAT-3  the key count is 0..10.
//   DAT-4  the open flag is 0 while no process has changed the file and not
//          yet closed it.
//   DAT-5  the file is a whole number of records that covers the allocated
//          count; only a piece of one record may follow the last allocated
//          one (an add cut short, which the next add overwrites).
//   DAT-6  the free chain starts at -1 (empty) or a record 1..allocated
//          count, names only records 1..allocated count, runs into no
//          cycle and is as long as the free count.
//
// Every operation sets the error state (error.h). Records are untyped buffers
// of exactly L bytes. A record reference is a record number, 1-based, 0 =
// none. The counters of the data file live in memory (keys[0]); they reach
// the data header at close.
#ifndef KELVOS_FILER_DATA_FILE_H_
#define KELVOS_FILER_DATA_FILE_H_

#include <cstdint>
#include <string_view>

#include "filer/filer_file.h"

namespace filer {

// Called by every changing operation before it changes anything. The first
// change writes the open flag 1 into the data header (unless journaled) and,
// with flush-always on and the database not shared on an active network,
// commits the data file. The database counts as changed only once that
// succeeded, so an operation repeated after a failure writes the flag again.
int16_t MarkModified(FilerFile* f);

// Hands out a record (key 0) or a page of key k: the free chain's head, whose
// link becomes the new head, or allocated count + 1. A new page beyond the
// index records first grows the index file by one index record of filler.
// A head or link that names no record (page) handed out, or a head with a
// free count of 0, is damage: 10060 (key 0), 10190 (a key), nothing written.
// On failure the counters are as before.
int16_t AllocateNumber(FilerFile* f, int k, int32_t* number);
// Puts record (key 0) or page `number` of key k at the head of the free
// chain: the old head is written into its first 4 bytes.
int16_t FreeNumber(FilerFile* f, int k, int32_t number);

// Offset of record (key 0) or page `number` of key k in its file.
int64_t RecordOffset(const FilerFile* f, int k, int32_t number);

}  // namespace filer

#endif  // KELVOS_FILER_DATA_FILE_H_
