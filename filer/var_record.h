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

#endif  // KELVOS_FILER_VAR_RECORD_H_
