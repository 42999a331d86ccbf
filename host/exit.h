// The program's exit handler chain and its ends, as the run time has them.
//
// exit_proc is the newest exit handler. A module that takes over a resource
// saves the current exit_proc, sets its own, and its handler reinstates the
// saved one when it runs. Halt runs the chain newest first: while exit_proc
// is set, it is taken, cleared and called (a handler that reinstates its
// predecessor thereby passes control on). Then the last handler runs, which
// no handler of the chain can drop: the screen's end (host/screen.h), which
// presents the screen for the last time and writes the screen dump. Then the
// process ends with the exit code.
#ifndef KELVOS_HOST_EXIT_H_
#define KELVOS_HOST_EXIT_H_

#include <string_view>

namespace host {

using ExitProc = void (*)();

// The newest handler of the chain; nullptr when the chain is empty.
extern ExitProc exit_proc;
// The code the process ends with; handlers may read it.
extern int exit_code;

// Ends the program: runs the chain, then ends the process with `code`. An
// orderly end (code 0) after a problem was reported (failure_report.h) ends
// with 1 instead under KELVOS_EXIT_STATUS=1. The run log's last line says
// the exit code and why: the reason set by SetEndReason, else "done".
[[noreturn]] void Halt(int code);
// Why the program is about to end, for the run log's end line.
void SetEndReason(std::string_view reason);
// True once Halt has begun (the program is on its way out).
bool Ending();
// Sets the handler that Halt runs after the chain, before the exit code is
// settled and the run log's end line is written; nullptr for none. The
// screen puts its end there (host/screen.h).
void SetLastHandler(ExitProc handler);
// Ends the process at once with `code` (253..255), bypassing the chain; used
// only when the program's memory cannot be restored. The failure line and
// the run log's end line are still written.
[[noreturn]] void HaltImmediate(int code);

// Replaces the last step of Halt and HaltImmediate (the process
// end) for tests: the terminator is called with the exit code after the chain
// and the screen dump, and must not return (a test's terminator throws).
// nullptr restores the real end of the process.
using Terminator = void (*)(int code);
void SetTerminator(Terminator terminator);

}  // namespace host

#endif  // KELVOS_HOST_EXIT_H_
