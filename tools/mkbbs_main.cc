// kelvos-mkbbs [--net-kind 0|2] [--nodes N] DIR: writes the sample BBS into
// DIR and prints how to run the suite's programs on it.
// kelvos-mkbbs --caller DIR: prints the upload and download figures of the
// sample's caller as the user database in DIR holds them.
// kelvos-mkbbs --file DIR NAME: prints what the file database in DIR holds
// of the file NAME.
// kelvos-mkbbs --transfer DIR: BiModem's part of the call on that sample,
// after kelvo1st: the caller's uploads received into the directories of
// BiModem's configuration, and BIMODEM.LOG.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "frame/console.h"
#include "host/exit.h"
#include "host/program_info.h"
#include "host/run_log.h"
#include "host/screen.h"
#include "tools/sample_bbs.h"

namespace {

// The databases are written and read by the suite's own operations, whose failures
// end the program as the suite's programs end: with the report on the error
// row and exit code 0. This handler, the oldest of the exit chain, passes
// the report on to standard error and makes the exit code 1.
void ReportFatalEnd() {
  std::string row;
  for (int col = 1; col <= host::kScreenCols; ++col) {
    row += char(host::ScreenCell(frame::kErrorRow, col).ch);
  }
  row.erase(row.find_last_not_of(' ') + 1);
  std::fprintf(stderr, "kelvos-mkbbs: a database could not be written or read: %s\n", row.c_str());
  host::exit_code = 1;
}

constexpr char kHelp[] =
    "Usage: kelvos-mkbbs [--net-kind 0|2] [--nodes N] DIR\n"
    "       kelvos-mkbbs --caller DIR | --transfer DIR | --file DIR NAME\n"
    "Writes a small, complete sample BBS into DIR (its configuration files and its\n"
    "file and user databases) to try the suite on, and prints the environment and\n"
    "the command line of its node. DIR must never be a live BBS's directory: the\n"
    "sample's files there are replaced.\n"
    "  --net-kind 0  single-user (the default): one program at a time, no locks\n"
    "  --net-kind 2  shared: every program locks, its node number is WCNODEID\n"
    "  --nodes N     nodes 1 to N get their files (net kind 2 only; node 2 has a\n"
    "                download of its own to book)\n"
    "  --caller DIR  print the sample caller's upload and download figures\n"
    "  --file DIR NAME  print what the file database holds of the file NAME\n"
    "  --transfer DIR   BiModem's part of the sample's call, after kelvo1st\n"
    "Exit codes: 0 done, 1 a file or database could not be written or read,\n"
    "2 wrong command line.\n"
    "See kelvos-mkbbs(1).\n";

int Usage() {
  std::fprintf(stderr,
               "usage: kelvos-mkbbs [--net-kind 0|2] [--nodes N] DIR | [--caller | --transfer] DIR "
               "| --file DIR NAME\n");
  return 2;
}

// The options of the make: --net-kind and --nodes before DIR; false when
// the command line is not a make's.
bool ParseMake(int argc, char** argv, tools::SampleBbs* bbs, const char** dir) {
  bool nodes_given = false;
  int arg = 1;
  for (; arg + 1 < argc; arg += 2) {
    std::string option = argv[arg];
    char* end = nullptr;
    long value = std::strtol(argv[arg + 1], &end, 10);
    if (end == argv[arg + 1] || *end != '\0') return false;
    if (option == "--net-kind" &&
        (value == tools::kSampleSingleUser || value == tools::kSampleShared)) {
      bbs->net_kind = uint8_t(value);
    } else if (option == "--nodes" && value >= 1 && value <= tools::kSampleMaxNodes) {
      bbs->nodes = int(value);
      nodes_given = true;
    } else {
      return false;
    }
  }
  if (nodes_given && bbs->net_kind == tools::kSampleSingleUser && bbs->nodes != 1) return false;
  // A lone option word is a command line without its DIR, never a directory.
  if (arg != argc - 1 || argv[arg][0] == '-') return false;
  *dir = argv[arg];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (host::AnswerInfoOption(argc, argv, "kelvos-mkbbs", kHelp)) return 0;
  const bool caller = argc == 3 && std::string(argv[1]) == "--caller";
  const bool file = argc == 4 && std::string(argv[1]) == "--file";
  const bool transfer = argc == 3 && std::string(argv[1]) == "--transfer";
  tools::SampleBbs bbs;
  const char* dir = nullptr;
  const bool make = !caller && !file && !transfer && ParseMake(argc, argv, &bbs, &dir);
  if (!make && !caller && !file && !transfer) return Usage();
  host::SetRunLogProgram("kelvos-mkbbs");  // the name in a failure line
  host::exit_proc = ReportFatalEnd;
  if (caller || file) {
    std::string line, error;
    bool ok = caller ? tools::CallerStatistics(argv[2], &line, &error)
                     : tools::FileRecordLine(argv[2], argv[3], &line, &error);
    if (!ok) {
      std::fprintf(stderr, "kelvos-mkbbs: %s\n", error.c_str());
      return 1;
    }
    std::printf("%s\n", line.c_str());
    return 0;
  }
  if (transfer) {
    std::string error;
    if (!tools::WriteCallTransfer(argv[2], &error)) {
      std::fprintf(stderr, "kelvos-mkbbs: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  std::string error;
  if (!tools::MakeSampleBbs(dir, &bbs, &error)) {
    std::fprintf(stderr, "kelvos-mkbbs: %s\n", error.c_str());
    return 1;
  }
  std::fputs(tools::RunInstructions(bbs).c_str(), stdout);
  return 0;
}
