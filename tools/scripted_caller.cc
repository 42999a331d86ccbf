/*
 * Plays one script of waits and replies on a thread of its own, over a series of connections. Run
 * accepts them one at a time and hands each to Converse, whose result says whether to take
 * another. Script position and received text outlive a connection, so a step cut short by a
 * dropped line resumes on the next. Finish reads the text only after joining the thread.
 */
#include "tools/scripted_caller.h"

#include <chrono>

#include "tools/caller_connection.h"

namespace tools {

namespace {

using Clock = std::chrono::steady_clock;

// The wait for the next connection looks at the end of the run this often.
constexpr int kAcceptSliceMs = 50;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ScriptedCaller::ScriptedCaller(std::vector<Step> script, AtEnd at_end, int timeout_ms)
    : script_(std::move(script)), at_end_(at_end), timeout_ms_(timeout_ms) {
  // Started in the body, once all members are initialised, because Run uses them at once.
  thread_ = std::thread([this] { Run(); });
}

ScriptedCaller::~ScriptedCaller() { Finish(); }

std::string ScriptedCaller::Address() const { return listener_.Address(); }

std::string ScriptedCaller::Finish() {
  finishing_ = true;
  // After the first call the thread is no longer joinable, so the destructor may follow an
  // explicit Finish.
  if (thread_.joinable()) thread_.join();
  return received_;
}

void ScriptedCaller::Run() {
  // This deadline covers accepting over the whole run; each connection is given timeout_ms_ anew.
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms_);
  for (;;) {
    // A connection of a program that has already ended is still taken.
    int fd = listener_.Accept(kAcceptSliceMs);
    if (fd < 0) {
      if (finishing_) return;
      if (Clock::now() >= deadline) {
        timed_out_ = true;
        return;
      }
      continue;
    }
    ++connections_;
    CallerConnection line(fd, timeout_ms_);
    if (!Converse(&line)) return;
  }
}

bool ScriptedCaller::Converse(CallerConnection* line) {
  // Reads what has come; false at the end of the connection or of the time.
  auto receive = [&] {
    if (line->Receive(&received_)) return true;
    if (line->timed_out()) timed_out_ = true;
    return false;
  };
  while (steps_done_ < script_.size()) {
    const Step& step = script_[steps_done_];
    size_t at;
    // Searching from seen_ keeps one text from satisfying two steps: a 4-byte match at 12 makes
    // the next search start at 16.
    while ((at = received_.find(step.wait_for, seen_)) == std::string::npos) {
      if (!receive()) return !timed_out_;  // the program took the line down
    }
    seen_ = at + step.wait_for.size();
    if (!line->Send(step.keys)) return !timed_out_;
    ++steps_done_;
  }
  if (at_end_ == AtEnd::kHangUp) return false;
  while (receive()) {
  }
  return !timed_out_;
}

bool Unescape(std::string_view text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case 'r':
        *out += '\r';
        break;
      case 'n':
        *out += '\n';
        break;
      case 't':
        *out += '\t';
        break;
      case '\\':
        *out += '\\';
        break;
      case 'x': {
        // For \x41, hi is 4 and lo is 1, which gives 65, 'A'; a digit missing at the end counts as
        // -1 and fails.
        int hi = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
        int lo = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
        if (hi < 0 || lo < 0) return false;
        *out += char(hi * 16 + lo);
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

}  // namespace tools
