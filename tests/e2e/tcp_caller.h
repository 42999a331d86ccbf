// A caller on a TCP connection for the end-to-end runs: listens on a port of
// its own (port 0, the system picks it), and on its own thread accepts the
// node's connection and plays a script. Every wait is bounded; at the end of
// the script, or when the bound is reached, the caller hangs up, so a node
// waiting for a key always ends. The line is kelvos-caller's
// (tools/caller_connection.h); the script here is code, not a list of steps.
#ifndef KELVOS_TESTS_E2E_TCP_CALLER_H_
#define KELVOS_TESTS_E2E_TCP_CALLER_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "tests/e2e/telnet_client.h"
#include "tools/caller_connection.h"

namespace kelvos_e2e {

class TcpCaller {
 public:
  // What the caller does once connected; Seen() has everything received.
  using Script = std::function<void(TcpCaller&)>;

  explicit TcpCaller(Script script)
      : script_(std::move(script)), listener_(std::make_unique<tools::LoopbackListener>()) {
    thread_ = std::thread([this] { Run(-1); });
  }

  // A caller on a connection made by the test (its end `fd`, taken over),
  // the other end handed to the node as an inherited descriptor.
  TcpCaller(Script script, int fd) : script_(std::move(script)) {
    thread_ = std::thread([this, fd] { Run(fd); });
  }

  ~TcpCaller() { Finish(); }

  // The node's line setting that reaches this caller.
  std::string Setting() const { return listener_ != nullptr ? listener_->Address() : ""; }

  // From now on the caller is a telnet client: WaitFor looks for texts in
  // what it received with the protocol's commands taken out.
  void ReadAsTelnet() { telnet_ = true; }

  // Waits until what was received contains `text`; false at the bound.
  bool WaitFor(std::string_view text) {
    while ((telnet_ ? WithoutTelnet(seen_) : seen_).find(text) == std::string::npos) {
      if (!line_->Receive(&seen_)) return false;
    }
    return true;
  }
  // As WaitFor, in the bytes as received (telnet commands included).
  bool WaitForBytes(std::string_view bytes) {
    while (seen_.find(bytes) == std::string::npos) {
      if (!line_->Receive(&seen_)) return false;
    }
    return true;
  }
  void Type(std::string_view keys) { line_->Send(keys); }
  // Reads until the node closes the line (or the bound).
  void ReadToEnd() {
    while (line_->Receive(&seen_)) {
    }
  }
  // Waits for the script to end and the caller to hang up.
  void Finish() {
    if (thread_.joinable()) thread_.join();
  }
  const std::string& Seen() const { return seen_; }
  bool Connected() const { return connected_; }

 private:
  // Plays the script on the connection `fd`, or on the first one the
  // listener takes within the bound; hangs up afterwards.
  void Run(int fd) {
    if (fd < 0) fd = listener_->Accept(kBoundMs);
    connected_ = fd >= 0;
    if (!connected_) return;
    line_ = std::make_unique<tools::CallerConnection>(fd, kBoundMs);
    script_(*this);
    line_->Close();
  }

  static constexpr int kBoundMs = 10000;
  Script script_;
  std::unique_ptr<tools::LoopbackListener> listener_;  // none on a connection of the test's
  std::unique_ptr<tools::CallerConnection> line_;
  bool connected_ = false;
  bool telnet_ = false;
  std::string seen_;
  std::thread thread_;
};

}  // namespace kelvos_e2e

#endif  // KELVOS_TESTS_E2E_TCP_CALLER_H_
