// Crash states: three nodes book into one shared database (records added,
// changed and deleted with their keys, each booking under the write lock)
// while every write, cut and commit of the files is recorded. From the
// record, every state a crash could leave is built: at each point between
// two writes everything written so far kept (a process crash), the next
// write torn at each 512-byte sector boundary inside it, and with
// flush-always also every write since the last commit of each file dropped
// (a power cut), for all files at once and for each file alone. For every
// state a new node opens the database, takes and releases the write lock,
// reads everything and closes it, and:
//   - journaled: the database holds exactly what it held before the
//     interrupted operation, or that operation's whole result;
//   - plain: it is refused with 10010 (a change was in progress), or holds
//     exactly the last booking's result, or the interrupted one's; between
//     two bookings it always opens;
//   - every database that opens passes the integrity check afterwards.
// So no committed record or key is ever missing.
//
// The normal run tries well over 10,000 distinct states in all modes;
// KELVOS_CRASH_BOOKINGS (default 120) makes a longer run by hand.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unordered_set>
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
#include "tests/support/filer_ok.h"
#include "tests/support/mem_env.h"

namespace filer_test {
namespace {

using filer::settings;

constexpr int32_t kRecordLength = 40;
constexpr int kKeys = 3;
const KeyDefinition kKeyDefs[10] = {{8, 0}, {6, 1}, {12, 1}};
constexpr int kNodes = 3;
constexpr int16_t kRecoveringNode = 9;
constexpr int kBaseRecords = 50;  // before the recording: the next adds split pages
constexpr int kRingPages = 10;    // small: victims are written in the middle of changes
constexpr int64_t kSector = 512;
const char kDb[] = "C:\\BBS\\DB";

// What the database holds: records by reference, and every key item.
struct Content {
  std::map<int32_t, std::string> records;
  std::set<std::tuple<int, std::string, int32_t>> items;
  bool operator==(const Content& o) const { return records == o.records && items == o.items; }
};

std::string KeyOf(int k, int serial, int version) {
  char text[16];
  if (k == 1) std::snprintf(text, sizeof text, "N%07d", serial);
  if (k == 2) std::snprintf(text, sizeof text, "V%05d", (serial * 37 + version * 11) % 500);
  if (k == 3) std::snprintf(text, sizeof text, "O%011d", serial % kNodes);
  return text;
}

std::string RecordOf(int serial, int version) {
  std::string r(size_t(kRecordLength), char('a' + serial % 26));
  host::PutI32(reinterpret_cast<uint8_t*>(r.data()), serial);
  host::PutI32(reinterpret_cast<uint8_t*>(r.data()) + 4, version);
  return r;
}

// The recorded run.
struct Recording {
  std::map<std::string, std::string> start;  // files when the recording began
  std::vector<host::MemEvent> events;
  // contents[j]: after operation j (contents[0]: at the start); op_end[j]:
  // events recorded by then.
  std::vector<Content> contents;
  std::vector<size_t> op_end;
  std::vector<std::string> ops;  // what operation j was
  // Per booking: the operation index at its end and the events by then;
  // its first event.
  std::vector<size_t> booking_op, booking_end, booking_begin;
};

class CrashStateTest : public ::testing::TestWithParam<std::tuple<bool, bool>> {
 protected:
  bool journaled() const { return std::get<0>(GetParam()); }
  bool flush_always() const { return std::get<1>(GetParam()); }

  void SetUp() override {
    filer_startup();
    settings.node_number = 1;
    settings.net_kind = 2;
    filer_init_net(true);
    ASSERT_FILER_OK();
    filer_init_page_buffer(int32_t(host::HeapTotalFree() - kRingPages * sizeof(PageBuffer)));
    ASSERT_FILER_OK();
    const char* n = std::getenv("KELVOS_CRASH_BOOKINGS");
    bookings_ = n != nullptr && std::atoi(n) > 0 ? std::atoi(n) : 120;
  }
  void TearDown() override {
    filer_set_flush_always(false);
    host::SetCurrentEnv(nullptr);
  }

  // One node's call: the engine takes the node number of the process.
  template <typename Op>
  void As(int node, Op op) {
    settings.node_number = int16_t(node);
    op();
    ASSERT_TRUE(filer_ok) << "node " << node << ": filer error " << filer_error;
  }

  void Done(Recording* r, const Content& c, std::string what) {
    r->ops.push_back(std::move(what));
    r->contents.push_back(c);
    r->op_end.push_back(r->events.size());
  }

  void Record(Recording* r) {
    host::SetCurrentEnv(&env_);
    FilerFile* made = nullptr;
    filer_make_file(&made, kDb, kRecordLength, kKeys, kKeyDefs);
    ASSERT_TRUE(filer_ok) << filer_error;
    Content c;
    std::map<int32_t, std::pair<int, int>> live;  // reference -> serial, version
    int serial = 0;
    for (; serial < kBaseRecords; ++serial) {
      int32_t ref = 0;
      filer_add_record(made, &ref, RecordOf(serial, 0).data());
      for (int k = 1; k <= kKeys; ++k) {
        filer_add_key(made, int16_t(k), ref, KeyOf(k, serial, 0));
        c.items.insert({k, KeyOf(k, serial, 0), ref});
      }
      c.records[ref] = RecordOf(serial, 0);
      live[ref] = {serial, 0};
    }
    filer_close_file(&made);
    ASSERT_TRUE(filer_ok) << filer_error;

    FilerFile* nodes[kNodes] = {};
    for (int n = 0; n < kNodes; ++n) {
      As(n + 1, [&] {
        journaled() ? filer_open_net_file_journaled(&nodes[n], kDb)
                    : filer_open_net_file(&nodes[n], kDb);
      });
    }
    filer_set_flush_always(flush_always());
    r->start = env_.files;
    env_.listener = [r](const host::MemEvent& e) { r->events.push_back(e); };
    Done(r, c, "start");

    for (int b = 0; b < bookings_; ++b) {
      const int node = b % kNodes + 1;
      FilerFile* f = nodes[node - 1];
      r->booking_begin.push_back(r->events.size());
      As(node, [&] { filer_lock_file(f); });
      const int pick = (b * 7) % 10;
      if (pick < 6 || live.size() < 4) {  // an upload: a new record and its keys
        int32_t ref = 0;
        std::string record = RecordOf(serial, 0);
        As(node, [&] { filer_net_add_record(f, &ref, record.data()); });
        c.records[ref] = record;
        Done(r, c, "add record " + std::to_string(ref));
        for (int k = 1; k <= kKeys; ++k) {
          As(node, [&] { filer_net_add_key(f, int16_t(k), ref, KeyOf(k, serial, 0)); });
          c.items.insert({k, KeyOf(k, serial, 0), ref});
          Done(r, c, "add key " + std::to_string(k));
        }
        live[ref] = {serial++, 0};
      } else {
        auto it = live.begin();
        std::advance(it, long((b * 13) % live.size()));
        const int32_t ref = it->first;
        const auto [s, v] = it->second;
        if (pick < 9) {  // a download: the record changes and with it key 2
          As(node, [&] { filer_net_delete_key(f, 2, ref, KeyOf(2, s, v)); });
          c.items.erase({2, KeyOf(2, s, v), ref});
          Done(r, c, "delete key 2");
          std::string record = RecordOf(s, v + 1);
          As(node, [&] { filer_net_put_record(f, ref, record.data()); });
          c.records[ref] = record;
          Done(r, c, "put record " + std::to_string(ref));
          As(node, [&] { filer_net_add_key(f, 2, ref, KeyOf(2, s, v + 1)); });
          c.items.insert({2, KeyOf(2, s, v + 1), ref});
          Done(r, c, "add key 2");
          it->second.second = v + 1;
        } else {  // a file taken away: its keys, then the record
          for (int k = 1; k <= kKeys; ++k) {
            As(node, [&] { filer_net_delete_key(f, int16_t(k), ref, KeyOf(k, s, v)); });
            c.items.erase({k, KeyOf(k, s, v), ref});
            Done(r, c, "delete key " + std::to_string(k));
          }
          As(node, [&] { filer_net_delete_record(f, ref); });
          c.records.erase(ref);
          Done(r, c, "delete record " + std::to_string(ref));
          live.erase(it);
        }
      }
      As(node, [&] { filer_unlock_file(f); });
      Done(r, c, "unlock");
      r->booking_op.push_back(r->contents.size() - 1);
      r->booking_end.push_back(r->events.size());
    }
    for (int n = 0; n < kNodes; ++n) As(n + 1, [&] { filer_close_net_file(&nodes[n]); });
    env_.listener = nullptr;
    filer_set_flush_always(false);
  }

  // The database as a new node finds it after the crash.
  struct Outcome {
    bool opened = false;
    int16_t error = 0;
    std::string failure;  // a step after the open that failed
    Content content;      // every key item; the records the keys or `wanted` name
    int32_t used = 0;
    std::vector<std::string> violations;
  };

  // `wanted`: references whose records are read as well (a record without
  // keys is what a journaled add record leaves before its keys are added).
  Outcome Recover(const std::map<std::string, std::string>& files,
                  const std::set<int32_t>& wanted) {
    Outcome out;
    host::MemEnv env;
    env.files = files;
    host::SetCurrentEnv(&env);
    settings.node_number = kRecoveringNode;
    FilerFile* f = nullptr;
    journaled() ? filer_open_net_file_journaled(&f, kDb) : filer_open_net_file(&f, kDb);
    out.error = filer_error;
    out.opened = filer_ok;
    auto step = [&](const char* what) {
      if (filer_ok || !out.failure.empty()) return filer_ok;
      out.failure = std::string(what) + ": " + std::to_string(filer_error);
      return false;
    };
    if (out.opened) {
      filer_lock_file(f);
      if (step("lock")) {
        filer_unlock_file(f);
        step("unlock");
      }
      for (int16_t k = 1; k <= kKeys && out.failure.empty(); ++k) {
        filer_net_clear_key(f, k);
        for (;;) {
          int32_t ref = 0;
          std::string key;
          filer_net_next_key(f, k, &ref, &key);
          if (!filer_ok && filer_error == 10250) break;
          if (!step("next key")) break;
          out.content.items.insert({k, key, ref});
        }
      }
      std::set<int32_t> refs = wanted;
      for (const auto& item : out.content.items) refs.insert(std::get<2>(item));
      for (int32_t ref : refs) {
        if (!out.failure.empty()) break;
        std::string record(size_t(kRecordLength), '\0');
        filer_net_get_record(f, ref, record.data());
        if (!filer_ok && filer_error == 10070) continue;  // beyond the end of the file
        if (step("get record")) out.content.records[ref] = record;
      }
      out.used = filer_net_used_records(f);
      step("used records");
      filer_close_net_file(&f);
      step("close");
      filer::CheckOptions options;
      filer::CheckDatabase(kDb, options, &out.violations);
    }
    host::SetCurrentEnv(&env_);
    return out;
  }

  host::MemEnv env_;
  int bookings_ = 120;
};

// Applies one recorded event to a set of files.
void Apply(const host::MemEvent& e, std::map<std::string, std::string>* files,
           size_t keep = std::string::npos) {
  if (e.kind == host::MemEvent::kSync) return;
  if (e.kind == host::MemEvent::kTruncate) {
    if (e.offset < 0) {
      files->erase(e.file);
    } else {
      (*files)[e.file].resize(size_t(e.offset));
    }
    return;
  }
  std::string& bytes = (*files)[e.file];
  size_t n = std::min(keep, e.bytes.size());
  if (bytes.size() < size_t(e.offset) + n) bytes.resize(size_t(e.offset) + n, '\0');
  bytes.replace(size_t(e.offset), n, e.bytes, 0, n);
}

size_t Hash(const std::map<std::string, std::string>& files) {
  size_t h = 0;
  for (const auto& [name, bytes] : files) {
    h = h * 1000003u ^ std::hash<std::string>()(name);
    h = h * 1000003u ^ std::hash<std::string>()(bytes);
  }
  return h;
}

TEST_P(CrashStateTest, NothingCommittedIsLost) {
  Recording r;
  Record(&r);
  if (HasFatalFailure()) return;
  ASSERT_GT(r.events.size(), 100u);

  std::unordered_set<size_t> seen;
  int tried = 0, refused = 0, failures = 0;
  auto judge = [&](const std::map<std::string, std::string>& files, size_t at,
                   const std::string& how) {
    if (!seen.insert(Hash(files)).second) return;
    ++tried;
    // The operation (journaled) or booking (plain) the crash interrupted.
    size_t j = 0;
    while (j + 1 < r.op_end.size() && r.op_end[j + 1] <= at) ++j;
    size_t b = 0;
    while (b < r.booking_end.size() && r.booking_end[b] <= at) ++b;
    const bool between_bookings = b == r.booking_end.size() || at <= r.booking_begin[b];
    std::vector<const Content*> allowed;
    if (journaled()) {
      allowed.push_back(&r.contents[j]);
      if (j + 1 < r.contents.size()) allowed.push_back(&r.contents[j + 1]);
    } else {
      allowed.push_back(b == 0 ? &r.contents[0] : &r.contents[r.booking_op[b - 1]]);
      if (b < r.booking_op.size()) allowed.push_back(&r.contents[r.booking_op[b]]);
    }
    std::set<int32_t> wanted;
    for (const Content* c : allowed) {
      for (const auto& [ref, record] : c->records) wanted.insert(ref);
    }
    Outcome out = Recover(files, wanted);
    const std::string interrupted = j + 1 < r.ops.size() ? r.ops[j + 1] : "";
    std::string wrong;
    if (!out.opened) {
      if (journaled() || out.error != 10010 || between_bookings) {
        wrong = "refused with " + std::to_string(out.error);
      } else {
        ++refused;
      }
    } else if (!out.failure.empty()) {
      wrong = out.failure;
    } else if (!out.violations.empty()) {
      wrong = "check: " + out.violations.front();
    } else {
      // Exactly one of the allowed contents: its items, its records, and no
      // other record in use. Data records are not journaled: an interrupted
      // delete record may leave the free-chain link in the first four bytes
      // of the record it puts back, an interrupted put record a record of
      // old and new bytes.
      int32_t unjournaled = 0;
      for (const char* op : {"delete record ", "put record "}) {
        if (journaled() && interrupted.rfind(op, 0) == 0) {
          unjournaled = std::atoi(interrupted.c_str() + std::strlen(op));
        }
      }
      bool matches = false;
      for (const Content* c : allowed) {
        bool same = out.content.items == c->items && out.used == int32_t(c->records.size());
        for (const auto& [ref, record] : c->records) {
          auto got = out.content.records.find(ref);
          if (got == out.content.records.end()) {
            same = false;
          } else if (ref == unjournaled) {
            const std::string& other =
                allowed.back()->records.count(ref) != 0 ? allowed.back()->records.at(ref) : record;
            for (size_t i = 0; i < record.size(); ++i) {
              bool link = i < 4 && interrupted.rfind("delete", 0) == 0;
              same = same && (got->second[i] == record[i] || got->second[i] == other[i] || link);
            }
          } else {
            same = same && got->second == record;
          }
        }
        matches = matches || same;
      }
      if (!matches) {
        wrong = "content: " + std::to_string(out.used) + " records, " +
                std::to_string(out.content.items.size()) + " items; expected " +
                std::to_string(allowed.front()->records.size()) + " records, " +
                std::to_string(allowed.front()->items.size()) + " items";
      }
    }
    if (!wrong.empty() && ++failures <= 5) {
      ADD_FAILURE() << "crash after event " << at << " of " << r.events.size() << " (" << how
                    << ", in " << (interrupted.empty() ? "close" : interrupted) << "): " << wrong;
    }
  };

  std::map<std::string, std::string> running = r.start, durable = r.start;
  for (size_t at = 0; at <= r.events.size(); ++at) {
    judge(running, at, "all kept");
    if (flush_always()) {
      judge(durable, at, "unsynced writes of every file dropped");
      for (const auto& [name, bytes] : running) {
        auto d = durable.find(name);
        if (d != durable.end() && d->second == bytes) continue;
        std::map<std::string, std::string> one = running;
        if (d == durable.end()) {
          one.erase(name);
        } else {
          one[name] = d->second;
        }
        judge(one, at, "unsynced writes of " + name + " dropped");
      }
    }
    if (at == r.events.size()) break;
    const host::MemEvent& e = r.events[at];
    if (e.kind == host::MemEvent::kWrite) {
      for (int64_t cut = (e.offset / kSector + 1) * kSector;
           cut < e.offset + int64_t(e.bytes.size()); cut += kSector) {
        std::map<std::string, std::string> torn = running;
        Apply(e, &torn, size_t(cut - e.offset));
        judge(torn, at, "write torn at " + std::to_string(cut));
      }
    }
    Apply(e, &running);
    if (e.kind == host::MemEvent::kSync) durable[e.file] = running[e.file];
  }
  std::printf("%s%s: %zu events, %d distinct crash states tried, %d refused with 10010\n",
              journaled() ? "journaled" : "plain", flush_always() ? ", flush-always" : "",
              r.events.size(), tried, refused);
  EXPECT_EQ(failures, 0) << "of " << tried << " crash states";
}

INSTANTIATE_TEST_SUITE_P(Modes, CrashStateTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>>& info) {
                           return std::string(std::get<0>(info.param) ? "Journaled" : "Plain") +
                                  (std::get<1>(info.param) ? "FlushAlways" : "");
                         });

}  // namespace
}  // namespace filer_test
