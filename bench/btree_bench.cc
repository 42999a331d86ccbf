// Adding N keys of length 9 in random order, then finding each once, with the
// page ring sized as the programs size it (half the free heap left free).
// Reports microseconds per add and per find.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "filer/btree.h"
#include "filer/data_file.h"
#include "filer/error.h"
#include "filer/page_buffer.h"
#include "host/heap.h"

namespace {

constexpr int kKeyLength = 9;
constexpr uint32_t kSeed = 4711;
// The programs lower the reserve by this much after each failed attempt.
constexpr int32_t kReserveStep = 10000;

// N distinct random keys of 9 bytes, in the order generated.
std::vector<std::string> RandomKeys(int n) {
  std::mt19937 rng(kSeed);
  std::set<std::string> seen;
  std::vector<std::string> keys;
  while (int(keys.size()) < n) {
    std::string key(kKeyLength, '\0');
    for (char& c : key) c = char(rng() % 256);
    if (seen.insert(key).second) keys.push_back(key);
  }
  return keys;
}

// The programs' sizing: keep half the total free heap free, less 10000 bytes
// after each failure.
int InitRingAsThePrograms() {
  for (int32_t keep = int32_t(host::HeapTotalFree() / 2); keep > 0; keep -= kReserveStep) {
    int count = filer_init_page_buffer(keep);
    if (filer_ok) return count;
  }
  return 0;
}

class TempDb {
 public:
  TempDb() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvos-bench-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    name_ = dir_ + "/BENCH";
  }
  ~TempDb() { std::filesystem::remove_all(dir_); }
  FilerFile* Make() {
    KeyDefinition keys[10] = {{kKeyLength, 0}};
    FilerFile* f = nullptr;
    filer_make_file(&f, name_, 21, 1, keys);
    return filer_ok ? f : nullptr;
  }

 private:
  std::string dir_;
  std::string name_;
};

double Microseconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

void BM_AddThenFind(benchmark::State& state) {
  const int n = int(state.range(0));
  const std::vector<std::string> keys = RandomKeys(n);
  std::vector<int> find_order(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) find_order[size_t(i)] = i;
  std::shuffle(find_order.begin(), find_order.end(), std::mt19937(kSeed + 1));
  int buffers = InitRingAsThePrograms();
  if (buffers == 0) {
    state.SkipWithError("no page ring");
    return;
  }
  double add_us = 0, find_us = 0;
  int64_t rounds = 0;
  for (auto _ : state) {
    TempDb db;
    FilerFile* f = db.Make();
    if (f == nullptr) {
      state.SkipWithError("cannot make the database");
      return;
    }
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
      filer_add_key(f, 1, i + 1, keys[size_t(i)]);
      if (!filer_ok) {
        state.SkipWithError("add failed");
        return;
      }
    }
    auto added = std::chrono::steady_clock::now();
    for (int i : find_order) {
      int32_t ref = 0;
      filer_find_key(f, 1, &ref, keys[size_t(i)]);
      if (!filer_ok || ref != i + 1) {
        state.SkipWithError("find failed");
        return;
      }
    }
    auto found = std::chrono::steady_clock::now();
    add_us += Microseconds(added - start);
    find_us += Microseconds(found - added);
    ++rounds;
    state.PauseTiming();
    filer_close_file(&f);
    state.ResumeTiming();
  }
  filer_release_page_buffer();
  state.counters["buffers"] = buffers;
  state.counters["us_per_add"] = add_us / double(rounds * n);
  state.counters["us_per_find"] = find_us / double(rounds * n);
}

BENCHMARK(BM_AddThenFind)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
