/*
 * Drives the EMS calls through the environment setting that holds the page count: first which
 * values make the manager present, then how handles share out a pool of five pages.
 */
#include "host/ems.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace host {
namespace {

TEST(EmsTest, PresentOnlyWithANumberOfPages) {
  // Zero pages still count as a present manager; 65535 is accepted and 65536 refused.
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
  EXPECT_NE(EmsAllocate(1, &handle), kEmsOk);
  EXPECT_NE(EmsPageFrame(&segment), kEmsOk);
}

TEST(EmsTest, HandlesHoldThePagesOfTheManager) {
  setenv(kEmsPagesSetting, "5", 1);
  uint16_t a = 0, b = 0, segment = 0;
  EXPECT_EQ(EmsPageFrame(&segment), kEmsOk);
  EXPECT_EQ(segment, kEmsFrameSegment);
  EXPECT_EQ(EmsAllocate(0, &a), kEmsZeroPages);
  // Six is more than the manager has in total, a different error from wanting 3 when only 2 are
  // left.
  EXPECT_EQ(EmsAllocate(6, &a), kEmsNotEnoughPages);
  ASSERT_EQ(EmsAllocate(3, &a), kEmsOk);
  EXPECT_EQ(EmsAllocate(3, &b), kEmsNoFreePages);  // 2 of 5 are left
  ASSERT_EQ(EmsAllocate(2, &b), kEmsOk);
  EXPECT_NE(a, b);
  EXPECT_EQ(EmsDeallocate(b), kEmsOk);
  EXPECT_EQ(EmsOpenHandles(), 1);
  // A released handle is dead, while a keeps its 3 pages, so 2 can be allocated again.
  EXPECT_EQ(EmsDeallocate(b), kEmsInvalidHandle);
  EXPECT_EQ(EmsAllocate(2, &b), kEmsOk);  // its pages are free again
}

}  // namespace
}  // namespace host
