// The keyboard: keys pushed by tests, then standard input (or the local
// console's terminal, host/local_console.h; none at all there is as standard
// input at its end). A terminal is put
// in raw mode on first use and its key sequences decoded into PC keys; any
// other standard input gives its bytes as keys.

#include "host/keyboard.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "host/local_console.h"
#include "host/screen.h"
#include "host/signals.h"
#include "host/terminal.h"

namespace host {

namespace {

// Ctrl-Z, DOS's end-of-file character, returned once standard input is done.
constexpr uint8_t kEndOfInput = 0x1A;
// How long to wait for the rest of an escape sequence once its start has
// arrived: a terminal sends a sequence in one write, a person cannot type the
// Escape key and the next key this fast.
constexpr int kSequenceWaitMs = 30;
// Bytes read from standard input at a time.
constexpr size_t kReadChunk = 256;

std::string g_pushed;  // keys from PushKeys, read first
std::string g_keys;    // keys decoded from standard input, not yet read
std::string g_raw;     // terminal bytes that may begin an escape sequence
int g_stdin_tty = -1;  // -1 not yet asked
bool g_end_of_input = false;

// Terminal modes to restore.
bool g_raw_mode = false;
termios g_saved_modes;
volatile sig_atomic_t g_terminal_drawn = 0;
bool g_safety_net = false;

const char kResetColoursShowCursor[] = "\x1b[0m\x1b[?25h";

void RestoreAtExit() { RestoreTerminalModes(); }

void RestoreOnSignal(int sig) {
  RestoreTerminalModesInSignal();
  signal(sig, SIG_DFL);
  raise(sig);
}

// Restores the terminal at process exit and on the terminating signals that
// nobody else handles, so an end that bypasses FinishScreen does not leave
// the terminal without echo or cursor.
void ArmSafetyNet() {
  if (g_safety_net) return;
  g_safety_net = true;
  std::atexit(RestoreAtExit);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
      struct sigaction action = {};
      action.sa_handler = RestoreOnSignal;
      sigemptyset(&action.sa_mask);
      sigaction(sig, &action, nullptr);
    }
  }
}

bool StdinIsTerminal() {
  if (g_stdin_tty < 0) g_stdin_tty = isatty(LocalKeyboardFd()) ? 1 : 0;
  return g_stdin_tty == 1;
}

// Raw mode: keys arrive one by one, unechoed, Enter as CR (13) as on the PC,
// Ctrl-S and Ctrl-Q as keys. Ctrl-C still interrupts the program.
void EnterRawMode() {
  if (g_raw_mode || !StdinIsTerminal()) return;
  if (tcgetattr(LocalKeyboardFd(), &g_saved_modes) != 0) return;
  termios raw = g_saved_modes;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  ArmSafetyNet();
  if (tcsetattr(LocalKeyboardFd(), TCSANOW, &raw) == 0) g_raw_mode = true;
}

// Waits up to timeout_ms (-1 for ever) for input; true when some is there.
bool InputReady(int timeout_ms) {
  for (;;) {
    pollfd p = {LocalKeyboardFd(), POLLIN, 0};
    CheckBreak();  // a break that came on the way here, before the wait
    int r = poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) {
      CheckBreak();  // a break while waiting for a key ends the program here
      continue;
    }
    if (r < 0 || (p.revents & POLLNVAL)) {
      g_end_of_input = true;
      return false;
    }
    return r > 0;  // POLLIN or POLLHUP: a read tells which
  }
}

// Reads what is there (after InputReady); false at the end of the input.
bool ReadChunk(std::string* into) {
  char buf[kReadChunk];
  for (;;) {
    ssize_t n = read(LocalKeyboardFd(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    if (n <= 0) {
      g_end_of_input = true;
      return false;
    }
    into->append(buf, static_cast<size_t>(n));
    return true;
  }
}

void DecodeRaw(bool at_end) {
  size_t used = DecodeTerminalKeys(g_raw, at_end, &g_keys);
  g_raw.erase(0, used);
}

// Fills g_keys from standard input; waits for a key when `wait` is set.
void FetchKeys(bool wait) {
  if (LocalKeyboardFd() < 0) g_end_of_input = true;  // no local keyboard
  EnterRawMode();
  while (g_keys.empty() && !g_end_of_input) {
    if (!InputReady(wait ? -1 : 0)) {
      if (!g_end_of_input) return;  // nothing typed yet
      break;
    }
    if (!StdinIsTerminal()) {
      ReadChunk(&g_keys);
      continue;
    }
    if (!ReadChunk(&g_raw)) break;
    DecodeRaw(false);
    // The start of an escape sequence: wait briefly for its rest.
    while (!g_raw.empty()) {
      if (InputReady(kSequenceWaitMs) && ReadChunk(&g_raw)) {
        DecodeRaw(false);
      } else {
        DecodeRaw(true);
      }
    }
    if (!wait && g_keys.empty()) return;
  }
  if (g_end_of_input && !g_raw.empty()) DecodeRaw(true);
}

}  // namespace

void NoteTerminalDrawn(bool drawn) {
  g_terminal_drawn = drawn ? 1 : 0;
  if (drawn) ArmSafetyNet();
}

void RestoreTerminalModesInSignal() {
  // Only async-signal-safe calls here.
  if (g_raw_mode) tcsetattr(LocalKeyboardFd(), TCSANOW, &g_saved_modes);
  if (g_terminal_drawn) {
    ssize_t ignored =
        write(LocalScreenFd(), kResetColoursShowCursor, sizeof kResetColoursShowCursor - 1);
    (void)ignored;
  }
}

void RestoreTerminalModes() {
  if (g_raw_mode) {
    tcsetattr(LocalKeyboardFd(), TCSANOW, &g_saved_modes);
    g_raw_mode = false;
  }
  if (g_terminal_drawn) {
    // An end that bypassed FinishScreen: the cursor stays where it is.
    ssize_t ignored =
        write(LocalScreenFd(), kResetColoursShowCursor, sizeof kResetColoursShowCursor - 1);
    (void)ignored;
    g_terminal_drawn = 0;
  }
}

bool KeyPressed() {
  CheckBreak();
  Present();
  if (!g_pushed.empty() || !g_keys.empty()) return true;
  FetchKeys(false);
  return !g_keys.empty();
}

uint8_t ReadKey() {
  CheckBreak();
  Present();
  std::string* from = &g_pushed;
  if (from->empty()) {
    FetchKeys(true);
    from = &g_keys;
  }
  if (from->empty()) return kEndOfInput;
  uint8_t key = static_cast<uint8_t>((*from)[0]);
  from->erase(0, 1);
  return key;
}

void PushKeys(std::string_view keys) { g_pushed.append(keys); }

}  // namespace host
