/*
 * Plays the remote end of a serial line over loopback TCP. The constructor binds and listens, then
 * starts a thread on Run, which takes one connection at a time and hands it to Converse. The
 * received text, the search position and the step count live in the object, so a script begun on
 * one connection goes on in the next. Finish must join the thread before the received text may be
 * read, as no lock guards it.
 */
#include "tools/scripted_caller.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace tools {

namespace {

using Clock = std::chrono::steady_clock;

// The wait for the next connection looks at the end of the run this often.
constexpr int kAcceptSliceMs = 50;

int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? int(left.count()) : 0;
}

// Waits at most `ms` for fd to become readable.
bool WaitReadable(int fd, int ms) {
  // The end time is fixed before the loop, so a poll interrupted by a signal goes on with the time
  // left instead of the full wait.
  Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    int n = ::poll(&p, 1, MillisecondsLeft(until));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ScriptedCaller::ScriptedCaller(std::vector<Step> script, AtEnd at_end, int timeout_ms)
    : script_(std::move(script)), at_end_(at_end), timeout_ms_(timeout_ms) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;  // a free port
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 1) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  // The thread starts last because Run uses the listening socket at once.
  thread_ = std::thread([this] { Run(); });
}

ScriptedCaller::~ScriptedCaller() {
  Finish();
  ::close(listen_fd_);
}

std::string ScriptedCaller::Address() const { return "tcp:127.0.0.1:" + std::to_string(port_); }

std::string ScriptedCaller::Finish() {
  // The flag is set before the join, or Run would keep waiting for a connection until its
  // deadline. The destructor calls this again; by then the thread may be joined, hence the
  // joinable test.
  finishing_ = true;
  if (thread_.joinable()) thread_.join();
  return received_;
}

void ScriptedCaller::Run() {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms_);
  for (;;) {
    // A connection of a program that has already ended is still taken.
    if (!WaitReadable(listen_fd_, kAcceptSliceMs)) {
      if (finishing_) return;
      if (MillisecondsLeft(deadline) == 0) {
        timed_out_ = true;
        return;
      }
      continue;
    }
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    bool on_line = Converse(fd);
    ::close(fd);
    if (!on_line) return;
  }
}

bool ScriptedCaller::Converse(int fd) {
  Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms_);
  // Reads what has come; false at the end of the connection or of the time.
  auto receive = [&] {
    if (!WaitReadable(fd, MillisecondsLeft(deadline))) {
      timed_out_ = true;
      return false;
    }
    char buf[4096];
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got <= 0) return false;
    received_.append(buf, size_t(got));
    return true;
  };
  while (steps_done_ < script_.size()) {
    const Step& step = script_[steps_done_];
    size_t at;
    // The whole text from seen_ on is searched after each read, so a text split over two reads is
    // still found. With "Name? Name?" received, a first step "Name?" moves seen_ to 5, and a
    // second one matches at 6.
    while ((at = received_.find(step.wait_for, seen_)) == std::string::npos) {
      if (!receive()) return !timed_out_;  // the program took the line down
    }
    seen_ = at + step.wait_for.size();
    size_t sent = 0;
    // One send may take only part of the keys. MSG_NOSIGNAL turns a closed connection into an
    // error return where SIGPIPE would end the process.
    while (sent < step.keys.size()) {
      ssize_t put = ::send(fd, step.keys.data() + sent, step.keys.size() - sent, MSG_NOSIGNAL);
      if (put <= 0) return !timed_out_;
      sent += size_t(put);
    }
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
        // Exactly two digits are needed, and the length is tested before each is read. For \x41 hi
        // is 4 and lo is 1, giving 65, the letter A; a further digit is plain text.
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
