// The real line side of an emulated UART, from the setting KELVOS_COM<n>:
// - a tty device path: raw, 8 data bits, no parity, 1 stop bit, no flow
//   control, receiver on, modem lines ignored by the kernel (so a lost
//   carrier does not end the device), the speed left as found; carrier
//   detect from the device's DCD line, DTR and RTS driven from MCR. A device
//   without modem lines (a pty) has the carrier while it is open and the
//   other side has not hung up. The modes found are put back at the end.
// - "tcp:HOST:PORT": a TCP connection made at the open, within 5 seconds;
//   carrier while it stands, lost when the peer closes it, it fails, or the
//   peer stops answering (about a minute).
// - "fd:N": an inherited descriptor, already connected: a socket (as a
//   socket) or a tty (as a tty device).
// - "telnet:fd:N", "telnet:HOST:PORT": a socket as for "fd:N" and "tcp:",
//   with the telnet protocol (host/telnet.h) between it and the chip.
// - "rfc2217:HOST:PORT": a telnet connection to a terminal server that
//   carries the modem's lines (RFC 2217): carrier detect as the server
//   reports it, and lost when the connection ends.
// Without the setting COM n is /dev/ttyS<n-1>.
//
// One thread per line moves the bytes between the chip and the descriptor.
// A line whose carrier is gone still takes what the chip sends and drops it,
// as a UART goes on sending to a line without a modem.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "host/env.h"
#include "host/telnet.h"
#include "host/uart.h"
#include "host/uart_chip.h"

namespace host {

namespace {

constexpr size_t kSendRoom = 64;    // bytes the line takes ahead of the descriptor
constexpr size_t kLineRoom = 4096;  // bytes read ahead, and sent bytes held, by the line
constexpr int kModemPollMs = 20;    // how often a tty's DCD is read
constexpr int kExitFlushMs = 3000;  // the end of the process waits this long at most
constexpr int kConnectMs = 5000;    // a TCP line's server must answer within this
// A TCP line whose server stops answering loses its carrier within about a
// minute: probes after 30 idle seconds, three of them 10 seconds apart; sent
// bytes unacknowledged for 60 seconds.
constexpr int kKeepIdleSeconds = 30, kKeepIntervalSeconds = 10, kKeepProbes = 3;
constexpr unsigned kSilentPeerMs = 60000;
// A telnet line whose input ends inside a command looks again this often
// for the rest (it stays in the socket until it has come whole).
constexpr int kCommandRestMs = 10;

class RealLine final : public UartChip::Line {
 public:
  RealLine(int com, int fd, bool is_socket, bool is_tty, std::unique_ptr<Telnet> telnet)
      : chip(com), fd_(fd), socket_(is_socket), tty_(is_tty), telnet_(std::move(telnet)) {}

  // Takes the descriptor over; false when it cannot be used.
  bool Start() {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    if (tty_) SetTtyModes();
    std::lock_guard<std::mutex> lock(chip.mu);
    chip.line = this;
    chip.send_room = kSendRoom;
    int bits = 0;
    uint8_t mcr = 0x03;
    if (tty_ && ioctl(fd_, TIOCMGET, &bits) == 0) {
      has_modem_lines_ = true;
      mcr = static_cast<uint8_t>(((bits & TIOCM_DTR) ? 0x01 : 0) | ((bits & TIOCM_RTS) ? 0x02 : 0));
      chip.SetCarrierLocked((bits & TIOCM_CAR) != 0);
    }
    chip.PokeLocked(4, mcr);
    if (telnet_) out_ = telnet_->Opening();
    std::thread([this] { Run(); }).detach();
    return true;
  }

  void Wake() override {
    char one = 1;
    ssize_t ignored = write(wake_[1], &one, 1);
    (void)ignored;
  }

  void ModemControl(uint8_t mcr) override {
    if (!has_modem_lines_) return;
    bool loopback = (mcr & 0x10) != 0;
    int dtr = TIOCM_DTR, rts = TIOCM_RTS;
    ioctl(fd_, (mcr & 0x01) && !loopback ? TIOCMBIS : TIOCMBIC, &dtr);
    ioctl(fd_, (mcr & 0x02) && !loopback ? TIOCMBIS : TIOCMBIC, &rts);
  }

  void HangUp() override {
    HangUpLocked();
    if (socket_) shutdown(fd_, SHUT_RDWR);
    Wake();
  }

  // Waits until what the chip sent is on the descriptor, or the deadline.
  void Flush(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(chip.mu);
    Wake();
    flushed_.wait_until(lock, deadline,
                        [&] { return hung_ || (out_.empty() && chip.SendingIdleLocked()); });
  }

  void RestoreModes() {
    if (modes_saved_) tcsetattr(fd_, TCSANOW, &saved_modes_);
  }

  UartChip chip;

 private:
  void SetTtyModes() {
    if (tcgetattr(fd_, &saved_modes_) != 0) return;
    modes_saved_ = true;
    termios raw = saved_modes_;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY | INPCK);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS | HUPCL);
    raw.c_cflag |= CS8 | CREAD | CLOCAL;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd_, TCSANOW, &raw);
  }

  // The line has gone: no carrier any more, what is sent is dropped.
  void HangUpLocked() {
    hung_ = true;
    out_.clear();
    chip.SetCarrierLocked(false);
    flushed_.notify_all();
  }

  void Run() {
    auto next_modem_poll = std::chrono::steady_clock::now();
    for (;;) {
      bool want_read, want_write;
      {
        std::lock_guard<std::mutex> lock(chip.mu);
        if (out_.size() < kLineRoom) TakeSentLocked();
        if (hung_) out_.clear();
        if (has_modem_lines_ && std::chrono::steady_clock::now() >= next_modem_poll) {
          int bits = 0;
          if (ioctl(fd_, TIOCMGET, &bits) == 0) chip.SetCarrierLocked((bits & TIOCM_CAR) != 0);
          next_modem_poll =
              std::chrono::steady_clock::now() + std::chrono::milliseconds(kModemPollMs);
        }
        if (out_.empty() && chip.SendingIdleLocked()) flushed_.notify_all();
        want_read = !hung_ && chip.ReceivePendingLocked() < kLineRoom;
        want_write = !hung_ && !out_.empty();
      }
      // A command cut off at the end of the input: only its rest (or the
      // end of the connection) is waited for.
      bool rest_only = want_read && command_cut_;
      pollfd p[2] = {{hung_ ? -1 : fd_,
                      static_cast<short>((want_read && !rest_only ? POLLIN : 0) |
                                         (rest_only ? POLLRDHUP : 0) | (want_write ? POLLOUT : 0)),
                      0},
                     {wake_[0], POLLIN, 0}};
      int timeout = has_modem_lines_ ? kModemPollMs : rest_only ? kCommandRestMs : -1;
      if (poll(p, 2, timeout) < 0 && errno != EINTR) return;
      if (p[1].revents & POLLIN) {
        char drain[64];
        while (read(wake_[0], drain, sizeof drain) > 0) {
        }
      }
      if (rest_only && (p[0].revents & (POLLRDHUP | POLLHUP | POLLERR))) {
        // The peer closed after the start of a command: no rest will come.
        std::lock_guard<std::mutex> lock(chip.mu);
        HangUpLocked();
      } else if (rest_only || (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
        ReadSome();
      }
      if (p[0].revents & POLLOUT) WriteSome();
    }
  }

  // What the chip sent, in the line's form, onto what the line holds.
  void TakeSentLocked() {
    if (!telnet_) {
      chip.TakeSentLocked(&out_);
      return;
    }
    std::string sent;
    chip.TakeSentLocked(&sent);
    if (sent.empty()) {
      telnet_->EndOfOutput(&out_);
    } else {
      telnet_->Send(sent, &out_);
    }
  }

  // A telnet line's input: read through a look at the socket, so that only
  // whole commands are taken from it and one the input ends in stays there
  // for the rest, whichever program reads the connection next.
  void ReadTelnet() {
    char buf[kTelnetRead];
    ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT | MSG_PEEK);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    std::lock_guard<std::mutex> lock(chip.mu);
    if (n <= 0) {
      HangUpLocked();
      return;
    }
    std::string data, reply;
    size_t used =
        telnet_->Take(std::string_view(buf, size_t(n)), size_t(n) == sizeof buf, &data, &reply);
    if (used > 0) {
      ssize_t taken = recv(fd_, buf, used, MSG_DONTWAIT);
      (void)taken;  // the bytes looked at are there: nobody else reads the socket
    }
    command_cut_ = used < size_t(n);
    out_ += reply;
    if (!data.empty()) chip.ReceiveLocked(data.data(), data.size());
    chip.SetCarrierLocked(telnet_->Carrier());
    if (!reply.empty()) Wake();
  }

  void ReadSome() {
    if (telnet_) {
      ReadTelnet();
      return;
    }
    char buf[512];
    ssize_t n = socket_ ? recv(fd_, buf, sizeof buf, MSG_DONTWAIT) : read(fd_, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    std::lock_guard<std::mutex> lock(chip.mu);
    if (n > 0) {
      chip.ReceiveLocked(buf, static_cast<size_t>(n));
    } else {
      HangUpLocked();
    }
  }

  void WriteSome() {
    std::string chunk;
    {
      std::lock_guard<std::mutex> lock(chip.mu);
      chunk = out_;
    }
    ssize_t n = socket_ ? send(fd_, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                        : write(fd_, chunk.data(), chunk.size());
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    std::lock_guard<std::mutex> lock(chip.mu);
    if (n < 0) {
      HangUpLocked();
      return;
    }
    out_.erase(0, static_cast<size_t>(n));
    if (out_.empty() && chip.SendingIdleLocked()) flushed_.notify_all();
  }

  static constexpr size_t kTelnetRead = 512;
  int fd_;
  bool socket_, tty_;
  std::unique_ptr<Telnet> telnet_;  // a telnet line's protocol, else nullptr
  bool command_cut_ = false;        // the input ends inside a command
  bool has_modem_lines_ = false;
  bool hung_ = false;
  int wake_[2] = {-1, -1};
  std::string out_;  // taken from the chip, not yet on the descriptor
  std::condition_variable flushed_;
  bool modes_saved_ = false;
  termios saved_modes_{};
};

RealLine* g_lines[kComPorts] = {};

void FlushAtExit() { FlushSerialLines(kExitFlushMs); }

// Connects the non-blocking socket `fd` to `a`, waiting until `deadline` at
// most: a server that never answers (down, or its queue full) is a line that
// cannot be opened, not a node held for the system's own connect time-out.
bool ConnectBy(int fd, const addrinfo* a, std::chrono::steady_clock::time_point deadline) {
  if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) return true;
  if (errno != EINPROGRESS) return false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p = {fd, POLLOUT, 0};
    int n = poll(&p, 1, int(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    int error = 0;
    socklen_t len = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
  }
}

int ConnectTcp(const std::string& where) {
  size_t colon = where.rfind(':');
  if (colon == std::string::npos || colon == 0) return -1;
  std::string host_name = where.substr(0, colon), port = where.substr(colon + 1);
  if (host_name.size() > 2 && host_name.front() == '[' && host_name.back() == ']')
    host_name = host_name.substr(1, host_name.size() - 2);
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host_name.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectMs);
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd >= 0 && !ConnectBy(fd, a, deadline)) {
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd >= 0) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A server that goes silent (powered off, its network gone) sends no
    // close: probes, and a bound on unanswered data, drop the carrier then.
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    int idle = kKeepIdleSeconds, interval = kKeepIntervalSeconds, count = kKeepProbes;
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    unsigned int unanswered_ms = kSilentPeerMs;
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unanswered_ms, sizeof unanswered_ms);
  }
  return fd;
}

// "fd:N": N in decimal, an open descriptor.
int InheritedFd(const std::string& number) {
  if (number.empty() || number.size() > 9) return -1;
  for (char c : number) {
    if (c < '0' || c > '9') return -1;
  }
  int fd = std::atoi(number.c_str());
  return fcntl(fd, F_GETFD) >= 0 ? fd : -1;
}

bool IsSocket(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

UartChip* OpenRealLine(int com) {
  std::string setting = CurrentEnv()->GetVar("KELVOS_COM" + std::to_string(com));
  if (setting.empty()) setting = "/dev/ttyS" + std::to_string(com - 1);
  std::unique_ptr<Telnet> telnet;
  for (const char* kind : {"telnet:", "rfc2217:"}) {
    std::string prefix = kind;
    if (setting.rfind(prefix, 0) != 0) continue;
    telnet = std::make_unique<Telnet>(prefix == "rfc2217:");
    setting = setting.substr(prefix.size());
    // The host of a connection to make; a descriptor only as "telnet:fd:N".
    if (setting.rfind("fd:", 0) != 0 || prefix == "rfc2217:") setting = "tcp:" + setting;
  }
  int fd = -1;
  if (setting.rfind("tcp:", 0) == 0) {
    fd = ConnectTcp(setting.substr(4));
  } else if (setting.rfind("fd:", 0) == 0) {
    fd = InheritedFd(setting.substr(3));
  } else {
    fd = open(setting.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && !isatty(fd)) {
      close(fd);
      fd = -1;
    }
  }
  if (fd < 0) return nullptr;
  bool is_socket = IsSocket(fd);
  bool is_tty = !is_socket && isatty(fd);
  if (!is_socket && !is_tty) return nullptr;
  if (telnet && !is_socket) return nullptr;  // telnet runs on a connection only
  auto* line = new RealLine(com, fd, is_socket, is_tty, std::move(telnet));
  if (!line->Start()) return nullptr;
  if (std::all_of(std::begin(g_lines), std::end(g_lines), [](RealLine* l) { return !l; }))
    std::atexit(FlushAtExit);
  g_lines[com - 1] = line;
  return &line->chip;
}

void FlushSerialLines(int max_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
  for (RealLine* line : g_lines) {
    if (line == nullptr) continue;
    line->Flush(deadline);
    line->RestoreModes();
  }
}

}  // namespace host
