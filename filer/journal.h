// The journal of a journaled database, kept in its dialogue file, and the
// rollback from it.
//
// In journaled mode a change of the database (add or delete a record, add or
// delete a key) appends the old contents of every header and index page it is
// about to change to the journal before it changes them, and empties the
// journal when it is complete. When the change fails halfway, the same
// process rolls it back from the journal; when a process dies halfway, the
// next node that finds the journal (at open, at lock or before a read) rolls
// it back before anybody uses the database. Data records themselves are not
// journaled: a rolled-back record deletion leaves the free-chain link in the
// record's first 4 bytes, a rolled-back add leaves whatever was written.
//
// The journal occupies the dialogue file from offset 1; it is empty when the
// file is one byte long or when offset 1 holds the marker 2000 (dialogue.h).
// Records follow each other without gaps, little-endian:
//
// Header record (34 bytes):
//
//   offset  width  content
//   0       int16  1000
//   2       int16  key number (0 = the data header)
//   4       26     the header before the change: for key 0 the 21-byte data
//                  header with open flag 0 and 5 bytes of zeros (of no
//                  meaning), for key k its 26-byte key header (headers.h)
//   30      int32  free-chain link: when the change took the head H of the
//                  free chain, the chain's new head (H's old link); else -2
//
// Page record (L + 8 bytes, L = 6 + item count x (key length + 9), the
// page's used part on disk):
//
//   offset  width  content
//   0       int16  item count, 1..62 (which tells a page record from the
//                  others)
//   2       byte   key number
//   3       byte   reserved, 0 (ignored when read)
//   4       2      ignored (the high half of the page's leftmost child)
//   6       L - 6  the packed items as on disk (pack.h)
//   L       int32  page number
//   L + 4   int32  leftmost child
//
// A first word of 2000 ends the journal, as the end of the file does; a
// record cut short by the end of the file ends it too, since a record is
// complete on disk before the change it guards is made. Any other first word
// stops the rollback with 10180 and leaves the journal in place.
//
// Rollback: the database's cached pages are discarded; a page record writes
// its page back as it was; a header record whose link is not -2 first writes
// the link into the first 4 bytes of the image's first-free entry H (so H is
// the chain's head again, followed by the rest of the chain), then the
// image's counters are loaded into the key descriptor and written to the
// header. At the end (single-user) the data and index files are committed to
// disk, then the journal is emptied.
//
// Pages taken from a key's free chain. One record of the key's header carries
// only one link, but one add key can take several pages from the chain (a
// split on each level and a new root), and each page taken has its link word
// overwritten when its new contents are written. The rule that loses no page:
// the first allocation of the change appends the key's header record with the
// header as it was at the start and that allocation's link. Every later
// allocation that takes the chain's head H appends, in one write, two header
// records of the key: the header as it stood just before that allocation
// (first free = H) with H's old link, and again the header as it was at the
// start with -2. Rolling them back in order rewrites every taken page's link
// (H1's from the first record, H2's from the next pair, ...), so the chain
// reads H1, H2, ..., as before the change, and the pair's second record puts
// the key's counters back to the start after each pair. Pages taken from the
// chain are never journaled as page records (their contents before the change
// are the chain's link only), and they carry the in-journal flag, so that in
// single-user mode they are written only after the journal is on disk.
// A page that is freed is journaled before it is freed, as before any other
// first change: the free-chain link overwrites its item count and part of its
// leftmost child, and its record puts its contents back.
//
// Single-user here means network support disabled (settings.single_user):
// then the journal is committed to disk before the changed pages and headers
// are written, and the data and index files before the journal is emptied.
//
// Journal writes and rollbacks happen only under the write lock of the
// shared-database layer, or while a recovering node holds the open and write
// locks, so one writer at a time owns the journal. The functions return 0 or
// a filer error number and leave the error state alone.
#ifndef KELVOS_FILER_JOURNAL_H_
#define KELVOS_FILER_JOURNAL_H_

#include <cstdint>

#include "filer/file_io.h"
#include "filer/filer_file.h"

struct PageBuffer;

namespace filer {

// A journaled change failed and was rolled back (error class 3).
inline constexpr int16_t kErrAddRecordRolledBack = 10001;
inline constexpr int16_t kErrDeleteRecordRolledBack = 10002;
inline constexpr int16_t kErrAddKeyRolledBack = 10003;
inline constexpr int16_t kErrDeleteKeyRolledBack = 10004;
// The rollback from the journal failed; the journal is left in place.
inline constexpr int16_t kErrRollBackFailed = 10180;

// Record types (the first word of a record) and sizes.
inline constexpr int16_t kJournalHeaderType = 1000;
inline constexpr int16_t kJournalEndType = 2000;  // the dialogue file's no-change marker
inline constexpr uint32_t kJournalHeaderRecordSize = 34;
inline constexpr uint32_t kJournalPageTrailerSize = 8;  // page number, leftmost child
// The free-chain link of a header record whose change took no page from the
// chain's head.
inline constexpr int32_t kJournalNoLink = -2;
// The journal starts after byte 0 of the dialogue file.
inline constexpr int64_t kJournalStart = 1;

// Rolls back the journal in the database's dialogue file (discarding every
// cached page of the database first) and commits it; 0 or 10180.
int16_t RollBackJournal(FilerFile* f);

// Empties the journal: cuts the dialogue file to its first byte (flushed when
// single-user); 0 or an error.
int16_t CommitJournal(FilerFile* f);

// *left := the dialogue file holds a journal (a rollback that failed left
// it for the next node); 0 or an error.
int16_t JournalLeft(FilerFile* f, bool* left);

// The record operations of a journaled database, after the database was
// marked changed: the header record, the record or its free-chain link, the
// data header (open flag 0), the commit. On failure the change is rolled back
// and the result is 10001 (10002) or 10180; the data descriptor is as before.
int16_t JournaledAddRecord(FilerFile* f, const void* record, int32_t* reference);
int16_t JournaledDeleteRecord(FilerFile* f, int32_t reference);

// A key change of a journaled database (filer_add_key, filer_delete_key).
// Begin takes the key header's image at the start and empties the set of
// pages journaled by the change; the calls below do nothing for a database
// that is not journaled.
void BeginKeyChange(FilerFile* f, int k);
// Appends the key's header record with the start image and -2, unless the
// change has appended it already (delete key does at its start).
int16_t JournalKeyHeader(FilerFile* f);
// Called before a cached page of the changing key is changed or freed: the
// first time in the change its page record is appended and its in-journal
// flag set. 10190 for a page without items (no valid tree holds one).
int16_t JournalPage(PageBuffer* b);
// NewPage (page_buffer.h) of the changing key, with the header records the
// allocation needs (see above).
int16_t NewJournaledPage(FilerFile* f, int k, int32_t* page, PageBuffer** out);
// The end of a successful key change. When it changed the tree: the header
// record at the end if none was appended, the journal committed to disk and
// the in-journal flags cleared (single-user), the dirty pages and changed
// headers written back, the index file committed (single-user), the journal
// emptied. When it changed nothing (a duplicate, a key not found), only a
// journal that holds records is emptied.
int16_t EndKeyChange(FilerFile* f, bool changed);
// Rolls a failed key change back: returns `rolled_back` (10003 or 10004)
// when the rollback worked, else 10180. The key descriptor is as it was at
// the start of the change either way.
int16_t AbortKeyChange(FilerFile* f, int16_t rolled_back);

}  // namespace filer

#endif  // KELVOS_FILER_JOURNAL_H_
