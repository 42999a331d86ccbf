// A caller on a TCP connection for the end-to-end runs: listens on a port of
// its own (port 0, the system picks it), and on its own thread accepts the
// node's connection and plays a script. Every wait is bounded; at the end of
// the script, or when the bound is reached, the caller hangs up, so a node
// waiting for a key always ends.
#ifndef KELVOS_TESTS_E2E_TCP_CALLER_H_
#define KELVOS_TESTS_E2E_TCP_CALLER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "tests/e2e/telnet_client.h"

namespace kelvos_e2e {

class TcpCaller {
 public:
  // What the caller does once connected; Seen() has everything received.
  using Script = std::function<void(TcpCaller&)>;

  explicit TcpCaller(Script script) : script_(std::move(script)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        listen(listener_, 1) == 0 &&
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port_ = ntohs(addr.sin_port);
    }
    thread_ = std::thread([this] { Run(); });
  }

  // A caller on a connection made by the test (its end `fd`, taken over),
  // the other end handed to the node as an inherited descriptor.
  TcpCaller(Script script, int fd) : script_(std::move(script)), fd_(fd) {
    thread_ = std::thread([this] { Run(); });
  }

  ~TcpCaller() {
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) close(listener_);
  }

  // The node's line setting that reaches this caller.
  std::string Setting() const { return "tcp:127.0.0.1:" + std::to_string(port_); }

  // From now on the caller is a telnet client: WaitFor looks for texts in
  // what it received with the protocol's commands taken out.
  void ReadAsTelnet() { telnet_ = true; }

  // Waits until what was received contains `text`; false at the bound.
  bool WaitFor(std::string_view text) {
    while ((telnet_ ? WithoutTelnet(seen_) : seen_).find(text) == std::string::npos) {
      if (!ReadSome()) return false;
    }
    return true;
  }
  // As WaitFor, in the bytes as received (telnet commands included).
  bool WaitForBytes(std::string_view bytes) {
    while (seen_.find(bytes) == std::string::npos) {
      if (!ReadSome()) return false;
    }
    return true;
  }
  void Type(std::string_view keys) {
    if (fd_ >= 0) send(fd_, keys.data(), keys.size(), MSG_NOSIGNAL);
  }
  // Reads until the node closes the line (or the bound).
  void ReadToEnd() {
    while (ReadSome()) {
    }
  }
  // Waits for the script to end and the caller to hang up.
  void Finish() {
    if (thread_.joinable()) thread_.join();
  }
  const std::string& Seen() const { return seen_; }
  bool Connected() const { return connected_; }

 private:
  void Run() {
    pollfd p = {listener_, POLLIN, 0};
    if (fd_ >= 0 || poll(&p, 1, kBoundMs) == 1) {
      if (fd_ < 0) fd_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      connected_ = fd_ >= 0;
      deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
      if (connected_) script_(*this);
    }
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // False at the end of the line or the bound.
  bool ReadSome() {
    if (fd_ < 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, int(left.count())) != 1) return false;
    char buf[512];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    seen_.append(buf, size_t(n));
    return true;
  }

  static constexpr int kBoundMs = 10000;
  Script script_;
  int listener_ = -1;
  int fd_ = -1;
  int port_ = 0;
  bool connected_ = false;
  bool telnet_ = false;
  std::chrono::steady_clock::time_point deadline_;
  std::string seen_;
  std::thread thread_;
};

}  // namespace kelvos_e2e

#endif  // KELVOS_TESTS_E2E_TCP_CALLER_H_
