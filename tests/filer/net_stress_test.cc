// Many nodes, each in a process of its own, change and read one shared
// database at the same time, retrying every lock conflict as the programs
// do. At the end every committed change of every node is in the database,
// nothing else is, and the integrity check passes.
//
// The normal run takes a few seconds. KELVOS_STRESS_PROCESSES (up to 250) and
// KELVOS_STRESS_OPERATIONS (per process) make a larger run by hand, e.g.
//   KELVOS_STRESS_PROCESSES=32 KELVOS_STRESS_OPERATIONS=20000
//   filer_tests --gtest_filter='*NetStress*'
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "filer/btree.h"
#include "filer/check.h"
#include "filer/data_file.h"
#include "filer/error.h"
#include "filer/net_file.h"
#include "filer/net_init.h"
#include "filer/net_ops.h"
#include "filer/page_buffer.h"
#include "filer/settings.h"
#include "filer/startup.h"
#include "host/bytes.h"
#include "host/heap.h"
#include "tests/support/db_check.h"
#include "tests/support/filer_ok.h"
#include "tests/support/net_node.h"
#include "tests/support/test_support.h"

namespace filer_test {
namespace {

constexpr int kDefaultProcesses = 8;
constexpr int kDefaultOperations = 2500;
// A run that does not end in this time hangs: its processes are killed.
constexpr int kRunTimeoutMs = 600000;
// The pause before a call that met a lock conflict is repeated, in
// microseconds: long enough to let the holder work, random so that no node
// waits for ever.
constexpr uint32_t kPauseMin = 50;
constexpr uint32_t kPauseSpread = 400;

// Record: owner | serial | version (int32 each) | value key (6 bytes) | fill.
constexpr int32_t kRecordLength = 40;
constexpr int kNameKey = 1;   // "Ppp-ssssss": one per record, no duplicates
constexpr int kValueKey = 2;  // "Vvvvvv": changed by updates, duplicates
constexpr int kOwnerKey = 3;  // "Ppp": all records of one process, duplicates

int Setting(const char* name, int fallback, int most) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  int value = std::atoi(text);
  if (value < 1) return fallback;
  return value < most ? value : most;
}

std::string Owner(int p) {
  char text[8];
  std::snprintf(text, sizeof text, "P%02d", p % 100);
  return text;
}
std::string Name(int p, int serial) {
  char text[16];
  std::snprintf(text, sizeof text, "P%02d-%06d", p % 100, serial);
  return text;
}
std::string Value(int v) {
  char text[8];
  std::snprintf(text, sizeof text, "V%05d", v);
  return text;
}

struct Live {
  int32_t reference;
  int32_t version;
  std::string value;
};

std::string RecordOf(int p, int serial, const Live& live) {
  std::string r(size_t(kRecordLength), char('a' + p % 26));
  auto* b = reinterpret_cast<uint8_t*>(r.data());
  host::PutI32(b, p);
  host::PutI32(b + 4, serial);
  host::PutI32(b + 8, live.version);
  std::memcpy(b + 12, live.value.data(), live.value.size());
  return r;
}

// One node's run: its own records, their model, and what it counts.
class Worker {
 public:
  Worker(const std::string& dir, const std::string& db, int p, int16_t node, int operations,
         bool journaled)
      : dir_(dir),
        db_(db),
        p_(p),
        node_(node),
        operations_(operations),
        journaled_(journaled),
        random_(uint32_t(p) * 7919u + 17u) {}

  int Run() {
    filer_startup();
    filer::settings.node_number = node_;
    filer::settings.net_kind = 2;
    filer_init_net(true);
    if (!filer_ok) return Error("init net");
    // Walks go on from the last key when another node's change made the
    // position invalid.
    filer::settings.re_search = true;
    int buffers = 8 + 4 * (p_ % 8);  // small rings write back victims under the lock
    filer_release_page_buffer();
    filer_init_page_buffer(int32_t(host::HeapTotalFree() - size_t(buffers) * sizeof(PageBuffer)));
    if (!filer_ok) return Error("page ring");
    if (!Retry("open", [&] {
          if (journaled_) {
            filer_open_net_file_journaled(&f_, db_);
          } else {
            filer_open_net_file(&f_, db_);
          }
        })) {
      return 1;
    }
    for (int i = 0; i < operations_; ++i) {
      int pick = int(random_() % 100);
      bool ok;
      if (live_.empty() || pick < 30) {
        ok = Add();
      } else if (pick < 48) {
        ok = Update();
      } else if (pick < 58) {
        ok = Delete();
      } else if (pick < 80) {
        ok = FindOwn();
      } else if (pick < 90) {
        ok = WalkOwn();
      } else {
        ok = WalkNames();
      }
      if (!ok) return 1;
    }
    filer_close_net_file(&f_);
    if (!filer_ok) return Error("close");
    std::ofstream out(dir_ + "/model." + std::to_string(p_));
    for (const auto& [serial, live] : live_) {
      out << serial << ' ' << live.reference << ' ' << live.version << ' ' << live.value << '\n';
    }
    out << "retries " << retries_ << '\n';
    return out ? 0 : Error("model file");
  }

 private:
  int Error(const std::string& what) {
    std::ofstream(dir_ + "/error." + std::to_string(p_))
        << "node " << node_ << ": " << what << ": filer error " << filer_error << '\n';
    return 1;
  }
  bool Fail(const std::string& what) {
    Error(what);
    return false;
  }

  // Repeats the call while it meets a lock conflict, as the programs do;
  // a short random pause lets the holder finish.
  template <typename Op>
  bool Retry(const char* what, Op op) {
    for (;;) {
      op();
      if (filer_ok) return true;
      if (filer_error_class() != 2) return Fail(what);
      Pause();
    }
  }
  void Pause() {
    ++retries_;
    ::usleep(useconds_t(kPauseMin + random_() % kPauseSpread));
  }
  // A call under the write lock: no conflict can happen.
  template <typename Op>
  bool Locked(const char* what, Op op) {
    op();
    return filer_ok || Fail(what);
  }

  bool Lock() {
    return Retry("lock", [&] { filer_lock_file(f_); });
  }
  bool Unlock() {
    return Locked("unlock", [&] { filer_unlock_file(f_); });
  }

  int NewValue() { return int(random_() % 100000); }
  int AnyLive() {
    auto it = live_.begin();
    std::advance(it, long(random_() % live_.size()));
    return it->first;
  }

  bool Add() {
    int serial = ++serial_;
    Live live = {0, 0, Value(NewValue())};
    std::string record = RecordOf(p_, serial, live);
    if (!Lock()) return false;
    if (!Locked("add record", [&] { filer_net_add_record(f_, &live.reference, record.data()); }) ||
        !Locked("add name",
                [&] { filer_net_add_key(f_, kNameKey, live.reference, Name(p_, serial)); }) ||
        !Locked("add value",
                [&] { filer_net_add_key(f_, kValueKey, live.reference, live.value); }) ||
        !Locked("add owner",
                [&] { filer_net_add_key(f_, kOwnerKey, live.reference, Owner(p_)); }) ||
        !Unlock()) {
      return false;
    }
    live_[serial] = live;
    return true;
  }

  bool Update() {
    int serial = AnyLive();
    Live& live = live_[serial];
    Live next = {live.reference, live.version + 1, Value(NewValue())};
    std::string record(size_t(kRecordLength), '\0');
    if (!Lock()) return false;
    if (!Locked("get record", [&] { filer_net_get_record(f_, live.reference, record.data()); })) {
      return false;
    }
    if (record != RecordOf(p_, serial, live)) return Fail("update: record not as written");
    std::string changed = RecordOf(p_, serial, next);
    if (!Locked("delete value",
                [&] { filer_net_delete_key(f_, kValueKey, live.reference, live.value); }) ||
        !Locked("put record", [&] { filer_net_put_record(f_, live.reference, changed.data()); }) ||
        !Locked("add value",
                [&] { filer_net_add_key(f_, kValueKey, next.reference, next.value); }) ||
        !Unlock()) {
      return false;
    }
    live = next;
    return true;
  }

  bool Delete() {
    int serial = AnyLive();
    const Live live = live_[serial];
    if (!Lock()) return false;
    if (!Locked("delete name",
                [&] { filer_net_delete_key(f_, kNameKey, live.reference, Name(p_, serial)); }) ||
        !Locked("delete value",
                [&] { filer_net_delete_key(f_, kValueKey, live.reference, live.value); }) ||
        !Locked("delete owner",
                [&] { filer_net_delete_key(f_, kOwnerKey, live.reference, Owner(p_)); }) ||
        !Locked("delete record", [&] { filer_net_delete_record(f_, live.reference); }) ||
        !Unlock()) {
      return false;
    }
    live_.erase(serial);
    deleted_.push_back(serial);
    return true;
  }

  // Without the write lock: an own record is found by its name as it was
  // last written; a deleted one is not found.
  bool FindOwn() {
    if (!deleted_.empty() && random_() % 4 == 0) {
      int serial = deleted_[random_() % deleted_.size()];
      int32_t reference = 0;
      filer_net_find_key(f_, kNameKey, &reference, Name(p_, serial));
      while (!filer_ok && filer_error_class() == 2) {
        Pause();
        filer_net_find_key(f_, kNameKey, &reference, Name(p_, serial));
      }
      if (filer_ok || filer_error != 10200) return Fail("find of a deleted record");
      return true;
    }
    int serial = AnyLive();
    const Live& live = live_[serial];
    int32_t reference = 0;
    if (!Retry("find name",
               [&] { filer_net_find_key(f_, kNameKey, &reference, Name(p_, serial)); }))
      return false;
    if (reference != live.reference) return Fail("find name: wrong reference");
    std::string record(size_t(kRecordLength), '\0');
    if (!Retry("get record", [&] { filer_net_get_record(f_, reference, record.data()); })) {
      return false;
    }
    if (record != RecordOf(p_, serial, live)) return Fail("get record: not as written");
    return true;
  }

  // Without the write lock: the owner key's items of this node are exactly
  // its live records, in reference order, while other nodes change theirs.
  bool WalkOwn() {
    std::set<int32_t> expected;
    for (const auto& entry : live_) expected.insert(entry.second.reference);
    std::vector<int32_t> seen;
    int32_t reference = 0;
    std::string key = Owner(p_);
    filer_net_find_key(f_, kOwnerKey, &reference, key);
    while (!filer_ok && filer_error_class() == 2) {
      Pause();
      filer_net_find_key(f_, kOwnerKey, &reference, key);
    }
    if (!filer_ok) {
      if (filer_error != 10200 || !expected.empty()) return Fail("walk: find owner");
      return true;
    }
    seen.push_back(reference);
    for (;;) {
      filer_net_next_key(f_, kOwnerKey, &reference, &key);
      if (!filer_ok && filer_error_class() == 2) {
        Pause();
        continue;
      }
      if (!filer_ok && filer_error == 10250) break;
      if (!filer_ok) return Fail("walk: next owner");
      if (key != Owner(p_)) break;
      seen.push_back(reference);
    }
    if (std::vector<int32_t>(expected.begin(), expected.end()) != seen) {
      return Fail("walk: own records " + std::to_string(seen.size()) + ", expected " +
                  std::to_string(expected.size()));
    }
    return true;
  }

  // Without the write lock: a stretch of the name key is in strict order.
  bool WalkNames() {
    if (!Retry("clear", [&] { filer_net_clear_key(f_, kNameKey); })) return false;
    std::string key, previous;
    int32_t reference = 0;
    for (int step = 0; step < 40; ++step) {
      filer_net_next_key(f_, kNameKey, &reference, &key);
      if (!filer_ok && filer_error_class() == 2) {
        Pause();
        --step;
        continue;
      }
      if (!filer_ok && filer_error == 10250) break;
      if (!filer_ok) return Fail("walk names");
      if (step > 0 && !(previous < key)) return Fail("walk names: out of order");
      previous = key;
    }
    if (!Retry("used records", [&] { filer_net_used_records(f_); })) return false;
    return true;
  }

  std::string dir_, db_;
  int p_;
  int16_t node_;
  int operations_;
  bool journaled_;
  std::mt19937 random_;
  FilerFile* f_ = nullptr;
  int serial_ = 0;
  std::map<int, Live> live_;
  std::vector<int> deleted_;
  long retries_ = 0;
};

// Makes the database DB of the run (record length 40, three keys), closed.
void MakeDatabase(const std::string& db) {
  KeyDefinition keys[10] = {{10, 0}, {6, 1}, {4, 1}};
  FilerFile* f = nullptr;
  filer_make_file(&f, db, kRecordLength, 3, keys);
  ASSERT_TRUE(filer_ok) << filer_error;
  filer_close_file(&f);
  ASSERT_TRUE(filer_ok) << filer_error;
}

// Runs the nodes of processes first..first + count - 1 of `total`, each in a
// process of its own, until they end; false (and failures) when one failed.
// Node numbers spread over 1..250, so the first and the last slot are used.
bool RunNodes(const std::string& dir, const std::string& db, int first, int count, int total,
              int operations, bool journaled) {
  std::vector<pid_t> children;
  for (int p = first; p < first + count; ++p) {
    int16_t node = int16_t(total == 1 ? 1 : 1 + p * 249 / (total - 1));
    children.push_back(
        RunInChild([&, p, node] { return Worker(dir, db, p, node, operations, journaled).Run(); }));
  }
  bool all_done = true;
  for (int i = 0; i < count; ++i) {
    int code = WaitChild(children[size_t(i)], kRunTimeoutMs);
    if (code != 0) {
      all_done = false;
      std::ifstream error(dir + "/error." + std::to_string(first + i));
      std::stringstream text;
      text << error.rdbuf();
      ADD_FAILURE() << "process " << first + i << " ended with " << code << ": " << text.str();
    }
  }
  return all_done;
}

// Every item of key k, walked on the closed database's files.
std::set<std::pair<std::string, int32_t>> Items(FilerFile* f, int16_t k) {
  std::set<std::pair<std::string, int32_t>> items;
  filer_clear_key(f, k);
  for (;;) {
    int32_t reference = 0;
    std::string key;
    filer_next_key(f, k, &reference, &key);
    if (!filer_ok) {
      EXPECT_EQ(filer_error, 10250);
      break;
    }
    items.insert({key, reference});
  }
  return items;
}

// Checks the database against what the nodes of processes 0..total - 1
// committed (their model files in dir): every committed record and key is
// there, nothing else is, and the integrity check passes.
void CheckAgainstModels(const std::string& dir, const std::string& db, int total,
                        const char* what) {
  std::set<std::pair<std::string, int32_t>> names, values, owners;
  std::map<int32_t, std::string> records;
  long retries = 0;
  for (int p = 0; p < total; ++p) {
    std::ifstream model(dir + "/model." + std::to_string(p));
    ASSERT_TRUE(model) << "no model of process " << p;
    std::string first;
    while (model >> first) {
      if (first == "retries") {
        long n = 0;
        model >> n;
        retries += n;
        continue;
      }
      int serial = std::stoi(first);
      Live live;
      model >> live.reference >> live.version >> live.value;
      names.insert({Name(p, serial), live.reference});
      values.insert({live.value, live.reference});
      owners.insert({Owner(p), live.reference});
      ASSERT_TRUE(records.emplace(live.reference, RecordOf(p, serial, live)).second)
          << "record " << live.reference << " held by two nodes";
    }
  }
  std::printf("%s: %zu records left, %ld lock retries\n", what, records.size(), retries);

  FilerFile* f = nullptr;
  filer_open_file(&f, db + ".DAT", db + ".IX", false);
  ASSERT_TRUE(filer_ok) << filer_error;  // also: the open flag is 0
  EXPECT_EQ(filer_used_records(f), int32_t(records.size()));
  EXPECT_EQ(Items(f, kNameKey), names);
  EXPECT_EQ(Items(f, kValueKey), values);
  EXPECT_EQ(Items(f, kOwnerKey), owners);
  for (const auto& [reference, expected] : records) {
    std::string record(size_t(kRecordLength), '\0');
    filer_get_record(f, reference, record.data());
    ASSERT_FILER_OK();
    ASSERT_EQ(record, expected) << "record " << reference;
  }
  filer_close_file(&f);
  ASSERT_FILER_OK();
  kelvos_test::ExpectSoundDatabase(db, filer::kMaxNetNode);
}

void InitRing() {
  filer_init_page_buffer(int32_t(host::HeapTotalFree() - 64 * sizeof(PageBuffer)));
  ASSERT_FILER_OK();
}

class NetStressTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    filer_startup();
    db_ = dir_.File("DB");
  }

  kelvos_test::TempDir dir_;
  std::string db_;
};

TEST_P(NetStressTest, EveryCommittedChangeAndNothingElse) {
  const bool journaled = GetParam();
  const int processes = Setting("KELVOS_STRESS_PROCESSES", kDefaultProcesses, 250);
  const int operations = Setting("KELVOS_STRESS_OPERATIONS", kDefaultOperations, 10000000);
  MakeDatabase(db_);
  InitRing();

  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(RunNodes(dir_.path(), db_, 0, processes, processes, operations, journaled));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d processes x %d operations%s: %.2f s\n", processes, operations,
              journaled ? " (journaled)" : "", seconds);
  CheckAgainstModels(dir_.path(), db_, processes, journaled ? "journaled" : "plain");
}

INSTANTIATE_TEST_SUITE_P(Modes, NetStressTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Journaled" : "Plain";
                         });

// The same nodes on a directory the sysop names, to try the byte-range locks
// and the cache coherence of a network mount (docs/multi-machine.md):
//   KELVOS_SHARED_TEST_DIR=/mnt/bbs/kelvos-test
//   filer_tests --gtest_filter='*SharedDirectory*'
// Skipped when the setting is not set. Several machines on the one directory:
// each runs at the same time with KELVOS_SHARED_TEST_MACHINES=M and its own
// KELVOS_SHARED_TEST_MACHINE=1..M (start machine 1 first); machine 1 makes
// the database, the others wait for it, and machine 1 checks once every
// machine's nodes have ended. A passed run removes its files; a failed one
// leaves them for a look (the next run of machine 1 removes them).
class SharedDirectoryStressTest : public ::testing::TestWithParam<bool> {};

bool AwaitPath(const std::filesystem::path& path) {
  for (int waited = 0; waited < kRunTimeoutMs; waited += 100) {
    if (std::filesystem::exists(path)) return true;
    ::usleep(100000);
  }
  return false;
}

TEST_P(SharedDirectoryStressTest, EveryCommittedChangeAndNothingElse) {
  const char* shared = std::getenv("KELVOS_SHARED_TEST_DIR");
  if (shared == nullptr || *shared == '\0') {
    GTEST_SKIP() << "KELVOS_SHARED_TEST_DIR names no directory";
  }
  const bool journaled = GetParam();
  const int machines = Setting("KELVOS_SHARED_TEST_MACHINES", 1, 16);
  const int machine = Setting("KELVOS_SHARED_TEST_MACHINE", 1, machines);
  const int processes = Setting("KELVOS_STRESS_PROCESSES", kDefaultProcesses, 250 / machines);
  const int operations = Setting("KELVOS_STRESS_OPERATIONS", kDefaultOperations, 10000000);
  const int total = machines * processes;
  const std::filesystem::path run =
      std::filesystem::path(shared) / (journaled ? "kelvos-stress-journaled" : "kelvos-stress");
  const std::string dir = run.string();
  const std::string db = (run / "DB").string();
  filer_startup();
  if (machine == 1) {
    std::filesystem::remove_all(run);
    std::filesystem::create_directories(run);
    MakeDatabase(db);
    std::ofstream(run / "ready") << "ready\n";
  } else {
    ASSERT_TRUE(AwaitPath(run / "ready")) << "machine 1 made no database in " << dir;
  }
  InitRing();

  const int first = (machine - 1) * processes;
  bool done = RunNodes(dir, db, first, processes, total, operations, journaled);
  std::ofstream(run / ("done." + std::to_string(machine))) << (done ? "ok\n" : "failed\n");
  ASSERT_TRUE(done);
  if (machine != 1) return;
  for (int m = 2; m <= machines; ++m) {
    ASSERT_TRUE(AwaitPath(run / ("done." + std::to_string(m)))) << "machine " << m;
  }
  CheckAgainstModels(dir, db, total, journaled ? "journaled" : "plain");
  if (!HasFailure()) std::filesystem::remove_all(run);
}

INSTANTIATE_TEST_SUITE_P(Modes, SharedDirectoryStressTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Journaled" : "Plain";
                         });

}  // namespace
}  // namespace filer_test
