// The signal handlers: they only note what came; the program acts on it at
// its safe points.
#include "host/signals.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "host/exit.h"
#include "host/terminal.h"

namespace host {

namespace {

constexpr int kBreakExitCode = 255;
// A second SIGTERM this long after the first ends the program at once.
constexpr time_t kForcedEndSeconds = 10;

volatile sig_atomic_t g_break = 0;
volatile sig_atomic_t g_console_lost = 0;
volatile sig_atomic_t g_first_term = 0;  // the monotonic second of the first SIGTERM, + 1

time_t MonotonicSeconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec;
}

// Only async-signal-safe calls here.
void OnBreak(int sig) {
  if (sig == SIGTERM) {
    time_t now = MonotonicSeconds();
    if (g_first_term == 0) {
      g_first_term = sig_atomic_t(now + 1);
    } else if (now - (time_t(g_first_term) - 1) >= kForcedEndSeconds) {
      RestoreTerminalModesInSignal();
      _exit(kBreakExitCode);
    }
  }
  g_break = 1;
}

void OnHangUp(int) { g_console_lost = 1; }

void Handle(int sig, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // Interrupted waits go on; the program looks at the note at its next
  // safe point.
  action.sa_flags = SA_RESTART;
  sigaction(sig, &action, nullptr);
}

}  // namespace

void InstallSignalHandlers() {
  Handle(SIGINT, OnBreak);
  Handle(SIGTERM, OnBreak);
  Handle(SIGHUP, OnHangUp);
  Handle(SIGPIPE, SIG_IGN);
  Handle(SIGXFSZ, SIG_IGN);
}

void CheckBreak() {
  if (g_break == 0 || Ending()) return;
  SetEndReason("a break: Ctrl-C or SIGTERM");
  Halt(kBreakExitCode);
}

bool ConsoleLost() { return g_console_lost != 0; }

}  // namespace host
