// kelvos-caller: a scripted caller on the serial line of the programs it runs.
//
//   kelvos-caller [--com N] [--timeout SECONDS] [--expect TEXT --type KEYS]...
//                 -- COMMAND [ARGUMENT]...
//
// Listens on 127.0.0.1, runs COMMAND with KELVOS_COM<N> (default 1) naming
// that address, so every program COMMAND runs finds the caller on its COM
// port, and plays the script over the programs' connections: wait for TEXT,
// type KEYS (\r, \n, \t, \\ and \xHH stand for their characters). Then it
// stays on line until COMMAND ends, and prints what the caller received.
// Exit code: COMMAND's; 3 when COMMAND ended with 0 but the script was not
// played to its end (a text never came); 2 on a wrong command line.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/cp437.h"
#include "host/program_info.h"
#include "host/terminal.h"
#include "tools/scripted_caller.h"

extern char** environ;

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: kelvos-caller [--com N] [--timeout SECONDS] [--expect TEXT --type KEYS]... "
               "-- COMMAND [ARGUMENT]...\n");
  return 2;
}

// The received text as lines of UTF-8: CR LF ends a line, the characters of
// code page 437 are shown as they look on the caller's screen, other control
// characters as ^X.
std::string Printable(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\n' || (c >= 0x20 && c < 0x7F)) {
      out += char(c);
    } else if (c < 0x20) {
      out += '^';
      out += char(c + 0x40);
    } else {
      host::AppendUtf8(host::Cp437ToUnicode(c), &out);
    }
  }
  return out;
}

}  // namespace

// The --help text.
constexpr char kHelp[] =
    "Usage: kelvos-caller [--com N] [--timeout SECONDS] [--expect TEXT --type KEYS]... -- COMMAND "
    "[ARGUMENT]...\n"
    "A scripted caller, for tests and the sample run: listens on 127.0.0.1, runs\n"
    "COMMAND with KELVOS_COM<N> (default 1) set to tcp:127.0.0.1:PORT, takes the\n"
    "connection of every program COMMAND runs, waits for each TEXT and types its\n"
    "KEYS (\\r, \\n, \\t, \\\\ and \\xHH stand for their characters). Every wait is\n"
    "bounded (--timeout, default 60 seconds). Afterwards it prints what it received.\n"
    "Exit codes: COMMAND's (128 + the signal that ended it); 3 COMMAND ended with 0 but\n"
    "the script was not played to its end; 2 wrong command line; 127 COMMAND could not be run.\n"
    "See kelvos-caller(1).\n";

int main(int argc, char** argv) {
  if (host::AnswerInfoOption(argc, argv, "kelvos-caller", kHelp)) return 0;
  int com = 1;
  int timeout_seconds = 60;
  std::vector<tools::ScriptedCaller::Step> script;
  int i = 1;
  for (; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--") break;
    if (i + 1 >= argc) return Usage();
    std::string_view value = argv[++i];
    std::string text;
    if (arg == "--com") {
      com = std::atoi(argv[i]);
      if (com < 1 || com > 4) return Usage();
    } else if (arg == "--timeout") {
      timeout_seconds = std::atoi(argv[i]);
      if (timeout_seconds < 1) return Usage();
    } else if (arg == "--expect" && tools::Unescape(value, &text)) {
      script.push_back({text, ""});
    } else if (arg == "--type" && !script.empty() && script.back().keys.empty() &&
               tools::Unescape(value, &text)) {
      script.back().keys = text;
    } else {
      return Usage();
    }
  }
  if (i + 1 >= argc) return Usage();

  tools::ScriptedCaller caller(script, tools::ScriptedCaller::AtEnd::kStayOnLine,
                               timeout_seconds * 1000);
  std::string setting = "KELVOS_COM" + std::to_string(com) + "=" + caller.Address();
  std::vector<char*> env;
  std::string prefix = "KELVOS_COM" + std::to_string(com) + "=";
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).substr(0, prefix.size()) != prefix) env.push_back(*e);
  }
  env.push_back(setting.data());
  env.push_back(nullptr);

  pid_t pid;
  if (posix_spawnp(&pid, argv[i + 1], nullptr, nullptr, argv + i + 1, env.data()) != 0) {
    std::fprintf(stderr, "kelvos-caller: cannot run %s\n", argv[i + 1]);
    return 127;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  std::string received = caller.Finish();
  std::printf(
      "\nThe caller's side of the line (%zu connection(s), %zu of %zu script steps%s):\n%s\n",
      caller.connections(), caller.steps_done(), script.size(),
      caller.timed_out() ? ", timed out" : "", Printable(received).c_str());
  if (!WIFEXITED(status)) return 128 + WTERMSIG(status);
  if (WEXITSTATUS(status) == 0 && caller.steps_done() < script.size()) return 3;
  return WEXITSTATUS(status);
}
