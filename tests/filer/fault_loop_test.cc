// Fault loops: each operation of a table runs again and again on the same
// database, with the n-th host call of one kind failing (read, write, seek,
// lock) for n = 1, 2, ... until the operation no longer reaches the n-th
// call, once with only that call failing and once with it and every later
// one failing; and with the heap holding only 0, 8, 16, ... bytes. Every run
// ends in success or in an error the engine classifies (never 0 with a
// failure, never unclassified), without a crash, an overrun (the sanitizer
// build) or a hang; and afterwards the database, opened anew and recovered,
// holds everything it held before and passes the integrity check, unless it
// is refused as not closed cleanly (a change without journal, or the write of
// a data record, which no journal covers, was cut off).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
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
#include "filer/var_record.h"
#include "host/dos_error.h"
#include "host/heap.h"
#include "tests/support/db_check.h"
#include "tests/support/loop_env.h"
#include "tests/support/mem_env.h"

namespace filer_test {
namespace {

using filer::settings;

const char kDb[] = "DB";
constexpr int32_t kRecordLength = 64;
const KeyDefinition kKeyDefs[10] = {{8, 0}, {4, 1}};
constexpr int kBaseRecords = 70;  // key 1 spans two leaves
constexpr int kRingPages = 8;
constexpr int kMaxCalls = 20000;  // no operation here makes that many calls

using kelvos_test::CallKind;
using kelvos_test::LoopEnv;

std::string Key1(int i) {
  char text[12];
  std::snprintf(text, sizeof text, "K%07d", i);
  return text;
}
std::string Key2(int i) { return std::string(1, 'A') + char('a' + i % 5) + "zz"; }

// An operation of the table: it works on the database in `files` and
// returns its handle (nullptr when none is open), so the loop can close it.
struct Op {
  const char* name;
  bool shared, journaled, var_records;
  std::function<FilerFile*()> run;
};

class FaultLoopTest : public ::testing::Test {
 protected:
  void TearDown() override { host::SetCurrentEnv(nullptr); }

  // Starts the engine as node `node` (net kind 2, or single-user).
  static void Start(bool shared, int16_t node) {
    filer_release_page_buffer();
    filer_free_var_buffer();
    host::TEST_HeapReset(host::kDefaultHeapSize);
    filer_startup();
    settings.node_number = node;
    settings.net_kind = shared ? 2 : 0;
    filer_init_net(shared);
    filer_init_page_buffer(int32_t(host::HeapTotalFree() - kRingPages * sizeof(PageBuffer)));
    filer_alloc_var_buffer(512);
  }

  // The database before every run: records 1..70 with both keys (their
  // records variable-length in the var-record form), two of them deleted.
  std::map<std::string, std::string> Base(bool var_records) {
    host::MemEnv env;
    host::SetCurrentEnv(&env);
    Start(false, 0);
    FilerFile* f = nullptr;
    filer_make_file(&f, kDb, kRecordLength, 2, kKeyDefs);
    EXPECT_TRUE(filer_ok) << filer_error;
    for (int i = 1; i <= kBaseRecords; ++i) {
      int32_t ref = 0;
      std::string record(size_t(var_records ? 100 + i : kRecordLength), char('a' + i % 26));
      if (var_records) {
        filer_add_var_record(f, &ref, record.data(), uint16_t(record.size()));
      } else {
        filer_add_record(f, &ref, record.data());
      }
      filer_add_key(f, 1, ref, Key1(i));
      filer_add_key(f, 2, ref, Key2(i));
      EXPECT_TRUE(filer_ok) << filer_error;
    }
    filer_close_file(&f);
    EXPECT_TRUE(filer_ok) << filer_error;
    host::SetCurrentEnv(nullptr);
    return env.files;
  }

  // After a run: the database opened by a new node (which rolls back a
  // journal left behind), all its items still there, the check clean;
  // or refused as not closed cleanly.
  void ExpectSound(const Op& op, LoopEnv* env, const std::string& what) {
    env->fail_at = 0;
    Start(op.shared, 7);
    FilerFile* f = nullptr;
    if (op.shared) {
      op.journaled ? filer_open_net_file_journaled(&f, kDb) : filer_open_net_file(&f, kDb);
    } else {
      filer_open_file(&f, "DB.DAT", "DB.IX", false);
    }
    if (!filer_ok) {
      // Refused as not closed cleanly: a change without journal, or a data
      // record write (data records are never journaled), was cut off.
      if (filer_error == 10010) return;
      ADD_FAILURE() << what << ": the database cannot be opened again: " << filer_error;
      return;
    }
    if (op.shared) {
      filer_lock_file(f);
      EXPECT_TRUE(filer_ok) << what << ": lock " << filer_error;
      filer_unlock_file(f);
    }
    int items = 0;
    filer_clear_key(f, 1);
    for (;;) {
      int32_t ref = 0;
      std::string key;
      op.shared ? filer_net_next_key(f, 1, &ref, &key) : filer_next_key(f, 1, &ref, &key);
      if (!filer_ok) break;
      if (key <= Key1(kBaseRecords)) ++items;
    }
    EXPECT_EQ(filer_error, 10250) << what;
    // Of the records before the run, the operations here take two away.
    EXPECT_GE(items, kBaseRecords - 2) << what;
    op.shared ? filer_close_net_file(&f) : filer_close_file(&f);
    EXPECT_TRUE(filer_ok) << what << ": close " << filer_error;
    filer::CheckOptions options;
    options.var_records = op.var_records;
    kelvos_test::ExpectSoundDatabase(kDb, options, what);
  }

  std::vector<Op> Ops() {
    auto open = [](const Op& op) {
      FilerFile* f = nullptr;
      if (!op.shared) {
        filer_open_file(&f, "DB.DAT", "DB.IX", false);
      } else if (op.journaled) {
        filer_open_net_file_journaled(&f, kDb);
      } else {
        filer_open_net_file(&f, kDb);
      }
      return filer_ok ? f : nullptr;
    };
    std::vector<Op> ops;
    auto add = [&](const char* name, bool shared, bool journaled, bool var,
                   std::function<void(FilerFile*)> body) {
      Op op{name, shared, journaled, var, nullptr};
      op.run = [op, open, body]() -> FilerFile* {
        FilerFile* f = open(op);
        if (f == nullptr || !body) return f;
        if (op.shared) filer_lock_file(f);
        if (filer_ok) body(f);
        if (op.shared && filer::HoldsWriteLock(f)) {
          int16_t first = filer_error;
          filer_unlock_file(f);
          if (first != 0) filer_error = first, filer_ok = false;
        }
        return f;
      };
      ops.push_back(op);
    };
    auto booking = [](FilerFile* f) {
      std::string record(kRecordLength, 'n');
      int32_t ref = 0;
      filer_net_add_record(f, &ref, record.data());
      if (filer_ok) filer_net_add_key(f, 1, ref, "NEW00001");
      if (filer_ok) filer_net_add_key(f, 2, ref, "Bzzz");
    };
    auto removal = [](FilerFile* f) {
      filer_net_delete_key(f, 1, 3, Key1(3));
      if (filer_ok) filer_net_delete_key(f, 2, 3, Key2(3));
      if (filer_ok) filer_net_delete_record(f, 3);
    };
    add("open", false, false, false, nullptr);
    add("shared open", true, false, false, nullptr);
    add("lock and unlock", true, false, false, [](FilerFile*) {});
    for (bool journaled : {false, true}) {
      const char* a = journaled ? "journaled add record and keys" : "add record and keys";
      const char* d = journaled ? "journaled delete keys and record" : "delete keys and record";
      add(a, true, journaled, false, booking);
      add(d, true, journaled, false, removal);
    }
    add("single-user add and delete", false, false, false, [](FilerFile* f) {
      std::string record(kRecordLength, 's');
      int32_t ref = 0;
      filer_add_record(f, &ref, record.data());
      if (filer_ok) filer_add_key(f, 1, ref, "SOLO0001");
      if (filer_ok) filer_delete_key(f, 1, 5, Key1(5));
      if (filer_ok) filer_delete_key(f, 2, 5, Key2(5));
      if (filer_ok) filer_delete_record(f, 5);
    });
    add("var-record put", true, false, true, [](FilerFile* f) {
      std::string record(900, 'v');  // longer: the chain grows
      filer_put_var_record(f, 4, record.data(), uint16_t(record.size()));
      if (filer_ok) filer_put_var_record(f, 6, record.data(), 20);  // shorter: it shrinks
    });
    add("journaled var-record put", true, true, true, [](FilerFile* f) {
      std::string record(700, 'w');
      filer_put_var_record(f, 4, record.data(), uint16_t(record.size()));
    });
    return ops;
  }

  // Runs op once in a fresh copy of `base`; true when the fault was reached.
  // With heap_left >= 0 no call fails, but the heap holds only that many
  // bytes in one block; true then when the operation failed.
  bool RunOnce(const Op& op, const std::map<std::string, std::string>& base, CallKind kind, int n,
               bool persistent, const std::string& what, int* runs, int heap_left = -1) {
    LoopEnv env;
    env.files = base;
    host::SetCurrentEnv(&env);
    Start(op.shared, 3);
    void* filler = nullptr;
    size_t filler_size = 0;
    if (heap_left >= 0) {
      filler_size = host::HeapLargestFree() - size_t(heap_left);
      filler = host::HeapAlloc(filler_size);
    } else {
      env.kind = kind;
      env.fail_at = n;
      env.persistent = persistent;
    }
    FilerFile* f = op.run();
    const bool reached = heap_left >= 0 ? !filer_ok : env.calls >= n;
    host::HeapFree(filler, filler_size);
    const bool ok = filer_ok;
    const int16_t error = filer_error;
    ++*runs;
    if (!ok) {
      EXPECT_NE(error, 0) << what;
      int16_t c = filer_error_class();
      EXPECT_TRUE(c >= 1 && c <= 4) << what << ": error " << error << " of class " << c;
    }
    EXPECT_TRUE(reached || ok) << what << ": failed with " << error << " without the fault";
    // The node's end: its handle closed as its exit routine would.
    env.fail_at = 0;
    if (f != nullptr) op.shared ? filer_close_net_file(&f) : filer_close_file(&f);
    ExpectSound(op, &env, what);
    host::SetCurrentEnv(nullptr);
    return reached;
  }
};

TEST_F(FaultLoopTest, EveryFailingCallEndsCleanly) {
  const std::map<std::string, std::string> plain = Base(false), var = Base(true);
  int runs = 0;
  for (const Op& op : Ops()) {
    const auto& base = op.var_records ? var : plain;
    for (CallKind kind : {CallKind::kRead, CallKind::kWrite, CallKind::kSeek, CallKind::kLock}) {
      for (bool persistent : {false, true}) {
        for (int n = 1; n <= kMaxCalls; ++n) {
          std::string what = std::string(op.name) + ", " + kelvos_test::CallKindName(kind) + " " +
                             std::to_string(n) + (persistent ? " on" : "");
          if (!RunOnce(op, base, kind, n, persistent, what, &runs)) break;
          if (HasFailure()) return;
        }
      }
    }
    // Less and less memory, from none on, until the operation has enough.
    for (int left = 0; left <= 64 * 1024; left += int(host::kHeapGranule)) {
      std::string what = std::string(op.name) + ", heap of " + std::to_string(left) + " bytes";
      if (!RunOnce(op, base, CallKind::kRead, 0, false, what, &runs, left)) break;
      if (HasFailure()) return;
    }
  }
  std::printf("%d fault-loop runs\n", runs);
}

}  // namespace
}  // namespace filer_test
