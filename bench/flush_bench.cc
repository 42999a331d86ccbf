// The cost of flush-always per booking: a node of net kind 2 takes the write
// lock, looks the name up, adds the record and five keys and releases the
// lock, as an upload booking does; plain and journaled, with flush-always
// off and on. Reports microseconds per booking and the commits to disk each
// one makes. Run it on the disk the BBS uses: the figure is the disk's.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "filer/btree.h"
#include "filer/data_file.h"
#include "filer/error.h"
#include "filer/net_file.h"
#include "filer/net_init.h"
#include "filer/net_ops.h"
#include "filer/page_buffer.h"
#include "filer/settings.h"
#include "filer/startup.h"
#include "host/env.h"
#include "host/heap.h"
#include "tests/support/fault_env.h"

namespace {

constexpr int32_t kRecordLength = 256;
constexpr int kKeys = 5;
constexpr uint8_t kKeyLength = 12;

// Counts the commits to disk.
class SyncCountEnv : public host::FaultEnv {
 public:
  SyncCountEnv() : host::FaultEnv(host::DefaultEnv()) {}
  int64_t syncs = 0;
  int Sync(int handle) override {
    ++syncs;
    return host::FaultEnv::Sync(handle);
  }
};

void Booking(benchmark::State& state) {
  const bool journaled = state.range(0) != 0;
  const bool flush_always = state.range(1) != 0;
  std::string pattern = (std::filesystem::temp_directory_path() / "kelvos-bench-XXXXXX").string();
  std::string dir = mkdtemp(pattern.data());
  std::string name = dir + "/BOOK";

  filer_startup();
  filer::settings.node_number = 3;
  filer::settings.net_kind = 2;
  filer_init_net(true);
  filer_init_page_buffer(int32_t(host::HeapTotalFree() / 2));
  KeyDefinition keys[10] = {};
  for (int k = 0; k < kKeys; ++k) keys[k] = {kKeyLength, uint8_t(k == 0 ? 0 : 1)};
  FilerFile* f = nullptr;
  filer_make_file(&f, name, kRecordLength, kKeys, keys);
  filer_close_file(&f);
  if (journaled) {
    filer_open_net_file_journaled(&f, name);
  } else {
    filer_open_net_file(&f, name);
  }
  if (!filer_ok) {
    state.SkipWithError("open failed");
    return;
  }
  filer_set_flush_always(flush_always);
  SyncCountEnv env;
  host::SetCurrentEnv(&env);

  std::vector<uint8_t> record(kRecordLength, 'r');
  int64_t n = 0;
  for (auto _ : state) {
    char text[24];
    snprintf(text, sizeof text, "F%011lld", static_cast<long long>(n++));
    std::string key(text, kKeyLength);
    filer_lock_file(f);
    int32_t ref = 0;
    filer_net_find_key(f, 1, &ref, key);
    filer_net_add_record(f, &ref, record.data());
    for (int k = 1; k <= kKeys; ++k) filer_net_add_key(f, int16_t(k), ref, key);
    filer_unlock_file(f);
    if (!filer_ok) {
      state.SkipWithError("booking failed");
      break;
    }
  }
  state.counters["syncs/booking"] =
      benchmark::Counter(double(env.syncs), benchmark::Counter::kAvgIterations);
  host::SetCurrentEnv(nullptr);
  filer_set_flush_always(false);
  filer_close_net_file(&f);
  filer_release_page_buffer();
  std::filesystem::remove_all(dir);
}

BENCHMARK(Booking)
    ->ArgNames({"journaled", "flush_always"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
