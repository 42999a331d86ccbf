// kelvo2nd as a sysop runs it: the built program on a generated log against
// a generated BBS (the sample of tools/sample_bbs.h with the log's uploads
// in its upload area), beside the engine's own work for the same bookings
// in the same run.
//
//   BM_Program/T/D/S   one run of kelvo2nd on a log of T transfers (every
//                      other one an upload, the others downloads of the
//                      sample's files), PATH of D directories of 300 entries
//                      each, S = 1 with the sample's SCANFILE.BAT run through
//                      kelvos-comspec for every upload, 0 without it; each
//                      run on a fresh copy of the BBS, its standard output
//                      to /dev/null
//   BM_EngineAdd       AddFileRecord of an upload's record (with its name
//                      look-up), under its write lock, on the same BBS
//   BM_EngineCount     CountDownload of one of the sample's files (lock,
//                      find, read, update, unlock), on the same BBS
//   BM_ScannerOnly     the command processor on the sample's scanner, as
//                      kelvo2nd starts it, alone
//
// After the run, from the fastest of each program's ten runs (the machine may
// be shared): per booking = (run of 1,000 transfers - run of 1) / 999,
// against the engine's work for a booking (the mean of add and count, as
// half the bookings are each), with the verdict of the target (at most 3x),
// for a PATH of 1 and of 12 directories; and a scanned upload's cost beyond
// the scanner's own run (per upload, the scanned run less the unscanned one,
// less BM_ScannerOnly), with its verdict (at most 1 ms).
//
//   program_bench [--benchmark_filter=...]   (the work lies in
//                                             KELVOS_BENCH_DIR, default the
//                                             temporary directory)
//
// The engine's part runs in this process and shows its screen texts when
// standard output is a terminal: run it with its output to a file or pipe.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "frame/config.h"
#include "frame/program.h"
#include "host/heap.h"
#include "hostdb/db_access.h"
#include "hostdb/file_db.h"
#include "post/transfer_log.h"
#include "tools/sample_bbs.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kLongLog = 1000;
constexpr int kScannedLog = 200;
constexpr int kPathEntries = 300;
constexpr int kEngineOps = 500;

fs::path BenchDir() {
  const char* dir = getenv("KELVOS_BENCH_DIR");
  fs::path base = dir != nullptr ? fs::path(dir) : fs::temp_directory_path();
  return base / ("kelvos-program-bench-" + std::to_string(::getpid()));
}

// The sample BBS, made once; its environment.
const tools::SampleBbs& Sample() {
  static tools::SampleBbs* bbs = [] {
    auto* made = new tools::SampleBbs;
    std::string error;
    if (!tools::MakeSampleBbs((BenchDir() / "sample").string(), made, &error)) {
      std::fprintf(stderr, "sample BBS: %s\n", error.c_str());
      std::exit(1);
    }
    return made;
  }();
  return *bbs;
}

// The DOS path of upload i in the sample's upload area.
std::string UploadPath(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "U%06d.ZIP", i);
  return std::string(tools::SampleAreas()[tools::kSampleUploadArea - 1].path1) + name;
}

// The sample's files in the database, for the downloads.
std::vector<std::string> DownloadPaths() {
  std::vector<std::string> paths;
  for (const tools::SampleDbFile& f : tools::SampleDbFiles()) paths.emplace_back(f.path);
  return paths;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The BBS for a log of `transfers`: the sample, the uploads on disk, the log,
// and no SCANFILE.BAT unless `scanner`. Made once per kind.
fs::path BaseBbs(int transfers, bool scanner) {
  fs::path base = BenchDir() / ("base-" + std::to_string(transfers) + (scanner ? "-s" : ""));
  if (fs::exists(base)) return base;
  fs::copy(Sample().dir, base, fs::copy_options::recursive);
  if (!scanner) fs::remove(base / "SCANFILE.BAT");
  std::vector<std::string> downloads = DownloadPaths();
  std::string log;
  for (int i = 0; i < transfers; ++i) {
    post::TransferLogRecord r;
    r.SetStatus('C');
    r.SetCps(2400);
    if (i % 2 == 0) {
      r.SetDirection('R');
      r.SetPathField(UploadPath(i));
      r.SetDescription("A file of the benchmark, number " + std::to_string(i));
      tools::SampleBbs at = Sample();
      at.dir = base.string();
      WriteFile(tools::SampleHostPath(at, UploadPath(i)), std::string(1000 + i, 'u'));
    } else {
      r.SetDirection('S');
      r.SetPathField(downloads[size_t(i / 2) % downloads.size()]);
    }
    log.append(reinterpret_cast<const char*>(r.data()), r.kSize);
  }
  tools::SampleBbs at = Sample();
  at.dir = base.string();
  WriteFile(tools::SampleHostPath(at, tools::kSampleLogPath), log);
  return base;
}

// A PATH of `dirs` directories of kPathEntries files each, none of them the
// scanner.
std::string PathOf(int dirs) {
  std::string path;
  for (int d = 0; d < dirs; ++d) {
    fs::path dir = BenchDir() / "path" / ("dir" + std::to_string(d));
    if (!fs::exists(dir)) {
      for (int e = 0; e < kPathEntries; ++e) WriteFile(dir / ("prog" + std::to_string(e)), "");
    }
    if (!path.empty()) path += ':';
    path += dir.string();
  }
  return path;
}

// The environment of a run: the sample's, PATH, COMSPEC, and a COM1 that is
// not there (no serial device of the machine).
std::vector<std::string> RunEnv(const fs::path& work, int path_dirs) {
  std::vector<std::string> env;
  for (const std::string& v : Sample().env) {
    if (v.starts_with("KELVOS_DRIVE_C=") || v.starts_with("COMSPEC=")) continue;
    env.push_back(v);
  }
  env.push_back("KELVOS_DRIVE_C=" + work.string());
  env.push_back("COMSPEC=" KELVOS_COMSPEC_PATH);
  env.push_back("PATH=" + PathOf(path_dirs));
  env.push_back("KELVOS_COM1=" + (work / "no-such-line").string());
  return env;
}

// Runs program with args in dir and the environment, standard output and
// error to /dev/null; its exit status, -1 when it could not be started.
int Spawn(const std::string& program, const std::vector<std::string>& args, const fs::path& dir,
          const std::vector<std::string>& env) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& v : env) envp.push_back(const_cast<char*>(v.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  int err = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void BM_Program(benchmark::State& state) {
  const int transfers = int(state.range(0));
  const int path_dirs = int(state.range(1));
  const bool scanner = state.range(2) != 0;
  fs::path base = BaseBbs(transfers, scanner);
  fs::path work = BenchDir() / "work";
  std::vector<std::string> env = RunEnv(work, path_dirs);
  double fastest = 1e9;
  for (auto _ : state) {
    fs::remove_all(work);
    fs::copy(base, work, fs::copy_options::recursive);
    auto start = std::chrono::steady_clock::now();
    int code = Spawn(KELVOS_KELVO2ND_PATH, {std::string(tools::kSampleLogPath)}, work, env);
    auto end = std::chrono::steady_clock::now();
    if (code != 0) {
      state.SkipWithError("kelvo2nd failed");
      break;
    }
    double seconds = std::chrono::duration<double>(end - start).count();
    fastest = std::min(fastest, seconds);
    state.SetIterationTime(seconds);
  }
  // The machine is shared: the fastest run is the one least disturbed.
  state.counters["fastest_ms"] = fastest * 1e3;
}

void BM_ScannerOnly(benchmark::State& state) {
  fs::path base = BaseBbs(kScannedLog, true);
  tools::SampleBbs at = Sample();
  at.dir = base.string();
  const std::string file = tools::SampleHostPath(at, UploadPath(0));
  std::vector<std::string> env = RunEnv(base, 1);
  double fastest = 1e9;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    int code = Spawn(KELVOS_COMSPEC_PATH, {"/C", "SCANFILE", file}, base, env);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (code != 0) {
      state.SkipWithError("scanner failed");
      break;
    }
    fastest = std::min(fastest, seconds);
    state.SetIterationTime(seconds);
  }
  state.counters["fastest_ms"] = fastest * 1e3;
}

// The filer started on a fresh copy of the BBS as kelvo2nd starts it.
void StartEngine(const fs::path& work) {
  fs::remove_all(work);
  fs::copy(BaseBbs(1, false), work, fs::copy_options::recursive);
  for (const std::string& v : RunEnv(work, 1)) {
    size_t eq = v.find('=');
    setenv(v.substr(0, eq).c_str(), v.substr(eq + 1).c_str(), 1);
  }
  host::TEST_HeapReset(host::kDefaultHeapSize);
  frame::program = frame::Program::kKelvo2nd;
  frame::ReadHomePath();
  frame::LoadMainConfig();
  frame::ReadNodeNumber();
  hostdb::StartFiler();
  hostdb::AllocVarRecordBuffer();
  hostdb::OpenFileDb();
}

void StopEngine() {
  hostdb::CloseAllDbs();
  hostdb::FreeVarRecordBuffer();
  hostdb::ReleasePageBuffer();
  hostdb::RunFilerExitHook();
}

void BM_EngineAdd(benchmark::State& state) {
  std::vector<hostdb::FileRecord> records;
  for (int i = 0; i < kEngineOps; ++i) {
    hostdb::FileRecord r;
    r.SetFileName(std::string(hostdb::UploadFileName(UploadPath(2 * i))));
    r.SetFileSize(1000 + 2 * i);
    r.SetUploader(tools::kSampleCallerName);
    r.SetFileDescription("A file of the benchmark, number " + std::to_string(2 * i));
    r.SetAreaNumber(tools::kSampleUploadArea);
    records.push_back(r);
  }
  StartEngine(BenchDir() / "engine");
  size_t i = 0;
  for (auto _ : state) hostdb::AddFileRecord(&records[i++ % records.size()]);
  StopEngine();
}

void BM_EngineCount(benchmark::State& state) {
  std::vector<std::string> names;
  for (const std::string& path : DownloadPaths()) {
    names.emplace_back(hostdb::UploadFileName(path));
  }
  StartEngine(BenchDir() / "engine");
  size_t i = 0;
  for (auto _ : state) hostdb::CountDownload(names[i++ % names.size()]);
  StopEngine();
}

// Collects the runs' times (seconds) by name and arguments.
class VerdictReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> seconds;

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      auto fastest = run.counters.find("fastest_ms");
      seconds[run.benchmark_name()] = fastest != run.counters.end()
                                          ? fastest->second.value / 1e3
                                          : run.GetAdjustedRealTime() / Scale(run.time_unit);
    }
  }

  double Get(const std::string& name) const {
    auto it = seconds.find(name);
    return it != seconds.end() ? it->second : -1;
  }

  void PrintVerdicts() const {
    const double add = Get("BM_EngineAdd/iterations:500/real_time");
    const double count = Get("BM_EngineCount/iterations:500/real_time");
    const double engine = (add + count) / 2;
    std::printf("\nengine: add %.1f µs, count %.1f µs, per booking %.1f µs\n", add * 1e6,
                count * 1e6, engine * 1e6);
    std::printf(
        "| PATH dirs | run of 1 ms | run of %d ms | per booking µs | / engine | verdict |\n",
        kLongLog);
    std::printf("|---|---|---|---|---|---|\n");
    for (int dirs : {1, 12}) {
      const double one = Get(Name(1, dirs, 0));
      const double all = Get(Name(kLongLog, dirs, 0));
      if (one < 0 || all < 0 || engine <= 0) continue;
      const double per = (all - one) / (kLongLog - 1);
      std::printf("| %d | %.2f | %.2f | %.1f | %.2fx | %s |\n", dirs, one * 1e3, all * 1e3,
                  per * 1e6, per / engine, per / engine <= 3 ? "met (<= 3x)" : "NOT MET (> 3x)");
    }
    const double scanned = Get(Name(kScannedLog, 1, 1));
    const double plain = Get(Name(kScannedLog, 1, 0));
    const double scanner = Get("BM_ScannerOnly/iterations:100/manual_time");
    if (scanned > 0 && plain > 0 && scanner > 0) {
      const double extra = (scanned - plain) / (kScannedLog / 2) - scanner;
      std::printf("\nscanned upload: the scanner alone %.3f ms; beyond it %.3f ms per upload: %s\n",
                  scanner * 1e3, extra * 1e3, extra <= 1e-3 ? "met (<= 1 ms)" : "NOT MET (> 1 ms)");
    }
  }

 private:
  static double Scale(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond:
        return 1e9;
      case benchmark::kMicrosecond:
        return 1e6;
      case benchmark::kMillisecond:
        return 1e3;
      case benchmark::kSecond:
        return 1;
    }
    return 1;
  }
  static std::string Name(int transfers, int dirs, int scanner) {
    return "BM_Program/" + std::to_string(transfers) + "/" + std::to_string(dirs) + "/" +
           std::to_string(scanner) + "/iterations:10/manual_time";
  }
};

}  // namespace

int main(int argc, char** argv) {
  for (auto [transfers, dirs, scanner] :
       {std::tuple{1, 1, 0}, std::tuple{kLongLog, 1, 0}, std::tuple{1, 12, 0},
        std::tuple{kLongLog, 12, 0}, std::tuple{kScannedLog, 1, 0},
        std::tuple{kScannedLog, 1, 1}}) {
    benchmark::RegisterBenchmark("BM_Program", BM_Program)
        ->Args({transfers, dirs, scanner})
        ->Iterations(10)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("BM_ScannerOnly", BM_ScannerOnly)
      ->Iterations(100)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_EngineAdd", BM_EngineAdd)
      ->Iterations(kEngineOps)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("BM_EngineCount", BM_EngineCount)
      ->Iterations(kEngineOps)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  VerdictReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintVerdicts();
  benchmark::Shutdown();
  fs::remove_all(BenchDir());
  return 0;
}
