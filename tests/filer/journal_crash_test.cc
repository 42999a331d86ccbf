// Writers that die in the middle of journaled changes: a writer process (node
// 3) opens the shared database journaled, takes the write lock, makes one
// change and releases the lock, and ends before its n-th write, for every n
// of the run (and once by a real SIGKILL). Then this process, another node,
// opens the database, or takes the write lock, or reads from it with the
// database opened before the writer started: the journal is rolled back, the
// headers, trees and free chains are exactly as before the interrupted change
// (or as after it, once it was committed), and the integrity check passes,
// dialogue file included. Without journal the same crash leaves the open
// flag 1 and the next open fails with 10010, while a node that had the
// database open already goes on without writing over a header. Each test
// runs with net kind 2 and in single-user mode (network support disabled).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "filer/error.h"
#include "filer/journal.h"
#include "filer/net_file.h"
#include "filer/net_ops.h"
#include "filer/settings.h"
#include "host/bytes.h"
#include "tests/filer/journal_fixture.h"
#include "tests/support/db_check.h"
#include "tests/support/net_node.h"
#include "tests/support/test_support.h"

namespace filer_test {
namespace {

// FaultPlan::crash_at_write ends the process with this code.
constexpr int kCrashed = 86;
constexpr int kChildTimeoutMs = 60000;

// How the next node finds the journal.
enum class Recovery { kOpen, kLock, kRead };
const char* Name(Recovery r) {
  return r == Recovery::kOpen ? "open" : r == Recovery::kLock ? "lock" : "read";
}

// Stops the writer before its n-th write: tells the test through a pipe and
// waits there to be killed.
class StallEnv : public host::FaultEnv {
 public:
  StallEnv(host::Env* base, int stall_at, int signal_fd)
      : host::FaultEnv(base), stall_at_(stall_at), signal_fd_(signal_fd) {}
  int Write(int handle, const void* buf, uint32_t n, uint32_t* done) override {
    if (++count_ == stall_at_) {
      const char stalled = 's';
      if (::write(signal_fd_, &stalled, 1) != 1) ::_exit(3);
      for (;;) ::pause();
    }
    return host::FaultEnv::Write(handle, buf, n, done);
  }

 private:
  int stall_at_;
  int signal_fd_;
  int count_ = 0;
};

class JournalCrashTest : public JournalTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    JournalTest::SetUp();  // single-user
    if (!single_user()) {
      filer::settings.net_kind = 2;
      filer::settings.node_number = 1;
      filer_init_net(true);
      ASSERT_TRUE(filer_ok) << filer_error;
    }
  }
  bool single_user() const { return GetParam(); }

  // Build, then one shared open and close, so that the dialogue file holds
  // the marker and every node's slot; the slots are cleared, as if every
  // node had applied them, so that this node's run and the writer's make the
  // same writes.
  void BuildShared(const std::function<void(FilerFile*)>& setup) {
    Build(setup);
    std::remove(DiaName().c_str());
    FilerFile* f = OpenShared(false);
    ASSERT_NE(f, nullptr);
    CloseShared(&f);
    dia_ = Dia();
    ASSERT_GE(dia_.size(), 4u);
    for (size_t i = 3; i < dia_.size(); ++i) dia_[i] = '\0';
  }

  FilerFile* OpenShared(bool journaled) {
    FilerFile* f = nullptr;
    if (journaled) {
      filer_open_net_file_journaled(&f, Db());
    } else {
      filer_open_net_file(&f, Db());
    }
    EXPECT_TRUE(filer_ok) << filer_error;
    return f;
  }
  void CloseShared(FilerFile** f) {
    filer_close_net_file(f);
    EXPECT_TRUE(filer_ok) << filer_error;
  }

  // The writer's work in this process or in its own: open, lock, change,
  // unlock, close. Returns 0, or the step that failed (10 + step).
  static int WriterRun(const std::string& db, bool journaled,
                       const std::function<void(FilerFile*)>& change) {
    FilerFile* f = nullptr;
    if (journaled) {
      filer_open_net_file_journaled(&f, db);
    } else {
      filer_open_net_file(&f, db);
    }
    if (!filer_ok) return 10;
    filer_lock_file(f);
    if (!filer_ok) return 11;
    change(f);
    if (!filer_ok) return 12;
    filer_unlock_file(f);
    if (!filer_ok) return 13;
    filer_close_net_file(&f);
    return filer_ok ? 0 : 14;
  }
  // Starts the writer as node 3 in a process of its own, with its own view
  // of the files: it ends before its crash_at-th write (0: never).
  pid_t StartWriter(bool journaled, const std::function<void(FilerFile*)>& change, int crash_at,
                    host::Env* env = nullptr) {
    const std::string db = Db();
    return RunInChild([&, db]() {
      if (env != nullptr) host::SetCurrentEnv(env);
      filer::settings.node_number = 3;
      filer_init_net(!single_user());
      if (!filer_ok) return 9;
      env_.Reset();
      env_.plan = {};
      env_.plan.crash_at_write = crash_at;
      return WriterRun(db, journaled, change);
    });
  }

  // The writer's run made here first: the state before and after the change,
  // and what each write of the run is (for the messages), with the range of
  // writes that belong to the change itself.
  struct Run {
    std::string before, after;
    std::vector<std::string> writes;
    int change_first = 0, change_last = 0;  // the change's writes, 1-based
  };
  Run Reference(bool journaled, const std::function<void(FilerFile*)>& change) {
    Run run;
    PutBack();
    run.before = DiskState();
    FilerFile* f = OpenShared(journaled);
    filer_lock_file(f);
    EXPECT_TRUE(filer_ok) << filer_error;
    run.change_first = env_.writes + 1;
    change(f);
    EXPECT_TRUE(filer_ok) << filer_error;
    run.change_last = env_.writes;
    filer_unlock_file(f);
    EXPECT_TRUE(filer_ok) << filer_error;
    CloseShared(&f);
    run.after = DiskState();
    for (const FileEvent& e : log_.events) {
      if (e.kind != 'W') continue;
      int n = int(run.writes.size()) + 1;
      const char* phase = n < run.change_first   ? "lock"
                          : n <= run.change_last ? "change"
                                                 : "unlock";
      run.writes.push_back(std::string(phase) + ": " + e.file + " at " +
                           std::to_string(e.position) + ", " + std::to_string(e.bytes.size()) +
                           " bytes");
    }
    EXPECT_EQ(int(run.writes.size()), env_.writes);
    return run;
  }

  // The integrity check of all three files, with the dialogue file's length
  // for this mode's maximum nodes.
  void ExpectSharedClean() { kelvos_test::ExpectSoundDatabase(Db(), filer::settings.max_nodes); }

  // Another node finds what the writer left: it opens the database, or takes
  // and releases the write lock, or reads one key, with the handle `opened`
  // before the writer started.
  void Recover(Recovery how, FilerFile* opened) {
    FilerFile* f = how == Recovery::kOpen ? OpenShared(true) : opened;
    ASSERT_NE(f, nullptr);
    if (how == Recovery::kLock) {
      filer_lock_file(f);
      EXPECT_TRUE(filer_ok) << filer_error;
      filer_unlock_file(f);
      EXPECT_TRUE(filer_ok) << filer_error;
    } else if (how == Recovery::kRead) {
      int32_t ref = 0;
      filer_net_find_key(f, 1, &ref, K(10));
      EXPECT_TRUE(filer_ok || filer_error == 10200) << filer_error;
    }
    CloseShared(&f);
  }

  // The writer crashes before each write of its run in turn; the next node
  // then finds the state before the change up to the change's last write
  // (its commit), the state after it from there on.
  void CrashAtEveryWrite(const ChangeCase& c) {
    BuildShared(c.setup);
    const Run run = Reference(true, c.change);
    ASSERT_NE(run.after, run.before);
    ASSERT_GT(run.change_last, run.change_first);
    const int total = int(run.writes.size());
    for (int n = 1; n <= total + 1; ++n) {
      const Recovery how = Recovery(n % 3);
      SCOPED_TRACE(testing::Message()
                   << "crash before write " << n << " ("
                   << (n <= total ? run.writes[size_t(n - 1)] : "none: the run ends") << "), "
                   << Name(how));
      PutBack();
      FilerFile* opened = how == Recovery::kOpen ? nullptr : OpenShared(true);
      int status = WaitChild(StartWriter(true, c.change, n <= total ? n : 0), kChildTimeoutMs);
      ASSERT_EQ(status, n <= total ? kCrashed : 0);
      Recover(how, opened);
      EXPECT_EQ(DiskState(), n <= run.change_last ? run.before : run.after);
      ExpectSharedClean();
    }
  }
};

TEST_P(JournalCrashTest, RecordChangesSurviveACrashAtAnyWrite) {
  for (const ChangeCase& c : ChangeCases()) {
    if (c.rolled_back != 10001 && c.rolled_back != 10002) continue;
    SCOPED_TRACE(c.name);
    CrashAtEveryWrite(c);
  }
}

TEST_P(JournalCrashTest, KeyChangesSurviveACrashAtAnyWrite) {
  for (const ChangeCase& c : ChangeCases()) {
    if (c.rolled_back != 10003 && c.rolled_back != 10004) continue;
    SCOPED_TRACE(c.name);
    CrashAtEveryWrite(c);
  }
}

// Three pages taken from the free chain by one add key: whatever write the
// writer dies before, the chain holds every page again, in its order.
TEST_P(JournalCrashTest, PagesFromTheFreeChainSurviveACrashAtAnyWrite) {
  int next = 0;
  CrashAtEveryWrite({"add key splitting up to a new root",
                     [&](FilerFile* f) { next = BeforeSplitsUpToANewRoot(f); },
                     [&](FilerFile* f) { AddKeyOf(f, next); }, 10003});
  EXPECT_GT(next, 0);
}

// A writer killed by SIGKILL between two page writes of the change's
// write-back.
TEST_P(JournalCrashTest, AWriterKilledBetweenPageWritesIsRolledBack) {
  int next = 0;
  const ChangeCase c = {"add key splitting up to a new root",
                        [&](FilerFile* f) { next = BeforeSplitsUpToANewRoot(f); },
                        [&](FilerFile* f) { AddKeyOf(f, next); }, 10003};
  BuildShared(c.setup);
  const Run run = Reference(true, c.change);
  // The second of two index writes in a row inside the change.
  int stall_at = 0;
  for (int n = run.change_first + 1; n <= run.change_last && stall_at == 0; ++n) {
    if (run.writes[size_t(n - 2)].find("DB.IX") != std::string::npos &&
        run.writes[size_t(n - 1)].find("DB.IX") != std::string::npos) {
      stall_at = n;
    }
  }
  ASSERT_GT(stall_at, 0);
  PutBack();
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  StallEnv stall(&log_, stall_at, pipe_fds[1]);
  pid_t writer = StartWriter(true, c.change, 0, &stall);
  ::close(pipe_fds[1]);
  struct pollfd ready = {pipe_fds[0], POLLIN, 0};
  ASSERT_EQ(::poll(&ready, 1, kChildTimeoutMs), 1);
  char stalled = 0;
  ASSERT_EQ(::read(pipe_fds[0], &stalled, 1), 1);
  ::close(pipe_fds[0]);
  // The journal and part of the change are on disk.
  EXPECT_GT(Dia().size(), 1u + filer::kJournalHeaderRecordSize);
  ASSERT_EQ(::kill(writer, SIGKILL), 0);
  EXPECT_EQ(WaitChild(writer, kChildTimeoutMs), 128 + SIGKILL);
  EXPECT_TRUE(Ix() != ix_);
  Recover(Recovery::kOpen, nullptr);
  EXPECT_EQ(DiskState(), run.before);
  ExpectSharedClean();
}

// A node that opened the database before another node grew the index file
// rolls back a journal of pages it has not seen yet: the writer adds keys
// (splits on new pages) and releases the lock, then dies while adding a key
// to one of the new pages, after that page's record; this node's next read
// rolls that back.
TEST_P(JournalCrashTest, ANodeRollsBackPagesItHasNotSeen) {
  BuildShared([this](FilerFile* f) { TwoLeaves(f); });
  const auto grow = [](FilerFile* f) {
    for (int n = 1000; n <= 2000 && filer_ok; n += 10) AddKeyOf(f, n);
  };
  PutBack();
  FilerFile* f = OpenShared(true);
  filer_lock_file(f);
  grow(f);
  filer_unlock_file(f);
  ASSERT_TRUE(filer_ok) << filer_error;
  CloseShared(&f);
  const std::string grown = DiskState();
  ASSERT_GT(I32(Ix(), 8), 3);  // key 1's allocated count

  PutBack();
  FilerFile* reader = OpenShared(true);
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(reader->index_records, 3);
  const std::string db = Db();
  pid_t writer = RunInChild([&]() {
    filer::settings.node_number = 3;
    filer_init_net(!single_user());
    if (int run = WriterRun(db, true, grow)) return run;
    // The lock's cut, the leaf's record: then the end.
    env_.Reset();
    env_.plan.crash_at_write = 3;
    return WriterRun(db, true, [](FilerFile* g) { AddKeyOf(g, 2005); });
  });
  ASSERT_EQ(WaitChild(writer, kChildTimeoutMs), kCrashed);
  std::vector<JournalRecord> journal = ParseJournal(Dia().substr(1));
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_GT(journal[0].page, reader->index_records);
  int32_t ref = 0;
  filer_net_find_key(reader, 1, &ref, K(2000));
  EXPECT_TRUE(filer_ok) << filer_error;
  CloseShared(&reader);
  EXPECT_EQ(DiskState(), grown);
  ExpectSharedClean();
}

// Without journal a writer that dies after its change's first write leaves
// the open flag 1: the next open fails with 10010 and the caller's variable
// stays nil.
TEST_P(JournalCrashTest, WithoutJournalACrashLeavesTheOpenFlag) {
  for (const ChangeCase& c : ChangeCases()) {
    if (std::string(c.name) != "add record at the end" &&
        std::string(c.name).find("splitting") == std::string::npos) {
      continue;
    }
    SCOPED_TRACE(c.name);
    BuildShared(c.setup);
    const Run run = Reference(false, c.change);
    PutBack();
    int status = WaitChild(StartWriter(false, c.change, run.change_first + 1), kChildTimeoutMs);
    ASSERT_EQ(status, kCrashed);
    EXPECT_EQ(HeaderOf(Dat())[5], 1);
    FilerFile* f = nullptr;
    filer_open_net_file(&f, Db());
    EXPECT_FALSE(filer_ok);
    EXPECT_EQ(filer_error, 10010);
    EXPECT_EQ(filer_error_class(), 4);
    EXPECT_EQ(f, nullptr);
  }
}

// The fixed fields of the data header (record length, key count) and of key
// 1's header (section length) as built.
void ExpectHeadersKept(const std::string& dat, const std::string& ix, const std::string& built_dat,
                       const std::string& built_ix) {
  EXPECT_EQ(dat.substr(12, 8), built_dat.substr(12, 8));
  EXPECT_EQ(ix.substr(12, 4), built_ix.substr(12, 4));
}

// Without journal a writer that dies half-way through a change from a free
// chain (its record or page written over the head it took, the header not
// yet published) leaves a head whose link is whatever it wrote there. A node
// that had the database open before goes on: it must never write over a
// header nor outside the records, whatever link it meets; a change that
// meets one fails as damage and writes nothing. For each crash point and
// for a record whose first field is 0 (the header's record) or past the
// allocated count, and for pages taken from the key's free chain. A shared
// node finds the writer's open flag when it takes the write lock and refuses
// the database.
TEST_P(JournalCrashTest, WithoutJournalANodeGoingOnNeverWritesOverAHeader) {
  // Adds `count` records whose first field is `first_field`.
  const auto add_records_with = [](int32_t first_field, int count) {
    return [first_field, count](FilerFile* f) {
      std::vector<uint8_t> record(21, 'n');
      host::PutI32(record.data(), first_field);
      int32_t ref = 0;
      for (int i = 0; i < count && filer_ok; ++i) filer_add_record(f, &ref, record.data());
    };
  };
  const auto reuse_7 = [](FilerFile* f) {
    filer_delete_record(f, 12);
    filer_delete_record(f, 7);
  };
  struct Case {
    const char* name;
    std::function<void(FilerFile*)> setup, change, goes_on;
  };
  const Case cases[] = {
      {"record from the chain, first field 0", reuse_7, add_records_with(0, 1),
       add_records_with(0, 2)},
      {"record from the chain, first field 1000", reuse_7, add_records_with(1000, 1),
       add_records_with(0, 2)},
      {"pages from the chain",
       [this](FilerFile* f) {
         FreePages(f, 700);
         TwoLeaves(f);
         AddKeys(f, 15, 315);
         AddKeys(f, 335, 635);
       },
       [](FilerFile* f) { AddKeyOf(f, 5); },
       [](FilerFile* f) {
         for (int n = 1; n <= 9 && filer_ok; ++n) filer_add_key(f, 1, 2, K(n * 1000 + 1));
       }},
  };
  constexpr int kGoOn = 3;  // changes the surviving node makes after the crash
  for (const Case& c : cases) {
    BuildShared(c.setup);
    const Run run = Reference(false, c.change);
    const int total = int(run.writes.size());
    for (int n = run.change_first; n <= total; ++n) {
      SCOPED_TRACE(testing::Message() << c.name << ", crash before write " << n << " ("
                                      << run.writes[size_t(n - 1)] << ")");
      PutBack();
      FilerFile* f = OpenShared(false);
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(WaitChild(StartWriter(false, c.change, n), kChildTimeoutMs), kCrashed);
      if (!single_user() && HeaderOf(Dat())[5] == 1) {
        // The writer's mark is on the disk: a shared node's write lock
        // refuses the database until it is repaired, and writes nothing.
        const std::string dat = Dat(), ix = Ix();
        filer_lock_file(f);
        EXPECT_EQ(filer_error, 10010);
        EXPECT_EQ(filer_error_class(), 4);
        EXPECT_EQ(filer::LastDamage().broken, filer::Invariant::kOpenFlag);
        // A change the program makes next, without the lock, gives the cause.
        std::vector<uint8_t> record(21, 'n');
        int32_t ref = 0;
        filer_net_add_record(f, &ref, record.data());
        EXPECT_EQ(filer_error, 10010);
        EXPECT_EQ(filer::LastDamage().broken, filer::Invariant::kOpenFlag);
        EXPECT_TRUE(Dat() == dat && Ix() == ix);
        // A node that does not look at the mark (the BBS's own nodes do
        // not) goes on from here, and the checks below hold for it too.
        ASSERT_TRUE(kelvos_test::WriteOpenFlag(DatName(), 0));
      }
      for (int i = 0; i < kGoOn; ++i) {
        filer_lock_file(f);
        if (!filer_ok) break;
        c.goes_on(f);
        const bool ok = filer_ok;
        const int16_t error = filer_error;
        // Before the unlock writes the headers from memory again.
        ExpectHeadersKept(Dat(), Ix(), dat_, ix_);
        filer_unlock_file(f);
        if (!ok) {
          // Damage of the data header's chain or of the index (or a key the
          // half-made change left behind): a fatal error, nothing written.
          EXPECT_TRUE(error == 10060 || error == 10190 || error == 10220 || error == 10230)
              << error;
          break;
        }
      }
      filer_close_net_file(&f);
      ExpectHeadersKept(Dat(), Ix(), dat_, ix_);
      // Nothing lies past the records and pages the running node may have
      // added.
      EXPECT_LE(Dat().size(), dat_.size() + size_t(2 * kGoOn * I32(dat_, 12)));
      EXPECT_LE(Ix().size(), ix_.size() + size_t(9 * kGoOn * I32(ix_, 12)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, JournalCrashTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return info.param ? "SingleUser" : "NetKind2";
                         });

}  // namespace
}  // namespace filer_test
