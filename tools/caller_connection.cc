/*
 * Sets up a TCP listener on loopback and carries one accepted connection. Listening starts in the
 * constructor, so Address can be handed out before Accept is called; the descriptor Accept returns
 * is meant for a CallerConnection, which then owns it. Receive calls share one deadline fixed at
 * construction, so time spent in one is gone for the next.
 */
#include "tools/caller_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tools {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll takes a negative timeout as no limit; 0 makes it check once and
// return.
int MillisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? int(left.count()) : 0;
}

// Waits at most `ms` for fd to become readable.
bool WaitReadable(int fd, int ms) {
  // Fixed before the loop, so a signal after 300 of 1000 ms leaves about 700, not a fresh 1000.
  Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    int n = ::poll(&p, 1, MillisecondsLeft(until));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

}  // namespace

LoopbackListener::LoopbackListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error("socket failed");
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;  // a free port
  socklen_t len = sizeof addr;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 1) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  // getsockname has replaced the 0 in addr with the port chosen.
  port_ = ntohs(addr.sin_port);
}

LoopbackListener::~LoopbackListener() { ::close(fd_); }

std::string LoopbackListener::Address() const { return "tcp:127.0.0.1:" + std::to_string(port_); }

int LoopbackListener::Accept(int ms) {
  if (!WaitReadable(fd_, ms)) return -1;
  return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
}

CallerConnection::CallerConnection(int fd, int timeout_ms)
    : fd_(fd), deadline_(Clock::now() + std::chrono::milliseconds(timeout_ms)) {}

bool CallerConnection::Receive(std::string* received) {
  if (fd_ < 0) return false;
  if (!WaitReadable(fd_, MillisecondsLeft(deadline_))) {
    timed_out_ = true;
    return false;
  }
  char buf[4096];
  ssize_t got = ::read(fd_, buf, sizeof buf);
  if (got <= 0) return false;
  received->append(buf, size_t(got));
  return true;
}

bool CallerConnection::Send(std::string_view keys) {
  size_t sent = 0;
  while (sent < keys.size()) {
    if (fd_ < 0) return false;
    // MSG_NOSIGNAL turns a closed peer into an error return; SIGPIPE would by default end the
    // process.
    ssize_t put = ::send(fd_, keys.data() + sent, keys.size() - sent, MSG_NOSIGNAL);
    if (put <= 0) return false;
    sent += size_t(put);
  }
  return true;
}

void CallerConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second Close, such as the destructor's, do nothing instead of closing a reused
  // descriptor number.
  fd_ = -1;
}

}  // namespace tools
