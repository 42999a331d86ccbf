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

// Fault runs of the shared-directory test (tools/gluster-testbed --fault):
// KELVOS_SHARED_TEST_FAULTS=1 lets a node go on after a change that failed
// with drive not ready or a lock conflict (its outcome is then uncertain:
// either state is accepted), and end, keeping its model, when the database
// has not answered for KELVOS_SHARED_TEST_GIVE_UP seconds (default 60).
bool FaultRun() {
  const char* text = std::getenv("KELVOS_SHARED_TEST_FAULTS");
  return text != nullptr && std::strcmp(text, "1") == 0;
}

// The errors with which a call fails when the mount lost its server or the
// locks it held there (a call failed, a lock call failed, a lock could not
// be released, the rollback of the change failed, another file call failed,
// as on a descriptor the client gave up after losing its locks): fatal to a
// program, which ends, and so to a node of a fault run.
bool MountFailure(int16_t error) {
  return error == filer::kErrDosFailed || error == filer::kErrLockCallFailed ||
         error == filer::kErrFileCallFailed || error == 10180 ||
         error == filer::kErrReleaseWriteLock || error == filer::kErrReleaseReadLock;
}

// Where the nodes' model files and the machines' done marks go: the run's
// directory, or KELVOS_SHARED_TEST_MODELS (a directory every machine sees
// besides the mount, for runs in which a machine loses the mount).
std::string ModelDir(const std::string& run) {
  const char* text = std::getenv("KELVOS_SHARED_TEST_MODELS");
  return text != nullptr && *text != '\0' ? std::string(text) : run;
}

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
      : models_(ModelDir(dir)),
        faults_(FaultRun()),
        give_up_seconds_(Setting("KELVOS_SHARED_TEST_GIVE_UP", 60, 3600)),
        dir_(dir),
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
    // As the programs take it (hostdb::OpenDb).
    const char* flush = std::getenv("KELVOS_FLUSH_ALWAYS");
    if (flush != nullptr && std::strcmp(flush, "1") == 0) filer_set_flush_always(true);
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
      // A fault that came before the node had the database open: it ends
      // with nothing done, as a program that could not open it.
      return lost_ ? WriteModel() : 1;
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
      if (!ok && !lost_) return 1;
      if (lost_) break;
    }
    filer_close_net_file(&f_);
    if (!filer_ok && !lost_ && !faults_) return Error("close");
    return WriteModel();
  }

 private:
  // The model file: the live records, the states of the uncertain changes
  // and the counts. 0, or 1 when it could not be written.
  int WriteModel() {
    std::ofstream out(models_ + "/model." + std::to_string(p_));
    for (const auto& [serial, live] : live_) {
      out << serial << ' ' << live.reference << ' ' << live.version << ' ' << live.value << '\n';
    }
    // An uncertain change: the states its record may be in.
    for (const auto& [serial, states] : uncertain_) {
      for (const Live& s : states) {
        if (s.reference == 0) {
          out << "maybe-gone " << serial << '\n';
        } else {
          out << "maybe " << serial << ' ' << s.reference << ' ' << s.version << ' ' << s.value
              << '\n';
        }
      }
    }
    out << "retries " << retries_ << '\n';
    out << "bookings " << bookings_ << '\n';
    out << "uncertain " << uncertain_.size() << '\n';
    for (const auto& [error, count] : torn_errors_) out << "torn " << error << ' ' << count << '\n';
    if (lost_) out << "lost 1\n";
    return out ? 0 : Error("model file");
  }

  int Error(const std::string& what) {
    std::ofstream(models_ + "/error." + std::to_string(p_))
        << "node " << node_ << ": " << what << ": filer error " << filer_error << '\n';
    return 1;
  }
  bool Fail(const std::string& what) {
    Error(what);
    // A fault run: the mount failed the call (the node ends as a program
    // does, keeping its model).
    if (faults_ && !filer_ok && MountFailure(filer_error)) lost_ = true;
    // Without journal a node that a fault ended in the middle of a change
    // leaves the open flag set, and every other node's next write lock
    // refuses the database until it is repaired: they end as programs do.
    if (faults_ && !journaled_ && !filer_ok && filer_error == filer::kErrOpenRefused) {
      lost_ = true;
    }
    return false;
  }

  // Repeats the call while it meets a lock conflict, as the programs do;
  // a short random pause lets the holder finish.
  template <typename Op>
  bool Retry(const char* what, Op op) {
    for (;;) {
      op();
      if (filer_ok) {
        failing_ = false;
        return true;
      }
      if (filer_error_class() != 2) return Fail(what);
      if (!Pause()) return false;
    }
  }
  // The wait before a call that met a lock conflict is repeated. In a
  // fault run a call that keeps failing is given up after give_up_seconds_
  // (false then, and the node ends, lost_), as a program gives up after its
  // retries: on a mount that lost its server the network's critical-error
  // handler reports a failed read as a conflict, not as drive not ready.
  bool Pause() {
    ++retries_;
    if (faults_) {
      auto now = std::chrono::steady_clock::now();
      if (!failing_) {
        failing_ = true;
        failing_since_ = now;
      } else if (now - failing_since_ > std::chrono::seconds(give_up_seconds_)) {
        Error("the drive did not answer: given up");
        lost_ = true;
        return false;
      }
      if (filer_error == filer::kErrDriveNotReady) {
        ::usleep(100000);
        return true;
      }
    }
    ::usleep(useconds_t(kPauseMin + random_() % kPauseSpread));
    return true;
  }
  // A call under the write lock: no conflict can happen. In a fault run a
  // call the mount failed leaves its change uncertain: after drive not ready
  // (or a conflict) the node goes on, as a program repeats the booking;
  // after a mount failure it ends, as a program does on that fatal error.
  template <typename Op>
  bool Locked(const char* what, Op op) {
    op();
    if (filer_ok) return true;
    if (faults_ && (filer_error_class() == 2 || MountFailure(filer_error))) {
      torn_ = what;
      torn_error_ = filer_error;
      if (MountFailure(filer_error)) {
        Error(what);
        lost_ = true;
      }
      return false;
    }
    return Fail(what);
  }

  // After a step of a change failed in a fault run: the change's record may
  // be in any of `states` (reference 0: gone); the node lets it be from now
  // on, gives the write lock back as far as it can and waits until the
  // database answers again. False when the failure was no fault's.
  bool Uncertain(int serial, std::vector<Live> states) {
    if (torn_ == nullptr) return false;
    ++torn_errors_[torn_error_];
    torn_ = nullptr;
    uncertain_[serial] = std::move(states);
    live_.erase(serial);
    if (lost_) return false;
    filer_unlock_file(f_);
    return Retry("after a failed change", [&] { filer_net_used_records(f_); }) || lost_;
  }

  bool Lock() {
    return Retry("lock", [&] { filer_lock_file(f_); });
  }
  bool Unlock() {
    if (!Locked("unlock", [&] { filer_unlock_file(f_); })) return false;
    ++bookings_;
    return true;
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
      // Without its name key the record is not found at all.
      return Uncertain(serial, {Live{0, 0, ""}, live});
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
      return Uncertain(serial, {live});
    }
    if (record != RecordOf(p_, serial, live)) return Fail("update: record not as written");
    std::string changed = RecordOf(p_, serial, next);
    if (!Locked("delete value",
                [&] { filer_net_delete_key(f_, kValueKey, live.reference, live.value); }) ||
        !Locked("put record", [&] { filer_net_put_record(f_, live.reference, changed.data()); }) ||
        !Locked("add value",
                [&] { filer_net_add_key(f_, kValueKey, next.reference, next.value); }) ||
        !Unlock()) {
      return Uncertain(serial, {live, next});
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
      return Uncertain(serial, {live, Live{0, 0, ""}});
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
        if (!Pause()) return false;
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
      if (!Pause()) return false;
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
        if (!Pause()) return false;
        continue;
      }
      if (!filer_ok && filer_error == 10250) break;
      if (!filer_ok) return Fail("walk: next owner");
      if (key != Owner(p_)) break;
      seen.push_back(reference);
    }
    // A record of an uncertain change may be there or not.
    std::vector<int32_t> sure;
    for (int32_t reference : seen) {
      if (expected.count(reference) != 0 || !UncertainReference(reference)) {
        sure.push_back(reference);
      }
    }
    if (std::vector<int32_t>(expected.begin(), expected.end()) != sure) {
      return Fail("walk: own records " + std::to_string(seen.size()) + ", expected " +
                  std::to_string(expected.size()));
    }
    return true;
  }

  bool UncertainReference(int32_t reference) const {
    for (const auto& entry : uncertain_) {
      for (const Live& state : entry.second) {
        if (state.reference == reference) return true;
      }
    }
    return false;
  }

  // Without the write lock: a stretch of the name key is in strict order.
  bool WalkNames() {
    if (!Retry("clear", [&] { filer_net_clear_key(f_, kNameKey); })) return false;
    std::string key, previous;
    int32_t reference = 0;
    for (int step = 0; step < 40; ++step) {
      filer_net_next_key(f_, kNameKey, &reference, &key);
      if (!filer_ok && filer_error_class() == 2) {
        if (!Pause()) return false;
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

  std::string models_;
  bool faults_;
  int give_up_seconds_;
  const char* torn_ = nullptr;      // the step of a change that failed in a fault run
  int16_t torn_error_ = 0;          // its error
  std::map<int, int> torn_errors_;  // changes left uncertain, by the error of the step
  bool lost_ = false;               // the database stopped answering: the node ended early
  bool failing_ = false;            // the calls since the last that worked failed, since
  std::chrono::steady_clock::time_point failing_since_;
  std::map<int, std::vector<Live>> uncertain_;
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
  long bookings_ = 0;  // changes committed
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
      std::ifstream error(ModelDir(dir) + "/error." + std::to_string(first + i));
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

// The items of a key against the models: every item of `expected` (the
// certain records') is there, and every other one is of a reference of an
// uncertain change (`uncertain_refs`) and one of the items its states may
// have left (`possible`).
void ExpectItems(const std::set<std::pair<std::string, int32_t>>& items,
                 const std::set<std::pair<std::string, int32_t>>& expected,
                 const std::set<std::pair<std::string, int32_t>>& possible,
                 const std::set<int32_t>& uncertain_refs, const char* key) {
  std::set<std::pair<std::string, int32_t>> missing, extra;
  for (const auto& item : expected) {
    if (!items.count(item)) missing.insert(item);
  }
  for (const auto& item : items) {
    if (expected.count(item)) continue;
    if (!uncertain_refs.count(item.second) || !possible.count(item)) extra.insert(item);
  }
  EXPECT_TRUE(missing.empty() && extra.empty())
      << key << " key not as the models say: missing " << testing::PrintToString(missing)
      << ", not committed " << testing::PrintToString(extra);
}

// Checks the database against what the nodes of processes 0..total - 1
// committed (their model files in dir): every committed record and key is
// there, nothing else is, and the integrity check passes.
void CheckAgainstModels(const std::string& dir, const std::string& db, int total, bool journaled) {
  const char* what = journaled ? "journaled" : "plain";
  std::set<std::pair<std::string, int32_t>> names, values, owners;
  std::map<int32_t, std::string> records;
  // The records of uncertain changes (fault runs): the states each may be
  // in, and whether it may be gone.
  std::map<std::pair<int, int>, std::vector<Live>> maybe;
  std::set<std::pair<int, int>> maybe_gone;
  long retries = 0, uncertain = 0, lost = 0;
  std::map<int, int> torn_by_error;  // uncertain changes by the error that cut them
  auto expect = [&](int p, int serial, const Live& live) {
    names.insert({Name(p, serial), live.reference});
    values.insert({live.value, live.reference});
    owners.insert({Owner(p), live.reference});
    return records.emplace(live.reference, RecordOf(p, serial, live)).second;
  };
  for (int p = 0; p < total; ++p) {
    std::ifstream model(dir + "/model." + std::to_string(p));
    ASSERT_TRUE(model) << "no model of process " << p;
    std::string first;
    while (model >> first) {
      long n = 0;
      if (first == "torn") {
        int error = 0, count = 0;
        model >> error >> count;
        torn_by_error[error] += count;
        continue;
      }
      if (first == "retries" || first == "uncertain" || first == "lost" || first == "bookings") {
        model >> n;
        if (first != "bookings") {
          (first == "retries" ? retries : first == "uncertain" ? uncertain : lost) += n;
        }
        continue;
      }
      if (first == "maybe-gone") {
        int serial = 0;
        model >> serial;
        maybe_gone.insert({p, serial});
        maybe[{p, serial}];
        continue;
      }
      bool uncertain_state = first == "maybe";
      if (uncertain_state) model >> first;
      int serial = std::stoi(first);
      Live live;
      model >> live.reference >> live.version >> live.value;
      if (uncertain_state) {
        maybe[{p, serial}].push_back(live);
      } else {
        ASSERT_TRUE(expect(p, serial, live)) << "record " << live.reference << " held by two nodes";
      }
    }
  }

  FilerFile* f = nullptr;
  filer_open_file(&f, db + ".DAT", db + ".IX", false);
  ASSERT_TRUE(filer_ok) << filer_error;  // also: the open flag is 0
  // The records of uncertain changes: a booking is several calls, each
  // committed or rolled back on its own, so one cut short between them may
  // have left its record with only some of its keys (a record added with
  // its name and value but not its owner, a value deleted but the record not
  // yet written again, a name deleted but not yet the record). Their items
  // may each be there or not; an item of any other reference must be as
  // the models say.
  std::set<int32_t> uncertain_refs;
  std::set<std::pair<std::string, int32_t>> may_names, may_values, may_owners;
  for (const auto& [owner, states] : maybe) {
    for (const Live& s : states) {
      if (s.reference == 0) continue;
      uncertain_refs.insert(s.reference);
      may_names.insert({Name(owner.first, owner.second), s.reference});
      may_values.insert({s.value, s.reference});
      may_owners.insert({Owner(owner.first), s.reference});
    }
  }
  // Each uncertain change is in one of its states, as its name key tells.
  long uncertain_done = 0, keys_left = 0;
  for (const auto& [owner, states] : maybe) {
    const auto [p, serial] = owner;
    int32_t reference = 0;
    filer_find_key(f, kNameKey, &reference, Name(p, serial));
    if (!filer_ok) {
      EXPECT_EQ(filer_error, 10200);
      EXPECT_TRUE(maybe_gone.count(owner)) << Name(p, serial) << " lost";
      continue;
    }
    std::string record(size_t(kRecordLength), '\0');
    filer_get_record(f, reference, record.data());
    ASSERT_TRUE(filer_ok) << filer_error;
    bool matched = false;
    for (const Live& s : states) {
      if (s.reference != reference || record != RecordOf(p, serial, s)) continue;
      ASSERT_TRUE(records.emplace(reference, record).second)
          << "record " << reference << " held by two nodes";
      matched = true;
      uncertain_done += s.version != states.front().version || maybe_gone.count(owner) ? 1 : 0;
      break;
    }
    // Without journal a node that ended before its unlock published the
    // header leaves its record's number to be handed out again: another
    // node's committed record may lie there, the cut change's keys naming it.
    if (!matched && !journaled && maybe_gone.count(owner) && records.count(reference) &&
        records[reference] == record) {
      ++keys_left;
      continue;
    }
    EXPECT_TRUE(matched) << Name(p, serial) << " in none of the states its change may have left";
  }
  std::printf("%s: %zu records left, %ld lock retries", what, records.size(), retries);
  if (uncertain > 0 || lost > 0) {
    std::printf(", %ld changes uncertain (%ld found done), %ld nodes ended early", uncertain,
                uncertain_done, lost);
    for (const auto& [error, count] : torn_by_error) std::printf(", %d cut by %d", count, error);
    if (keys_left > 0) std::printf(", %ld left keys naming another's record", keys_left);
  }
  std::printf("\n");
  // A record of an uncertain change that its name no longer finds may still
  // be there (a delete cut short after its name).
  const int32_t used = filer_used_records(f);
  EXPECT_GE(used, int32_t(records.size()));
  EXPECT_LE(used, int32_t(records.size() + maybe.size()));
  ExpectItems(Items(f, kNameKey), names, may_names, uncertain_refs, "name");
  ExpectItems(Items(f, kValueKey), values, may_values, uncertain_refs, "value");
  ExpectItems(Items(f, kOwnerKey), owners, may_owners, uncertain_refs, "owner");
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
  CheckAgainstModels(dir_.path(), db_, processes, journaled);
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

// After a fault run: waits until the mount answers again, then opens the
// database as a node does, which rolls back a change a fault interrupted
// (journaled); false (reported) when the open refuses it. A plain change cut
// short leaves the open flag set, which refuses the database until it is
// repaired: the models are then compared with the flag cleared.
bool SettleAfterFaults(const std::string& db, bool journaled) {
  for (int waited = 0;; waited += 1) {
    std::error_code error;
    if (std::filesystem::exists(db + ".DAT", error)) break;
    if (waited > 180) {
      ADD_FAILURE() << "the mount did not come back";
      return false;
    }
    ::sleep(1);
  }
  filer_startup();
  filer::settings.node_number = 1;
  filer::settings.net_kind = 2;
  filer_init_net(true);
  FilerFile* f = nullptr;
  for (int tries = 0; tries < 600; ++tries) {
    if (journaled) {
      filer_open_net_file_journaled(&f, db);
    } else {
      filer_open_net_file(&f, db);
    }
    if (filer_ok || filer_error_class() != 2) break;
    ::usleep(100000);
  }
  if (!filer_ok && !journaled && filer_error == filer::kErrOpenRefused) {
    // Refused until repaired, as a plain change cut short must be. The
    // records and keys are compared with the models as the files lie, the
    // flag cleared as the repair's first step clears it (the repair itself
    // knows the BBS's databases only); kelvos-dbcheck then shows what else
    // the cut change left for the repair.
    std::printf(
        "plain: the open after the faults: filer error 10010 (refused until repaired); "
        "compared with the open flag cleared\n");
    if (!kelvos_test::WriteOpenFlag(db + ".DAT", 0)) {
      ADD_FAILURE() << "the open flag could not be cleared";
      return false;
    }
    filer_open_net_file(&f, db);
  }
  if (!filer_ok) {
    std::printf("%s: the open after the faults: filer error %d\n",
                journaled ? "journaled" : "plain", filer_error);
    ADD_FAILURE() << "open after the faults: " << filer_error;
    return false;
  }
  filer_close_net_file(&f);
  filer_exit_net();
  return true;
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
  auto start = std::chrono::steady_clock::now();
  bool done = RunNodes(dir, db, first, processes, total, operations, journaled);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long bookings = 0;
  for (int p = first; p < first + processes; ++p) {
    std::ifstream model(ModelDir(dir) + "/model." + std::to_string(p));
    std::string word;
    while (model >> word) {
      if (word == "bookings" && model >> word) bookings += std::atol(word.c_str());
    }
  }
  std::printf("machine %d: %d processes x %d operations%s: %.2f s, %ld bookings, %.1f/s\n", machine,
              processes, operations, journaled ? " (journaled)" : "", seconds, bookings,
              seconds > 0 ? double(bookings) / seconds : 0.0);
  const std::filesystem::path models = ModelDir(dir);
  std::ofstream(models / ("done." + std::to_string(machine))) << (done ? "ok\n" : "failed\n");
  ASSERT_TRUE(done);
  if (machine != 1) return;
  for (int m = 2; m <= machines; ++m) {
    ASSERT_TRUE(AwaitPath(models / ("done." + std::to_string(m)))) << "machine " << m;
  }
  if (FaultRun() && !SettleAfterFaults(db, journaled)) return;
  CheckAgainstModels(models.string(), db, total, journaled);
  // KELVOS_SHARED_TEST_KEEP=1 leaves a passed run's files for another check.
  const char* keep = std::getenv("KELVOS_SHARED_TEST_KEEP");
  if (!HasFailure() && (keep == nullptr || std::strcmp(keep, "1") != 0)) {
    std::filesystem::remove_all(run);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, SharedDirectoryStressTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Journaled" : "Plain";
                         });

}  // namespace
}  // namespace filer_test
