// The page ring: sizing, least-recently-used order and victims, write-back,
// release and discard, and failed reads and writes.
#include "filer/page_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "filer/btree.h"
#include "filer/headers.h"
#include "tests/filer/index_fixture.h"
#include "tests/support/filer_ok.h"

namespace filer_test {
namespace {

class PageBufferTest : public IndexTest {
 protected:
  // The page numbers of the ring's buffers from the least recently used one
  // (0 for a free buffer).
  static std::vector<int32_t> RingOrder() {
    std::vector<int32_t> pages;
    PageBuffer* b = filer::PageRingHead();
    for (int i = 0; i < filer::PageBufferCount(); ++i, b = b->next) {
      pages.push_back(b->owner == nullptr ? 0 : b->page_number);
      EXPECT_EQ(b->next->previous, b);
    }
    return pages;
  }
  static PageBuffer* BufferOf(const FilerFile* f, int k, int32_t page) {
    PageBuffer* b = filer::PageRingHead();
    for (int i = 0; i < filer::PageBufferCount(); ++i, b = b->next) {
      if (b->owner == f && b->key_number == k && b->page_number == page) return b;
    }
    return nullptr;
  }
  static int OwnedBy(const FilerFile* f) {
    int n = 0;
    PageBuffer* b = filer::PageRingHead();
    for (int i = 0; i < filer::PageBufferCount(); ++i, b = b->next) n += b->owner == f;
    return n;
  }
  // A closed database whose key 1 holds keys 0..n-1 in order.
  void MakeTree(int n, uint8_t key_length = 30) {
    FilerFile* f = MakeDb({{key_length, false}});
    AddRecords(f, n);
    for (int i = 0; i < n; ++i) AddKey(f, 1, i + 1, K(i));
    Close(&f);
  }
};

TEST_F(PageBufferTest, RingIsSizedByTheMemoryLeftFree) {
  filer_release_page_buffer();
  const size_t free_before = host::HeapTotalFree();
  const int32_t size = int32_t(sizeof(PageBuffer));
  struct Case {
    int32_t reserve;
    int16_t count;
  };
  const Case cases[] = {
      {int32_t(free_before) - 8 * size, 8},
      {int32_t(free_before) - 8 * size - size / 2, 8},
      {int32_t(free_before) - 9 * size, 9},
      {int32_t(free_before) - 8 * size + 1, 0},  // 7 fit: none are kept
      {int32_t(free_before), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filer_init_page_buffer(c.reserve), c.count) << c.reserve;
    EXPECT_EQ(filer::PageBufferCount(), c.count);
    EXPECT_EQ(filer_ok, c.count != 0);
    EXPECT_EQ(filer_error, c.count != 0 ? 0 : 10000);
    EXPECT_EQ(host::HeapTotalFree(), free_before - size_t(c.count) * sizeof(PageBuffer));
    filer_release_page_buffer();
    EXPECT_EQ(filer::PageBufferCount(), 0);
    EXPECT_EQ(host::HeapTotalFree(), free_before);
  }
  // The count is a 16-bit number.
  host::TEST_HeapReset(100u << 20);
  EXPECT_EQ(filer_init_page_buffer(0), 32767);
  filer_release_page_buffer();
}

TEST_F(PageBufferTest, IndexOperationsNeedARing) {
  FilerFile* f = MakeDb({{4, false}});
  filer_release_page_buffer();
  filer_add_key(f, 1, 1, "A");
  EXPECT_EQ(filer_error, 10000);
  Ring(8);
  AddKey(f, 1, 1, "A");
  Close(&f);
}

// Buffers are taken in the order allocated; a fetched page becomes the most
// recently used, a page found in the ring is returned without a read, and
// the least recently used buffer is the next victim.
TEST_F(PageBufferTest, LeastRecentlyUsedOrder) {
  MakeTree(600);
  Ring(8);
  FilerFile* f = Open();
  ASSERT_GE(f->keys[1].allocated_count, 10);
  const PageBuffer* first_allocated = filer::PageRingHead();
  PageBuffer* b = nullptr;
  for (int32_t p = 1; p <= 8; ++p) ASSERT_EQ(filer::FetchPage(f, 1, p, &b), 0);
  EXPECT_EQ(RingOrder(), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(BufferOf(f, 1, 1), first_allocated);

  env_.Reset();
  ASSERT_EQ(filer::FetchPage(f, 1, 3, &b), 0);  // from the middle
  EXPECT_EQ(RingOrder(), (std::vector<int32_t>{1, 2, 4, 5, 6, 7, 8, 3}));
  ASSERT_EQ(filer::FetchPage(f, 1, 1, &b), 0);  // the head
  EXPECT_EQ(RingOrder(), (std::vector<int32_t>{2, 4, 5, 6, 7, 8, 3, 1}));
  ASSERT_EQ(filer::FetchPage(f, 1, 1, &b), 0);  // already the most recent
  EXPECT_EQ(RingOrder(), (std::vector<int32_t>{2, 4, 5, 6, 7, 8, 3, 1}));
  EXPECT_EQ(env_.reads, 0);

  PageBuffer* victim = BufferOf(f, 1, 2);
  ASSERT_EQ(filer::FetchPage(f, 1, 9, &b), 0);
  EXPECT_EQ(b, victim);
  EXPECT_EQ(env_.reads, 1);
  EXPECT_EQ(RingOrder(), (std::vector<int32_t>{4, 5, 6, 7, 8, 3, 1, 9}));
  int32_t page = 0;
  ASSERT_EQ(filer::NewPage(f, 1, &page, &b), 0);
  EXPECT_EQ(page, f->keys[1].allocated_count);
  EXPECT_EQ(RingOrder(), (std::vector<int32_t>{5, 6, 7, 8, 3, 1, 9, page}));
  Close(&f);
}

TEST_F(PageBufferTest, CachedPagesAreNotReadAndReleaseWritesNothing) {
  FilerFile* f = MakeDb({{9, false}});
  AddRecords(f, 300);
  for (int i = 1; i <= 300; ++i) AddKey(f, 1, i, K(i));
  env_.Reset();
  for (int i = 1; i <= 300; i += 7) {
    int32_t ref = 0;
    filer_find_key(f, 1, &ref, K(i));
    EXPECT_EQ(ref, i);
  }
  EXPECT_EQ(env_.reads, 0);
  EXPECT_EQ(env_.writes, 0);  // every page is still only in the ring
  const std::string ix = Ix();
  filer_release_page_buffer();
  EXPECT_EQ(filer::PageBufferCount(), 0);
  EXPECT_EQ(env_.writes, 0);
  EXPECT_EQ(Ix(), ix);
  Ring(8);
  Close(&f);
}

// Close writes back the file's dirty pages and frees their buffers; a page
// that cannot be written leaves the open flag set. A journaled database has
// written everything already: its pages are dropped unwritten.
TEST_F(PageBufferTest, CloseWritesBackOrDiscards) {
  for (int mode : {0, 1, 2}) {  // plain, failing write, journaled
    FilerFile* f = MakeDb({{9, false}});
    AddRecords(f, 100);
    for (int i = 1; i <= 100; ++i) AddKey(f, 1, i, K(i));
    const std::string ix = Ix();
    const FilerFile* closed = f;
    env_.Reset();
    env_.plan = {};
    if (mode == 1) env_.plan.fail_write_at = 1;
    if (mode == 2) f->journaled = true;
    filer_close_file(&f);
    EXPECT_EQ(filer_error, mode == 1 ? 10160 : 0);
    EXPECT_EQ(OwnedBy(closed), 0);
    env_.plan = {};
    if (mode == 0) {
      ExpectClean();
      f = Open();
      EXPECT_EQ(Walk(f, 1).size(), 100u);
      Close(&f);
    } else {
      if (mode == 2) {
        EXPECT_EQ(Ix(), ix);
      }
      filer_open_file(&f, DatName(), IxName(), false);
      EXPECT_EQ(filer_error, 10010);  // the open flag is still set
    }
  }
}

TEST_F(PageBufferTest, FlushKeepsPagesCachedAndDiscardDropsThemUnwritten) {
  FilerFile* f = MakeDb({{9, false}, {9, false}});
  AddRecords(f, 200);
  for (int i = 1; i <= 200; ++i) {
    AddKey(f, 1, i, K(i));
    AddKey(f, 2, i, K(i));
  }
  ASSERT_EQ(filer::FlushFileAndHeaders(f, /*release=*/false), 0);
  EXPECT_FALSE(f->keys[1].header_changed);
  EXPECT_TRUE(f->keys[1].published_change);
  int owned = OwnedBy(f);
  EXPECT_GT(owned, 4);
  env_.Reset();
  int32_t ref = 0;
  filer_find_key(f, 1, &ref, K(150));
  EXPECT_EQ(env_.reads, 0);

  // Key 2 changes in the ring only; discarding its pages writes nothing and
  // the next find reads the flushed tree again.
  DeleteKey(f, 2, 150, K(150));
  filer::DiscardKey(f, 2);
  EXPECT_LT(OwnedBy(f), owned);
  EXPECT_EQ(env_.writes, 0);
  EXPECT_NE(BufferOf(f, 1, f->keys[1].root_page), nullptr);
  EXPECT_EQ(BufferOf(f, 2, f->keys[2].root_page), nullptr);
  // As the header is read again when another node changed the key.
  filer::DecodeKeyHeader(reinterpret_cast<const uint8_t*>(Ix().data()) + SectionOffset(2),
                         &f->keys[2]);
  EXPECT_EQ(f->keys[2].key_count, 200);
  filer_find_key(f, 2, &ref, K(150));
  EXPECT_FILER_OK();
  EXPECT_GT(env_.reads, 0);

  const FilerFile* closed = f;
  Close(&f);
  EXPECT_EQ(OwnedBy(closed), 0);
  ExpectClean();
}

// Records the position of every write to one handle (the fault Env's
// positioned writes are a seek and a write).
class WritePositionEnv : public host::FaultEnv {
 public:
  WritePositionEnv() : host::FaultEnv(host::DefaultEnv()) {}
  int handle = -1;
  std::vector<int64_t> writes;
  int Seek(int h, int64_t offset, int origin, int64_t* position) override {
    int dos = host::FaultEnv::Seek(h, offset, origin, position);
    if (h == handle) at_ = *position;
    return dos;
  }
  int Write(int h, const void* buf, uint32_t n, uint32_t* done) override {
    if (h == handle) writes.push_back(at_);
    return host::FaultEnv::Write(h, buf, n, done);
  }

 private:
  int64_t at_ = 0;
};

// A write-back visits the dirty pages of its database only, and writes them
// in the order of the ring from its least recently used buffer, however the
// pages were changed and used since.
TEST_F(PageBufferTest, WriteBackGoesInRingOrder) {
  FilerFile* other = nullptr;
  {
    KeyDefinition keys[10] = {{9, 0}};
    filer_make_file(&other, dir_.File("OTHER"), 21, 1, keys);
    ASSERT_FILER_OK();
  }
  FilerFile* f = MakeDb({{9, false}, {9, true}});
  AddRecords(f, 400);
  AddRecords(other, 100);
  for (int i = 1; i <= 400; ++i) {
    AddKey(f, 1, i, K((i * 37) % 400));
    AddKey(f, 2, i, K(i % 50));
    if (i <= 100) AddKey(other, 1, i, K(i));
  }
  ASSERT_EQ(filer::FlushFile(f, /*release=*/false), 0);
  // Pages changed, then used again in another order, for both databases.
  for (int i = 7; i <= 400; i += 23) DeleteKey(f, 1, i, K((i * 37) % 400));
  for (int i = 3; i <= 400; i += 41) DeleteKey(f, 2, i, K(i % 50));
  for (int i = 1; i <= 100; i += 9) DeleteKey(other, 1, i, K(i));
  int32_t ref = 0;
  for (int i = 399; i >= 1; i -= 17) filer_find_key(f, 1, &ref, K(i));

  std::vector<int64_t> expected;
  PageBuffer* b = filer::PageRingHead();
  for (int i = 0; i < filer::PageBufferCount(); ++i, b = b->next) {
    if (b->owner == f && b->dirty) {
      expected.push_back(int64_t(b->page_number) * RecordLength() + SectionOffset(b->key_number));
    }
  }
  ASSERT_GT(expected.size(), 3u);
  WritePositionEnv log;
  log.handle = f->index.handle;
  host::SetCurrentEnv(&log);
  EXPECT_EQ(filer::FlushFile(f, /*release=*/false), 0);
  host::SetCurrentEnv(&env_);
  EXPECT_EQ(log.writes, expected);
  EXPECT_EQ(filer::FlushFile(f, /*release=*/false), 0);  // nothing dirty is left
  EXPECT_EQ(log.writes.size(), expected.size());
  EXPECT_TRUE(filer::TEST_PageIndexMatchesRing());
  Close(&other);
  Close(&f);
  ExpectClean();
}

// A merge that also empties the root frees two pages: their buffers become
// free and the next victims, while the buffers in use keep their order.
TEST_F(PageBufferTest, FreedPageBuffersAreTheNextVictims) {
  Ring(8);
  FilerFile* f = MakeDb({{5, false}, {30, false}});
  AddRecords(f, 630);
  for (int n = 10; n <= 630; n += 10) AddKey(f, 1, n, K(n));  // pages 1, 2 under root 3
  for (int n = 1; n <= 300; ++n) AddKey(f, 2, n, K(n));
  Walk(f, 2);
  Walk(f, 1);
  std::vector<int32_t> before = RingOrder();
  ASSERT_EQ(std::count(before.begin(), before.end(), 0), 0);
  PageBuffer* page2 = BufferOf(f, 1, 2);
  PageBuffer* page3 = BufferOf(f, 1, 3);
  std::vector<PageBuffer*> others;
  for (PageBuffer* b = filer::PageRingHead(); others.size() < 8; b = b->next) others.push_back(b);
  others.erase(std::remove(others.begin(), others.end(), page2), others.end());
  others.erase(std::remove(others.begin(), others.end(), page3), others.end());

  DeleteKey(f, 1, 10, K(10));
  EXPECT_EQ(f->keys[1].root_page, 1);
  PageBuffer* head = filer::PageRingHead();
  EXPECT_TRUE((head == page2 && head->next == page3) || (head == page3 && head->next == page2));
  EXPECT_EQ(page2->owner, nullptr);
  EXPECT_EQ(page3->owner, nullptr);
  PageBuffer* b = head->next->next;
  for (PageBuffer* other : others) {
    EXPECT_EQ(b, other);
    b = b->next;
  }
  // The next page handed out is the last one freed, in the head buffer.
  int32_t page = 0;
  ASSERT_EQ(filer::NewPage(f, 1, &page, &b), 0);
  EXPECT_EQ(page, 3);
  EXPECT_EQ(b, head);
  ASSERT_EQ(filer::FreePage(b), 0);
  Close(&f);
  ExpectClean();
}

// The same changes give the same tree with 8 buffers as with 200, although
// with 8 every balance has to fetch its parent and sibling back.
TEST_F(PageBufferTest, EightBuffersGiveTheSameTree) {
  std::map<int, std::string> trees;
  for (int buffers : {200, 8}) {
    Ring(buffers);
    FilerFile* f = MakeDb({{9, false}});
    AddRecords(f, 3000);
    uint32_t x = 12345;
    std::vector<int> added;
    for (int i = 0; i < 4000; ++i) {
      x = x * 1103515245u + 12345u;
      int n = int((x >> 8) % 3000) + 1;
      filer_add_key(f, 1, n, K(n) + "#");
      if (filer_ok) added.push_back(n);
      if (i % 3 == 2 && !added.empty()) {
        size_t at = (x >> 4) % added.size();
        DeleteKey(f, 1, added[at], K(added[at]) + "#");
        added.erase(added.begin() + long(at));
      }
    }
    Close(&f);
    ExpectClean();
    // The live pages' used parts and the header; the rest of a section may
    // differ with the moments pages were written.
    trees[buffers] = DiskTree(Ix(), 1);
  }
  EXPECT_GT(trees[8].size(), 20000u);
  EXPECT_TRUE(trees[8] == trees[200]);
}

// A failed read leaves the buffer free, so the page is read again next time.
TEST_F(PageBufferTest, FailedReadLeavesNoCopyOfThePage) {
  MakeTree(200);
  FilerFile* f = Open();
  env_.Reset();
  env_.plan.fail_read_at = 2;  // the leaf below the root
  int32_t ref = 0;
  filer_find_key(f, 1, &ref, K(150));
  EXPECT_EQ(filer_error, 10146);
  EXPECT_EQ(filer::PageRingHead()->owner, nullptr);
  env_.plan = {};
  filer_find_key(f, 1, &ref, K(150));
  EXPECT_FILER_OK();
  EXPECT_EQ(ref, 151);
  Close(&f);
}

// An item count no page holds (IX-5) is refused by every operation that
// reads the page, and the damage record of each failure names the page; an
// operation that succeeds leaves no record.
TEST_F(PageBufferTest, DamagedItemCountIsRefused) {
  MakeTree(10);
  std::string ix = Ix();
  host::PutI16(reinterpret_cast<uint8_t*>(ix.data()) + 2424, 99);  // page 1's count
  dir_.Write("DB.IX", ix);
  FilerFile* f = Open();
  const std::string where = "index file " + IxName() +
                            ", key 1, page 1: IX-5 a page holds 0..62 items (found by "
                            "page_buffer.cc:";
  auto expect_damage = [&](const char* operation) {
    EXPECT_EQ(filer_error, filer::kErrDamagedIndex) << operation;
    EXPECT_TRUE(kelvos_test::DamageFoundAt(where)) << operation;
  };
  int32_t ref = 0;
  filer_find_key(f, 1, &ref, K(5));
  expect_damage("find");
  EXPECT_EQ(filer::PageRingHead()->owner, nullptr);
  std::string key;
  filer_clear_key(f, 1);
  EXPECT_FILER_OK();
  EXPECT_EQ(filer::LastDamage().broken, filer::Invariant::kNone);
  EXPECT_EQ(filer::DamageText(), "");
  filer_next_key(f, 1, &ref, &key);
  expect_damage("next");
  filer_add_key(f, 1, 1, "X");
  expect_damage("add");
  Close(&f);
}

// A child past the key's allocated pages, here also beyond the end of the
// index file (IX-4), is damage (10190) before anything is read, and the
// damage record names the child.
TEST_F(PageBufferTest, ChildBeyondTheFileIsLocated) {
  MakeTree(200);
  std::string ix = Ix();
  auto* bytes = reinterpret_cast<uint8_t*>(ix.data());
  const int32_t root = host::GetI32(bytes + 16);
  host::PutI32(bytes + size_t(root) * 2424 + 2, 1000);  // the root's leftmost child
  dir_.Write("DB.IX", ix);
  FilerFile* f = Open();
  int32_t ref = 0;
  filer_find_key(f, 1, &ref, K(0));
  EXPECT_EQ(filer_error, filer::kErrDamagedIndex);
  EXPECT_TRUE(kelvos_test::DamageFoundAt("index file " + IxName() +
                                         ", key 1, page 1000: IX-4 the tree's pages lie in the "
                                         "allocated pages, each reached once"));
  Close(&f);
}

// A victim whose write-back fails keeps its page: unpacked, dirty and in the
// ring, so the fetch can be repeated and the page is written later.
TEST_F(PageBufferTest, FailedWriteBackKeepsThePage) {
  MakeTree(600, 9);
  const std::string ix = Ix();
  Ring(8);
  FilerFile* f = Open();
  PageBuffer* b = nullptr;
  for (int32_t p = 1; p <= 8; ++p) ASSERT_EQ(filer::FetchPage(f, 1, p, &b), 0);
  PageBuffer* victim = filer::PageRingHead();
  filer::MarkDirty(victim);
  std::vector<uint8_t> image(victim->image, victim->image + sizeof victim->image);
  for (bool short_write : {false, true}) {
    env_.Reset();
    env_.plan = {};
    if (short_write) {
      env_.plan.short_write_at = 1;
      env_.plan.short_write_bytes = 10;
    } else {
      env_.plan.fail_write_at = 1;
    }
    EXPECT_EQ(filer::FetchPage(f, 1, 9, &b), short_write ? 10075 : 10146);
    EXPECT_EQ(filer::PageRingHead(), victim);
    EXPECT_EQ(victim->owner, f);
    EXPECT_EQ(victim->page_number, 1);
    EXPECT_TRUE(victim->dirty);
    EXPECT_EQ(std::vector<uint8_t>(victim->image, victim->image + sizeof victim->image), image);
  }
  env_.plan = {};
  env_.Reset();
  ASSERT_EQ(filer::FetchPage(f, 1, 9, &b), 0);
  EXPECT_EQ(env_.writes, 1);
  EXPECT_EQ(b, victim);
  EXPECT_EQ(b->page_number, 9);
  Close(&f);
  EXPECT_EQ(Ix(), ix);
  ExpectClean();
}

}  // namespace
}  // namespace filer_test
