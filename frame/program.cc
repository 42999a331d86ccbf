/*
 * Keeps which program is running and builds the texts that depend on it. ProgramName supplies the
 * name used by the help text, the option answer and the run log, so they agree. HelpText puts one
 * part of its own per program before two blocks shared by them. AnswerInfoOption leaves `program`
 * untouched and BeginRun sets it, so code that reads it before BeginRun finds kKelvo2nd.
 */
#include "frame/program.h"

#include <string>

#include "host/program_info.h"
#include "host/run_log.h"

namespace frame {

Program program = Program::kKelvo2nd;

const char* ProgramName(Program p) {
  switch (p) {
    case Program::kKelvo1st:
      return "kelvo1st";
    case Program::kKelvoPw:
      return "kelvopw";
    case Program::kKelvo2nd:
      // Leaves the switch so that the return below serves both this value and one outside the
      // enum. Without a default label, a compiler that checks enum switches can point out an
      // enumerator added later.
      break;
  }
  return "kelvo2nd";
}

namespace {

constexpr char kEnvironment[] =
    "Environment:\n"
    "  HOMEPATH        the BBS home directory, a prefix of file names: end it with \\ or /\n"
    "  WCNODEID        the node number (unset: DefaultNode of MAKEWILD.DAT; kelvopw: 1)\n"
    "  WCPORTID        the serial port, 1 to 4 for COM1 to COM4 (unset: DefaultPort)\n"
    "  KELVOS_COM1..4  the caller's line behind each port: a tty, tcp:HOST:PORT or fd:N\n"
    "  KELVOS_DRIVE_X  the host directory that DOS drive X: stands for\n"
    "  KELVOS_LOG      append a run log to this file\n"
    "  KELVOS_EXIT_STATUS  1: a fatal end (or a reported problem) exits 1 instead of 0\n"
    "  and more: see kelvos(5).\n";

constexpr char kExitCodes[] =
    "Exit codes:\n"
    "  0        an orderly end, also after a fatal error (shown on row 20 and on\n"
    "           standard error), as the BBS's batch files expect\n"
    "  1        with KELVOS_EXIT_STATUS=1: a fatal end, or an end after a problem\n"
    "  2..152   a run-time I/O error (\"Runtime error N\"): N is the I/O result,\n"
    "           e.g. 2 file not found, 5 access denied, 100 read past the end\n"
    "  255      ended by Ctrl-C or SIGTERM (its databases closed)\n";

}  // namespace

std::string HelpText(Program p) {
  std::string text;
  switch (p) {
    case Program::kKelvo1st:
      text =
          "Usage: kelvo1st CFGPATH\n"
          "Run by a node's batch file before BiModem: asks the caller on the node's\n"
          "serial line for the upload area, writes the handoff file KELVO.nnn and\n"
          "BiModem's download list BIMODEM.nnn, and sets up BiModem's configuration\n"
          "CFGPATH (a DOS path: quote it in a shell script) for the caller.\n";
      break;
    case Program::kKelvoPw:
      text =
          "Usage: kelvopw\n"
          "Run without a caller in the directory that holds MAKEWILD.DAT: walks the\n"
          "BBS's file database and writes PASSWORD.TXT (mode 0600), the list of\n"
          "password-protected files for BiModem. Beside running nodes give it a\n"
          "WCNODEID that no other program uses.\n";
      break;
    case Program::kKelvo2nd:
      text =
          "Usage: kelvo2nd LOGPATH\n"
          "Run by a node's batch file after BiModem: reads BiModem's transfer log\n"
          "LOGPATH (a DOS path: quote it in a shell script), adds the uploads to the\n"
          "file database (checked by SCANFILE.BAT through COMSPEC when there is one),\n"
          "counts the downloads, appends to the node's ACTIVITY.nnn, credits upload\n"
          "time and adds the call's figures to the caller's user record.\n";
      break;
  }
  // The std::string is needed: "\n" and kEnvironment are both plain character arrays, which +
  // cannot join.
  text += std::string("\n") + kEnvironment + "\n" + kExitCodes;
  // Has to follow kExitCodes directly, as the line continues that table, whose last entry already
  // ends in a newline.
  if (p == Program::kKelvo2nd) {
    text += "  253..255 the program's memory could not be restored after the scanner run\n";
  }
  text += "\nSee kelvos(5) for the environment and files, and " + std::string(ProgramName(p)) +
          "(1).\n";
  return text;
}

bool AnswerInfoOption(Program p, int argc, const char* const argv[]) {
  return host::AnswerInfoOption(argc, argv, ProgramName(p), HelpText(p));
}

void BeginRun(Program p, int argc, const char* const argv[]) {
  program = p;
  // Comes before the RunLog call below, so that the start line is already logged under this
  // program's name.
  host::SetRunLogProgram(ProgramName(p));
  std::string line = "start:";
  // Starts at 1 to leave out the program's own path. The quotes keep empty arguments and blanks
  // visible: the arguments A and "B C" give "start: 'A' 'B C'; " and then the settings.
  for (int i = 1; i < argc; ++i) line += std::string(" '") + argv[i] + "'";
  // Also true for an argc of 0, where the loop above adds nothing either.
  if (argc < 2) line += " (no arguments)";
  line += "; " + host::RunLogSettings();
  host::RunLog(line);
}

}  // namespace frame
