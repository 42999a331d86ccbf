// Flush-always: every change of a database and its journal reach the disk
// before the next step, on a network too; without it a shared database is
// never committed to disk by the engine. Watched through the host seam: which
// files hold writes that were not yet committed when the write lock goes and
// when an index or data page is written.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "filer/btree.h"
#include "filer/net_file.h"
#include "filer/net_init.h"
#include "filer/net_ops.h"
#include "filer/settings.h"
#include "filer/startup.h"
#include "tests/filer/net_fixture.h"

namespace filer_test {
namespace {

using filer::settings;

// Tracks, per file, whether it holds writes not yet committed (Sync on the
// file or a duplicate of it).
class SyncWatchEnv : public host::FaultEnv {
 public:
  SyncWatchEnv() : host::FaultEnv(host::DefaultEnv()) {}
  int syncs = 0;
  int unlocks_with_unsynced = 0;    // lock releases while a written file is not committed
  int writes_ahead_of_journal = 0;  // data or index writes while the journal is not committed
  std::set<std::string> unsynced;

  int Create(std::string_view path, uint8_t attributes, int* handle) override {
    int e = host::FaultEnv::Create(path, attributes, handle);
    if (e == 0) names_[*handle] = Extension(path);
    return e;
  }
  int CreateNew(std::string_view path, uint8_t attributes, int* handle) override {
    int e = host::FaultEnv::CreateNew(path, attributes, handle);
    if (e == 0) names_[*handle] = Extension(path);
    return e;
  }
  int Open(std::string_view path, uint8_t mode, int* handle) override {
    int e = host::FaultEnv::Open(path, mode, handle);
    if (e == 0) names_[*handle] = Extension(path);
    return e;
  }
  int Duplicate(int handle, int* duplicate) override {
    int e = host::FaultEnv::Duplicate(handle, duplicate);
    if (e == 0) names_[*duplicate] = names_[handle];
    return e;
  }
  int Write(int handle, const void* buf, uint32_t n, uint32_t* done) override {
    const std::string& name = names_[handle];
    if (name != "DIA" && unsynced.count("DIA") != 0 && journaled) ++writes_ahead_of_journal;
    unsynced.insert(name);
    return host::FaultEnv::Write(handle, buf, n, done);
  }
  int Sync(int handle) override {
    ++syncs;
    unsynced.erase(names_[handle]);
    return host::FaultEnv::Sync(handle);
  }
  int Unlock(int handle, uint32_t offset, uint32_t length) override {
    if (!unsynced.empty()) ++unlocks_with_unsynced;
    return host::FaultEnv::Unlock(handle, offset, length);
  }
  bool journaled = false;

 private:
  static std::string Extension(std::string_view path) {
    return std::string(path.substr(path.size() - 3));
  }
  std::map<int, std::string> names_;
};

class FlushAlwaysTest : public SharedDbTest {
 protected:
  void SetUp() override {
    SharedDbTest::SetUp();
    StartNetKind2(4);
    MakeShared();
  }
  ~FlushAlwaysTest() override { host::SetCurrentEnv(&env_); }

  // Bookings as the programs make them: under the write lock, a record and
  // two keys added; then one of them taken away again.
  void Bookings(FilerFile* f) {
    for (int i = 0; i < 6; ++i) {
      filer_lock_file(f);
      ASSERT_TRUE(filer_ok) << filer_error;
      int32_t ref = 0;
      filer_net_add_record(f, &ref, Rec(uint8_t(40 + i)).data());
      ASSERT_TRUE(filer_ok) << filer_error;
      std::string key = "K" + std::to_string(100 + next_key_++);
      filer_net_add_key(f, 1, ref, key);
      ASSERT_TRUE(filer_ok) << filer_error;
      filer_net_add_key(f, 2, ref, key);
      ASSERT_TRUE(filer_ok) << filer_error;
      if (i == 5) {
        filer_net_delete_key(f, 1, ref, key);
        ASSERT_TRUE(filer_ok) << filer_error;
        filer_net_delete_key(f, 2, ref, key);
        ASSERT_TRUE(filer_ok) << filer_error;
        filer_net_delete_record(f, ref);
        ASSERT_TRUE(filer_ok) << filer_error;
      }
      filer_unlock_file(f);
      ASSERT_TRUE(filer_ok) << filer_error;
    }
  }
  int next_key_ = 0;
};

TEST_F(FlushAlwaysTest, EveryChangeIsOnDiskBeforeTheWriteLockGoes) {
  for (bool journaled : {false, true}) {
    for (bool flush_always : {false, true}) {
      SCOPED_TRACE(std::string(journaled ? "journaled" : "plain") +
                   (flush_always ? ", flush-always" : ""));
      FilerFile* f = OpenShared(journaled);
      ASSERT_NE(f, nullptr);
      SyncWatchEnv watch;
      watch.journaled = journaled;
      host::SetCurrentEnv(&watch);
      filer_set_flush_always(flush_always);
      Bookings(f);
      host::SetCurrentEnv(&env_);
      if (flush_always) {
        EXPECT_GT(watch.syncs, 0);
        EXPECT_EQ(watch.unlocks_with_unsynced, 0);
        EXPECT_EQ(watch.writes_ahead_of_journal, 0);
      } else {
        // The engine's own rule on a network: the operating system decides
        // when the writes reach the disk.
        EXPECT_EQ(watch.syncs, 0);
        EXPECT_GT(watch.unlocks_with_unsynced, 0);
      }
      filer_set_flush_always(false);
      filer_close_net_file(&f);
      ASSERT_TRUE(filer_ok) << filer_error;
      ExpectCleanShared();
    }
  }
}

// On a network mount the open turns flush-always on, unless the sysop
// turned that off; a database on a local disk keeps the setting it has.
TEST_F(FlushAlwaysTest, ANetworkMountCommitsUnlessTurnedOff) {
  struct Case {
    bool network_mount, network_flush, commits;
  } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.network_mount ? "network mount" : "local disk") +
                 (c.network_flush ? "" : ", turned off"));
    SyncWatchEnv watch;
    watch.plan.network_mount = c.network_mount;
    host::SetCurrentEnv(&watch);
    filer_set_network_flush(c.network_flush);
    FilerFile* f = OpenShared(false);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(settings.flush_always, c.commits);
    watch.syncs = 0;
    watch.unlocks_with_unsynced = 0;
    Bookings(f);
    EXPECT_EQ(watch.syncs > 0, c.commits);
    EXPECT_EQ(watch.unlocks_with_unsynced == 0, c.commits);
    filer_close_net_file(&f);
    ASSERT_TRUE(filer_ok) << filer_error;
    host::SetCurrentEnv(&env_);
    filer_set_flush_always(false);
    filer_set_network_flush(true);
    ExpectCleanShared();
  }
}

}  // namespace
}  // namespace filer_test
