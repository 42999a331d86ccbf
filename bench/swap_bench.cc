// The scanner's cost beside the scan itself: a heap of 2 MiB and one of the
// default size (16 MiB), half of it in use, swap space held (the swap file
// in the current directory, or expanded memory) while a command processor
// that does nothing (/bin/true) runs; BM_RunOnly is that run alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>

#include "host/ems.h"
#include "host/env.h"
#include "host/heap.h"
#include "post/swap.h"

namespace {

void SwapAndRun(benchmark::State& state, bool ems) {
  if (ems) {
    setenv(host::kEmsPagesSetting, "4096", 1);
  } else {
    unsetenv(host::kEmsPagesSetting);
  }
  const size_t heap = size_t(state.range(0)) << 20;
  host::TEST_HeapReset(heap);
  void* used = host::HeapAlloc(heap / 2);
  std::memset(used, 0x5A, heap / 2);
  for (auto _ : state) {
    if (!post::AllocateSwapSpace(post::kSwapFileName)) {
      state.SkipWithError("no swap space");
      break;
    }
    int status = 0;
    benchmark::DoNotOptimize(post::ExecSwapped("/bin/true", {"/C", "SCANFILE", "X"}, &status));
    post::ReleaseSwapSpace();
  }
  host::HeapFree(used, heap / 2);
}

void BM_SwapToDisk(benchmark::State& state) { SwapAndRun(state, false); }
void BM_SwapToEms(benchmark::State& state) { SwapAndRun(state, true); }
// The heap in MiB.
BENCHMARK(BM_SwapToDisk)->Arg(2)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwapToEms)->Arg(2)->Arg(16)->Unit(benchmark::kMillisecond);

// The command processor alone, for comparison.
void BM_RunOnly(benchmark::State& state) {
  for (auto _ : state) {
    int status = 0;
    benchmark::DoNotOptimize(
        host::CurrentEnv()->Execute("/bin/true", {"/C", "SCANFILE", "X"}, &status));
  }
}
BENCHMARK(BM_RunOnly)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
