// The held-lock list of a shared database.
#include "filer/lock_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filer/error.h"
#include "filer/net_init.h"
#include "filer/settings.h"
#include "filer/startup.h"
#include "host/dos_error.h"
#include "host/env.h"
#include "tests/support/fault_env.h"
#include "host/heap.h"
#include "tests/support/test_support.h"

namespace filer {
namespace {

// The list as the offsets of its entries, block by block from the first.
std::vector<std::vector<int32_t>> Offsets(const LockList& list) {
  std::vector<std::vector<int32_t>> blocks;
  for (const LockBlock* b = list.first; b != nullptr; b = b->next) {
    blocks.emplace_back();
    for (int i = 0; i < b->count; ++i) blocks.back().push_back(b->entries[i].offset);
  }
  return blocks;
}

std::vector<int32_t> Range(int32_t first, int32_t last) {
  std::vector<int32_t> v;
  for (int32_t i = first; i <= last; ++i) v.push_back(i);
  return v;
}

size_t BlockSize() {
  return (sizeof(LockBlock) + host::kHeapGranule - 1) / host::kHeapGranule * host::kHeapGranule;
}

// Two opens of one dialogue file: this node's and another node's. The
// region-lock driver of net kind 2 is installed.
class LockListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("L.DIA", std::string(64, '\0'));
    mine_ = Open();
    other_ = Open();
    filer_startup();
    settings.net_kind = 2;
    settings.node_number = 1;
    filer_init_net(true);
    ASSERT_TRUE(filer_ok) << filer_error;
  }
  void TearDown() override {
    host::CurrentEnv()->Close(mine_);
    host::CurrentEnv()->Close(other_);
  }
  int16_t Open() {
    int h = -1;
    EXPECT_EQ(host::CurrentEnv()->Open(dir_.File("L.DIA"),
                                       host::kOpenReadWrite | host::kShareDenyNone, &h),
              host::kDosOk);
    return int16_t(h);
  }
  // True when the other node can lock the range now (it is then unlocked).
  bool FreeForOther(int32_t offset, int32_t length) {
    if (host::CurrentEnv()->Lock(other_, uint32_t(offset), uint32_t(length)) != host::kDosOk) {
      return false;
    }
    host::CurrentEnv()->Unlock(other_, uint32_t(offset), uint32_t(length));
    return true;
  }

  kelvos_test::TempDir dir_;
  int16_t mine_ = -1;
  int16_t other_ = -1;
  LockList list_ = {};
};

// Entries go into the first block; the 17th starts a new block in front.
// A removed entry is replaced by the first block's last entry, and a first
// block left empty is freed, except the list's last one: the empty list
// keeps it for the next entry, which then takes no memory, and release all
// gives it back.
TEST_F(LockListTest, AddInFrontRemoveByMovingTheFirstBlocksLast) {
  size_t free_before = host::HeapTotalFree();
  for (int32_t off = 1; off <= 17; ++off) ASSERT_EQ(LockListAdd(&list_, 5, off, 1), 0);
  EXPECT_EQ(Offsets(list_), (std::vector<std::vector<int32_t>>{{17}, Range(1, 16)}));

  // One of the 16 older entries: the newest takes its place.
  LockListRemove(&list_, 5, 3, 1);
  std::vector<int32_t> expected = Range(1, 16);
  expected[2] = 17;
  EXPECT_EQ(Offsets(list_), (std::vector<std::vector<int32_t>>{expected}));
  EXPECT_EQ(host::HeapTotalFree(), free_before - BlockSize());

  // Only an entry equal in handle, offset and length is removed.
  LockListRemove(&list_, 6, 4, 1);
  LockListRemove(&list_, 5, 4, 2);
  LockListRemove(&list_, 5, 99, 1);
  EXPECT_EQ(Offsets(list_), (std::vector<std::vector<int32_t>>{expected}));

  LockListRemove(&list_, 5, 16, 1);  // the last entry itself
  LockListRemove(&list_, 5, 1, 1);   // the first: entry 15 moves there
  expected.pop_back();
  expected[0] = expected.back();
  expected.pop_back();
  EXPECT_EQ(Offsets(list_), (std::vector<std::vector<int32_t>>{expected}));

  for (int32_t off : expected) LockListRemove(&list_, 5, off, 1);
  EXPECT_EQ(list_.first, nullptr);
  EXPECT_EQ(host::HeapTotalFree(), free_before - BlockSize());
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(LockListAdd(&list_, 5, 7, 1), 0);
    EXPECT_EQ(Offsets(list_), (std::vector<std::vector<int32_t>>{{7}}));
    LockListRemove(&list_, 5, 7, 1);
    EXPECT_EQ(list_.first, nullptr);
    EXPECT_EQ(host::HeapTotalFree(), free_before - BlockSize());
  }
  ReleaseAllLocks(&list_);
  EXPECT_EQ(host::HeapTotalFree(), free_before);
}

// With room for one block only, the 17th entry fails with 10398: the list
// is unchanged and the range is not left locked.
TEST_F(LockListTest, NoMemoryForASecondBlock) {
  host::TEST_HeapReset(BlockSize());
  for (int32_t off = 0; off < 16; ++off) ASSERT_EQ(LockAndRecord(&list_, mine_, off, 1), 0);
  EXPECT_EQ(LockListAdd(&list_, mine_, 16, 1), 10398);
  EXPECT_EQ(LockAndRecord(&list_, mine_, 16, 1), 10398);
  EXPECT_EQ(filer_error_class(), 0);  // the list sets no error state itself
  EXPECT_EQ(Offsets(list_), (std::vector<std::vector<int32_t>>{Range(0, 15)}));
  EXPECT_TRUE(FreeForOther(16, 1));
  // A place in the first block needs no memory.
  ASSERT_TRUE(UnlockAndForget(&list_, mine_, 4, 1));
  EXPECT_EQ(LockAndRecord(&list_, mine_, 16, 1), 0);
  ReleaseAllLocks(&list_);
  EXPECT_EQ(host::HeapTotalFree(), BlockSize());

  // An emptied list keeps its block: with the heap used up by it, the next
  // range is still entered.
  ASSERT_EQ(LockAndRecord(&list_, mine_, 1, 1), 0);
  ASSERT_EQ(host::HeapTotalFree(), 0u);
  ASSERT_TRUE(UnlockAndForget(&list_, mine_, 1, 1));
  EXPECT_EQ(LockAndRecord(&list_, mine_, 2, 1), 0);
  EXPECT_FALSE(FreeForOther(2, 1));
  ReleaseAllLocks(&list_);
  EXPECT_EQ(host::HeapTotalFree(), BlockSize());
}

// A refused lock is not entered; unlock and forget frees one range; release
// all unlocks every range of every block, passing over one it cannot unlock.
TEST_F(LockListTest, LockUnlockAndReleaseAll) {
  size_t free_before = host::HeapTotalFree();
  std::vector<int32_t> offsets;
  for (int32_t i = 0; i < 17; ++i) {
    offsets.push_back(3 + 2 * i);
    ASSERT_EQ(LockAndRecord(&list_, mine_, offsets.back(), 2), 0);
  }
  LockList others = {};
  EXPECT_EQ(LockAndRecord(&others, other_, 5, 1), 10140);
  // A lock call that fails for another reason (a handle that is no open
  // file) is no conflict.
  EXPECT_EQ(LockAndRecord(&others, 999, 5, 1), 10147);
  // A drive that does not answer (a network mount without its server) is
  // reported as such, so that the caller retries.
  host::FaultEnv gone(host::CurrentEnv());
  gone.plan.drive_not_ready = true;
  host::Env* before = host::SetCurrentEnv(&gone);
  EXPECT_EQ(LockAndRecord(&others, other_, 41, 1), 10110);
  host::SetCurrentEnv(before);
  EXPECT_EQ(others.first, nullptr);
  for (int32_t off : offsets) EXPECT_FALSE(FreeForOther(off, 1)) << off;

  ASSERT_TRUE(UnlockAndForget(&list_, mine_, 5, 2));
  EXPECT_TRUE(FreeForOther(5, 2));
  EXPECT_EQ(Offsets(list_).size(), 1u);
  ASSERT_EQ(LockAndRecord(&list_, mine_, 5, 2), 0);

  // An entry whose unlock fails (its file is gone) does not stop the others.
  ASSERT_EQ(LockListAdd(&list_, -1, 0, 1), 0);
  ReleaseAllLocks(&list_);
  EXPECT_EQ(list_.first, nullptr);
  for (int32_t off : offsets) EXPECT_TRUE(FreeForOther(off, 2)) << off;
  EXPECT_EQ(host::HeapTotalFree(), free_before);
}

// A span goes in one unlock only when exactly the expected ranges of the
// handle meet it, each wholly inside; otherwise nothing is released.
TEST_F(LockListTest, UnlockSpanOnlyOverTheExpectedRanges) {
  struct Case {
    const char* what;
    std::vector<std::pair<int32_t, int32_t>> held;  // offset, length
    bool released;
  } cases[] = {
      {"the open and the write lock", {{0, 1}, {3, 20}}, true},
      {"a third range beyond the span", {{0, 1}, {3, 20}, {30, 1}}, true},
      {"a read lock inside", {{0, 1}, {3, 20}, {5, 1}}, false},
      {"a range reaching out of the span", {{0, 1}, {20, 20}}, false},
      {"one range only", {{0, 1}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (auto [offset, length] : c.held) ASSERT_EQ(LockAndRecord(&list_, mine_, offset, length), 0);
    // Another handle's entry in the span does not count.
    ASSERT_EQ(LockListAdd(&list_, other_, 2, 1), 0);
    EXPECT_EQ(UnlockSpanAndForget(&list_, mine_, 0, 23, 2), c.released);
    for (auto [offset, length] : c.held) {
      bool in_span = offset + length <= 23;
      EXPECT_EQ(FreeForOther(offset, length), c.released && in_span) << offset;
    }
    ReleaseAllLocks(&list_);
    EXPECT_EQ(list_.first, nullptr);
  }
}

}  // namespace
}  // namespace filer
