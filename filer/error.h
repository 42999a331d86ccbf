// The filer's process-wide error state.
//
// Every public filer operation starts by resetting it (filer_ok true,
// filer_error 0, both critical-error flags cleared) and ends with filer_ok
// false and filer_error set when it failed. The callers test filer_ok after
// each call and use filer_error_class to decide between retrying, carrying on
// and giving up.
#ifndef KELVOS_FILER_ERROR_H_
#define KELVOS_FILER_ERROR_H_

#include <cstdint>
#include <string>

extern bool filer_ok;
// Error number of the last operation; 0 while no filer operation has failed.
extern int16_t filer_error;

// Class of the current filer_error: 0 none, 1 not found (carry on), 2
// temporary conflict (retry), 3 failed and rolled back, 4 fatal, 99
// unclassified.
int16_t filer_error_class();

struct FilerFile;

namespace filer {

// Error numbers of the frame and the data files.
inline constexpr int16_t kErrCreatePathNotFound = 9900;  // create: path not found
inline constexpr int16_t kErrTooManyOpenFiles = 9901;    // no handle left
inline constexpr int16_t kErrFileNotFound = 9903;        // open, delete: file or path not found
inline constexpr int16_t kErrInvalidHandle = 9904;
inline constexpr int16_t kErrInvalidAccess = 9908;  // open: invalid access code
// open: the index file cannot be opened, or the data file was not closed
// cleanly.
inline constexpr int16_t kErrOpenRefused = 10010;
inline constexpr int16_t kErrAlreadyOpen = 10011;   // the file variable refers to an open database
inline constexpr int16_t kErrRecordLength = 10020;  // create: record length outside 21..65520
inline constexpr int16_t kErrOpenNoMemoryForKeys = 10030;
inline constexpr int16_t kErrMakeNoMemoryForKeys = 10040;
inline constexpr int16_t kErrKeyCount = 10050;     // create: key count outside 0..10
inline constexpr int16_t kErrKeyLength = 10055;    // create: key length outside 1..30
inline constexpr int16_t kErrTooManyKeys = 10060;  // open: header declares more than 10 keys
// A data or key header whose counters cannot describe its file (the same
// number: the header is damaged).
inline constexpr int16_t kErrDamagedHeader = kErrTooManyKeys;
inline constexpr int16_t kErrReadBeyondEnd = 10070;
inline constexpr int16_t kErrWriteIncomplete = 10075;  // disk full
inline constexpr int16_t kErrNotOpen = 10080;          // close: not on the open-file list
inline constexpr int16_t kErrMakeNoMemory = 10090;     // create: file block or list node
inline constexpr int16_t kErrNoMemory = 10100;         // open: file block or list node
inline constexpr int16_t kErrDriveNotReady = 10110;
// open: a section length stands for no key length of 1..30.
inline constexpr int16_t kErrSectionLength = 10120;
inline constexpr int16_t kErrPutReferenceZero = 10130;
inline constexpr int16_t kErrDeleteReferenceZero = 10135;
// A file call met a lock conflict: a byte range another process holds, or a
// failure the network critical-error handler took (the shared-database
// layer turns it into its class-2 conflict numbers).
inline constexpr int16_t kErrDosFailed = 10140;
// A file call failed for another reason, at once and not to be retried:
// access denied (a read-only file or directory, a directory in a file's
// place), any other failure of a file call, and a lock call that failed for
// another reason than a range held by another process.
inline constexpr int16_t kErrAccessDenied = 10145;
inline constexpr int16_t kErrFileCallFailed = 10146;
inline constexpr int16_t kErrLockCallFailed = 10147;
inline constexpr int16_t kErrFlushImpossible = 10150;  // no handle for the duplicate, network file
inline constexpr int16_t kErrClose = 10160;            // close: a step failed

// Raised by the base critical-error handler when a drive stopped answering
// during a file call (critical.h).
extern bool drive_not_ready_flag;
// Raised by the network critical-error handler (critical.h).
extern bool net_critical_flag;

// The start of every public operation: the engine is started (startup.h),
// filer_ok := true, filer_error := 0, both critical-error flags cleared, and
// the operation counted.
void BeginOperation();
// The operations begun so far, those one operation calls included. What an
// operation learnt about the files holds for the next one only while no
// other operation (an unlock, a write, a failed attempt) ran in between, that
// is when the count has gone up by one.
uint64_t OperationCount();

// Ends an operation as failed with `error` (not 0). Returns false, so a
// caller can write `return Fail(e);` in a function reporting success.
bool Fail(int16_t error);
// Called by the key changes (add key, delete key), which change several
// pages and cannot be undone without journal: a failure of the operation
// after that (other than the expected outcomes of class 1, which change
// nothing) sets record_torn of a database without journal.
void BeginChange(FilerFile* f);

// The engine's invariants: what a sound database's files always satisfy,
// numbered by file. DAT-n the data file (data_file.h, headers.h), IX-n the
// index file (btree.h), VAR-n the chains of variable-length records
// (var_record.h), DIA-n the dialogue file (dialogue.h). Those headers state
// each in full under its number; the checker's lines (check.h) and the
// damage record below cite the numbers.
enum class Invariant : uint8_t {
  kNone,
  kDataHeader,         // DAT-1
  kRecordLength,       // DAT-2
  kDataKeyCount,       // DAT-3
  kOpenFlag,           // DAT-4
  kWholeRecords,       // DAT-5
  kRecordFreeChain,    // DAT-6
  kSectionLength,      // IX-1
  kWholeIndexRecords,  // IX-2
  kPageFreeChain,      // IX-3
  kPageNumbers,        // IX-4
  kItemCount,          // IX-5
  kPageFill,           // IX-6
  kTreeShape,          // IX-7
  kKeyStringLength,    // IX-8
  kKeyOrder,           // IX-9
  kItemTotal,          // IX-10
  kPagesAccounted,     // IX-11
  kDataReferences,     // IX-12
  kChainLinks,         // VAR-1
  kChainsApart,        // VAR-2
  kUsedLength,         // VAR-3
  kVarRecordLength,    // VAR-4
  kDialogueMarker,     // DIA-1
  kDialogueSlots,      // DIA-2
};

// The invariant's number, "IX-5" ("" for kNone).
const char* InvariantName(Invariant invariant);
// The invariant in a few words, "a page holds 0..62 items" ("" for kNone).
const char* InvariantText(Invariant invariant);

enum class DamagedFile : uint8_t { kData, kIndex };

// The damaged file's name as the database keeps it: room for the longest
// name the engine keeps (file_io.h, kMaxFileName) and its zero.
inline constexpr size_t kDamageNameSize = 4096;
// "journal_rollback.cc:1234", the engine's longest source file name and a
// line number, with room to spare.
inline constexpr size_t kDamageSourceSize = 48;
struct DamageRecord {
  Invariant broken;  // kNone: no damage found
  DamagedFile file;
  uint8_t key_number;  // index: the key whose pages hold it (1..10); else 0
  // The page (index) or record (data) found damaged; 0 for the key header or
  // the data header; -1 when the check concerns the file as a whole.
  int32_t number;
  char file_name[kDamageNameSize];  // zero-terminated
  char source[kDamageSourceSize];   // the engine's check that found it, file:line
};

// The damage found by the last operation: broken is kNone unless damage was
// found since the current operation began and the operation failed
// (filer_ok false). When one operation finds several, the first is kept:
// what follows from it (a rollback) is no new damage.
const DamageRecord& LastDamage();

// LastDamage as one line of text, "" when there is none:
//   index file C:\DATA\ALLFILES.IX, key 1, page 17: IX-5 a page holds 0..62
//   items (found by page_buffer.cc:249)
std::string DamageText();

// For a tool's line about a failed operation: "error 10190", followed by
// "; damage found: " and DamageText() when there is damage.
std::string ErrorText();

// The place a check looked at when it found damage.
struct DamageSite {
  const FilerFile* database;
  DamagedFile file;
  int key_number;
  int32_t number;
};
inline DamageSite DataRecordSite(const FilerFile* f, int32_t record) {
  return {f, DamagedFile::kData, 0, record};
}
inline DamageSite IndexPageSite(const FilerFile* f, int k, int32_t page) {
  return {f, DamagedFile::kIndex, k, page};
}

// Where a check finds damage (as SQLite's CORRUPT_BKPT marks it): records
// that the invariant `broken` does not hold at `site`, found by the check at
// `at_file`:`at_line` (unless damage was recorded in this operation already),
// and returns `error`, so a check reads
// `return Damaged(kErrDamagedIndex, site, ...);`. The place defaults to the
// caller's, through the compilers' builtins (what std::source_location is
// made of, which not every standard library the project is built with has
// yet). Leaves filer_ok and filer_error to the operation's end.
int16_t Damaged(int16_t error, DamageSite site, Invariant broken,
                const char* at_file = __builtin_FILE(), unsigned at_line = __builtin_LINE());

}  // namespace filer

#endif  // KELVOS_FILER_ERROR_H_
