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
// Every operation sets the error state (error.h). Records are untyped buffers
// of exactly L bytes. A record reference is a record number, 1-based, 0 =
// none. The counters of the data file live in memory (keys[0]); they reach
// the data header at close.
#ifndef KELVOS_FILER_DATA_FILE_H_
#define KELVOS_FILER_DATA_FILE_H_

#include <cstdint>
#include <string_view>

#include "filer/filer_file.h"

// Definition of key i of a new database.
struct KeyDefinition {
  uint8_t length;      // 1..30
  uint8_t duplicates;  // 1: equal key strings allowed
};

// Creates a database from a database name (file names as filer::DeriveNames
// gives them): the data file and, with keys, the index file; an old dialogue
// file of the name is deleted (and so is an old index file when there are no
// keys). keys[i - 1] defines key i (an array of kMaxKeys entries; may be
// nullptr when key_count is 0). On success the new database is open, marked
// changed (open flag 1 on disk), on the open-file list, and *file points to
// it. On failure nothing that was created stays behind and *file is left
// unchanged.
//   10020 record length outside 21..65520; 10050 key count outside 0..10;
//   10090 no memory for the block or the list node; 10040 no memory for the
//   key descriptors; 10055 a key length outside 1..30; file errors.
void filer_make_file(FilerFile** file, std::string_view name, int32_t record_length,
                     int16_t key_count, const KeyDefinition* keys);

// Opens an existing database by its data and index file names; the files are
// opened deny-none when shared, in compatibility mode otherwise. On failure
// every file opened by the call is closed again and *file is left unchanged.
//   10011 *file already refers to an open database; 10100 no memory for the
//   block or the list node; 10030 no memory for the key descriptors; 10060
//   a damaged header: more than 10 keys, or counters that cannot describe
//   the files (headers.h, DataHeaderSound and KeyHeaderSound); 10010 the
//   index file cannot be opened (9901 stays 9901) or the data file was not
//   closed cleanly; 10120 a key's section length stands for no key length
//   1..30; file errors (10070 for a data file shorter than its header).
void filer_open_file(FilerFile** file, std::string_view data_name, std::string_view index_name,
                     bool shared);

// Writes back what changed and closes the database's files; *file := nullptr.
// 10080 when *file is not an open database. When the data or index file no
// longer answers (10110) nothing is done and the database stays open.
// Otherwise every step is carried out even after a failure, the data header
// is left with the open flag 1 when something failed, and the error is 10160.
void filer_close_file(FilerFile** file);

// Deletes the data, index and dialogue files of a database name. A failure to
// delete the data file is reported; the other two are deleted if present.
void filer_erase_file(std::string_view name);

// Stores a new record: its number is the free chain's head, or one past the
// highest number handed out; *reference := that number. A failed write of a
// new number at the end takes the number back. Journaled (journal.h): a
// failure is rolled back and reported as 10001, or 10180 when the rollback
// failed.
void filer_add_record(FilerFile* file, int32_t* reference, const void* record);
// Reads record `reference`; beyond the end of the file -> 10070. Neither the
// reference nor deletion is checked.
void filer_get_record(FilerFile* file, int32_t reference, void* record);
// Overwrites record `reference`; 0, or a number past the allocated count ->
// 10130 and nothing changes.
void filer_put_record(FilerFile* file, int32_t reference, const void* record);
// Puts record `reference` on the free chain; 0, or a number past the
// allocated count -> 10135 and nothing changes.
// Journaled: a failure is rolled back, 10002 (10180 when the rollback failed).
void filer_delete_record(FilerFile* file, int32_t reference);
// The record length L.
int32_t filer_record_length(FilerFile* file);
// Records in use: allocated count - free count.
int32_t filer_used_records(FilerFile* file);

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
