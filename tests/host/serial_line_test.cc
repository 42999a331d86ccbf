// The real lines behind the emulated UART, reached through the bus as the
// driver reaches them: a TCP connection, an inherited socket, a pty.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "host/pc_bus.h"
#include "host/uart.h"
#include "tests/support/test_support.h"

namespace host {
namespace {

using kelvos_test::WaitUntil;

constexpr uint16_t kBase = 0x2F8;  // COM2
constexpr int kData = 0, kIer = 1, kLsr = 5, kMsr = 6;

uint8_t Reg(int offset) { return PortIn(uint16_t(kBase + offset)); }

// What the peer reads within the bound, until `n` bytes have come.
std::string PeerReads(int fd, size_t n) {
  std::string got;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) break;
    got.append(buf, size_t(r));
  }
  return got;
}

// Sends through the chip byte by byte as a polling program would, reads what
// the peer sends, then watches the carrier go when the peer closes.
void ExerciseLine(int peer) {
  ASSERT_EQ(Reg(kIer), 0) << "a chip answers";
  EXPECT_EQ(Reg(kMsr) & 0x80, 0x80) << "carrier while connected";
  for (char c : std::string("hi\r\n")) {
    ASSERT_TRUE(WaitUntil([] { return (Reg(kLsr) & 0x20) != 0; }));
    PortOut(uint16_t(kBase + kData), uint8_t(c));
  }
  EXPECT_EQ(PeerReads(peer, 4), "hi\r\n");
  ASSERT_EQ(write(peer, "ok", 2), 2);
  std::string got;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(WaitUntil([] { return (Reg(kLsr) & 0x01) != 0; }));
    got += char(Reg(kData));
  }
  EXPECT_EQ(got, "ok");
  close(peer);
  EXPECT_TRUE(WaitUntil([] { return (Reg(kMsr) & 0x80) == 0; })) << "carrier lost at the hang-up";
  PortOut(uint16_t(kBase + kData), 'x');  // a dead line still takes what is sent
  EXPECT_TRUE(WaitUntil([] { return (Reg(kLsr) & 0x20) != 0; }));
}

// A server on a port of 127.0.0.1 that the system chose, with a queue of
// `backlog`; COM2's line is set to it.
struct Server {
  explicit Server(int backlog) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    bound =
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, backlog) == 0;
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    std::string setting = "tcp:127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    setenv("KELVOS_COM2", setting.c_str(), 1);
  }
  ~Server() { close(fd); }
  int fd;
  sockaddr_in addr = {};
  bool bound = false;
};

TEST(SerialLineTest, TcpConnection) {
  Server server(1);
  ASSERT_TRUE(server.bound);
  ASSERT_EQ(Reg(kIer), 0);  // the first access connects
  int peer = accept4(server.fd, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(peer, 0);
  ExerciseLine(peer);
}

// A server whose queue is full never answers the connection: the port
// counts as one without a UART once the wait is over, instead of holding the
// program for the system's connect time-out of two minutes.
TEST(SerialLineTest, TcpServerThatNeverAnswersIsNoLine) {
  Server server(0);
  ASSERT_TRUE(server.bound);
  int fillers[3];
  for (int& f : fillers) {  // never accepted: they fill the server's queue
    f = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    connect(f, reinterpret_cast<sockaddr*>(&server.addr), sizeof server.addr);
  }
  static std::atomic<int> ier{-1};  // outlives the test should the open never end
  std::thread([] { ier = Reg(kIer); }).detach();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ier < 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GE(ier, 0) << "the open still waits for the server";
  EXPECT_EQ(ier, 0xFF);
  for (int f : fillers) close(f);
}

// A server that vanishes without a close (powered off, its network gone)
// must still end the carrier: the line's socket is probed while idle and
// gives up on data it sends that is never acknowledged.
TEST(SerialLineTest, TcpLineProbesAServerThatGoesSilent) {
  Server server(1);
  ASSERT_TRUE(server.bound);
  ASSERT_EQ(Reg(kIer), 0);
  int peer = accept4(server.fd, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(peer, 0);
  sockaddr_in line_addr = {};
  socklen_t len = sizeof line_addr;
  getpeername(peer, reinterpret_cast<sockaddr*>(&line_addr), &len);
  int line = -1;  // the line's own socket: the one whose address the peer sees
  for (int fd = 0; fd < 1024 && line < 0; ++fd) {
    sockaddr_in a = {};
    socklen_t n = sizeof a;
    if (fd != peer && getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) == 0 &&
        a.sin_family == AF_INET && a.sin_port == line_addr.sin_port)
      line = fd;
  }
  ASSERT_GE(line, 0);
  auto option = [line](int level, int name) {
    int value = 0;
    socklen_t n = sizeof value;
    getsockopt(line, level, name, &value, &n);
    return value;
  };
  EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
  int idle = option(IPPROTO_TCP, TCP_KEEPIDLE), interval = option(IPPROTO_TCP, TCP_KEEPINTVL),
      probes = option(IPPROTO_TCP, TCP_KEEPCNT), unanswered = option(IPPROTO_TCP, TCP_USER_TIMEOUT);
  EXPECT_LE(idle + interval * probes, 120) << "seconds until a silent server drops the carrier";
  EXPECT_GT(unanswered, 0);
  EXPECT_LE(unanswered, 120000);
  close(peer);
}

TEST(SerialLineTest, InheritedSocket) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  setenv("KELVOS_COM2", ("fd:" + std::to_string(pair[0])).c_str(), 1);
  ExerciseLine(pair[1]);
}

// A telnet line takes only whole commands from its socket: one that the
// input ends in stays there, for this program or the next on the connection.
TEST(SerialLineTest, TelnetLineLeavesACutCommandInTheSocket) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  setenv("KELVOS_COM2", ("telnet:fd:" + std::to_string(pair[0])).c_str(), 1);
  ASSERT_EQ(Reg(kIer), 0);
  EXPECT_EQ(PeerReads(pair[1], 12),
            std::string("\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00", 12))
      << "the offers";
  ASSERT_EQ(write(pair[1], "ab\xff\xfb", 4), 4);
  std::string got;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(WaitUntil([] { return (Reg(kLsr) & 0x01) != 0; }));
    got += char(Reg(kData));
  }
  EXPECT_EQ(got, "ab");
  char rest[8];
  EXPECT_EQ(recv(pair[0], rest, sizeof rest, MSG_PEEK | MSG_DONTWAIT), 2) << "IAC WILL waits";
  ASSERT_EQ(write(pair[1], "\x18", 1), 1);
  EXPECT_EQ(PeerReads(pair[1], 3), "\xff\xfe\x18") << "the whole command refused";
  EXPECT_EQ(Reg(kLsr) & 0x01, 0) << "no telnet byte reaches the chip";
  ASSERT_EQ(write(pair[1], "\xff", 1), 1);
  close(pair[1]);
  EXPECT_TRUE(WaitUntil([] { return (Reg(kMsr) & 0x80) == 0; }))
      << "a close after a command's start ends the carrier";
}

TEST(SerialLineTest, PtyCountsAsCarrierWhileOpen) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  setenv("KELVOS_COM2", ptsname(master), 1);
  ExerciseLine(master);
}

TEST(SerialLineTest, LineThatCannotBeOpenedHasNoChip) {
  kelvos_test::TempDir tmp;
  tmp.Write("plain", "not a tty");
  // A port tries its line once, at its first access: one setting per port.
  const struct {
    int com;
    std::string setting;
  } cases[] = {
      {1, tmp.File("missing")},
      {2, tmp.File("plain")},
      {3, "tcp:127.0.0.1"},
      {4, "fd:999"},
  };
  for (const auto& c : cases) {
    setenv(("KELVOS_COM" + std::to_string(c.com)).c_str(), c.setting.c_str(), 1);
    EXPECT_EQ(PortIn(uint16_t(ComBase(c.com) + kIer)), 0xFF) << c.setting;
  }
}

}  // namespace
}  // namespace host
