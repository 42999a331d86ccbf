// kelvos-mkbbs DIR: writes the sample BBS into DIR and prints how to run the
// suite's programs on it.
#include <cstdio>
#include <string>

#include "frame/console.h"
#include "host/exit.h"
#include "host/screen.h"
#include "tools/sample_bbs.h"

namespace {

// The file database is written by the suite's own operations, whose failures
// end the program as the suite's programs end: with the report on the error
// row and exit code 0. This handler, the oldest of the exit chain, passes
// the report on to standard error and makes the exit code 1.
void ReportFatalEnd() {
  std::string row;
  for (int col = 1; col <= host::kScreenCols; ++col) {
    row += char(host::ScreenCell(frame::kErrorRow, col).ch);
  }
  row.erase(row.find_last_not_of(' ') + 1);
  std::fprintf(stderr, "kelvos-mkbbs: the file database could not be written: %s\n", row.c_str());
  host::exit_code = 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelvos-mkbbs DIR\n");
    return 2;
  }
  host::exit_proc = ReportFatalEnd;
  tools::SampleBbs bbs;
  std::string error;
  if (!tools::MakeSampleBbs(argv[1], &bbs, &error)) {
    std::fprintf(stderr, "kelvos-mkbbs: %s\n", error.c_str());
    return 1;
  }
  std::fputs(tools::RunInstructions(bbs).c_str(), stdout);
  return 0;
}
