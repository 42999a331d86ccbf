// The TCP side of a scripted caller: a listener on 127.0.0.1 at a port the
// system picks, and one connection with a bound on the whole conversation.
// kelvos-caller's ScriptedCaller and the end-to-end tests' callers are built
// on it.
#ifndef KELVOS_TOOLS_CALLER_CONNECTION_H_
#define KELVOS_TOOLS_CALLER_CONNECTION_H_

#include <chrono>
#include <string>
#include <string_view>

namespace tools {

class LoopbackListener {
 public:
  // Throws std::runtime_error when it cannot listen.
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int port() const { return port_; }
  // "tcp:127.0.0.1:<port>": the line setting of a node that calls here.
  std::string Address() const;
  // Waits at most `ms` for a connection; its descriptor, or -1.
  int Accept(int ms);

 private:
  int fd_ = -1;
  int port_ = 0;
};

// One connection, from its descriptor (taken over: closed by Close or the
// destructor) until it ends. Every read waits at most until the bound, which
// is `timeout_ms` from the construction.
class CallerConnection {
 public:
  CallerConnection(int fd, int timeout_ms);
  ~CallerConnection() { Close(); }
  CallerConnection(const CallerConnection&) = delete;
  CallerConnection& operator=(const CallerConnection&) = delete;

  // Appends what has come to *received; false at the end of the connection
  // or when the bound is reached (timed_out() then tells).
  bool Receive(std::string* received);
  // Sends all of `keys`; false when the connection is gone.
  bool Send(std::string_view keys);
  void Close();
  bool open() const { return fd_ >= 0; }
  bool timed_out() const { return timed_out_; }

 private:
  int fd_;
  std::chrono::steady_clock::time_point deadline_;
  bool timed_out_ = false;
};

}  // namespace tools

#endif  // KELVOS_TOOLS_CALLER_CONNECTION_H_
