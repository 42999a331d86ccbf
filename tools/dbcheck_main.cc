// kelvos-dbcheck [--nodes N] [--wait SECONDS] [--var-records] DBNAME: checks
// the data, index and dialogue files of a database (the name as the programs
// give it, e.g. C:\WC30\ALLFILES) and lists every violation of their formats
// found.
//   --nodes N      the maximum nodes of the network the database is shared on
//                  (0 for net kind 0); without it the dialogue file only has
//                  to hold whole node slots.
//   --wait SECONDS how long to wait for a node's write lock to be released
//                  (default 10); the check runs between two changes.
//   --var-records  the records are variable-length records, whose chains are
//                  checked; always so for the file database ALLFILES
//                  (ALLFILES.DAT, allfiles.ix, ... too) and with --kind files.
//   --kind files|users
//                  the database is the file database or the user database:
//                  its key rules are checked too, under the same lock
//                  (hostdb/key_rules.h).
// Exit code 0 when there is no violation, 1 when there is any, 2 on a wrong
// command line, 3 when the database stayed in use for all of the wait.
// On a terminal, standard error shows the phase and how far it is
// (tools/progress.h).
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "filer/check.h"
#include "filer/filer.h"
#include "host/path.h"
#include "host/program_info.h"
#include "hostdb/key_rules.h"
#include "tools/progress.h"
#include "tools/tool_run.h"

namespace {

constexpr int kExitUsage = 2;

constexpr int kDefaultWaitSeconds = 10;
// A day: more than any check needs, and far from int overflow in milliseconds.
constexpr long kMaxWaitSeconds = 86400;

int Usage() {
  std::fprintf(
      stderr,
      "usage: kelvos-dbcheck [--nodes N] [--wait SECONDS] [--var-records] [--kind files|users] "
      "DBNAME\n");
  return kExitUsage;
}

// A decimal number in 0..maximum.
bool ParseNumber(const char* text, long maximum, long* value) {
  char* end = nullptr;
  long n = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || n < 0 || n > maximum) return false;
  *value = n;
  return true;
}

// The file database, whose records are always variable-length records: its
// data file is ALLFILES.DAT, however the name was given (with or without the
// extension of one of its files, in any letter case).
bool IsFileDatabase(std::string_view name) {
  std::string base(host::BaseName(filer::DeriveNames(name).data));
  for (char& c : base) c = char(std::toupper(static_cast<unsigned char>(c)));
  return base == "ALLFILES.DAT";
}

}  // namespace

// The --help text.
constexpr char kHelp[] =
    "Usage: kelvos-dbcheck [--nodes N] [--wait SECONDS] [--var-records] [--kind files|users] "
    "DBNAME\n"
    "Checks a database of the BBS (its data, index and dialogue files) and lists\n"
    "every violation it finds, one a line. It may run while the BBS is up: it\n"
    "waits up to --wait seconds (default 10) until no node holds the write lock,\n"
    "and keeps writers out while it checks.\n"
    "  --nodes N       the maximum nodes of the network (0 for net kind 0)\n"
    "  --var-records   check the chains of variable-length records (always for ALLFILES)\n"
    "  --kind KIND     the database is ALLFILES (files) or ALLUSERS (users): check its key rules "
    "too\n"
    "DBNAME is a DOS path as the BBS's configuration has it (KELVOS_DRIVE_X maps its drive).\n"
    "Exit codes: 0 no violation, 1 violations found, 2 wrong command line,\n"
    "3 a node held the write lock for all of the wait: not checked.\n"
    "See kelvos-dbcheck(1).\n";

int main(int argc, char** argv) {
  if (host::AnswerInfoOption(argc, argv, "kelvos-dbcheck", kHelp)) return 0;
  filer::CheckOptions options;
  options.max_nodes = filer::kAnyMaxNodes;
  options.wait_milliseconds = kDefaultWaitSeconds * 1000;
  const char* name = nullptr;
  std::optional<hostdb::DbKind> kind;
  for (int arg = 1; arg < argc; ++arg) {
    long n = 0;
    if (std::strcmp(argv[arg], "--nodes") == 0 && arg + 1 < argc) {
      if (!ParseNumber(argv[++arg], filer::kMaxNetNode, &n)) return Usage();
      options.max_nodes = int(n);
    } else if (std::strcmp(argv[arg], "--wait") == 0 && arg + 1 < argc) {
      if (!ParseNumber(argv[++arg], kMaxWaitSeconds, &n)) return Usage();
      options.wait_milliseconds = int(n * 1000);
    } else if (std::strcmp(argv[arg], "--var-records") == 0) {
      options.var_records = true;
    } else if (std::strcmp(argv[arg], "--kind") == 0 && arg + 1 < argc) {
      std::string_view text(argv[++arg]);
      if (text != "files" && text != "users") return Usage();
      kind = text == "files" ? hostdb::DbKind::kFiles : hostdb::DbKind::kUsers;
      // Named the file database, it is checked as the file database.
      if (kind == hostdb::DbKind::kFiles) options.var_records = true;
    } else if (argv[arg][0] == '-' || name != nullptr) {
      return Usage();
    } else {
      name = argv[arg];
    }
  }
  if (name == nullptr) return Usage();
  if (IsFileDatabase(name)) options.var_records = true;

  tools::ProgressLine progress("kelvos-dbcheck");
  options.progress = [&progress](const char* phase, int64_t done, int64_t total) {
    progress.Update(phase, done, total);
  };
  std::vector<std::string> violations;
  filer::CheckResult result;
  if (!kind) {
    result = filer::CheckDatabase(name, options, &violations);
  } else if (tools::StartToolFiler()) {
    result = hostdb::CheckDatabaseAndKeys(*kind, name, options, &violations);
    tools::StopToolFiler();
  } else {
    result = filer::CheckDatabase(name, options, &violations);
    violations.push_back("key rules not checked: no memory for the filer's buffers");
    if (result == filer::CheckResult::kClean) result = filer::CheckResult::kViolations;
  }
  progress.End();
  return tools::ReportCheck(name, result, violations, options.wait_milliseconds / 1000);
}
