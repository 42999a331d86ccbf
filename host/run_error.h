// The run time's error stop of an I/O check.
#ifndef KELVOS_HOST_RUN_ERROR_H_
#define KELVOS_HOST_RUN_ERROR_H_

namespace host {

// Shows the one-line report "Runtime error <n>" through standard text output
// (host/screen.h), reports it on standard error and in the run log
// (failure_report.h), then Halt(n).
[[noreturn]] void RunError(int io_result);

}  // namespace host

#endif  // KELVOS_HOST_RUN_ERROR_H_
