/*
 * Checks the emulated expanded memory: a setting gives the number of pages, handles own logical
 * pages, and those become visible through physical pages of a frame. The first test shows which
 * settings count as a page number. The second runs one long sequence on a pool of five pages,
 * where each step relies on the mappings and handles left by the steps before it.
 */
#include "host/ems.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>

namespace host {
namespace {

TEST(EmsTest, PresentOnlyWithANumberOfPages) {
  struct Case {
    const char* setting;
    bool present;
  } cases[] = {
      {nullptr, false}, {"", false}, {"64k", false},  {"-1", false},
      {"65536", false}, {"0", true}, {"65535", true}, {"8", true},
  };
  for (const Case& c : cases) {
    if (c.setting == nullptr) {
      unsetenv(kEmsPagesSetting);
    } else {
      setenv(kEmsPagesSetting, c.setting, 1);
    }
    EXPECT_EQ(EmsPresent(), c.present) << (c.setting ? c.setting : "(unset)");
  }
  unsetenv(kEmsPagesSetting);
  uint16_t handle = 0, segment = 0;
  // With the setting removed, the calls must fail by themselves, even when the caller has not
  // asked EmsPresent first.
  EXPECT_NE(EmsAllocate(1, &handle), kEmsOk);
  EXPECT_NE(EmsPageFrame(&segment), kEmsOk);
}

TEST(EmsTest, PagesKeepTheirContentsThroughTheFrame) {
  setenv(kEmsPagesSetting, "5", 1);
  uint16_t a = 0, b = 0, segment = 0;
  EXPECT_EQ(EmsPageFrame(&segment), kEmsOk);
  EXPECT_EQ(segment, kEmsFrameSegment);
  EXPECT_EQ(EmsAllocate(0, &a), kEmsZeroPages);
  // Six exceeds the whole pool of five, which is a different error from asking for more than is
  // free at the moment.
  EXPECT_EQ(EmsAllocate(6, &a), kEmsNotEnoughPages);
  ASSERT_EQ(EmsAllocate(3, &a), kEmsOk);
  EXPECT_EQ(EmsAllocate(3, &b), kEmsNoFreePages);  // 2 of 5 are left
  ASSERT_EQ(EmsAllocate(2, &b), kEmsOk);
  EXPECT_NE(a, b);

  // Each logical page of a written through physical page 0, then read back
  // through physical page 3.
  for (uint16_t page = 0; page < 3; ++page) {
    ASSERT_EQ(EmsMap(a, page, 0), kEmsOk);
    std::memset(EmsPhysicalPage(0), 'a' + page, kEmsPageSize);
  }
  // Physical page 0 now shows b, so the marks of a can only come back from its own logical pages.
  ASSERT_EQ(EmsMap(b, 0, 0), kEmsOk);
  std::memset(EmsPhysicalPage(0), 'z', kEmsPageSize);
  for (uint16_t page = 0; page < 3; ++page) {
    ASSERT_EQ(EmsMap(a, page, 3), kEmsOk);
    EXPECT_EQ(EmsPhysicalPage(3)[0], 'a' + page);
    EXPECT_EQ(EmsPhysicalPage(3)[kEmsPageSize - 1], 'a' + page);
  }
  EXPECT_EQ(EmsMap(a, 3, 0), kEmsLogicalPageRange);
  EXPECT_EQ(EmsMap(a, 0, 4), kEmsPhysicalPageRange);
  EXPECT_EQ(EmsMap(99, 0, 0), kEmsInvalidHandle);

  // The saved map comes back once; a window onto given-back pages shows
  // nothing.
  ASSERT_EQ(EmsSavePageMap(a), kEmsOk);
  EXPECT_EQ(EmsSavePageMap(a), kEmsMapSaved);
  ASSERT_EQ(EmsMap(a, 0, 0), kEmsOk);
  ASSERT_EQ(EmsRestorePageMap(a), kEmsOk);
  // The map saved under a also brings back b's page: window 0 held 'z' at the save and 'a' just
  // before the restore.
  EXPECT_EQ(EmsPhysicalPage(0)[0], 'z');
  EXPECT_EQ(EmsRestorePageMap(a), kEmsMapNotSaved);
  EXPECT_EQ(EmsDeallocate(b), kEmsOk);
  EXPECT_EQ(EmsPhysicalPage(0), nullptr);
  // Window 3 still shows logical page 2 of a, the last one mapped by the loop, so freeing b clears
  // only b's window.
  EXPECT_EQ(EmsPhysicalPage(3)[0], 'c');
  EXPECT_EQ(EmsOpenHandles(), 1);
  EXPECT_EQ(EmsDeallocate(b), kEmsInvalidHandle);
  EXPECT_EQ(EmsAllocate(2, &b), kEmsOk);  // its pages are free again
}

}  // namespace
}  // namespace host
