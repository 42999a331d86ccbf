#include "host/heap.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace host {
namespace {

TEST(HeapTest, FragmentedFreeSpaceAndMerging) {
  TEST_HeapReset(1024);
  // Four blocks of 100 bytes, 104 each after rounding, then the free tail.
  void* a = HeapAlloc(100);
  void* b = HeapAlloc(100);
  void* c = HeapAlloc(100);
  void* d = HeapAlloc(100);
  ASSERT_TRUE(a && b && c && d);
  for (void* p : {a, b, c, d}) EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kHeapGranule, 0u);
  EXPECT_EQ(static_cast<char*>(b) - static_cast<char*>(a), 104);
  EXPECT_EQ(HeapTotalFree(), 1024u - 4 * 104);

  HeapFree(a, 100);
  HeapFree(c, 100);
  EXPECT_EQ(HeapTotalFree(), 1024u - 2 * 104);
  EXPECT_EQ(HeapLargestFree(), 1024u - 4 * 104);  // the tail; the holes are smaller
  // Enough in total but no single block: the allocation fails.
  EXPECT_EQ(HeapAlloc(700), nullptr);

  // First fit in address order: a's hole, then c's.
  void* small = HeapAlloc(50);
  EXPECT_EQ(small, a);
  EXPECT_EQ(HeapAlloc(100), c);
  HeapFree(small, 50);
  HeapFree(c, 100);

  // b joins a's and c's holes into one block; d then joins that to the tail.
  HeapFree(b, 100);
  EXPECT_EQ(HeapLargestFree(), 1024u - 4 * 104);
  EXPECT_EQ(HeapAlloc(312), a);
  HeapFree(a, 312);
  HeapFree(d, 100);
  EXPECT_EQ(HeapTotalFree(), 1024u);
  EXPECT_EQ(HeapLargestFree(), 1024u);
  HeapFree(nullptr, 10);
  EXPECT_EQ(HeapTotalFree(), 1024u);
}

TEST(HeapTest, AllocationSucceedsExactlyWhenLargestBlockFits) {
  TEST_HeapReset(1024);
  EXPECT_EQ(HeapAlloc(0), nullptr);
  EXPECT_EQ(HeapAlloc(1025), nullptr);
  void* all = HeapAlloc(1017);  // rounds to 1024
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(HeapTotalFree(), 0u);
  EXPECT_EQ(HeapAlloc(1), nullptr);
  HeapFree(all, 1017);

  void* big = HeapAlloc(1000);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(HeapLargestFree(), 24u);
  EXPECT_EQ(HeapAlloc(25), nullptr);  // 32 after rounding
  void* rest = HeapAlloc(17);         // 24 after rounding
  EXPECT_NE(rest, nullptr);
  EXPECT_EQ(HeapLargestFree(), 0u);
  HeapFree(rest, 17);
  HeapFree(big, 1000);
  EXPECT_EQ(HeapLargestFree(), 1024u);
}

// Ends the process with 0 when the heap, used for the first time with
// KELVOS_HEAP set to `setting` (nullptr: unset), has `want` bytes.
[[noreturn]] void CheckFirstUseSize(const char* setting, size_t want) {
  if (setting != nullptr) {
    setenv("KELVOS_HEAP", setting, 1);
  } else {
    unsetenv("KELVOS_HEAP");
  }
  size_t size = HeapSize();
  if (size != want) fprintf(stderr, "heap size %zu, want %zu\n", size, want);
  _exit(size == want ? 0 : 1);
}

TEST(HeapTest, SizeComesFromSettingAtFirstUse) {
  struct Case {
    const char* setting;
    size_t size;
  } cases[] = {
      {"4096", 4096},
      {"1001", 1000},  // whole granules only
      {nullptr, kDefaultHeapSize},
      {"", kDefaultHeapSize},
      {"64k", kDefaultHeapSize},
      {"-5", kDefaultHeapSize},
      {"0", kDefaultHeapSize},
      {"99999999999999999999999", kDefaultHeapSize},
      {"1073741825", kDefaultHeapSize},  // above 1 GiB
  };
  // Each case in a freshly started copy of the test, where the heap has not
  // been used yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Case& c : cases) {
    EXPECT_EXIT(CheckFirstUseSize(c.setting, c.size), ::testing::ExitedWithCode(0), "")
        << (c.setting ? c.setting : "(unset)");
  }
}

}  // namespace
}  // namespace host
