/*
 * Writes progress to the writer only when the phase or the whole percent changed and the interval
 * has passed, while End erases the line and forgets what was shown.
 */
#include "tools/progress.h"

#include <algorithm>
#include <utility>

#include "host/error_output.h"
#include "host/report_text.h"

namespace tools {

ProgressLine::ProgressLine(std::string_view tool)
    : ProgressLine(tool, host::StderrIsTerminal(), host::MonotonicMilliseconds, host::WriteStderr) {
}

ProgressLine::ProgressLine(std::string_view tool, bool shown, std::function<int64_t()> clock,
                           std::function<void(std::string_view)> write)
    : tool_(tool), shown_(shown), clock_(std::move(clock)), write_(std::move(write)) {}

void ProgressLine::Update(const char* phase, int64_t done, int64_t total) {
  if (!shown_) return;
  const int percent =
      total <= 0 ? 0 : int(std::min<int64_t>(100, std::max<int64_t>(0, done * 100 / total)));
  if (phase_ == phase && percent == last_percent_) return;
  const int64_t now = clock_();
  // Before the first write there is no wait. After a write at 1000 ms, a change at 1249 is dropped
  // and one at 1250 is shown.
  if (written_ && now - last_ < kIntervalMilliseconds) return;
  phase_ = phase;
  last_ = now;
  last_percent_ = percent;
  written_ = true;
  // Carriage return, the line, and the rest of the old line erased.
  write_("\r" + tool_ + ": " + phase_ + host::FormatLine(" %d%%", percent) + "\x1b[K");
}

void ProgressLine::End() {
  if (!written_) return;
  // Forgetting the phase and percent lets a later Update draw the same values again.
  written_ = false;
  phase_.clear();
  last_percent_ = -1;
  write_("\r\x1b[K");
}

}  // namespace tools
