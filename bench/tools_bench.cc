// The sysop's tools on a file database of M records, against a plain
// sequential read of the database's three files in the same run (as `cat`
// of them to /dev/null, warm: the best of three reads):
//
//   check   what kelvos-dbcheck --kind files does: the engine's integrity
//           check and the key rules, under the check's lock
//   repair  what kelvos-dbrepair --kind files does on a sound database:
//           every lock taken, the records read, the index rebuilt
//   repair, open flag set
//           the same on the database as a node cut short after its last
//           change leaves it
//   repair, index lost
//           the same on the database whose index file is cut to nothing:
//           the repair builds every record's keys and sorts them
//
// The best run of the check and of each repair is also shown by its
// phases, as the progress line names them.
//
// Targets: the check within 30 times the read, the repair within 60 times;
// each is run three times and its best run is set against the read.
// The data file is written directly (M files of one section each, five keys
// apiece, one in 16 with a keyword), the index by a first repair; the files
// stay in the bench directory (KELVOS_BENCH_DIR, default the temporary
// directory) for a rerun of the same M.
//
//   tools_bench [M]   (default 1000000; prints figures, ratios and verdicts)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "filer/check.h"
#include "filer/dialogue.h"
#include "filer/headers.h"
#include "host/bytes.h"
#include "hostdb/file_db.h"
#include "hostdb/key_rules.h"
#include "tools/db_repair.h"
#include "tools/tool_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kCheckTarget = 30;
constexpr double kRepairTarget = 60;
constexpr int kNodes = 250;
constexpr int kRuns = 3;

fs::path BenchDir() {
  const char* dir = std::getenv("KELVOS_BENCH_DIR");
  return (dir != nullptr ? fs::path(dir) : fs::temp_directory_path() / "kelvos-bench") / "tools";
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The data file of m files and a dialogue file for 250 nodes; the index
// file is left to the repair.
bool WriteDatabase(const fs::path& db, int64_t m) {
  const size_t length = size_t(hostdb::kFileSectionLength);
  std::ofstream dat(db.string() + ".DAT", std::ios::binary | std::ios::trunc);
  std::vector<uint8_t> record(length, 0);
  host::PutI32(record.data() + 0, -1);
  host::PutI32(record.data() + 8, int32_t(m));
  host::PutI32(record.data() + 12, int32_t(length));
  host::PutI32(record.data() + 16, hostdb::kFileKeyCount);
  dat.write(reinterpret_cast<const char*>(record.data()), std::streamsize(length));
  std::vector<uint8_t> chunk;
  for (int64_t i = 0; i < m; ++i) {
    hostdb::FileRecord r;
    char name[24];
    std::snprintf(name, sizeof name, "F%07lld.ZIP", static_cast<long long>(i));
    r.SetFileName(name);
    r.SetFileSize(int32_t(1000 + i % 4000000));
    r.SetFileDate(uint16_t(40000 + i % 3000));
    r.SetFileTime(int32_t(i % 86400));
    r.SetUploader("UPLOADER " + std::to_string(i * 7919 % 200));
    r.SetFileDescription("A file of the benchmark, number " + std::to_string(i));
    r.SetAreaNumber(uint16_t(1 + i * 31 % 50));
    if (i % 16 == 0) r.SetKeyword(1, "GAMES");
    std::fill(record.begin(), record.end(), 0);
    std::copy_n(r.data(), hostdb::kFileFixedSize, record.begin());
    host::PutI16(record.data() + hostdb::kFileFixedSize, int16_t(hostdb::kFileFixedSize));
    chunk.insert(chunk.end(), record.begin(), record.end());
    if (chunk.size() >= (1u << 20) || i + 1 == m) {
      dat.write(reinterpret_cast<const char*>(chunk.data()), std::streamsize(chunk.size()));
      chunk.clear();
    }
  }
  std::vector<uint8_t> dia(size_t(filer::kSlotsOffset) + kNodes + 1, 0xFF);
  dia[0] = 0;
  host::PutI16(dia.data() + filer::kMarkerOffset, filer::kNoChangeMarker);
  std::ofstream(db.string() + ".DIA", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(dia.data()), std::streamsize(dia.size()));
  return bool(dat);
}

// The best of three sequential reads of the three files, in seconds.
double ReadFiles(const fs::path& db, int64_t* bytes) {
  double best = 1e9;
  std::vector<char> buffer(1 << 20);
  for (int run = 0; run < 3; ++run) {
    *bytes = 0;
    const Clock::time_point start = Clock::now();
    for (const char* ext : {".DAT", ".IX", ".DIA"}) {
      std::FILE* f = std::fopen((db.string() + ext).c_str(), "rb");
      if (f == nullptr) continue;
      std::setvbuf(f, nullptr, _IONBF, 0);
      for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0;)
        *bytes += int64_t(n);
      std::fclose(f);
    }
    best = std::min(best, Seconds(start));
  }
  return best;
}

// The phases a run told of, each with the time from its start to the next
// phase's (the phases as the progress line shows them).
struct Phases {
  std::vector<std::pair<std::string, double>> spent;
  Clock::time_point since;
  void Tell(const char* phase) {
    const Clock::time_point now = Clock::now();
    if (!spent.empty() && spent.back().first == phase) return;
    if (!spent.empty()) spent.back().second = std::chrono::duration<double>(now - since).count();
    spent.emplace_back(phase, 0);
    since = now;
  }
  void End() {
    if (!spent.empty()) Tell("");
    if (!spent.empty()) spent.pop_back();
  }
};

bool Repair(const fs::path& db, double* seconds, Phases* phases = nullptr) {
  tools::RepairOptions options;
  options.kind = hostdb::DbKind::kFiles;
  options.max_nodes = kNodes;
  if (phases != nullptr) {
    *phases = {};
    options.progress = [phases](const char* phase, int64_t, int64_t) { phases->Tell(phase); };
  }
  tools::RepairReport report;
  const Clock::time_point start = Clock::now();
  if (phases != nullptr) phases->since = start;
  tools::RepairResult result = tools::RepairDatabase(db.string(), options, &report);
  *seconds = Seconds(start);
  if (phases != nullptr) phases->End();
  for (const std::string& line : report.after) std::printf("  after: %s\n", line.c_str());
  return result == tools::RepairResult::kRepaired;
}

bool Check(const fs::path& db, double* seconds, Phases* phases) {
  filer::CheckOptions options;
  options.max_nodes = kNodes;
  options.wait_milliseconds = 10000;
  *phases = {};
  options.progress = [phases](const char* phase, int64_t, int64_t) { phases->Tell(phase); };
  std::vector<std::string> violations;
  const Clock::time_point start = Clock::now();
  phases->since = start;
  filer::CheckResult result =
      hostdb::CheckDatabaseAndKeys(hostdb::DbKind::kFiles, db.string(), options, &violations);
  *seconds = Seconds(start);
  phases->End();
  for (size_t i = 0; i < violations.size() && i < 5; ++i) {
    std::printf("  violation: %s\n", violations[i].c_str());
  }
  return result == filer::CheckResult::kClean;
}

// The best of the runs against the read, with the range of the runs.
void Verdict(const char* what, const double* runs, double read, double target) {
  const double best = *std::min_element(runs, runs + kRuns);
  const double worst = *std::max_element(runs, runs + kRuns);
  const double ratio = best / read;
  std::printf("%-28s %7.3f s  %6.1fx the read  (runs %.3f..%.3f s; target %.0fx: %s)\n", what, best,
              ratio, best, worst, target, ratio <= target ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t m = argc > 1 ? std::atoll(argv[1]) : 1000000;
  if (m < 1 || m > 10000000) {
    std::fprintf(stderr, "usage: tools_bench [M]   (1..10^7 records)\n");
    return 2;
  }
  const fs::path dir = BenchDir() / std::to_string(m);
  fs::create_directories(dir);
  const fs::path db = dir / "ALLFILES";
  if (!tools::StartToolFiler()) return 1;
  double first = 0;
  if (!fs::exists(db.string() + ".IX")) {
    if (!WriteDatabase(db, m)) return 1;
    if (!Repair(db, &first)) std::printf("the first repair did not end clean\n");
    std::printf("built: %lld records, the index made by a first repair in %.3f s\n",
                static_cast<long long>(m), first);
  }
  int64_t bytes = 0;
  const double read = ReadFiles(db, &bytes);
  // Three runs of each; the best one is set against the read.
  bool clean = true, repaired = true;
  // The repair of the sound database, of the database as a node cut short
  // after its last change leaves it (its open flag set), and of the
  // database without its index (the index file cut to nothing): the last
  // builds every record's keys and sorts them.
  enum Damage { kNone, kOpenFlag, kIndexLost };
  struct Case {
    const char* what;
    Damage damage;
    double runs[kRuns];
    Phases best;
  };
  Case cases[] = {{"repair", kNone, {}, {}},
                  {"repair, open flag set", kOpenFlag, {}, {}},
                  {"repair, index lost", kIndexLost, {}, {}}};
  double check[kRuns];
  Phases phases, check_phases;
  for (int run = 0; run < kRuns; ++run) {
    clean = Check(db, &check[run], &phases) && clean;
    if (run == 0 || check[run] < *std::min_element(check, check + run)) check_phases = phases;
    for (Case& c : cases) {
      if (c.damage == kOpenFlag) {
        std::fstream dat(db.string() + ".DAT", std::ios::binary | std::ios::in | std::ios::out);
        dat.seekp(filer::kOpenFlagOffset);
        dat.put(1);
      } else if (c.damage == kIndexLost) {
        fs::resize_file(db.string() + ".IX", 0);
      }
      repaired = Repair(db, &c.runs[run], &phases) && repaired;
      if (run == 0 || c.runs[run] < *std::min_element(c.runs, c.runs + run)) c.best = phases;
    }
  }
  std::printf("M = %lld records, %lld bytes in the three files\n", static_cast<long long>(m),
              static_cast<long long>(bytes));
  std::printf("%-28s %7.3f s  (best of three, warm)\n", "read", read);
  Verdict("check", check, read, kCheckTarget);
  for (const Case& c : cases) Verdict(c.what, c.runs, read, kRepairTarget);
  auto print = [](const char* what, const Phases& best) {
    std::printf("the best %s, by its phases:\n", what);
    for (const auto& [phase, spent] : best.spent) {
      std::printf("  %-50s %7.3f s\n", phase.c_str(), spent);
    }
  };
  print("check", check_phases);
  for (const Case& c : cases) print(c.what, c.best);
  if (!clean || !repaired) std::printf("the database did not stay clean\n");
  tools::StopToolFiler();
  return clean && repaired ? 0 : 1;
}
