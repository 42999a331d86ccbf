// The programs on telnet lines, as telnet clients reach a BBS: a connection
// handed over on a descriptor (telnet:fd:N) and one the port makes to a
// telnet server (telnet:HOST:PORT). What the client sends besides the
// caller's keys (its opening, window-size reports, Enter as CR NUL or CR LF)
// must reach no question, description, log or file.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "post/transfer_log.h"
#include "tests/e2e/e2e_fixture.h"
#include "tests/e2e/tcp_caller.h"
#include "tests/e2e/telnet_client.h"
#include "tools/sample_bbs.h"
#include "tools/scripted_caller.h"

namespace {

using kelvos_e2e::E2eTest;
using kelvos_e2e::kPort23Opening;
using kelvos_e2e::kWindowSize;
using kelvos_e2e::TcpCaller;
using kelvos_e2e::WithoutTelnet;

constexpr const char* kQuestion = "\r\n\r\n Save Upload's To Which Area (\"?\" For Choices)? ";

enum class Kind { kFd, kHostPort };
struct LineCase {
  Kind kind;
  std::string enter;  // the client's Enter
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << (c.kind == Kind::kFd ? "telnet:fd:N" : "telnet:HOST:PORT") << ", Enter "
      << kelvos_test::Hex(c.enter);
}

class TelnetLineTest : public E2eTest, public ::testing::WithParamInterface<LineCase> {
 protected:
  // The caller playing `script`, on the line of the case; the node's COM1 set.
  std::unique_ptr<TcpCaller> Caller(TcpCaller::Script script) {
    std::unique_ptr<TcpCaller> caller;
    if (GetParam().kind == Kind::kFd) {
      int pair[2];
      EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
      // The node's end is inherited across the exec, as a front end hands it.
      node_end_ = dup(pair[1]);
      close(pair[1]);
      caller = std::make_unique<TcpCaller>(std::move(script), pair[0]);
      SetLine("telnet:fd:" + std::to_string(node_end_));
    } else {
      caller = std::make_unique<TcpCaller>(std::move(script));
      SetLine("telnet:" + caller->Setting().substr(4));
    }
    return caller;
  }
  // After the run: the test's copy of the node's end goes, so the caller
  // sees the line close.
  void NodeDone() {
    if (node_end_ >= 0) close(node_end_);
    node_end_ = -1;
  }
  void TearDown() override { NodeDone(); }
  int node_end_ = -1;
};

TEST_P(TelnetLineTest, AreaChosenOverTheClientsOpening) {
  const std::string enter = GetParam().enter;
  auto caller = Caller([enter](TcpCaller& c) {
    c.ReadAsTelnet();
    c.Type(kPort23Opening + kWindowSize);
    if (!c.WaitFor("For Choices)? ")) return;
    c.Type("5" + enter);
    c.WaitFor("start BiModem on your computer!  \r\n");
  });
  EXPECT_EQ(Run("pre/kelvo1st", {std::string(tools::kSampleBiModemConfigPath)}), 0);
  NodeDone();
  caller->Finish();
  EXPECT_EQ(tmp_.Read("bbs/KELVO.001"), std::string("\5\0", 2));
  EXPECT_EQ(WithoutTelnet(caller->Seen()),
            std::string(kQuestion) + "5" +
                "\r\n\r\n Kelvos reports you have 30 seconds to start BiModem on your computer!  "
                "\r\n");
}

TEST_P(TelnetLineTest, DescriptionBookedCleanWithAWindowSizeReportInIt) {
  post::TransferLogRecord r;
  r.SetDirection('R');
  r.SetStatus('C');
  r.SetPathField("C:\\FILES\\UPLOADS\\SPACEWAR.ZIP");
  r.SetCps(240);
  tmp_.Write("bbs/BIMODEM/BIMODEM.LOG", kelvos_test::ImageBytes(r));
  const std::string enter = GetParam().enter;
  auto caller = Caller([enter](TcpCaller& c) {
    c.ReadAsTelnet();
    c.Type(kPort23Opening);
    if (!c.WaitFor("Press ENTER to Add File Descriptions\r\n")) return;
    c.Type(enter);
    if (!c.WaitFor("SPACEWAR.ZIP: ")) return;
    c.Type("Ab");
    if (!c.WaitFor("Ab")) return;
    c.Type(kWindowSize + "cd\xff\xff" + "ef" + enter);  // 0xFF is no key of a description
    c.WaitFor("Have Been Updated ");
  });
  EXPECT_EQ(Run("post/kelvo2nd", {log_}), 0);
  NodeDone();
  caller->Finish();
  EXPECT_EQ(FileInDatabase("SPACEWAR.ZIP"), "SPACEWAR.ZIP: area 5, 9000 bytes, uploader \"" +
                                                std::string(tools::kSampleCallerName) +
                                                "\", \"Abcdef\", 0 downloads\n");
  std::string activity = tmp_.Read("bbs/ACTIVITY.001");
  EXPECT_NE(activity.find("Abcdef"), std::string::npos) << activity;
  for (char c : activity) {
    EXPECT_TRUE((uint8_t(c) >= 0x20 && uint8_t(c) < 0x7F) || c == '\r' || c == '\n')
        << kelvos_test::Hex(activity);
  }
  // The port is given up after the entry without waiting for the echo to
  // drain (as around a scan), so the caller may miss the end of it.
  EXPECT_NE(WithoutTelnet(caller->Seen()).find("SPACEWAR.ZIP: Ab"), std::string::npos)
      << kelvos_test::Hex(caller->Seen());
  ExpectDatabasesClean();
}

// A caller who says nothing at the area question: with an idle limit the
// call ends as if the caller had hung up, and the connection is closed.
TEST_P(TelnetLineTest, SilentCallerEndsAtTheIdleLimit) {
  bool closed = false;
  auto caller = Caller([&closed](TcpCaller& c) {
    c.ReadAsTelnet();
    c.Type(kPort23Opening);
    if (!c.WaitFor("For Choices)? ")) return;
    c.ReadToEnd();
    closed = true;
  });
  env_.push_back("KELVOS_IDLE_LIMIT=1");
  env_.push_back("KELVOS_LOG=" + tmp_.File("run.log"));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run("pre/kelvo1st", {std::string(tools::kSampleBiModemConfigPath)}), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  caller->Finish();
  EXPECT_TRUE(closed) << "the node closed the connection before the caller's own bound";
  bool said = false;
  for (const std::string& row : screen_.text)
    said |= row.find("No key from the caller for 1 seconds: the line is hung up") == 0;
  EXPECT_TRUE(said);
  const std::string log = tmp_.Read("run.log");
  const size_t idle = log.find("idle limit of 1 seconds reached, the line is hung up");
  ASSERT_NE(idle, std::string::npos) << log;
  EXPECT_NE(log.rfind("telnet connection", idle), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Lines, TelnetLineTest,
                         ::testing::Values(LineCase{Kind::kFd, std::string("\r\0", 2)},
                                           LineCase{Kind::kFd, "\r\n"},
                                           LineCase{Kind::kHostPort, std::string("\r\0", 2)},
                                           LineCase{Kind::kHostPort, "\r\n"}));

}  // namespace
