/*
 * Writes straight to the descriptor, with no stdio buffer between, and keeps the terminal check's
 * answer for later calls.
 */
#include "host/error_output.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace host {

namespace {

int stderr_tty = -1;  // -1: not asked yet

}  // namespace

bool StderrIsTerminal() {
  if (stderr_tty < 0) stderr_tty = isatty(STDERR_FILENO) ? 1 : 0;
  return stderr_tty == 1;
}

void WriteStderr(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      // Interrupted by a signal before any byte went out: the same bytes are tried again.
      if (errno == EINTR) continue;
      return;
    }
    // A write may take only part: of 10 bytes with 4 taken, 6 stay for the next pass.
    bytes.remove_prefix(size_t(n));
  }
}

int64_t MonotonicMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace host
