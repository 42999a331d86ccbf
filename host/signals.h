// Signals from outside the program: a break (SIGINT from Ctrl-C on the
// console, SIGTERM from the system), the loss of the console (SIGHUP), and
// the signals that must not end a program at all.
//
// A break is only noted when it arrives; the program acts on it at its next
// safe point, where no engine change is in progress (the screen's waits, the
// keyboard, the caller line, the wait between two tries of a database
// operation, between two records of the transfer log). There it ends through
// Halt(255), so the exit chain closes its databases, gives the port back and
// restores the terminal, as a break on the console does. A second SIGTERM
// that comes 10 seconds or more after the first ends the program at once
// (the terminal restored, exit code 255), for a program stuck where it never
// reaches a safe point.
//
// SIGHUP means the console has gone while the caller may still be on the
// serial line: the program goes on and finishes its run; from then on the
// screen is no longer drawn on the lost terminal.
//
// SIGPIPE and SIGXFSZ are ignored: a write to a closed pipe fails with EPIPE,
// and a write past the file size limit fails with EFBIG, which the file
// layer takes for a full disk.
#ifndef KELVOS_HOST_SIGNALS_H_
#define KELVOS_HOST_SIGNALS_H_

namespace host {

// Sets the handlers; each program's main calls it first.
void InstallSignalHandlers();

// A safe point: when a break was noted (and the program is not already on
// its way out), ends the program with Halt(255).
void CheckBreak();

// True once SIGHUP has come: the console is gone.
bool ConsoleLost();

}  // namespace host

#endif  // KELVOS_HOST_SIGNALS_H_
