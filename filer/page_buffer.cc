#include "filer/page_buffer.h"

#include <algorithm>
#include <cstring>

#include "filer/data_file.h"
#include "filer/error.h"
#include "filer/file_views.h"
#include "filer/headers.h"
#include "filer/memory.h"
#include "filer/settings.h"
#include "host/heap.h"

namespace filer {

namespace {

PageBuffer* head = nullptr;
int16_t page_count = 0;

// The index beside the ring: the owned buffers by (owner, key number, page
// number), so a fetch finds a cached page without scanning the ring. It only
// replaces the scan; the ring alone decides the order and the victims. Open
// addressing with linear probing in a table of at least twice as many slots
// as buffers. The table is static, so it takes nothing from the heap that the
// ring is sized from.
constexpr size_t kIndexSlots = 65536;  // a power of two >= 2 x kMaxPageBuffers
static_assert(kIndexSlots >= 2 * size_t(kMaxPageBuffers));
PageBuffer* index_slots[kIndexSlots];
size_t index_mask = 0;  // the slots in use - 1

size_t HomeSlot(const FilerFile* f, int k, int32_t page) {
  uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(f)) * 0x9E3779B97F4A7C15u;
  h ^= (uint64_t(uint32_t(page)) << 8 | uint64_t(uint8_t(k))) * 0xC2B2AE3D27D4EB4Fu;
  return size_t(h ^ (h >> 29)) & index_mask;
}

PageBuffer* IndexFind(const FilerFile* f, int k, int32_t page) {
  for (size_t i = HomeSlot(f, k, page);; i = (i + 1) & index_mask) {
    PageBuffer* b = index_slots[i];
    if (b == nullptr) return nullptr;
    if (b->owner == f && b->page_number == page && b->key_number == k) return b;
  }
}

void IndexInsert(PageBuffer* b) {
  size_t i = HomeSlot(b->owner, b->key_number, b->page_number);
  while (index_slots[i] != nullptr) i = (i + 1) & index_mask;
  index_slots[i] = b;
}

// Takes b out and moves later entries of its probe run back into the gap.
void IndexRemove(const PageBuffer* b) {
  size_t i = HomeSlot(b->owner, b->key_number, b->page_number);
  while (index_slots[i] != b) i = (i + 1) & index_mask;
  index_slots[i] = nullptr;
  for (size_t j = (i + 1) & index_mask; index_slots[j] != nullptr; j = (j + 1) & index_mask) {
    PageBuffer* moved = index_slots[j];
    size_t home = HomeSlot(moved->owner, moved->key_number, moved->page_number);
    // The entry may fill the gap unless its home lies cyclically in (i, j].
    if (((j - home) & index_mask) >= ((j - i) & index_mask)) {
      index_slots[i] = moved;
      index_slots[j] = nullptr;
      i = j;
    }
  }
}

// Beside the ring as well, so that a PageBuffer stays the size it is (the
// number of buffers a heap holds, and with it every eviction, is unchanged):
// each buffer's place in the ring as a stamp, and the list of dirty
// buffers, so a write-back visits the dirty pages only, in ring order.
//
// The stamps grow from the head towards the most recently used end: every
// buffer made the most recently used gets a new largest stamp, and the ring
// is changed in no other way. Sorting dirty buffers by stamp therefore gives
// the order in which a walk of the ring from its head would meet them.
//
// A buffer's number (PageBuffer::number) is given when the ring is made.
uint64_t stamps[kMaxPageBuffers];
uint64_t last_stamp = 0;
// The dirty buffers in no order; dirty_at[n] is buffer n's place in it.
PageBuffer* dirty_buffers[kMaxPageBuffers];
int dirty_at[kMaxPageBuffers];
int dirty_count = 0;

void NumberBuffer(PageBuffer* b, int n) { b->number = uint16_t(n); }

int NumberOf(const PageBuffer* b) { return b->number; }

void SetDirty(PageBuffer* b) {
  if (b->dirty) return;
  b->dirty = true;
  int n = NumberOf(b);
  dirty_at[n] = dirty_count;
  dirty_buffers[dirty_count++] = b;
}

void SetClean(PageBuffer* b) {
  if (!b->dirty) return;
  b->dirty = false;
  int at = dirty_at[NumberOf(b)];
  PageBuffer* last = dirty_buffers[--dirty_count];
  dirty_buffers[at] = last;
  dirty_at[NumberOf(last)] = at;
}

// Gives the buffer its page.
void Assign(PageBuffer* b, FilerFile* f, int k, int32_t page) {
  b->owner = f;
  b->page_number = page;
  b->key_number = uint8_t(k);
  SetClean(b);
  b->in_journal = false;
  IndexInsert(b);
}

// Makes b the most recently used buffer.
void Touch(PageBuffer* b) {
  if (b == head->previous) return;
  stamps[NumberOf(b)] = ++last_stamp;
  if (b == head) {
    head = head->next;
    return;
  }
  b->previous->next = b->next;
  b->next->previous = b->previous;
  b->previous = head->previous;
  b->next = head;
  head->previous->next = b;
  head->previous = b;
}

// Moves every buffer that has an owner to the most recently used end, in
// ring order, so the free ones become the next victims.
void FreeBuffersFirst() {
  PageBuffer* b = head;
  for (int i = 0; i < page_count; ++i) {
    PageBuffer* next = b->next;
    if (b->owner != nullptr) Touch(b);
    b = next;
  }
}

void Forget(PageBuffer* b) {
  if (b->owner != nullptr) IndexRemove(b);
  b->owner = nullptr;
  SetClean(b);
  b->in_journal = false;
}

void FreeRing() {
  PageBuffer* b = head;
  for (int i = 0; i < page_count; ++i) {
    PageBuffer* next = b->next;
    FreeBlock(b);
    b = next;
  }
  head = nullptr;
  page_count = 0;
  std::memset(index_slots, 0, sizeof(PageBuffer*) * (index_mask + 1));
  index_mask = 0;
  dirty_count = 0;
  last_stamp = 0;
}

// The dirty buffers of f in ring order, from the head.
int DirtyInRingOrder(const FilerFile* f, PageBuffer** out) {
  int n = 0;
  for (int i = 0; i < dirty_count; ++i) {
    if (dirty_buffers[i]->owner == f) out[n++] = dirty_buffers[i];
  }
  std::sort(out, out + n, [](const PageBuffer* a, const PageBuffer* b) {
    return stamps[NumberOf(a)] < stamps[NumberOf(b)];
  });
  return n;
}

// Frees the least recently used buffer for a new page: its page is written
// back first when dirty.
int16_t TakeVictim(PageBuffer** out) {
  if (head == nullptr) return kErrPageRing;
  PageBuffer* victim = head;
  if (victim->dirty) {
    if (int16_t e = WritePage(victim)) return e;
  }
  Forget(victim);
  *out = victim;
  return 0;
}

// Write-ahead rule of a journaled database not shared on an active network
// (and of every journaled database with flush-always on): a page whose
// before-image is in the journal reaches the disk (written, or overwritten
// by its free-chain link) only after the dialogue file has been committed;
// then no page of the database needs that any more.
int16_t CommitJournalBefore(PageBuffer* b) {
  FilerFile* f = b->owner;
  bool shared = SharedOnNetwork(f);
  if (!f->journaled || (shared && !settings.flush_always) || !b->in_journal) return 0;
  if (int16_t e = FlushToDisk(&f->dialogue, shared, /*seek_end_on_reopen=*/true)) {
    return e;
  }
  PageBuffer* p = head;
  for (int i = 0; i < page_count; ++i, p = p->next) {
    if (p->owner == f) p->in_journal = false;
  }
  return 0;
}

}  // namespace

int16_t PageBufferCount() { return page_count; }
PageBuffer* PageRingHead() { return head; }

bool TEST_PageIndexMatchesRing() {
  int owned = 0;
  PageBuffer* b = head;
  for (int i = 0; i < page_count; ++i, b = b->next) {
    if (b->owner == nullptr) continue;
    ++owned;
    if (IndexFind(b->owner, b->key_number, b->page_number) != b) return false;
  }
  int entries = 0;
  for (size_t i = 0; i <= index_mask; ++i) entries += index_slots[i] != nullptr;
  return entries == owned;
}

int16_t FetchPage(FilerFile* f, int k, int32_t page, PageBuffer** out) {
  if (head == nullptr) return kErrPageRing;
  if (page < 1 || page > f->keys[k].allocated_count)
    return Damaged(kErrDamagedIndex, IndexPageSite(f, k, page), Invariant::kPageNumbers);
  if (PageBuffer* b = IndexFind(f, k, page)) {
    Touch(b);
    *out = b;
    return 0;
  }
  PageBuffer* victim = nullptr;
  if (int16_t e = TakeVictim(&victim)) return e;
  const KeyDescriptor& d = f->keys[k];
  int16_t e = ViewedRead(f, &f->index, &f->index_view,
                         int64_t(f->index_records + 1) * f->index_record_length,
                         RecordOffset(f, k, page), victim->image, uint32_t(d.section_length));
  if (e == kErrReadBeyondEnd) {
    e = Damaged(e, IndexPageSite(f, k, page), Invariant::kPageNumbers);
  } else if (e == 0) {
    int count = ItemCount(victim->image);
    if (count < 0 || count > kPageItems) {
      e = Damaged(kErrDamagedIndex, IndexPageSite(f, k, page), Invariant::kItemCount);
    }
  }
  // A buffer whose read failed stays free (and the next victim), so its
  // contents are never taken for the page.
  if (e != 0) return e;
  UnpackPage(victim->image, d.key_length);
  Assign(victim, f, k, page);
  Touch(victim);
  *out = victim;
  return 0;
}

int16_t NewPage(FilerFile* f, int k, int32_t* page, PageBuffer** out) {
  PageBuffer* victim = nullptr;
  if (int16_t e = TakeVictim(&victim)) return e;
  int32_t number = 0;
  if (int16_t e = AllocateNumber(f, k, &number)) return e;
  std::memset(victim->image, 0, sizeof victim->image);
  Assign(victim, f, k, number);
  Touch(victim);
  *page = number;
  *out = victim;
  return 0;
}

void MarkDirty(PageBuffer* b) { SetDirty(b); }

int16_t FreePage(PageBuffer* b) {
  if (int16_t e = CommitJournalBefore(b)) return e;
  if (int16_t e = FreeNumber(b->owner, b->key_number, b->page_number)) return e;
  Forget(b);
  FreeBuffersFirst();
  return 0;
}

int16_t WritePage(PageBuffer* b) {
  FilerFile* f = b->owner;
  if (int16_t e = CommitJournalBefore(b)) return e;
  const KeyDescriptor& d = f->keys[b->key_number];
  int count = ItemCount(b->image);
  // Packed beside the image, which stays as it is: the bytes written are
  // those of the page packed in place.
  static uint8_t packed[kPageImageSize];
  PackPageInto(b->image, d.key_length, packed);
  SetClean(b);
  int16_t e = WriteFileAt(&f->index, RecordOffset(f, b->key_number, b->page_number), packed,
                          UsedPageBytes(count, d.key_length));
  if (e != 0) {
    SetDirty(b);
    return e;
  }
  return 0;
}

int16_t FlushFile(FilerFile* f, bool release) {
  int16_t first_error = 0;
  if (!release) {
    // Writing a page changes neither the ring nor another buffer, so the
    // dirty pages in ring order are the pages a walk of the ring writes.
    static PageBuffer* pages[kMaxPageBuffers];
    int n = DirtyInRingOrder(f, pages);
    for (int i = 0; i < n; ++i) {
      int16_t e = WritePage(pages[i]);
      if (e != 0 && first_error == 0) first_error = e;
    }
    return first_error;
  }
  PageBuffer* b = head;
  for (int i = 0; i < page_count; ++i) {
    PageBuffer* next = b->next;
    if (b->owner == f) {
      if (b->dirty) {
        int16_t e = WritePage(b);
        if (e != 0 && first_error == 0) first_error = e;
      }
      if (release) Forget(b);
    }
    b = next;
  }
  if (release) FreeBuffersFirst();
  return first_error;
}

int16_t FlushFileAndHeaders(FilerFile* f, bool release) {
  int16_t pages = FlushFile(f, release);
  int16_t headers = WriteChangedKeyHeaders(f);
  return pages != 0 ? pages : headers;
}

void DiscardFile(const FilerFile* f) {
  PageBuffer* b = head;
  for (int i = 0; i < page_count; ++i, b = b->next) {
    if (b->owner == f) Forget(b);
  }
}

void DiscardKey(const FilerFile* f, int k) {
  PageBuffer* b = head;
  for (int i = 0; i < page_count; ++i, b = b->next) {
    if (b->owner == f && b->key_number == k) Forget(b);
  }
}

}  // namespace filer

int16_t filer_init_page_buffer(int32_t reserve) {
  filer::BeginOperation();
  filer::FreeRing();
  const size_t size = sizeof(PageBuffer);
  PageBuffer* first = nullptr;
  PageBuffer* last = nullptr;
  int count = 0;
  while (count < filer::kMaxPageBuffers &&
         int64_t(host::HeapTotalFree()) >= int64_t(reserve) + int64_t(size)) {
    PageBuffer* b = filer::NewBlock<PageBuffer>();
    if (b == nullptr) break;
    if (first == nullptr) {
      first = b;
    } else {
      last->next = b;
      b->previous = last;
    }
    last = b;
    ++count;
  }
  if (count < filer::kMinPageBuffers) {
    while (first != nullptr) {
      PageBuffer* next = first->next;
      filer::FreeBlock(first);
      first = next;
    }
    filer::Fail(filer::kErrPageRing);
    return 0;
  }
  last->next = first;
  first->previous = last;
  PageBuffer* b = first;
  for (int n = 0; n < count; ++n, b = b->next) {
    filer::NumberBuffer(b, n);
    filer::stamps[n] = ++filer::last_stamp;
  }
  filer::head = first;
  filer::page_count = int16_t(count);
  size_t slots = 16;
  while (slots < 2 * size_t(count)) slots *= 2;
  filer::index_mask = slots - 1;
  return filer::page_count;
}

void filer_release_page_buffer() {
  filer::BeginOperation();
  filer::FreeRing();
}
