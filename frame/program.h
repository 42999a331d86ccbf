// Which of the suite's programs is running. Messages, file locations and the
// order of the start-up steps differ between them; each program's main sets
// it first.
#ifndef KELVOS_FRAME_PROGRAM_H_
#define KELVOS_FRAME_PROGRAM_H_

#include <string>

namespace frame {

enum class Program { kKelvo2nd, kKelvo1st, kKelvoPw };

// The running program; kKelvo2nd until a main sets it.
extern Program program;

// The program's name as the sysop runs it ("kelvo2nd").
const char* ProgramName(Program p);

// The program's --help text: what it does, its command line, the
// environment it reads and its exit codes.
std::string HelpText(Program p);
// Each main's first step: true when the command line was --help or
// --version, answered (the main then returns 0); host/program_info.h.
bool AnswerInfoOption(Program p, int argc, const char* const argv[]);

// Each main's first step after the signal handlers: sets `program`, names
// it for the run log and the failure report, and writes the run log's
// start line (the arguments and the settings in force).
void BeginRun(Program p, int argc, const char* const argv[]);

}  // namespace frame

#endif  // KELVOS_FRAME_PROGRAM_H_
