// The page ring: the process-wide cache of index pages, shared by every open
// database and key.
//
// All buffers are allocated once (filer_init_page_buffer) and kept in a
// circular doubly linked list in least-recently-used order. The head is the
// least recently used buffer, the next victim; head->previous is the most
// recently used one. Following `next` from the head goes towards the more
// recently used buffers, following `previous` from head->previous towards the
// less recently used ones. A page is identified by (owner, key number, page
// number); a buffer whose owner is nullptr is free. A fetch finds a cached
// page through an index of the owned buffers kept beside the ring, which
// gives the buffer the scan of the ring from its most recently used end
// would give; the ring alone decides the order and the victims. The owner,
// key number and page number of a buffer are therefore changed only by this
// module.
//
// Dirty pages are written back when their buffer is reused, when the
// database is flushed or closed, and, for a shared database, when its write
// lock is released. Pages are read with one transfer of the key's whole
// section and written with one transfer of their used part (pack.h).
//
// The internal operations return 0 or a filer error number and leave the
// error state alone; the page ring's public operations set it.
#ifndef KELVOS_FILER_PAGE_BUFFER_H_
#define KELVOS_FILER_PAGE_BUFFER_H_

#include <cstdint>

#include "filer/filer_file.h"
#include "filer/pack.h"

// One cached page.
struct PageBuffer {
  uint8_t image[filer::kPageImageSize];  // the page, unpacked (pack.h)
  FilerFile* owner;                      // nullptr: the buffer is free
  int32_t page_number;
  // The two flags share a byte, which leaves room for `number` in what
  // would be padding: the buffer keeps its size, so a heap holds as many
  // buffers as ever and every eviction stays the same.
  bool dirty : 1;        // the image differs from the disk
  bool in_journal : 1;   // a before-image of the page is in the journal of the current change
  uint8_t key_number;    // 1..10
  uint16_t number;       // 0..count - 1 in the order the ring was made (its tables beside it)
  PageBuffer* previous;  // the next less recently used buffer
  PageBuffer* next;      // the next more recently used buffer
};
static_assert(sizeof(PageBuffer) == filer::kPageImageSize + 32,
              "a page buffer is as large as it always was");

namespace filer {

// The page ring cannot work with fewer buffers: a balance holds three pages
// and allocates a fourth while the search path's pages stay cached.
inline constexpr int kMinPageBuffers = 8;
// The buffer count is a 16-bit number.
inline constexpr int kMaxPageBuffers = 32767;

// Fewer than 8 page buffers fit; also reported by an index operation when
// there is no page ring.
inline constexpr int16_t kErrPageRing = 10000;
// An index page or path that no valid tree holds: an item count outside
// 0..62, a child page number below 1 or above the key's allocated count, a
// free chain naming no page handed out, a tree deeper than 8 levels, or a
// page that would overflow. The operation stops before it reads or writes outside
// a page.
inline constexpr int16_t kErrDamagedIndex = 10190;

// The ring's state, for the index code and tests.
int16_t PageBufferCount();
PageBuffer* PageRingHead();
// True when the index beside the ring holds exactly the owned buffers and
// finds each of them (tests).
bool TEST_PageIndexMatchesRing();

// The buffer holding page `page` of key k of f: from the ring when it is
// there (no disk access), else read into the least recently used buffer,
// whose page is written back first when dirty. Either way the buffer becomes
// the most recently used. A failed read leaves the buffer free, at the head.
int16_t FetchPage(FilerFile* f, int k, int32_t page, PageBuffer** out);

// A newly allocated page of key k (from the key's free chain or by growth):
// *page := its number, *out := the least recently used buffer (its old page
// written back first), zero-filled, clean, most recently used. The caller
// fills it and marks it dirty.
int16_t NewPage(FilerFile* f, int k, int32_t* page, PageBuffer** out);

// Called before a cached page is changed.
void MarkDirty(PageBuffer* b);

// Puts the buffer's page on its key's free chain (the link is written into
// the page's section at once, after the journal as for WritePage) and frees
// the buffer; then every buffer that still has an owner moves to the most
// recently used end, in ring order, so that free buffers are taken first.
int16_t FreePage(PageBuffer* b);

// Writes the page's used part, packed (the image in the buffer stays
// unpacked). In a journaled database not shared on an active network, a page
// whose before-image is in the journal is written only after the dialogue
// file has been committed. A failed write leaves the page dirty, so it is
// still the valid copy.
int16_t WritePage(PageBuffer* b);

// Writes back every dirty page of f, walking the ring from the head; with
// release the buffers are freed too (and moved as by FreePage). Goes on after
// a failure and returns the first error.
int16_t FlushFile(FilerFile* f, bool release);

// FlushFile, then the header of every key whose header changed (which clears
// the header-changed flag and sets the published-change flag).
int16_t FlushFileAndHeaders(FilerFile* f, bool release);

// Frees the buffers of f, or of key k of f, without writing anything.
void DiscardFile(const FilerFile* f);
void DiscardKey(const FilerFile* f, int k);

}  // namespace filer

#endif  // KELVOS_FILER_PAGE_BUFFER_H_
