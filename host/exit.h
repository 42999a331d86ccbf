// The program's exit handler chain and its ends, as the run time has them.
//
// exit_proc is the newest exit handler. A module that takes over a resource
// saves the current exit_proc, sets its own, and its handler reinstates the
// saved one when it runs. Halt runs the chain newest first: while exit_proc
// is set, it is taken, cleared and called (a handler that reinstates its
// predecessor thereby passes control on). Then the screen is presented for
// the last time, the screen dump is written when KELVOS_SCREEN_DUMP asks for
// it, and the process ends with the exit code.
#ifndef KELVOS_HOST_EXIT_H_
#define KELVOS_HOST_EXIT_H_

namespace host {

using ExitProc = void (*)();

// The newest handler of the chain; nullptr when the chain is empty.
extern ExitProc exit_proc;
// The code the process ends with; handlers may read it.
extern int exit_code;

// Ends the program: runs the chain, then ends the process with `code`.
[[noreturn]] void Halt(int code);
// True once Halt has begun (the program is on its way out).
bool Ending();
// The run-time error stop of an I/O check: shows the one-line report
// "Runtime error <n>" through standard text output, then Halt(n).
[[noreturn]] void RunError(int io_result);
// Ends the process at once with `code` (253..255), bypassing the chain; used
// only when the program's memory cannot be restored.
[[noreturn]] void HaltImmediate(int code);

// Replaces the last step of Halt, RunError and HaltImmediate (the process
// end) for tests: the terminator is called with the exit code after the chain
// and the screen dump, and must not return (a test's terminator throws).
// nullptr restores the real end of the process.
using Terminator = void (*)(int code);
void SetTerminator(Terminator terminator);

}  // namespace host

#endif  // KELVOS_HOST_EXIT_H_
