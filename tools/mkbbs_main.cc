// kelvos-mkbbs DIR: writes the sample BBS into DIR and prints how to run the
// suite's programs on it.
// kelvos-mkbbs --caller DIR: prints the upload and download figures of the
// sample's caller as the user database in DIR holds them.
// kelvos-mkbbs --file DIR NAME: prints what the file database in DIR holds
// of the file NAME.
// kelvos-mkbbs --transfer DIR: BiModem's part of the call on that sample,
// after kelvo1st: the caller's uploads received into the directories of
// BiModem's configuration, and BIMODEM.LOG.
#include <cstdio>
#include <string>

#include "frame/console.h"
#include "host/exit.h"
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

}  // namespace

int main(int argc, char** argv) {
  const bool caller = argc == 3 && std::string(argv[1]) == "--caller";
  const bool file = argc == 4 && std::string(argv[1]) == "--file";
  const bool transfer = argc == 3 && std::string(argv[1]) == "--transfer";
  // A lone option word is a command line without its DIR, never a directory.
  const bool make = argc == 2 && argv[1][0] != '-';
  if (!make && !caller && !file && !transfer) {
    std::fprintf(stderr, "usage: kelvos-mkbbs [--caller | --transfer] DIR | --file DIR NAME\n");
    return 2;
  }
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
  tools::SampleBbs bbs;
  std::string error;
  if (!tools::MakeSampleBbs(argv[1], &bbs, &error)) {
    std::fprintf(stderr, "kelvos-mkbbs: %s\n", error.c_str());
    return 1;
  }
  std::fputs(tools::RunInstructions(bbs).c_str(), stdout);
  return 0;
}
