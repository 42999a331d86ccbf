// The in-memory Env behaves as the host's where the engine depends on it:
// names folded, a duplicate shares its original's position and locks, two
// opens of one file conflict on a locked range, locks go with the last
// handle, a write of 0 bytes cuts the file, create-new refuses a file that
// exists; and the listener sees every change and commit in order.
#include "tests/support/mem_env.h"

#include <gtest/gtest.h>

#include "host/dos_error.h"

namespace {

TEST(MemEnvTest, FilesHandlesAndLocks) {
  host::MemEnv env;
  std::vector<host::MemEvent> events;
  env.listener = [&](const host::MemEvent& e) { events.push_back(e); };
  int a = -1, b = -1, dup = -1;
  uint32_t done = 0;
  int64_t at = 0;
  ASSERT_EQ(env.Create("c:/data/x.dat", 0, &a), host::kDosOk);
  ASSERT_EQ(env.Write(a, "hello", 5, &done), host::kDosOk);
  EXPECT_EQ(env.Read("C:\\DATA\\X.DAT"), "hello");
  EXPECT_EQ(env.CreateNew("C:\\DATA\\x.dat", 0, &b), host::kDosFileExists);
  ASSERT_EQ(env.Open("C:\\DATA\\X.DAT", host::kOpenReadWrite, &b), host::kDosOk);

  ASSERT_EQ(env.Duplicate(a, &dup), host::kDosOk);
  ASSERT_EQ(env.Seek(dup, 2, host::kSeekSet, &at), host::kDosOk);
  ASSERT_EQ(env.Write(a, "", 0, &done), host::kDosOk);  // at 2: shared position
  EXPECT_EQ(env.Read("C:\\DATA\\X.DAT"), "he");

  ASSERT_EQ(env.Lock(a, 10, 5), host::kDosOk);
  EXPECT_EQ(env.Lock(dup, 12, 1), host::kDosOk);  // the same description
  EXPECT_EQ(env.Lock(b, 14, 4), host::kDosLockViolation);
  EXPECT_EQ(env.Lock(b, 15, 4), host::kDosOk);
  ASSERT_EQ(env.Close(a), host::kDosOk);
  EXPECT_EQ(env.Lock(b, 10, 1), host::kDosLockViolation);  // the duplicate still holds it
  // An unlock frees what it covers of the description's locks, nothing
  // else: 15..18 stays held by b.
  ASSERT_EQ(env.Unlock(b, 0, 16), host::kDosOk);
  EXPECT_EQ(env.Lock(dup, 15, 1), host::kDosOk);
  EXPECT_EQ(env.Lock(dup, 16, 1), host::kDosLockViolation);
  ASSERT_EQ(env.Sync(dup), host::kDosOk);
  ASSERT_EQ(env.Close(dup), host::kDosOk);
  EXPECT_EQ(env.Lock(b, 10, 1), host::kDosOk);
  ASSERT_EQ(env.Close(b), host::kDosOk);
  EXPECT_EQ(env.OpenHandles(), 0);

  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].kind, host::MemEvent::kTruncate);  // created
  EXPECT_EQ(events[0].offset, 0);
  EXPECT_EQ(events[1].kind, host::MemEvent::kWrite);
  EXPECT_EQ(events[1].bytes, "hello");
  EXPECT_EQ(events[2].kind, host::MemEvent::kTruncate);
  EXPECT_EQ(events[2].offset, 2);
  EXPECT_EQ(events[3].kind, host::MemEvent::kSync);
  EXPECT_EQ(events[3].file, "C:\\DATA\\X.DAT");
}

}  // namespace
