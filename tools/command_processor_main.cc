// kelvos-comspec /C NAME [ARGS...]: the command processor that KELVO2ND runs
// for the sysop's scanner (COMSPEC). It finds the batch file NAME.BAT (in any
// letter case) in the current directory, then in each directory of PATH,
// and runs it as a POSIX shell script: /bin/sh with the batch file and ARGS,
// which become its positional parameters $1, $2, ... exactly as given. No
// argument is parsed again, so a file name with spaces or shell characters
// reaches the script as one parameter.
//
// Exit code: the script's; 1 when the batch file is not found, 2 on a wrong
// command line, 127 when /bin/sh cannot be started.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "host/ascii_case.h"
#include "host/path.h"
#include "host/program_info.h"

namespace {

// NAME with ".BAT" added unless it ends in it already.
std::string BatchName(std::string_view name) {
  std::string batch(name);
  if (batch.size() < 4 ||
      !host::SameIgnoringAsciiCase(std::string_view(batch).substr(batch.size() - 4), ".BAT")) {
    batch += ".BAT";
  }
  return batch;
}

}  // namespace

// The --help text.
constexpr char kHelp[] =
    "Usage: kelvos-comspec /C NAME [ARGS...]\n"
    "The command processor for COMSPEC: kelvo2nd runs it as\n"
    "\"kelvos-comspec /C SCANFILE PATH\". It finds NAME.BAT (in any letter case) in the\n"
    "current directory, then in PATH, and runs it with /bin/sh, ARGS as $1, $2, ...\n"
    "exactly as given: never as commands.\n"
    "Exit codes: the script's; 1 NAME.BAT not found (\"Bad command or file name\");\n"
    "2 wrong command line; 127 /bin/sh could not be run.\n"
    "See kelvos-comspec(1).\n";

int main(int argc, char** argv) {
  if (host::AnswerInfoOption(argc, argv, "kelvos-comspec", kHelp)) return 0;
  if (argc < 3 || !host::SameIgnoringAsciiCase(argv[1], "/C") || argv[2][0] == '\0') {
    std::fprintf(stderr, "usage: kelvos-comspec /C NAME [ARGS...]\n");
    return 2;
  }
  const std::string current_directory[] = {""};
  std::string script = host::FindInDirectories(BatchName(argv[2]), current_directory);
  if (script.empty()) {
    std::fprintf(stderr, "Bad command or file name\n");
    return 1;
  }
  std::vector<char*> sh_argv;
  std::string sh = "sh";
  sh_argv.push_back(sh.data());
  sh_argv.push_back(script.data());
  for (int i = 3; i < argc; ++i) sh_argv.push_back(argv[i]);
  sh_argv.push_back(nullptr);
  ::execv("/bin/sh", sh_argv.data());
  std::perror("kelvos-comspec: /bin/sh");
  return 127;
}
