// The progress line of kelvos-dbcheck and kelvos-dbrepair: on a terminal,
// the phase of the work and how far it is, as "TOOL: PHASE NN%", rewritten
// in place on one line of standard error at most four times a second (what
// is shown is the latest update; a phase shorter than that may never show),
// and cleared at the end, before the tool's report. Off a terminal nothing
// is written.
#ifndef KELVOS_TOOLS_PROGRESS_H_
#define KELVOS_TOOLS_PROGRESS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tools {

class ProgressLine {
 public:
  // Shows the line on standard error when it is a terminal.
  explicit ProgressLine(std::string_view tool);
  // For tests: shown or not, the clock in milliseconds and the writer.
  ProgressLine(std::string_view tool, bool shown, std::function<int64_t()> clock,
               std::function<void(std::string_view)> write);
  ~ProgressLine() { End(); }

  // `done` of `total` of the phase (total 0: the phase has begun).
  void Update(const char* phase, int64_t done, int64_t total);
  // Clears the line, if one is shown.
  void End();

  // The updates shown at most per second.
  static constexpr int64_t kIntervalMilliseconds = 250;

 private:
  std::string tool_;
  bool shown_;
  std::function<int64_t()> clock_;
  std::function<void(std::string_view)> write_;
  std::string phase_;
  int64_t last_ = 0;
  int last_percent_ = -1;
  bool written_ = false;
};

}  // namespace tools

#endif  // KELVOS_TOOLS_PROGRESS_H_
