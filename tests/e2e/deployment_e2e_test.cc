// The node set-ups of docs/deployment.md, each tried end to end with the
// real front end in front of examples/node.sh on the sample BBS and the real
// telnet client (inetutils) as the caller: (a) systemd's socket activation
// with Accept=yes (systemd-socket-activate, as systemd is not the init here),
// (b) inetutils' telnetd -E started as inetd starts it, (c) ser2net in front
// of a serial port (a socat pty pair standing in for port and modem). A set-up
// whose programs are not installed is skipped.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/pty_program.h"
#include "tests/support/test_support.h"

namespace {

using kelvos_e2e::E2eTest;
using kelvos_e2e::PtyProgram;

constexpr const char* kTelnetClient = "/usr/bin/inetutils-telnet";
constexpr const char* kSocketActivate = "/usr/bin/systemd-socket-activate";
constexpr const char* kTelnetd = "/usr/sbin/telnetd";
constexpr const char* kSer2net = "/usr/sbin/ser2net";
constexpr const char* kSocat = "/usr/bin/socat";
constexpr const char* kQuestion = "For Choices)? ";
constexpr const char* kStartBiModem = "start BiModem on your computer!";
constexpr const char* kBooked = "Your Upload/Download File And User Statistics Have Been Updated";

bool Installed(const char* program) { return access(program, X_OK) == 0; }

// A port of 127.0.0.1 that is free now (the system's choice), for a front end
// that must be told which port to listen on.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

class DeploymentTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    bin_ = tmp_.File("bin");
    mkdir(bin_.c_str(), 0700);
    for (const char* program : {"pre/kelvo1st", "post/kelvo2nd"}) {
      std::string target = kelvos_test::BuiltProgram(program);
      std::string link = bin_ + target.substr(target.rfind('/'));
      ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
    }
    activity_before_ = tmp_.Read("bbs/ACTIVITY.001").size();
  }

  // The node's environment, as a unit's Environment= lines or a wrapper
  // script give it: the sample's settings, where the programs are, and the
  // settings of the set-up.
  std::vector<std::string> NodeEnv(const std::vector<std::string>& setup) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "BBS_DIR=" + dir_, "KELVOS_BIN=" + bin_,
                                    "BIMODEM_LOG=" + log_, "KELVOS_LOG=" + tmp_.File("node.log")};
    for (const std::string& v : env_) {
      if (!v.starts_with("KELVOS_COM1=")) env.push_back(v);
    }
    env.insert(env.end(), setup.begin(), setup.end());
    return env;
  }
  static std::string NodeScript() { return std::string(KELVOS_EXAMPLES_DIR) + "/node.sh"; }

  // A script that starts the node script with `env`, as a sysop's wrapper
  // for a front end that passes no environment of its own.
  std::string Wrapper(const std::vector<std::string>& env) {
    std::string path = tmp_.File("node-wrapper.sh");
    std::ofstream out(path);
    out << "#!/bin/sh\n";
    for (const std::string& v : env) {
      size_t eq = v.find('=');
      out << "export " << v.substr(0, eq) << "='" << v.substr(eq + 1) << "'\n";
    }
    out << "exec /bin/sh " << NodeScript() << " 2>>" << tmp_.File("node.err") << "\n";
    out.close();
    chmod(path.c_str(), 0700);
    return path;
  }

  // The caller's part: the area question answered with area 5, then the
  // summary of kelvo2nd.
  static void ChooseAreaFive(PtyProgram& client) {
    ASSERT_TRUE(client.WaitFor(kQuestion)) << client.Shown();
    client.Type("5\r");
    ASSERT_TRUE(client.WaitFor(kStartBiModem)) << client.Shown();
  }

  // kelvo2nd's part: the description of the sample's upload without one,
  // then the summary.
  static void DescribeTheUpload(PtyProgram& client) {
    ASSERT_TRUE(client.WaitFor("Press ENTER to Add File Descriptions")) << client.Shown();
    client.Type("\r");
    ASSERT_TRUE(client.WaitFor("QEdit.zip:    ")) << client.Shown();
    client.Type("A text editor\r");
    ASSERT_TRUE(client.WaitFor(kBooked)) << client.Shown();
  }

  // kelvo1st booked area 5 for the transfer and kelvo2nd booked the upload
  // with `description` and wrote its activity lines: the whole call ran.
  void ExpectCallBooked(const std::string& description) {
    EXPECT_EQ(tmp_.Read("bbs/KELVO.001"), std::string("\5\0", 2));
    EXPECT_GT(tmp_.Read("bbs/ACTIVITY.001").size(), activity_before_) << "kelvo2nd booked nothing";
    EXPECT_EQ(FileInDatabase("QEDIT.ZIP"),
              "QEDIT.ZIP: area 5, 2500 bytes, uploader \"WALTER PENROSE\", password ORANGE, \"" +
                  description + "\", 0 downloads\n");
    ExpectDatabasesClean();
  }

  // The texts as each shows once: no text twice on the caller's terminal.
  static void ExpectOnce(const std::string& shown, const std::string& text) {
    size_t first = shown.find(text);
    EXPECT_NE(first, std::string::npos) << text << " in " << shown;
    EXPECT_EQ(first, shown.rfind(text)) << text << " twice in " << shown;
  }

  std::string bin_;
  size_t activity_before_ = 0;
};

// (a) A systemd socket unit with Accept=yes starts the node script for each
// caller with the connection as descriptor 3 (examples/systemd/).
TEST_F(DeploymentTest, SystemdSocketAcceptWithTheConnectionOnDescriptor3) {
  if (!Installed(kSocketActivate) || !Installed(kTelnetClient))
    GTEST_SKIP() << "needs systemd-socket-activate and inetutils-telnet";
  std::string port = std::to_string(FreePort());
  std::vector<std::string> argv = {kSocketActivate, "--accept", "--listen=127.0.0.1:" + port};
  for (const std::string& v : NodeEnv({"KELVOS_COM1=telnet:fd:3", "KELVOS_CONSOLE=none"}))
    argv.push_back("--setenv=" + v);
  argv.push_back("/bin/sh");
  argv.push_back(NodeScript());
  PtyProgram front_end(argv);
  ASSERT_TRUE(front_end.WaitFor("Listening on")) << front_end.Shown();
  PtyProgram client({kTelnetClient, "127.0.0.1", port});
  ChooseAreaFive(client);
  DescribeTheUpload(client);
  client.ReadToEnd();
  EXPECT_NE(client.Shown().find("Connection closed by foreign host"), std::string::npos)
      << "the node's end closes the caller's connection";
  ExpectOnce(client.Shown(), kStartBiModem);
  ExpectCallBooked("A text editor");
}

// (b) inetutils' telnetd -E, started per connection as inetd starts it (the
// connection as its standard input and output), runs the node on its
// pseudo-terminal: the line is /dev/tty, the local screen nowhere. The caller
// hangs up during the transfer: the node script outlives the hang-up and
// kelvo2nd books the call.
TEST_F(DeploymentTest, TelnetdRunsTheNodeOnItsPseudoTerminal) {
  if (!Installed(kTelnetd) || !Installed(kTelnetClient))
    GTEST_SKIP() << "needs inetutils-telnetd and inetutils-telnet";
  std::string wrapper =
      Wrapper(NodeEnv({"KELVOS_COM1=/dev/tty", "KELVOS_CONSOLE=none", "TRANSFER=sleep 1"}));
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  // inetd's part: accept, and start telnetd on the connection.
  pid_t telnetd = -1;
  std::thread inetd([&] {
    int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    std::string exec_login = "--exec-login=" + wrapper;
    const char* args[] = {kTelnetd, exec_login.c_str(), nullptr};
    telnetd = fork();
    if (telnetd == 0) {
      dup2(connection, 0);
      dup2(connection, 1);
      dup2(connection, 2);
      execv(kTelnetd, const_cast<char* const*>(args));
      _exit(127);
    }
    close(connection);
  });
  PtyProgram client({kTelnetClient, "127.0.0.1", std::to_string(ntohs(addr.sin_port))});
  ChooseAreaFive(client);
  ExpectOnce(client.Shown(), kStartBiModem);
  client.Kill();  // the caller hangs up while the transfer runs
  inetd.join();
  close(listener);
  ASSERT_GT(telnetd, 0);
  // The node runs on to its end after the hang-up and kelvo2nd books, within
  // 30 seconds (the scanner runs for the uploads, on a slow machine too).
  bool booked = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!booked && std::chrono::steady_clock::now() < deadline) {
    booked = tmp_.Read("bbs/ACTIVITY.001").size() > activity_before_ &&
             tmp_.Read("node.err").find("the caller hung up") != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  int status = 0;
  waitpid(telnetd, &status, 0);
  EXPECT_TRUE(booked) << tmp_.Read("node.err");
  ExpectCallBooked("Description Not Available");
}

// (c) ser2net in front of a serial port: its telnet accepter reached with
// telnet:HOST:PORT, and its RFC 2217 accepter with rfc2217:HOST:PORT. The
// port is one end of a socat pty pair; the caller's modem, the other end.
class Ser2netTest : public DeploymentTest {
 protected:
  void SetUp() override {
    if (!Installed(kSer2net) || !Installed(kSocat)) GTEST_SKIP() << "needs ser2net and socat";
    DeploymentTest::SetUp();
    modem_ = tmp_.File("modem");
    port_link_ = tmp_.File("ttyS");
    pair_ = std::make_unique<PtyProgram>(std::vector<std::string>{
        kSocat, "PTY,raw,echo=0,link=" + port_link_, "PTY,raw,echo=0,link=" + modem_});
    ASSERT_TRUE(kelvos_test::WaitUntil([&] {
      return access(port_link_.c_str(), F_OK) == 0 && access(modem_.c_str(), F_OK) == 0;
    }));
  }
  // ser2net with one connection: `accepter` (its kind) on a port of its own.
  void StartSer2net(const std::string& accepter) {
    port_ = std::to_string(FreePort());
    std::string config = tmp_.File("ser2net.yaml");
    std::ofstream(config) << "connection: &node1\n  accepter: " << accepter << ",tcp,127.0.0.1,"
                          << port_ << "\n  connector: serialdev," << port_link_
                          << ",9600n81,local\n";
    server_ = std::make_unique<PtyProgram>(
        std::vector<std::string>{kSer2net, "-n", "-d", "-c", config, "-P", tmp_.File("pid")});
    ASSERT_TRUE(kelvos_test::WaitUntil([&] {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr = {};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(uint16_t(std::stoi(port_)));
      bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
      close(fd);
      return up;
    })) << server_->Shown();
    // That probe was a connection too: let ser2net see it end.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::string modem_, port_link_, port_;
  std::unique_ptr<PtyProgram> pair_, server_;
};

TEST_F(Ser2netTest, TelnetAccepterCarriesTheCall) {
  StartSer2net("telnet");
  // The caller: a terminal program on the modem's side of the line.
  PtyProgram caller({kSocat, "STDIO,raw,echo=0", "OPEN:" + modem_ + ",raw,echo=0"});
  PtyProgram node({"/bin/sh", NodeScript()},
                  NodeEnv({"KELVOS_COM1=telnet:127.0.0.1:" + port_, "KELVOS_CONSOLE=none"}));
  ChooseAreaFive(caller);
  DescribeTheUpload(caller);
  EXPECT_EQ(node.Wait(), 0) << node.Shown();
  EXPECT_EQ(caller.Shown().find('\xff'), std::string::npos) << "no telnet byte on the serial line";
  ExpectOnce(caller.Shown(), kStartBiModem);
  ExpectCallBooked("A text editor");
}

// A pty has no modem lines: ser2net reports carrier detect off, and the
// programs take the call as ended at once, though the connection stands.
TEST_F(Ser2netTest, Rfc2217AccepterReportsTheCarrier) {
  StartSer2net("telnet(rfc2217)");
  PtyProgram caller({kSocat, "STDIO,raw,echo=0", "OPEN:" + modem_ + ",raw,echo=0"});
  auto start = std::chrono::steady_clock::now();
  PtyProgram node({"/bin/sh", NodeScript()},
                  NodeEnv({"KELVOS_COM1=rfc2217:127.0.0.1:" + port_, "KELVOS_CONSOLE=none",
                           "KELVOS_IDLE_LIMIT=30"}));
  EXPECT_EQ(node.Wait(20), 0) << node.Shown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15))
      << "the carrier ended the area question, not the idle limit";
  EXPECT_GT(tmp_.Read("bbs/ACTIVITY.001").size(), activity_before_);
}

}  // namespace
