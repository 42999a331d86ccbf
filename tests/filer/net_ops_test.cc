// The network operations' error numbers, and the lock steps' failures, in
// this process (node 4 of net kind 2) with a driver that refuses chosen
// ranges.
#include "filer/net_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filer/btree.h"
#include "filer/dialogue.h"
#include "filer/lock_list.h"
#include "filer/net_file.h"
#include "filer/net_init.h"
#include "filer/settings.h"
#include "filer/startup.h"
#include "host/dos_error.h"
#include "host/heap.h"
#include "tests/filer/net_fixture.h"
#include "tests/support/filer_ok.h"

namespace filer_test {
namespace {

using filer::settings;

// What the driver refuses. Ranges are told apart by their offset: 0 the open
// lock, 3 the write lock, above it a node's read lock.
struct Script {
  int refuse_write_locks = 0;  // the next n tries at the write lock fail
  bool refuse_unlock_open = false;
  bool refuse_unlock_write = false;
  bool refuse_unlock_read = false;
  int write_lock_tries = 0;
};
Script script;
filer::NetDriver real;

bool ScriptedLock(int32_t offset, int32_t length, int16_t handle) {
  if (offset == 3) {
    ++script.write_lock_tries;
    if (script.refuse_write_locks > 0) {
      --script.refuse_write_locks;
      return false;
    }
  }
  return real.lock(offset, length, handle);
}

// An unlock is refused when its range covers a range the script refuses to
// release (the open and write lock may go in one unlock).
bool ScriptedUnlock(int32_t offset, int32_t length, int16_t handle) {
  const bool covers_write = offset <= 3 && offset + length > 3;
  if ((offset == 0 && script.refuse_unlock_open) || (covers_write && script.refuse_unlock_write) ||
      (offset > 3 && script.refuse_unlock_read)) {
    return false;
  }
  return real.unlock(offset, length, handle);
}

class NetOpsTest : public SharedDbTest {
 protected:
  void SetUp() override {
    SharedDbTest::SetUp();
    StartAsNode4();
    real = filer::net_driver;
    filer::net_driver.lock = ScriptedLock;
    filer::net_driver.unlock = ScriptedUnlock;
    script = {};
    MakeShared();
  }
  static bool HoldsNothing(const FilerFile* f) { return f->net->held_locks.first == nullptr; }
};

// The write lock is tried settings.lock_retries times (20) before the lock
// reports a conflict; the open lock taken first is then released again.
TEST_F(NetOpsTest, WriteLockTries) {
  FilerFile* f = OpenShared();
  struct Case {
    int16_t retries;
    int refused;
    bool locked;
  } cases[] = {{20, 19, true}, {20, 20, false}, {3, 2, true}, {3, 3, false}, {0, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.retries) + " tries, " + std::to_string(c.refused) + " refused");
    settings.lock_retries = c.retries;
    script.refuse_write_locks = c.refused;
    script.write_lock_tries = 0;
    filer_lock_file(f);
    EXPECT_EQ(filer::HoldsWriteLock(f), c.locked);
    if (c.locked) {
      EXPECT_TRUE(filer_ok) << filer_error;
      EXPECT_EQ(script.write_lock_tries, c.refused + 1);
      filer_unlock_file(f);
      ASSERT_FILER_OK();
    } else {
      EXPECT_EQ(filer_error, 10330);
      EXPECT_EQ(script.write_lock_tries, c.retries);
    }
    EXPECT_TRUE(HoldsNothing(f));
  }
  filer_close_net_file(&f);
}

// A lock that cannot be released: 10340 (write and open lock), 10341 (the
// node's read lock, whatever the read's own result), 10342 (the open lock at
// the end of the shared open, which then closes the database again).
TEST_F(NetOpsTest, ReleaseFailures) {
  FilerFile* f = OpenShared();
  filer_lock_file(f);
  script.refuse_unlock_write = true;
  filer_unlock_file(f);
  EXPECT_EQ(filer_error, 10340);
  EXPECT_EQ(ClassOf(10340), 4);
  EXPECT_FALSE(filer::HoldsWriteLock(f));
  script = {};
  filer_lock_file(f);
  script.refuse_unlock_open = true;
  filer_unlock_file(f);
  EXPECT_EQ(filer_error, 10340);
  script = {};
  filer_close_net_file(&f);  // releases what is still held
  ASSERT_TRUE(filer_ok) << filer_error;

  f = OpenShared();
  script.refuse_unlock_read = true;
  int32_t ref = 0;
  filer_net_find_key(f, 1, &ref, "NONE");
  EXPECT_EQ(filer_error, 10341);
  filer_net_used_records(f);
  EXPECT_EQ(filer_error, 10341);
  script = {};
  filer_close_net_file(&f);

  script.refuse_unlock_open = true;
  filer_open_net_file(&f, Db());
  EXPECT_EQ(filer_error, 10342);
  EXPECT_EQ(f, nullptr);
}

// The unlock writes three or more changed key headers in one write of index
// record 0 from the first to the end of the last, carrying the bytes between
// them as the file holds them. When that write fails, the unlock fails with
// the write lock kept, and the retried unlock writes every header.
TEST_F(NetOpsTest, ChangedKeyHeadersInOneWrite) {
  std::string ix = dir_.Read("DB.IX");
  const size_t last_header_end = size_t(SectionOffset(4)) + 26;
  ix[26] = 'X';  // record 0's filler after key 1's header
  ix[size_t(SectionOffset(4)) - 1] = 'Y';
  dir_.Write("DB.IX", ix);
  const std::string before = ix.substr(0, last_header_end);
  FilerFile* f = OpenShared();
  filer_lock_file(f);
  ASSERT_FILER_OK();
  for (int k = 1; k <= 4; ++k) AddKey(f, k, 3, K(30 + k));
  env_.Reset();
  env_.plan.fail_write_at = 5;  // the four new roots, then the headers
  filer_unlock_file(f);
  EXPECT_FALSE(filer_ok);
  EXPECT_TRUE(filer::HoldsWriteLock(f));
  env_.plan = {};
  EXPECT_EQ(dir_.Read("DB.IX").substr(0, last_header_end), before);
  filer_unlock_file(f);
  ASSERT_TRUE(filer_ok) << filer_error;
  filer_close_net_file(&f);

  const std::string after = dir_.Read("DB.IX");
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE(k);
    const size_t at = size_t(SectionOffset(k));
    EXPECT_EQ(I32(after, at + 22), 1);          // key count
    EXPECT_NE(I32(after, at + 16), 0);          // root page
    EXPECT_EQ(after[at + 20], k == 2 ? 1 : 0);  // duplicates
    // Between the headers, the bytes the file held.
    const size_t next = k < 4 ? size_t(SectionOffset(k + 1)) : last_header_end;
    EXPECT_EQ(after.substr(at + 26, next - at - 26), before.substr(at + 26, next - at - 26));
  }
  f = OpenShared();
  int32_t ref = 0;
  filer_net_find_key(f, 3, &ref, K(33));
  EXPECT_FILER_OK();
  EXPECT_EQ(ref, 3);
  filer_close_net_file(&f);
}

// A file call of a change under the write lock that meets a region another
// process holds is reported with the operation's conflict number (class 2);
// any other failure, a write fault here, with its own number at once.
TEST_F(NetOpsTest, FailedFileCallsOfChanges) {
  FilerFile* f = OpenShared();
  struct Case {
    const char* what;
    void (*op)(FilerFile*);
    int16_t error;
  } cases[] = {
      {"put record", [](FilerFile* g) { filer_net_put_record(g, 1, Rec(5).data()); }, 10368},
      {"add record",
       [](FilerFile* g) {
         int32_t r = 0;
         filer_net_add_record(g, &r, Rec(5).data());
       },
       10369},
      {"delete record", [](FilerFile* g) { filer_net_delete_record(g, 1); }, 10370},
      {"add key", [](FilerFile* g) { filer_net_add_key(g, 1, 1, K(1)); }, 10371},
      {"delete key", [](FilerFile* g) { filer_net_delete_key(g, 1, 1, K(1)); }, 10372},
  };
  for (const Case& c : cases) {
    for (int dos : {host::kDosLockViolation, host::kDosWriteFault}) {
      SCOPED_TRACE(std::string(c.what) + ", DOS error " + std::to_string(dos));
      filer_lock_file(f);
      ASSERT_FILER_OK();
      // The change's first write: the open flag of the data file.
      env_.plan.fail_write_at = env_.writes + 1;
      env_.plan.write_error = dos;
      c.op(f);
      const bool conflict = dos == host::kDosLockViolation;
      EXPECT_EQ(filer_error, conflict ? c.error : 10146);
      EXPECT_EQ(filer_error_class(), conflict ? 2 : 4);
      env_.plan = {};
      filer_unlock_file(f);
      ASSERT_FILER_OK();
    }
  }
  filer_close_net_file(&f);
}

// And a read meeting a held region gives its conflict number, a read fault
// its own.
TEST_F(NetOpsTest, FailedFileCallsOfReads) {
  FilerFile* f = OpenShared();
  struct Case {
    const char* what;
    void (*op)(FilerFile*);
    int16_t error;
  } cases[] = {
      {"clear key", [](FilerFile* g) { filer_net_clear_key(g, 1); }, 10359},
      {"get record",
       [](FilerFile* g) {
         std::vector<uint8_t> r(kRecordLength);
         filer_net_get_record(g, 1, r.data());
       },
       10363},
      {"find key",
       [](FilerFile* g) {
         int32_t r = 0;
         filer_net_find_key(g, 1, &r, K(1));
       },
       10364},
      {"next key",
       [](FilerFile* g) {
         int32_t r = 0;
         std::string k;
         filer_net_next_key(g, 1, &r, &k);
       },
       10373},
      {"used records", [](FilerFile* g) { filer_net_used_records(g); }, 10380},
  };
  for (const Case& c : cases) {
    for (int dos : {host::kDosLockViolation, host::kDosReadFault}) {
      SCOPED_TRACE(std::string(c.what) + ", DOS error " + std::to_string(dos));
      env_.plan.fail_read_at = env_.reads + 1;  // the dialogue file's head
      env_.plan.read_error = dos;
      c.op(f);
      EXPECT_EQ(filer_error, dos == host::kDosLockViolation ? c.error : 10146);
      EXPECT_TRUE(HoldsNothing(f));
      env_.plan = {};
    }
  }
  filer_close_net_file(&f);
}

// A publication that fails keeps the locks, so no other node reads the
// half-published slots; the unlock can be repeated.
TEST_F(NetOpsTest, FailedPublicationKeepsTheLocks) {
  FilerFile* f = OpenShared();
  filer_lock_file(f);
  filer_add_key(f, 2, 1, K(1));
  ASSERT_FILER_OK();
  // The write-back goes first: the page, the key header, the open flag;
  // then the publication's first chunk.
  env_.plan.fail_write_at = env_.writes + 4;
  filer_unlock_file(f);
  EXPECT_FALSE(filer_ok);
  EXPECT_EQ(filer_error, 10146);
  EXPECT_TRUE(filer::HoldsWriteLock(f));
  FilerFile* other = nullptr;
  filer_open_net_file(&other, Db());  // a second handle conflicts as another node does
  EXPECT_EQ(filer_error, 10355);
  env_.plan.fail_write_at = 0;
  SetSlots(0);
  filer_unlock_file(f);
  EXPECT_TRUE(filer_ok) << filer_error;
  EXPECT_EQ(Slot(Dia(), 5), 0x24);
  EXPECT_TRUE(HoldsNothing(f));
  filer_close_net_file(&f);
}

// In journaled mode the lock empties the journal; when that fails, both
// locks are released again.
TEST_F(NetOpsTest, JournaledLockEmptiesTheJournal) {
  FilerFile* f = OpenShared(/*journaled=*/true);
  ASSERT_TRUE(f->journaled);
  filer_lock_file(f);
  ASSERT_FILER_OK();
  EXPECT_EQ(Dia().size(), 1u);
  filer_unlock_file(f);
  ASSERT_FILER_OK();
  EXPECT_EQ(Dia().size(), 254u);
  EXPECT_EQ(Slot(Dia(), 5), 0xFF);
  env_.plan.fail_write_at = env_.writes + 1;  // the cut (own slot is empty)
  filer_lock_file(f);
  EXPECT_FALSE(filer_ok);
  EXPECT_FALSE(filer::HoldsWriteLock(f));
  EXPECT_TRUE(HoldsNothing(f));
  env_.plan.fail_write_at = 0;
  filer_close_net_file(&f);
}

// The shared open without memory for the held-lock list (10398, as it is)
// or for the network state (10356) leaves nothing behind.
TEST_F(NetOpsTest, OpenWithoutMemory) {
  {
    FilerFile* f = OpenShared();
    filer_close_net_file(&f);
  }
  filer_release_page_buffer();
  const size_t block = RoundToGranule(sizeof(filer::LockBlock));
  struct Case {
    size_t free;
    int16_t error;
  } cases[] = {{block - host::kHeapGranule, 10398}, {block + sizeof(NetState) - 8, 10356}};
  static_assert(sizeof(NetState) > 8);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    host::TEST_HeapReset(1 << 20);
    void* filler = host::HeapAlloc(host::HeapTotalFree() - c.free);
    ASSERT_NE(filler, nullptr);
    ASSERT_EQ(host::HeapTotalFree(), c.free);
    FilerFile* f = nullptr;
    filer_open_net_file(&f, Db());
    EXPECT_EQ(filer_error, c.error);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(host::HeapTotalFree(), c.free);
  }
  host::TEST_HeapReset(host::kDefaultHeapSize);
}

// The head of the dialogue file cannot be read at the end of the open:
// 10355 (retried) when another process holds the region, else the read's
// own error.
TEST_F(NetOpsTest, OpenCannotReadTheDialogueFile) {
  {
    FilerFile* f = OpenShared();
    filer_close_net_file(&f);
  }
  for (int dos : {host::kDosLockViolation, host::kDosReadFault}) {
    SCOPED_TRACE(dos);
    // The data header, the four key headers, then the dialogue file's head.
    env_.plan.fail_read_at = env_.reads + 6;
    env_.plan.read_error = dos;
    FilerFile* f = nullptr;
    filer_open_net_file(&f, Db());
    EXPECT_EQ(filer_error, dos == host::kDosLockViolation ? 10355 : 10146);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(env_.reads, env_.plan.fail_read_at);
    env_.plan = {};
    f = OpenShared();
    filer_close_net_file(&f);
  }
}

// A lock whose slot cannot be applied releases both locks and keeps the
// error of the failed call.
TEST_F(NetOpsTest, LockThatCannotApplyItsSlot) {
  FilerFile* f = OpenShared();
  SetSlots(0x22);
  env_.plan.fail_write_at = env_.writes + 1;  // clearing the own slot
  filer_lock_file(f);
  EXPECT_EQ(filer_error, 10146);
  EXPECT_FALSE(filer::HoldsWriteLock(f));
  EXPECT_TRUE(HoldsNothing(f));
  env_.plan.fail_write_at = 0;
  filer_lock_file(f);  // the next one reloads everything
  EXPECT_TRUE(filer_ok) << filer_error;
  EXPECT_EQ(Slot(Dia(), 4), 0);
  filer_unlock_file(f);
  filer_close_net_file(&f);
}

// A database opened without network support has no locks: the network
// operations are the plain ones.
TEST_F(NetOpsTest, DatabaseWithoutNetworkState) {
  FilerFile* f = Open();
  filer_lock_file(f);
  EXPECT_FILER_OK();
  EXPECT_FALSE(filer::HoldsWriteLock(f));
  int32_t ref = 0;
  filer_net_add_record(f, &ref, Rec(12).data());
  EXPECT_FILER_OK();
  EXPECT_EQ(ref, 11);
  filer_net_add_key(f, 1, ref, K(12));
  filer_net_find_key(f, 1, &ref, K(12));
  EXPECT_FILER_OK();
  EXPECT_EQ(ref, 11);
  EXPECT_EQ(filer_net_used_records(f), 11);
  filer_unlock_file(f);
  EXPECT_FILER_OK();
  filer_close_net_file(&f);
  EXPECT_FILER_OK();
  EXPECT_FALSE(dir_.Exists("DB.DIA"));
  ExpectClean();
}

class WriteBackFaultTest : public NetOpsTest {
 protected:
  // One change under the write lock: a record and a key of it in every key.
  void LockAndChange(FilerFile* f, uint8_t fill) {
    filer_lock_file(f);
    ASSERT_TRUE(filer_ok) << filer_error;
    int32_t ref = Add(f, Rec(fill));
    for (int k = 1; k <= 4; ++k) AddKey(f, k, ref, K(ref));
  }
  // The writes of the write-back of a change as LockAndChange makes it: its
  // pages and key headers, then the data header. Leaves f unlocked.
  int WriteBackWrites(FilerFile* f) {
    LockAndChange(f, 99);
    int before = env_.writes;
    EXPECT_EQ(filer::FlushFileAndHeaders(f, /*release=*/false), 0);
    int writes = env_.writes - before + 1;
    filer_unlock_file(f);
    EXPECT_TRUE(filer_ok) << filer_error;
    return writes;
  }
  // The open flag on disk is 1 and a fresh open refuses the database.
  void ExpectMarkedOpen(const std::string& what) {
    EXPECT_EQ(HeaderOf(Dat())[5], 1) << what;
    FilerFile* fresh = nullptr;
    filer_open_file(&fresh, DatName(), IxName(), false);
    EXPECT_EQ(filer_error, filer::kErrOpenRefused) << what;
    if (filer_ok) filer_close_file(&fresh);
  }
};

// An unlock whose n-th write fails keeps the write lock; while the failure
// lies in the write-back the open flag stays 1, so no node takes the half
// written database for a clean one. The repeated unlock completes it.
TEST_F(WriteBackFaultTest, FailedUnlockLeavesTheOpenFlagSet) {
  FilerFile* f = OpenShared();
  const int write_back = WriteBackWrites(f);
  bool completed = false;
  for (int n = 1; n <= 40 && !completed; ++n) {
    LockAndChange(f, uint8_t(n));
    env_.plan.fail_write_at = env_.writes + n;
    filer_unlock_file(f);
    env_.plan.fail_write_at = 0;
    completed = filer_ok;
    if (completed) break;
    EXPECT_EQ(filer_error, 10146) << "write " << n;
    EXPECT_TRUE(filer::HoldsWriteLock(f));
    if (n <= write_back) ExpectMarkedOpen("write " + std::to_string(n));
    filer_unlock_file(f);
    ASSERT_TRUE(filer_ok) << "write " << n << ": " << filer_error;
    EXPECT_EQ(HeaderOf(Dat())[5], 0);
    ExpectCleanShared();
  }
  EXPECT_TRUE(completed);
  filer_close_net_file(&f);
  ExpectCleanShared();
}

// A close whose n-th write fails: of a database opened without network
// support, and of a shared one closed under its write lock. While the
// failure lies in the write-back the open flag stays 1.
TEST_F(WriteBackFaultTest, FailedCloseLeavesTheOpenFlagSet) {
  for (bool shared : {false, true}) {
    const std::string dat = Dat(), ix = Ix();
    int write_back = 0;
    if (shared) {
      FilerFile* f = OpenShared();
      write_back = WriteBackWrites(f);
      filer_close_net_file(&f);
    }
    bool completed = false;
    for (int n = 1; n <= 40 && !completed; ++n) {
      dir_.Write("DB.DAT", dat);
      dir_.Write("DB.IX", ix);
      FilerFile* f = shared ? OpenShared() : Open();
      ASSERT_NE(f, nullptr);
      LockAndChange(f, uint8_t(n));
      env_.plan.fail_write_at = env_.writes + n;
      filer_close_net_file(&f);
      env_.plan.fail_write_at = 0;
      completed = filer_ok;
      if (completed) break;
      EXPECT_EQ(f, nullptr) << "write " << n;
      if (!shared || n <= write_back) ExpectMarkedOpen("write " + std::to_string(n));
    }
    EXPECT_TRUE(completed) << (shared ? "shared" : "single");
    ExpectCleanShared();
  }
}

// A write into a data record that fails, or is cut short after a few bytes,
// may leave the record half written: the open flag is 1 at once (a journaled
// database has it 0 between changes) and stays 1 through a later complete
// change, the unlock and the close, so a fresh open refuses the database.
// A journaled add or delete is rolled back instead (the record is then free
// again or its number beyond the end) and the database stays clean.
TEST_F(WriteBackFaultTest, TornRecordKeepsTheOpenFlagSet) {
  enum Mode { kPlain, kShared, kJournaled };
  enum Op { kPut, kAdd, kDelete };
  struct Case {
    const char* what;
    Mode mode;
    Op op;
    int record_write;     // the write into the record, counted from the change's first
    int16_t rolled_back;  // 0: not journaled, the record stays torn
  };
  const Case cases[] = {
      {"plain put", kPlain, kPut, 2, 0},
      {"plain add", kPlain, kAdd, 2, 0},
      {"plain delete", kPlain, kDelete, 2, 0},
      {"shared put", kShared, kPut, 2, 0},
      {"shared add", kShared, kAdd, 2, 0},
      {"journaled put", kJournaled, kPut, 1, 0},
      {"journaled add", kJournaled, kAdd, 2, 10001},
      {"journaled delete", kJournaled, kDelete, 2, 10002},
  };
  const std::string dat = Dat(), ix = Ix();
  constexpr int kFails = -1;  // the write fails with nothing written
  for (const Case& c : cases) {
    for (int bytes : {kFails, 0, 1, 3, kRecordLength - 1}) {
      if (c.op == kDelete && bytes >= 4) continue;  // the free-chain link is 4 bytes
      const std::string what = std::string(c.what) + ", bytes " + std::to_string(bytes);
      dir_.Write("DB.DAT", dat);
      dir_.Write("DB.IX", ix);
      FilerFile* f = c.mode == kPlain ? Open() : OpenShared(c.mode == kJournaled);
      ASSERT_NE(f, nullptr) << what;
      filer_lock_file(f);
      ASSERT_TRUE(filer_ok) << what << ": " << filer_error;
      env_.plan = {};
      if (bytes == kFails) {
        env_.plan.fail_write_at = env_.writes + c.record_write;
      } else {
        env_.plan.short_write_at = env_.writes + c.record_write;
        env_.plan.short_write_bytes = uint32_t(bytes);
      }
      int32_t ref = 0;
      switch (c.op) {
        case kPut:
          filer_net_put_record(f, 3, Rec(66).data());
          break;
        case kAdd:
          filer_net_add_record(f, &ref, Rec(66).data());
          break;
        case kDelete:
          filer_net_delete_record(f, 3);
          break;
      }
      env_.plan = {};
      EXPECT_FALSE(filer_ok) << what;
      EXPECT_EQ(filer_error, c.rolled_back != 0 ? c.rolled_back
                             : bytes == kFails  ? 10146
                                                : 10075)
          << what;
      EXPECT_EQ(HeaderOf(Dat())[5], c.rolled_back != 0 ? 0 : 1) << what;
      if (c.op == kPut && bytes > 0) {
        // Torn: the record's first bytes are new, its last byte old.
        const std::string torn = Dat().substr(3 * kRecordLength, kRecordLength);
        EXPECT_EQ(torn.front(), char(66)) << what;
        EXPECT_EQ(torn.back(), char(3)) << what;
      }

      filer_net_put_record(f, 4, Rec(77).data());
      EXPECT_TRUE(filer_ok) << what << ": " << filer_error;
      filer_unlock_file(f);
      EXPECT_TRUE(filer_ok) << what << ": " << filer_error;
      filer_close_net_file(&f);
      EXPECT_TRUE(filer_ok) << what << ": " << filer_error;
      if (c.rolled_back != 0) {
        EXPECT_EQ(HeaderOf(Dat())[5], 0) << what;
        ExpectCleanShared();
      } else {
        ExpectMarkedOpen(what);
      }
      if (HasFailure()) return;  // one case at a time
    }
  }
}

}  // namespace
}  // namespace filer_test
