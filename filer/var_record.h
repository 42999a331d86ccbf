// Variable-length records: a record longer than (or varying in length beyond)
// the data file's record length, stored as a chain of fixed-length records of
// one data file.
//
// A record has a head section, whose record number is the record's reference,
// and as many continuation sections as it needs. In a data file of record
// length L (little-endian):
//
//   section       offset  width   content
//   head          0       L - 6   payload, from the record's first byte
//   head          L - 6   int16   used length of this section's payload
//   head          L - 4   int32   record number of the first continuation, 0 = none
//   continuation  0       byte    1
//   continuation  1       L - 7   payload
//   continuation  L - 6   int16   used length of this section's payload
//   continuation  L - 4   int32   record number of the next continuation, 0 = none
//
// A record of n bytes takes the head alone when n <= L - 6; otherwise the
// head holds the first L - 6 bytes and ceil((n - (L - 6)) / (L - 7))
// continuations hold the rest in order, each full but possibly the last.
//
// Invariants of the chains (numbered as error.h says), in a data file whose
// records a key names as heads:
//   VAR-1  every link names a record 1..allocated count that is not on the
//          free chain.
//   VAR-2  no chain runs into a cycle, into another chain or into another
//          record's head: a record is on one chain at most.
//   VAR-3  every used length is 0..L - 6 in a head, 0..L - 7 in a
//          continuation.
//   VAR-4  a record is at most 65535 bytes.
// The continuations are added last piece first, each linking to the piece
// after it, so the head is always the last record written by an add. Payload
// bytes beyond a section's used length mean nothing; they are written as 0.
//
// Every transfer goes through one process-wide work buffer, which must hold
// a whole record of the data file. A database opened with network support
// (FilerFile::net set) is changed through the network forms of the record
// operations (net_ops.h), so add, put and delete need its write lock there
// and report failures with those forms' numbers. A get without the write
// lock takes this node's read lock once, brings its view up to date once,
// reads every section and only then releases the lock, so the sections it
// delivers are all of one version of the record (read lock by read lock,
// another node could rewrite or free the rest of the chain between two
// sections). A lock conflict is the record read's conflict number, 10363,
// and the caller repeats the whole get.
//
// A damaged chain never makes an operation read or write outside its buffers:
// a used length larger than its section can hold (or negative), a link
// outside the records handed out, and a chain with more sections than the
// data file has records or than the longest record (65535 bytes) needs (a
// cycle) all end the operation with an error. Put and delete walk the whole
// old chain before they change anything, so a damaged chain is reported
// without freeing any of it.
//
// Lengths are 16-bit words: the whole-record read takes up to 65535 bytes.
// Every record operation resets the error state (error.h) and reports the
// errors of the record operations it calls. The operations are not
// re-entrant (one work buffer).
#ifndef KELVOS_FILER_VAR_RECORD_H_
#define KELVOS_FILER_VAR_RECORD_H_

#include <cstdint>
#include <string>

#include "filer/filer_file.h"

namespace filer {

// A section's used length is larger than the section can hold (or negative),
// or the chain has more sections than any record can have (it runs in a
// cycle). A reference or link outside the records handed out (1..allocated
// count) gives 10070, read beyond the end.
inline constexpr int16_t kErrVarChainDamaged = 10191;
// There is no work buffer, or it is smaller than the data file's record
// length; nothing is read or written.
inline constexpr int16_t kErrVarBuffer = 10192;
// The whole-record read: the record is longer than the destination.
inline constexpr int16_t kErrVarTooLong = 10193;

// The longest record: lengths are 16-bit words.
inline constexpr int32_t kMaxVarRecordLength = 65535;

// The head's bookkeeping: used length and link at the end of each section.
inline constexpr int32_t kVarSectionTrailer = 6;
// A continuation's first byte, the mark 1, before its payload.
inline constexpr int32_t kVarContinuationMark = 1;

// Payload of a head section (L - 6) and of a continuation (L - 7).
inline constexpr int32_t VarHeadPayload(int32_t record_length) {
  return record_length - kVarSectionTrailer;
}
inline constexpr int32_t VarContinuationPayload(int32_t record_length) {
  return record_length - kVarSectionTrailer - kVarContinuationMark;
}

// The number of work buffer bytes allocated (0 = none).
int16_t VarBufferSize();

}  // namespace filer

// Allocates the work buffer of `size` bytes from the program heap; a buffer
// allocated before is freed first. False, and no buffer, when size is not
// positive or no block of that size can be had. Changes no error state.
bool filer_alloc_var_buffer(int16_t size);

// Frees the work buffer when one is allocated; its size becomes 0. Changes no
// error state.
void filer_free_var_buffer();

// Stores a new record of `length` bytes from `source`; *reference := the
// head's record number. A failure leaves *reference unchanged and frees the
// continuations already added (as far as it can).
//   10192 no work buffer fitting the record length; the errors of
//   filer_add_record (network: filer_net_add_record, 10376 without the write
//   lock).
void filer_add_var_record(FilerFile* file, int32_t* reference, const void* source, uint16_t length);

// Replaces the record whose head is `reference`; the head keeps its number.
// The old chain is walked first, the new continuations are added, the head is
// overwritten, and only then are the old continuations freed: until the head
// is rewritten the old record stays whole and readable. When a new
// continuation or the head cannot be written, the new continuations are
// freed again (as far as possible) and the old record is left as it was.
//   10130 reference 0; 10192 no work buffer fitting the record length; 10070
//   a reference or link beyond the records handed out; 10191 damaged old
//   chain (nothing changed); the errors of the record operations (network:
//   10375 without the write lock). A failure to free an old continuation after
//   the head was rewritten is reported too: the new record is in place, the
//   rest of the old chain stays allocated.
// A put that is the very next operation after a get of the same record
// (under the write lock held across both, for a shared database) takes the
// head's link from that get instead of reading it again.
void filer_put_var_record(FilerFile* file, int32_t reference, const void* source, uint16_t length);

// Reads the whole record into `destination`, which holds `capacity` bytes;
// *length := the bytes delivered. On any failure *length := 0 (the
// destination may have been written up to its capacity).
//   10192; 10070 a reference or link beyond the records handed out; 10191
//   damaged chain; 10193 the record is longer than capacity; the errors of
//   filer_get_record (network: 10363 for a lock conflict, also when another
//   node holds the write lock; 10341 when the read lock cannot be released;
//   the errors of bringing the view up to date).
void filer_get_var_record(FilerFile* file, int32_t reference, void* destination, uint16_t capacity,
                          uint16_t* length);

// Reads at most the first `maximum` bytes of the record into `destination`
// (fewer when the record is shorter; how many is not returned). Reads only
// the sections those bytes are in. Errors as filer_get_var_record, without
// 10193.
void filer_get_var_record_part(FilerFile* file, int32_t reference, void* destination,
                               uint16_t maximum);

// One step of a walk by key: filer_next_key on key_number, then the record
// of the reference it gives read into `destination` (at most `capacity`
// bytes), both under one read lock of a shared database (under the write
// lock when it is held; without network support the plain operations). The
// bytes read and the lock regions are those of filer_net_next_key and
// filer_get_var_record, so another node meets one read lock instead of two,
// and the record delivered is the one the key named while the lock was held.
// *length := the bytes delivered; *cut := the record is longer than capacity
// (its first capacity bytes are delivered, as filer_get_var_record_part
// gives them). On a failure of the record read the key's position, *reference
// and *key are put back as they were before the call, so a repeat of the call
// (after a conflict) steps to the same entry.
//   The errors of filer_net_next_key (10373 for a lock conflict; 10250 at
//   the end, the position then before the first entry); then those of the
//   record read (10192, 10070, 10191; 10363 for a conflict) and 10341 when
//   the read lock cannot be released. *length := 0 on every failure.
void filer_net_next_var_record(FilerFile* file, int16_t key_number, int32_t* reference,
                               std::string* key, void* destination, uint16_t capacity,
                               uint16_t* length, bool* cut);

// Deletes the whole record, head and continuations, in chain order. The
// chain is walked first; a damaged chain is reported and nothing is freed.
//   10135 reference 0; 10070; 10191; the errors of filer_delete_record
//   (network: 10377 without the write lock).
void filer_delete_var_record(FilerFile* file, int32_t reference);

#endif  // KELVOS_FILER_VAR_RECORD_H_
