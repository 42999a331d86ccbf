// The BBS's own work on the file database, done by the engine and by SQLite
// side by side in one run, on files in one directory:
//
//   add    AddFileRecord of a new file with its five keys, under its own
//          write lock, as KELVO2ND books an upload
//   find   FindFile of a random existing name
//   count  CountDownload of a random existing name (lock, find, read,
//          update, unlock)
//   walk   one step of KELVOPW's walk by key 4: the next key and its record
//          under one read lock (NextFileRecord); "walk2" is the same step as
//          two locked operations (next key, then the record), as it was
//   pwlist KELVOPW's whole list (WritePasswordList with ListLimit 65535:
//          open, search, walk of the protected files, PASSWORD.TXT written,
//          committed and put in place, close); SQLite makes the same lines
//          from "SELECT name, password FROM files WHERE password <> ''
//          ORDER BY k4" ("pwlist"), and from a range of k4 instead of the
//          filter ("pwrange", the form SQLite is fastest with), written and
//          committed the same way
//
// The engine in shared mode (net kind 2, node 1, the host's byte-range locks,
// the dialogue file of 250 nodes) and in single-user mode; SQLite in WAL mode
// with synchronous=NORMAL and OFF, one transaction per operation, prepared
// statements, a table with the record and the five key texts (built with the
// engine's own encodings) and an index on each of them. Each operation runs
// on a copy of a database of M files built once per M and kept in the bench
// directory (KELVOS_BENCH_DIR, default the temporary directory), so a rerun
// only copies it.
//
// The finds and counts are timed after, on both sides, an untimed warm-up of
// as many finds (of 20,000 counts) of other files, so both read what their
// caches hold on a node that has been at work.
//
// Reported per operation: microseconds (the benchmark's time), system calls
// made through the host seam (the engine's side), and, after the run, a table
// of both sides with the ratio ours / SQLite, and the targets of the engine's
// work with each ratio and its verdict. The engine's page ring is set
// up as the programs set it up, from a heap of the default size; the shared
// add, find and count are also measured at heaps of 2 MiB and 64 MiB
// (KELVOS_BENCH_HEAPS, e.g. "2,16,64,200", sets the list; count at 2 and 64
// only).
//
//   shared_bench [--benchmark_filter=...]   (M = 10^3..10^6; 10^6 takes a
//                                            few minutes to build the first
//                                            time; KELVOS_BENCH_MAX_M=100000
//                                            stops below it)
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "filer/error.h"
#include "filer/net_init.h"
#include "filer/net_ops.h"
#include "frame/config.h"
#include "frame/program.h"
#include "host/env.h"
#include "host/heap.h"
#include "hostdb/db_access.h"
#include "hostdb/file_db.h"
#include "pwlist/password_list.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSeed = 4711;
constexpr int kAdds = 2000;
constexpr int kFinds = 20000;
constexpr int kCounts = 2000;
// Counts of other files before the timed ones (the finds warm up on as many
// finds as they time).
constexpr int kWarmCounts = 20000;
constexpr int kMaxWalkSteps = 200000;
// Whole password lists per run.
constexpr int kLists = 3;

// Side and mode of a benchmark, its second argument.
enum Side : int { kOursShared = 0, kOursSingle = 1, kSqliteNormal = 2, kSqliteOff = 3 };

// ---------------------------------------------------------------------------
// Counting the calls of the host seam: each file, lock or directory call of
// the real host is one system call (or, for an open, two: open and fstat).

class CountingEnv final : public host::Env {
 public:
  explicit CountingEnv(host::Env* base) : base_(base) {}
  int64_t calls = 0;

  int Create(std::string_view p, uint8_t a, int* h) override {
    return ++calls, base_->Create(p, a, h);
  }
  int CreatePrivate(std::string_view p, uint8_t a, int* h) override {
    return ++calls, base_->CreatePrivate(p, a, h);
  }
  int CreateNew(std::string_view p, uint8_t a, int* h) override {
    return ++calls, base_->CreateNew(p, a, h);
  }
  int CreateUnique(std::string_view beside, uint8_t a, std::string* p, int* h) override {
    return ++calls, base_->CreateUnique(beside, a, p, h);
  }
  int Replace(std::string_view from, std::string_view to) override {
    return ++calls, base_->Replace(from, to);
  }
  int Open(std::string_view p, uint8_t m, int* h) override { return ++calls, base_->Open(p, m, h); }
  int Close(int h) override { return ++calls, base_->Close(h); }
  int Read(int h, void* b, uint32_t n, uint32_t* d) override {
    return ++calls, base_->Read(h, b, n, d);
  }
  int Write(int h, const void* b, uint32_t n, uint32_t* d) override {
    return ++calls, base_->Write(h, b, n, d);
  }
  int ReadAt(int h, int64_t o, void* b, uint32_t n, uint32_t* d) override {
    return ++calls, base_->ReadAt(h, o, b, n, d);
  }
  int WriteAt(int h, int64_t o, const void* b, uint32_t n, uint32_t* d) override {
    return ++calls, base_->WriteAt(h, o, b, n, d);
  }
  int Seek(int h, int64_t o, int w, int64_t* p) override {
    return ++calls, base_->Seek(h, o, w, p);
  }
  int Duplicate(int h, int* d) override { return ++calls, base_->Duplicate(h, d); }
  int Sync(int h) override { return ++calls, base_->Sync(h); }
  int Remove(std::string_view p) override { return ++calls, base_->Remove(p); }
  int GetAttributes(std::string_view p, uint16_t* a) override {
    return ++calls, base_->GetAttributes(p, a);
  }
  int Find(std::string_view p, host::FileInfo* i) override { return ++calls, base_->Find(p, i); }
  int Lock(int h, uint32_t o, uint32_t n) override { return ++calls, base_->Lock(h, o, n); }
  int Unlock(int h, uint32_t o, uint32_t n) override { return ++calls, base_->Unlock(h, o, n); }
  int OpenView(int h, uint32_t n, int* v) override { return ++calls, base_->OpenView(h, n, v); }
  // A read of a view is no call to the host.
  bool ReadView(int v, uint32_t o, void* b, uint32_t n) override {
    return base_->ReadView(v, o, b, n);
  }
  void PrefetchView(int v, uint32_t o, uint32_t n) override { base_->PrefetchView(v, o, n); }
  void CloseView(int v) override { base_->CloseView(v); }
  int FreeDiskSpace(std::string_view p, int64_t* b) override {
    return ++calls, base_->FreeDiskSpace(p, b);
  }
  int Execute(std::string_view p, const std::vector<std::string>& a, int* s) override {
    return ++calls, base_->Execute(p, a, s);
  }
  std::string GetVar(std::string_view n) override { return base_->GetVar(n); }
  host::LocalTime Now() override { return base_->Now(); }
  void Sleep(uint32_t ms) override { base_->Sleep(ms); }

 private:
  host::Env* base_;
};

CountingEnv* Counter() {
  static CountingEnv* env = new CountingEnv(host::DefaultEnv());
  return env;
}

// ---------------------------------------------------------------------------
// The files: M existing ones and the new ones the adds book.

std::string FileNameOf(int64_t i) {
  char name[16];
  std::snprintf(name, sizeof name, "F%07lld.ZIP", static_cast<long long>(i));
  return name;
}

// The record of file i: a name of its own, one of 50 areas, one of 200
// uploaders, one in 16 password protected, no keywords (five keys).
hostdb::FileRecord RecordOf(int64_t i) {
  std::mt19937 rng(uint32_t(i) * 2654435761u + kSeed);
  hostdb::FileRecord r;
  r.SetFileSize(int32_t(rng() % 4000000));
  r.SetFileName(FileNameOf(i));
  r.SetFileDate(uint16_t(40000 + rng() % 3000));
  r.SetFileTime(int32_t(rng() % 86400));
  r.SetLastDate(uint16_t(43000));
  r.SetUploader("UPLOADER " + std::to_string(rng() % 200));
  r.SetFileDescription("A file of the benchmark, number " + std::to_string(i));
  r.SetAreaNumber(uint16_t(1 + rng() % 50));
  if (rng() % 16 == 0) {
    r.SetPassword("SECRET");
    r.SetFileFlags(hostdb::kFilePasswordFlag);
  }
  return r;
}

// File numbers 0..m-1 exist; the adds book m, m+1, ... The names are
// numbered, but the numbers are taken in a random order so keys arrive
// scattered over the trees.
std::vector<int64_t> Permutation(int64_t m, uint32_t seed) {
  std::vector<int64_t> order(static_cast<size_t>(m));
  for (int64_t i = 0; i < m; ++i) order[size_t(i)] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  return order;
}
int64_t NewFile(int64_t m, int i) { return m * 7 + 1000003 + int64_t(i) * 7919; }

// The inputs of the operations, made before the clock runs: the records of
// the adds, and the names (and their name keys, for SQLite) of random
// existing files for the finds and counts.
std::vector<hostdb::FileRecord> NewRecords(int64_t m, int n) {
  std::vector<hostdb::FileRecord> records;
  for (int i = 0; i < n; ++i) records.push_back(RecordOf(NewFile(m, i)));
  return records;
}
std::vector<std::string> RandomNames(int64_t m, int n, uint32_t seed) {
  std::vector<int64_t> order = Permutation(m, seed);
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) names.push_back(FileNameOf(order[size_t(i) % order.size()]));
  return names;
}
std::vector<std::string> NameKeys(const std::vector<std::string>& names) {
  std::vector<std::string> keys;
  hostdb::FileRecord r;
  for (const std::string& name : names) {
    r.SetFileName(name);
    keys.push_back(hostdb::FileKey(r, 1));
  }
  return keys;
}

fs::path BenchDir() {
  const char* dir = getenv("KELVOS_BENCH_DIR");
  return dir != nullptr ? fs::path(dir) : fs::temp_directory_path() / "kelvos-bench";
}

// ---------------------------------------------------------------------------
// The engine.

// Starts the filer as KELVO2ND does, on drive C: = dir, with a heap of
// heap_bytes (0: the default).
bool StartOurs(const fs::path& dir, bool shared, size_t heap_bytes) {
  setenv("KELVOS_DRIVE_C", dir.c_str(), 1);
  host::TEST_HeapReset(heap_bytes != 0 ? heap_bytes : host::kDefaultHeapSize);
  host::SetCurrentEnv(Counter());
  frame::program = frame::Program::kKelvo2nd;
  frame::bbs.main_config.SetFileDbDir("C:\\");
  frame::bbs.main_config.SetNetKind(shared ? 2 : 0);
  frame::bbs.main_config.SetDbWriteMode(0);
  frame::bbs.node_number = 1;
  hostdb::StartFiler();
  if (!hostdb::AllocVarRecordBuffer()) return false;
  hostdb::OpenFileDb();
  return hostdb::file_slot.open;
}

void StopOurs() {
  hostdb::CloseAllDbs();
  hostdb::FreeVarRecordBuffer();
  hostdb::ReleasePageBuffer();
  filer_exit_net();
  host::SetCurrentEnv(nullptr);
}

// The base database of m files, built once in single-user mode.
fs::path OurBase(int64_t m) {
  fs::path base = BenchDir() / ("ours-" + std::to_string(m));
  if (fs::exists(base / "ALLFILES.DAT")) return base;
  fs::remove_all(base);
  fs::create_directories(base);
  StartOurs(base, /*shared=*/false, 64u << 20);
  for (int64_t i : Permutation(m, kSeed)) {
    hostdb::FileRecord r = RecordOf(i);
    hostdb::AddFileRecord(&r);
  }
  StopOurs();
  // The dialogue file of a network of 250 nodes, as the first node's open
  // makes it.
  fs::remove(base / "ALLFILES.DIA");
  StartOurs(base, /*shared=*/true, 0);
  StopOurs();
  return base;
}

// A fresh copy of the base in the work directory.
fs::path Copy(const fs::path& base, const std::string& name) {
  fs::path work = BenchDir() / ("work-" + name);
  fs::remove_all(work);
  fs::copy(base, work);
  return work;
}

// The timed loop of both sides: op(i) for every iteration, i from 0; a
// failing op ends the run marked as failed. Returns the operations run.
template <class Op>
int TimedLoop(benchmark::State& state, Op op) {
  int i = 0;
  for (auto _ : state) {
    if (!op(i++)) {
      state.SkipWithError("operation failed");
      break;
    }
  }
  return i;
}

// Runs op(i) for every iteration on a copy of the base database of M files;
// range(1) is the side, range(2) the heap in MiB (0: the default).
// warm(i), i < warm_count, runs first, untimed and uncounted: the reads run
// on pages the cache already holds, as on a node that has been at work.
template <class Op, class Warm>
void RunOurs(benchmark::State& state, Op op, int warm_count, Warm warm) {
  const int64_t m = state.range(0);
  const bool shared = state.range(1) == kOursShared;
  fs::path work = Copy(OurBase(m), "ours");
  size_t heap = size_t(state.range(2)) << 20;
  if (!StartOurs(work, shared, heap)) {
    state.SkipWithError("cannot open the file database");
    return;
  }
  for (int i = 0; i < warm_count; ++i) warm(i);
  Counter()->calls = 0;
  const int i = TimedLoop(state, op);
  state.counters["syscalls/op"] = double(Counter()->calls) / double(i);
  StopOurs();
  fs::remove_all(work);
}
template <class Op>
void RunOurs(benchmark::State& state, Op op) {
  RunOurs(state, op, 0, op);
}

void BM_OursAdd(benchmark::State& state) {
  std::vector<hostdb::FileRecord> records = NewRecords(state.range(0), kAdds);
  RunOurs(state, [&](int i) { return hostdb::AddFileRecord(&records[size_t(i)]); });
}

void BM_OursFind(benchmark::State& state) {
  std::vector<std::string> names = RandomNames(state.range(0), kFinds, kSeed + 1);
  std::vector<std::string> warm = RandomNames(state.range(0), kFinds, kSeed + 11);
  auto find = [](const std::string& name) {
    int32_t ref = 0;
    return hostdb::FindFile(name, &ref);
  };
  RunOurs(
      state, [&](int i) { return find(names[size_t(i)]); }, kFinds,
      [&](int i) { return find(warm[size_t(i)]); });
}

void BM_OursCount(benchmark::State& state) {
  std::vector<std::string> names = RandomNames(state.range(0), kCounts, kSeed + 2);
  std::vector<std::string> warm = RandomNames(state.range(0), kWarmCounts, kSeed + 12);
  auto count = [](const std::string& name) {
    hostdb::CountDownload(name);
    return filer_ok;
  };
  RunOurs(
      state, [&](int i) { return count(names[size_t(i)]); }, kWarmCounts,
      [&](int i) { return count(warm[size_t(i)]); });
}

// A walk by key 4 from its start; step(db, ref, key, record) is one step.
template <class Step>
void RunOursWalk(benchmark::State& state, Step step) {
  hostdb::FileRecord record;
  int32_t ref = 0;
  std::string key;
  RunOurs(state, [&](int i) {
    FilerFile* db = hostdb::file_slot.file;
    if (i == 0) hostdb::Retried([&] { filer_net_clear_key(db, hostdb::kFilePasswordKey); });
    return step(db, &ref, &key, &record);
  });
}

void BM_OursWalk(benchmark::State& state) {
  RunOursWalk(state, [](FilerFile*, int32_t* ref, std::string* key, hostdb::FileRecord* record) {
    return hostdb::NextFileRecord(hostdb::kFilePasswordKey, ref, key, record);
  });
}

void BM_OursWalk2(benchmark::State& state) {
  RunOursWalk(state, [](FilerFile* db, int32_t* ref, std::string* key, hostdb::FileRecord* record) {
    hostdb::Retried([&] { filer_net_next_key(db, hostdb::kFilePasswordKey, ref, key); });
    if (!filer_ok) return false;
    hostdb::GetFileRecord(*ref, record);
    return filer_ok;
  });
}

// The largest ListLimit.
constexpr uint16_t kListLimit = 65535;

// KELVOPW's list, made in the work directory: the database is opened and
// closed by each list, as KELVOPW does.
void BM_OursPwList(benchmark::State& state) {
  const int64_t m = state.range(0);
  fs::path work = Copy(OurBase(m), "ours");
  if (!StartOurs(work, /*shared=*/true, 0) || ::chdir(work.c_str()) != 0) {
    state.SkipWithError("cannot open the file database");
    return;
  }
  frame::program = frame::Program::kKelvoPw;
  hostdb::CloseAllDbs();
  Counter()->calls = 0;
  const int i = TimedLoop(state, [&](int) {
    pwlist::ListOutcome outcome = pwlist::WritePasswordList(kListLimit);
    hostdb::CloseAllDbs();
    state.counters["lines"] = double(outcome.listed);
    return outcome.listed > 0;
  });
  state.counters["syscalls/op"] = double(Counter()->calls) / double(i);
  StopOurs();
  fs::remove_all(work);
}

// ---------------------------------------------------------------------------
// SQLite.

class Sqlite {
 public:
  explicit Sqlite(const fs::path& file) {
    ok_ = sqlite3_open(file.c_str(), &db_) == SQLITE_OK && Exec("PRAGMA journal_mode=WAL");
  }
  ~Sqlite() {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
  }
  bool ok() const { return ok_; }
  bool Exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // The prepared statement of the text, reset and cleared for new values.
  sqlite3_stmt* Statement(const char* sql) {
    sqlite3_stmt*& stmt = statements_[sql];
    if (stmt == nullptr) {
      if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) return nullptr;
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return stmt;
  }

 private:
  sqlite3* db_ = nullptr;
  bool ok_ = false;
  std::map<std::string, sqlite3_stmt*> statements_;
};

constexpr const char* kSchema =
    "CREATE TABLE files(record BLOB, k1 BLOB, k2 BLOB, k3 BLOB, k4 BLOB, k5 BLOB, name TEXT, "
    "password TEXT);"
    "CREATE UNIQUE INDEX by_name ON files(k1);"
    "CREATE UNIQUE INDEX by_area_name ON files(k2);"
    "CREATE INDEX by_area_date ON files(k3);"
    "CREATE UNIQUE INDEX by_password ON files(k4);"
    "CREATE INDEX by_uploader ON files(k5);";
constexpr const char* kFindSql = "SELECT rowid FROM files WHERE k1 = ?";
constexpr const char* kReadSql = "SELECT rowid, record FROM files WHERE k1 = ?";
constexpr const char* kInsertSql =
    "INSERT INTO files(record, k1, k2, k3, k4, k5, name, password) "
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kUpdateSql = "UPDATE files SET record = ? WHERE rowid = ?";
constexpr const char* kWalkSql = "SELECT record FROM files ORDER BY k4";
constexpr const char* kListSql =
    "SELECT name, password FROM files WHERE password <> '' ORDER BY k4";
// Key 4 of a protected file begins with "1".
constexpr const char* kListRangeSql =
    "SELECT name, password FROM files WHERE k4 >= x'31' ORDER BY k4";

void BindText(sqlite3_stmt* stmt, int column, const std::string& bytes) {
  sqlite3_bind_blob(stmt, column, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
}

// The values of a new row: the record, its five keys, its name and password.
void BindRow(sqlite3_stmt* insert, const hostdb::FileRecord& r) {
  sqlite3_bind_blob(insert, 1, r.data(), int(r.StoredLength()), SQLITE_TRANSIENT);
  for (int k = 1; k <= 5; ++k) BindText(insert, k + 1, hostdb::FileKey(r, k));
  std::string name = r.FileName(), password = r.Password();
  sqlite3_bind_text(insert, 7, name.data(), int(name.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(insert, 8, password.data(), int(password.size()), SQLITE_TRANSIENT);
}

// Adds the file as AddFileRecord does: nothing when the name is taken.
bool SqliteAdd(Sqlite* db, const hostdb::FileRecord& r) {
  if (!db->Exec("BEGIN IMMEDIATE")) return false;
  std::string k1 = hostdb::FileKey(r, 1);
  sqlite3_stmt* find = db->Statement(kFindSql);
  BindText(find, 1, k1);
  bool taken = sqlite3_step(find) == SQLITE_ROW;
  sqlite3_reset(find);
  bool ok = true;
  if (!taken) {
    sqlite3_stmt* insert = db->Statement(kInsertSql);
    BindRow(insert, r);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
  }
  return db->Exec("COMMIT") && ok;
}

fs::path SqliteBase(int64_t m) {
  fs::path dir = BenchDir() / ("sqlite-named-" + std::to_string(m));
  if (fs::exists(dir / "done")) return dir;
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    Sqlite db(dir / "files.db");
    db.Exec(kSchema);
    db.Exec("PRAGMA synchronous=OFF");
    db.Exec("BEGIN");
    for (int64_t i : Permutation(m, kSeed)) {
      hostdb::FileRecord r = RecordOf(i);
      sqlite3_stmt* insert = db.Statement(kInsertSql);
      BindRow(insert, r);
      sqlite3_step(insert);
    }
    db.Exec("COMMIT");
    db.Exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  std::FILE* done = std::fopen((dir / "done").c_str(), "w");
  if (done != nullptr) std::fclose(done);
  return dir;
}

// warm(db, i), i < warm_count, runs first, untimed, as RunOurs.
template <class Op, class Warm>
void RunSqlite(benchmark::State& state, Op op, int warm_count, Warm warm) {
  const int64_t m = state.range(0);
  fs::path work = Copy(SqliteBase(m), "sqlite");
  fs::remove(work / "done");
  {
    Sqlite db(work / "files.db");
    bool off = state.range(1) == kSqliteOff;
    if (!db.ok() || !db.Exec(off ? "PRAGMA synchronous=OFF" : "PRAGMA synchronous=NORMAL")) {
      state.SkipWithError("cannot open the SQLite database");
      return;
    }
    for (int i = 0; i < warm_count; ++i) warm(&db, i);
    TimedLoop(state, [&](int i) { return op(&db, i); });
  }
  fs::remove_all(work);
}
template <class Op>
void RunSqlite(benchmark::State& state, Op op) {
  RunSqlite(state, op, 0, op);
}

void BM_SqliteAdd(benchmark::State& state) {
  std::vector<hostdb::FileRecord> records = NewRecords(state.range(0), kAdds);
  RunSqlite(state, [&](Sqlite* db, int i) { return SqliteAdd(db, records[size_t(i)]); });
}

bool SqliteFind(Sqlite* db, const std::string& name_key) {
  sqlite3_stmt* find = db->Statement(kFindSql);
  BindText(find, 1, name_key);
  bool found = sqlite3_step(find) == SQLITE_ROW;
  sqlite3_reset(find);
  return found;
}

void BM_SqliteFind(benchmark::State& state) {
  std::vector<std::string> keys = NameKeys(RandomNames(state.range(0), kFinds, kSeed + 1));
  std::vector<std::string> warm = NameKeys(RandomNames(state.range(0), kFinds, kSeed + 11));
  RunSqlite(
      state, [&](Sqlite* db, int i) { return SqliteFind(db, keys[size_t(i)]); }, kFinds,
      [&](Sqlite* db, int i) { return SqliteFind(db, warm[size_t(i)]); });
}

// Lock, find, read, update, unlock: DownloadCount + 1, LastDate, LastTime.
bool SqliteCount(Sqlite* db, const std::string& name_key, int i) {
  if (!db->Exec("BEGIN IMMEDIATE")) return false;
  sqlite3_stmt* read = db->Statement(kReadSql);
  BindText(read, 1, name_key);
  bool ok = sqlite3_step(read) == SQLITE_ROW;
  if (ok) {
    hostdb::FileRecord r;
    int64_t rowid = sqlite3_column_int64(read, 0);
    int n = sqlite3_column_bytes(read, 1);
    std::memcpy(r.data(), sqlite3_column_blob(read, 1), size_t(n));
    sqlite3_reset(read);
    r.SetDownloadCount(uint16_t(r.DownloadCount() + 1));
    r.SetLastDate(43001);
    r.SetLastTime(int32_t(i % 86400));
    sqlite3_stmt* update = db->Statement(kUpdateSql);
    sqlite3_bind_blob(update, 1, r.data(), n, SQLITE_TRANSIENT);
    sqlite3_bind_int64(update, 2, rowid);
    ok = sqlite3_step(update) == SQLITE_DONE;
    sqlite3_reset(update);
  }
  return db->Exec("COMMIT") && ok;
}

void BM_SqliteCount(benchmark::State& state) {
  std::vector<std::string> keys = NameKeys(RandomNames(state.range(0), kCounts, kSeed + 2));
  std::vector<std::string> warm = NameKeys(RandomNames(state.range(0), kWarmCounts, kSeed + 12));
  RunSqlite(
      state, [&](Sqlite* db, int i) { return SqliteCount(db, keys[size_t(i)], i); }, kWarmCounts,
      [&](Sqlite* db, int i) { return SqliteCount(db, warm[size_t(i)], i); });
}

// One step of one read of the whole table in the order of key 4.
void BM_SqliteWalk(benchmark::State& state) {
  hostdb::FileRecord r;
  sqlite3_stmt* walk = nullptr;
  RunSqlite(state, [&](Sqlite* db, int i) {
    if (i == 0) walk = db->Statement(kWalkSql);
    if (sqlite3_step(walk) != SQLITE_ROW) return false;
    std::memcpy(r.data(), sqlite3_column_blob(walk, 0), size_t(sqlite3_column_bytes(walk, 0)));
    return true;
  });
}

// The list from the query, written as KELVOPW writes it: a file beside
// PASSWORD.TXT, committed, then put in its place.
bool SqliteList(Sqlite* db, const char* sql, const fs::path& dir, int64_t* lines) {
  fs::path part = dir / "PASSWORD.NEW", list = dir / "PASSWORD.TXT";
  std::FILE* out = std::fopen(part.c_str(), "wb");
  if (out == nullptr) return false;
  sqlite3_stmt* query = db->Statement(sql);
  *lines = 0;
  std::string line;
  while (sqlite3_step(query) == SQLITE_ROW) {
    line.assign(reinterpret_cast<const char*>(sqlite3_column_text(query, 0)));
    line += ',';
    line += pwlist::UpperCase437(reinterpret_cast<const char*>(sqlite3_column_text(query, 1)));
    line += "\r\n";
    std::fwrite(line.data(), 1, line.size(), out);
    ++*lines;
  }
  sqlite3_reset(query);
  bool ok = std::fflush(out) == 0 && ::fsync(fileno(out)) == 0;
  ok = std::fclose(out) == 0 && ok;
  return ok && std::rename(part.c_str(), list.c_str()) == 0 && *lines > 0;
}

void RunSqliteList(benchmark::State& state, const char* sql) {
  fs::path dir = BenchDir() / "work-sqlite-list";
  fs::create_directories(dir);
  int64_t lines = 0;
  RunSqlite(state, [&](Sqlite* db, int) { return SqliteList(db, sql, dir, &lines); });
  state.counters["lines"] = double(lines);
  fs::remove_all(dir);
}
void BM_SqlitePwList(benchmark::State& state) { RunSqliteList(state, kListSql); }
void BM_SqlitePwRange(benchmark::State& state) { RunSqliteList(state, kListRangeSql); }

// ---------------------------------------------------------------------------
// The runs, and the table after them.

constexpr int64_t kSizes[] = {1000, 10000, 100000, 1000000};

int64_t MaxSize() {
  const char* max = getenv("KELVOS_BENCH_MAX_M");
  return max != nullptr ? atoll(max) : 1000000;
}

// The heaps (MiB) of the heap comparison: KELVOS_BENCH_HEAPS, a list such
// as "2,16,64,200"; 2 and 64 when unset. Count is measured at 2 and 64
// only.
std::vector<int64_t> HeapSizes() {
  const char* text = getenv("KELVOS_BENCH_HEAPS");
  std::vector<int64_t> sizes;
  for (const char* p = text != nullptr ? text : "2,64"; *p != '\0';) {
    char* end = nullptr;
    long long mib = strtoll(p, &end, 10);
    if (end == p) break;
    if (mib > 0 && mib <= 1024) sizes.push_back(mib);
    p = *end == ',' ? end + 1 : end;
  }
  return sizes;
}

void Register(const char* name, void (*fn)(benchmark::State&), int first_side, int last_side,
              int iterations) {
  for (int64_t m : kSizes) {
    if (m > MaxSize()) continue;
    for (int side = first_side; side <= last_side; ++side) {
      int64_t n = iterations > 0 ? iterations : (m < kMaxWalkSteps ? m : kMaxWalkSteps);
      benchmark::RegisterBenchmark(name, fn)
          ->Args({m, side, 0})
          ->Iterations(n)
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
    }
  }
}

// Collects the runs for the table of both sides.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  struct Result {
    double us = 0;
    double syscalls = -1;
  };
  // (operation, M, side or heap) -> result
  std::map<std::tuple<std::string, int64_t, int64_t>, Result> results;

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      std::string name = run.run_name.function_name;
      std::string op = name.substr(name.rfind('_') + 1);  // e.g. "OursAdd"
      bool ours = op.rfind("Ours", 0) == 0;
      op = op.substr(ours ? 4 : 6);
      std::vector<int64_t> args;
      std::string text = run.run_name.args;
      for (size_t at = 0; at <= text.size();) {
        size_t slash = text.find('/', at);
        if (slash == std::string::npos) slash = text.size();
        args.push_back(atoll(text.substr(at, slash - at).c_str()));
        at = slash + 1;
      }
      if (args.size() < 3) continue;
      Result r;
      r.us = run.GetAdjustedRealTime();
      auto it = run.counters.find("syscalls/op");
      if (it != run.counters.end()) r.syscalls = it->second.value;
      int64_t key = args[2] != 0 ? 100 + args[2] : args[1];
      results[{op, args[0], key}] = r;
    }
  }

  // A figure in the format, "-" for one not measured (negative).
  static std::string Cell(double value, const char* format) {
    if (value < 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
  }
  static double Ratio(double a, double b) { return a >= 0 && b > 0 ? a / b : -1; }

  // The time of an operation at M on a side (or heap key), -1 when it was
  // not measured.
  double Us(const char* op, int64_t m, int64_t key) const {
    auto it = results.find({op, m, key});
    return it != results.end() ? it->second.us : -1;
  }

  // Each target of the engine's work: its ratio, the bound, the verdict.
  void PrintTargets() const {
    struct Target {
      std::string what;
      double ratio;  // < 0: not measured
      double bound;
    };
    auto ratio = [](double a, double b) { return a > 0 ? Ratio(a, b) : -1; };
    const int64_t top = std::min<int64_t>(MaxSize(), 1000000);
    const std::string at_top = "at M = " + std::to_string(top);
    std::vector<Target> targets = {
        {"add, shared / SQLite OFF, at M = 100000",
         ratio(Us("Add", 100000, kOursShared), Us("Add", 100000, kSqliteOff)), 0.6},
        {"count, shared / SQLite OFF, at M = 100000",
         ratio(Us("Count", 100000, kOursShared), Us("Count", 100000, kSqliteOff)), 0.6},
        {"find, shared / SQLite, " + at_top,
         ratio(Us("Find", top, kOursShared), Us("Find", top, kSqliteNormal)), 0.6},
        {"find's growth from M = 1000 over SQLite's, " + at_top,
         ratio(ratio(Us("Find", top, kOursShared), Us("Find", 1000, kOursShared)),
               ratio(Us("Find", top, kSqliteNormal), Us("Find", 1000, kSqliteNormal))),
         1.0},
        {"walk step, shared / SQLite, at M = 100000",
         ratio(Us("Walk", 100000, kOursShared), Us("Walk", 100000, kSqliteNormal)), 1.0},
        {"walk step, shared / SQLite, " + at_top,
         ratio(Us("Walk", top, kOursShared), Us("Walk", top, kSqliteNormal)), 1.0},
        {"kelvopw's list / SQLite's (password <> ''), " + at_top,
         ratio(Us("PwList", top, kOursShared), Us("PwList", top, kSqliteNormal)), 1.5},
        {"kelvopw's list / SQLite's (range of k4), " + at_top,
         ratio(Us("PwList", top, kOursShared), Us("PwRange", top, kSqliteNormal)), 1.5},
    };
    std::printf("\n| target | ratio | bound | verdict |\n|---|---|---|---|\n");
    for (const Target& t : targets) {
      if (t.ratio < 0) {
        std::printf("| %s | - | %.2fx | not measured |\n", t.what.c_str(), t.bound);
      } else {
        std::printf("| %s | %.2fx | %.2fx | %s |\n", t.what.c_str(), t.ratio, t.bound,
                    t.ratio <= t.bound ? "met" : "NOT MET");
      }
    }
    auto it = results.find({"Walk", 100000, kOursShared});
    if (it != results.end()) {
      std::printf("\nwalk step system calls at M = 100000: %.2f (one read-lock pair: 2)\n",
                  it->second.syscalls);
    }
  }

  void PrintTable() const {
    // The ratio is taken against SQLite with synchronous=OFF where it was
    // measured (the changes), else against NORMAL (the reads).
    std::printf(
        "\n| operation | M | ours shared µs | ours single µs | SQLite NORMAL µs | "
        "SQLite OFF µs | shared / SQLite | single / SQLite | syscalls/op shared | "
        "syscalls/op single |\n|---|---|---|---|---|---|---|---|---|---|\n");
    for (const char* op : {"Add", "Find", "Count", "Walk", "Walk2", "PwList", "PwRange"}) {
      for (int64_t m : kSizes) {
        auto get = [&](int64_t key) {
          auto it = results.find({op, m, key});
          return it != results.end() ? it->second : Result{-1, -1};
        };
        Result s = get(kOursShared), u = get(kOursSingle), n = get(kSqliteNormal),
               o = get(kSqliteOff);
        if (s.us < 0 && n.us < 0) continue;
        double sqlite = o.us > 0 ? o.us : n.us;
        std::printf("| %s | %lld | %s | %s | %s | %s | %s | %s | %s | %s |\n", op,
                    static_cast<long long>(m), Cell(s.us, "%.2f").c_str(),
                    Cell(u.us, "%.2f").c_str(), Cell(n.us, "%.2f").c_str(),
                    Cell(o.us, "%.2f").c_str(), Cell(Ratio(s.us, sqlite), "%.2fx").c_str(),
                    Cell(Ratio(u.us, sqlite), "%.2fx").c_str(), Cell(s.syscalls, "%.1f").c_str(),
                    Cell(u.syscalls, "%.1f").c_str());
      }
    }
    PrintTargets();
    std::printf(
        "\n| shared, by heap | M | heap MiB | µs | syscalls/op | / at 2 MiB |\n"
        "|---|---|---|---|---|---|\n");
    for (const auto& [key, r] : results) {
      const auto& [op, m, heap] = key;
      if (heap <= 100) continue;
      auto small = results.find({op, m, 102});
      double base = small != results.end() ? small->second.us : 0;
      std::printf("| %s | %lld | %lld | %.2f | %.1f | %.2fx |\n", op.c_str(),
                  static_cast<long long>(m), static_cast<long long>(heap - 100), r.us, r.syscalls,
                  base > 0 ? r.us / base : 0);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  Register("BM_OursAdd", BM_OursAdd, kOursShared, kOursSingle, kAdds);
  Register("BM_SqliteAdd", BM_SqliteAdd, kSqliteNormal, kSqliteOff, kAdds);
  Register("BM_OursFind", BM_OursFind, kOursShared, kOursSingle, kFinds);
  Register("BM_SqliteFind", BM_SqliteFind, kSqliteNormal, kSqliteNormal, kFinds);
  Register("BM_OursCount", BM_OursCount, kOursShared, kOursSingle, kCounts);
  Register("BM_SqliteCount", BM_SqliteCount, kSqliteNormal, kSqliteOff, kCounts);
  Register("BM_OursWalk", BM_OursWalk, kOursShared, kOursSingle, 0);
  Register("BM_OursWalk2", BM_OursWalk2, kOursShared, kOursShared, 0);
  Register("BM_SqliteWalk", BM_SqliteWalk, kSqliteNormal, kSqliteNormal, 0);
  Register("BM_OursPwList", BM_OursPwList, kOursShared, kOursShared, kLists);
  Register("BM_SqlitePwList", BM_SqlitePwList, kSqliteNormal, kSqliteNormal, kLists);
  Register("BM_SqlitePwRange", BM_SqlitePwRange, kSqliteNormal, kSqliteNormal, kLists);
  // The shared add, find (and count) at other heap sizes, at 10^5 and at the
  // largest size.
  for (int64_t m : kSizes) {
    if (m > MaxSize() || (m != 100000 && m != MaxSize())) continue;
    for (int64_t mib : HeapSizes()) {
      for (auto [name, fn, n] : {std::tuple{"BM_OursAdd", &BM_OursAdd, kAdds},
                                 std::tuple{"BM_OursFind", &BM_OursFind, kFinds},
                                 std::tuple{"BM_OursCount", &BM_OursCount, kCounts}}) {
        if (mib != 2 && mib != 64 && std::string(name) == "BM_OursCount") continue;
        benchmark::RegisterBenchmark(name, fn)
            ->Args({m, kOursShared, mib})
            ->Iterations(n)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
      }
    }
  }
  benchmark::Initialize(&argc, argv);
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable();
  benchmark::Shutdown();
  return 0;
}
