// kelvos-dbrepair --kind files|users [--nodes N] [--check | --dump] DBNAME:
// repairs a BBS database (the name as the programs give it, e.g.
// C:\WC30\ALLFILES) with every node shut out, as tools/db_repair.h tells.
//   --kind files|users  the file database or the user database: the key
//                       rules its index is rebuilt with
//   --nodes N           the maximum nodes of the network (0 for net kind 0);
//                       without it they are taken from the dialogue file
//   --record-length L   the record length of the user database (870 + 4 x
//                       the BBS's UserExtCount), when the data file cannot
//                       tell it
//   --check             only the integrity check with the key rules, under
//                       the check's lock (waits up to 10 seconds for a
//                       writer); nothing is changed
//   --dump              prints the records, their keys and the index; reads
//                       only
// Exit code 0: repaired and the check finds nothing (--check: nothing
// found); 1: the check still finds something, or records are listed that
// the repair could not keep whole or whose state it guessed (--check: it
// found something);
// 2: a wrong command line; 3: a node holds a lock of the database, nothing
// done; 4: the database is not one the repair works on, nothing done; 5: a
// file operation failed during the repair (the open flag stays set). On a
// terminal, standard error shows the phase and how far it is
// (tools/progress.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/program_info.h"
#include "tools/db_repair.h"
#include "tools/progress.h"
#include "tools/tool_run.h"

namespace {

using tools::kExitClean;
using tools::kExitInUse;
constexpr int kExitFindings = tools::kExitViolations;
constexpr int kExitUsage = 2;
constexpr int kExitRefused = 4;
constexpr int kExitFailed = 5;

constexpr int kCheckWaitSeconds = 10;

int Usage() {
  std::fprintf(
      stderr,
      "usage: kelvos-dbrepair --kind files|users [--nodes N] [--record-length L] [--check | "
      "--dump] DBNAME\n");
  return kExitUsage;
}

void Print(const char* title, const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  std::printf("%s:\n", title);
  for (const std::string& line : lines) std::printf("  %s\n", line.c_str());
}

int Check(const char* name, tools::DbKind kind, int max_nodes) {
  tools::ProgressLine progress("kelvos-dbrepair");
  filer::CheckOptions options;
  options.max_nodes = max_nodes;
  options.wait_milliseconds = kCheckWaitSeconds * 1000;
  options.progress = [&progress](const char* phase, int64_t done, int64_t total) {
    progress.Update(phase, done, total);
  };
  std::vector<std::string> violations;
  filer::CheckResult result = hostdb::CheckDatabaseAndKeys(kind, name, options, &violations);
  progress.End();
  return tools::ReportCheck(name, result, violations, kCheckWaitSeconds);
}

int Repair(const char* name, tools::RepairOptions options) {
  tools::ProgressLine progress("kelvos-dbrepair");
  options.progress = [&progress](const char* phase, int64_t done, int64_t total) {
    progress.Update(phase, done, total);
  };
  tools::RepairReport report;
  tools::RepairResult result = tools::RepairDatabase(name, options, &report);
  progress.End();
  Print("found", report.found);
  Print("changed", report.changed);
  Print("records to look at", report.listed);
  Print("found after the repair", report.after);
  switch (result) {
    case tools::RepairResult::kRepaired:
      std::printf("%s: repaired; the check finds nothing\n", name);
      return kExitClean;
    case tools::RepairResult::kListed:
      std::printf("%s: repaired; the check finds nothing, but %zu line%s of records to look at\n",
                  name, report.listed.size(), report.listed.size() == 1 ? "" : "s");
      return kExitFindings;
    case tools::RepairResult::kFindings:
      std::printf("%s: repaired; the check still finds %zu violation%s\n", name,
                  report.after.size(), report.after.size() == 1 ? "" : "s");
      return kExitFindings;
    case tools::RepairResult::kInUse:
      std::printf("%s: in use; not repaired\n", name);
      return kExitInUse;
    case tools::RepairResult::kRefused:
      std::printf("%s: not repaired\n", name);
      return kExitRefused;
    case tools::RepairResult::kFailed:
      break;
  }
  std::printf("%s: the repair failed\n", name);
  return kExitFailed;
}

}  // namespace

// The --help text.
constexpr char kHelp[] =
    "Usage: kelvos-dbrepair --kind files|users [--nodes N] [--record-length L]\n"
    "                       [--check | --dump] DBNAME\n"
    "Repairs the file database (files, ALLFILES) or the user database (users,\n"
    "ALLUSERS): the free chain, the counters, a new index built from the records,\n"
    "the open flag cleared, the dialogue file reset. No record is deleted. Stop\n"
    "every node and take a copy of the database's files first.\n"
    "  --nodes N   the maximum nodes of the network (0 for net kind 0), when the dialogue file "
    "needs it\n"
    "  --record-length L  the user database's record length (870 + 4 x UserExtCount),\n"
    "              when the data file cannot tell it\n"
    "  --check     only check, as kelvos-dbcheck --kind does; change nothing\n"
    "  --dump      print every record with its keys, what a repair would change and every key "
    "item\n"
    "Exit codes: 0 repaired (--check: nothing found), 1 the check still finds something,\n"
    "or records are listed that could not be kept whole or whose state was guessed\n"
    "(--check: violations found), 2 wrong command line, 3 a node holds a lock: nothing done,\n"
    "4 not a database of that kind, or --nodes or --record-length is needed: nothing done,\n"
    "5 a file operation\n"
    "failed during the repair: the open flag stays set, run it again.\n"
    "See kelvos-dbrepair(1).\n";

int main(int argc, char** argv) {
  if (host::AnswerInfoOption(argc, argv, "kelvos-dbrepair", kHelp)) return 0;
  tools::RepairOptions options;
  bool have_kind = false;
  bool check = false;
  bool dump = false;
  const char* name = nullptr;
  for (int arg = 1; arg < argc; ++arg) {
    if (std::strcmp(argv[arg], "--kind") == 0 && arg + 1 < argc) {
      std::string_view kind(argv[++arg]);
      if (kind != "files" && kind != "users") return Usage();
      options.kind = kind == "files" ? tools::DbKind::kFiles : tools::DbKind::kUsers;
      have_kind = true;
    } else if (std::strcmp(argv[arg], "--nodes") == 0 && arg + 1 < argc) {
      char* end = nullptr;
      long n = std::strtol(argv[++arg], &end, 10);
      if (end == argv[arg] || *end != '\0' || n < 0 || n > filer::kMaxNetNode) return Usage();
      options.max_nodes = int(n);
    } else if (std::strcmp(argv[arg], "--record-length") == 0 && arg + 1 < argc) {
      char* end = nullptr;
      long n = std::strtol(argv[++arg], &end, 10);
      if (end == argv[arg] || *end != '\0' || n < filer::kMinRecordLength ||
          n > filer::kMaxRecordLength) {
        return Usage();
      }
      options.record_length = int32_t(n);
    } else if (std::strcmp(argv[arg], "--check") == 0) {
      check = true;
    } else if (std::strcmp(argv[arg], "--dump") == 0) {
      dump = true;
    } else if (argv[arg][0] == '-' || name != nullptr) {
      return Usage();
    } else {
      name = argv[arg];
    }
  }
  if (name == nullptr || !have_kind || (check && dump)) return Usage();

  if (!tools::StartToolFiler()) {
    std::printf("%s: no memory for the filer's buffers\n", name);
    return kExitFailed;
  }
  int code = kExitClean;
  if (check) {
    code = Check(name, options.kind, options.max_nodes);
  } else if (dump) {
    tools::DumpDatabase(name, options.kind, stdout);
  } else {
    code = Repair(name, options);
  }
  tools::StopToolFiler();
  return code;
}
