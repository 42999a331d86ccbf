// The description entry as a node program runs it, with the caller on a TCP
// connection.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/tcp_caller.h"
#include "tests/support/test_support.h"

namespace {

using kelvos_e2e::TcpCaller;

const std::string kFrame =
    "\r\n             \xDA\xC4\xC4\xC4\xC4      Please Enter Your File Description Here!     "
    "\xC4\xC4\xC4\xC4\xC4\xBF\r\n";
const std::string kPrompt = "NEWGAME.ZIP:  ";

struct DriverRun {
  int code;
  std::string out, err;
};

DriverRun RunDriver(const TcpCaller& caller, const std::vector<std::string>& env = {},
                    std::string_view local_keys = {}) {
  kelvos_test::TempDir tmp;
  DriverRun run;
  std::vector<std::string> all = {"WCPORTID=1"};
  all.insert(all.end(), env.begin(), env.end());
  if (std::none_of(env.begin(), env.end(),
                   [](const std::string& v) { return v.starts_with("KELVOS_COM1="); }))
    all.push_back("KELVOS_COM1=" + caller.Setting());
  run.code =
      kelvos_test::RunProgram(kelvos_test::BuiltProgram("tests/kelvos-description-driver"),
                              {"NEWGAME.ZIP"}, tmp.path(), all, local_keys, &run.out, &run.err);
  return run;
}

TEST(DescriptionE2eTest, CallerTypesWithCorrections) {
  TcpCaller caller([](TcpCaller& c) {
    if (!c.WaitFor(kPrompt)) return;
    c.Type("A gaem");
    if (!c.WaitFor("gaem")) return;
    c.Type("\b\bme\x7f\x7f\x7f\x7f\r");  // too short now: Enter is refused
    c.Type("game of skill\r");
    c.ReadToEnd();
  });
  DriverRun run = RunDriver(caller);
  caller.Finish();
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "[A game of skill]");
  EXPECT_EQ(caller.Seen(),
            kFrame + kPrompt + "A gaem\b \b\b \bme\b \b\b \b\b \b\b \bgame of skill");
  // The local screen's copy: the texts as the caller got them.
  EXPECT_EQ(run.out, caller.Seen());
}

// The local screen elsewhere or nowhere: the caller's texts go to the caller
// alone, and no local key comes from standard input.
TEST(DescriptionE2eTest, LocalConsoleSetting) {
  kelvos_test::TempDir tmp;
  const struct {
    std::string setting;
    std::string file;  // what the console file holds afterwards
  } cases[] = {{"none", ""}, {tmp.File("screen.log"), kFrame + kPrompt + "Nice game"}};
  for (const auto& c : cases) {
    TcpCaller caller([](TcpCaller& t) {
      if (!t.WaitFor(kPrompt)) return;
      t.Type("Nice game\r");
      t.ReadToEnd();
    });
    DriverRun run = RunDriver(caller, {"KELVOS_CONSOLE=" + c.setting}, "local\r");
    caller.Finish();
    EXPECT_EQ(run.err, "[Nice game]") << c.setting;
    EXPECT_EQ(caller.Seen(), kFrame + kPrompt + "Nice game") << c.setting;
    EXPECT_EQ(run.out, "") << c.setting;
    if (!c.file.empty()) {
      EXPECT_EQ(tmp.Read("screen.log"), c.file);
    }
  }
}

// A terminal device as the local screen: drawn there, not on standard output.
TEST(DescriptionE2eTest, LocalConsoleOnATerminalDevice) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  TcpCaller caller([](TcpCaller& t) {
    if (!t.WaitFor(kPrompt)) return;
    t.Type("Nice game\r");
    t.ReadToEnd();
  });
  DriverRun run = RunDriver(caller, {std::string("KELVOS_CONSOLE=") + ptsname(master)});
  caller.Finish();
  EXPECT_EQ(run.err, "[Nice game]");
  EXPECT_EQ(run.out, "");
  std::string drawn;
  char buf[4096];
  for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) {
    drawn.append(buf, size_t(n));
    pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 100) != 1) break;
  }
  close(master);
  EXPECT_NE(drawn.find("\x1b["), std::string::npos);
  EXPECT_NE(drawn.find("NEWGAME.ZIP:"), std::string::npos) << drawn;
}

// A terminal server with the modem's lines (RFC 2217): the carrier drop it
// reports ends the description while the connection stays open.
TEST(DescriptionE2eTest, Rfc2217CarrierDropWhileTheConnectionStays) {
  bool mask_set = false, still_open = false;
  TcpCaller server([&](TcpCaller& t) {
    t.ReadAsTelnet();
    if (!t.WaitFor(kPrompt)) return;
    t.Type("\xff\xfd\x2c");  // DO COM-PORT-OPTION
    // SET-MODEMSTATE-MASK with carrier detect in it.
    mask_set = t.WaitForBytes("\xff\xfa\x2c\x0b\x80\xff\xf0");
    t.Type("\xff\xfa\x2c\x6b\xb0\xff\xf0Half a descr");  // carrier on, some keys
    if (!t.WaitFor("descr")) return;
    t.Type(std::string("\xff\xfa\x2c\x6b\x38\xff\xf0", 7));  // DCD off (its delta set)
    // The node ends the run on its own; the server has not closed.
    t.ReadToEnd();
    still_open = true;
  });
  DriverRun run = RunDriver(server, {"KELVOS_COM1=rfc2217:" + server.Setting().substr(4)});
  server.Finish();
  EXPECT_TRUE(mask_set) << kelvos_test::Hex(server.Seen());
  EXPECT_EQ(run.err, "[Description Not Available]");
  EXPECT_TRUE(still_open) << kelvos_test::Hex(server.Seen()) << " / " << run.out;
  const std::string& seen = server.Seen();
  EXPECT_EQ(seen.find("\xff\xfa\x2c"), seen.rfind("\xff\xfa\x2c"))
      << "no COM-PORT-OPTION command but the mask: no line setting is changed";
}

// A paste of 1,000 bytes arrives at once, far more than the driver's
// 128-byte receive queue: it waits on the line, nothing is lost, and the
// Enter at its end accepts the first 60 characters.
TEST(DescriptionE2eTest, PasteLongerThanTheReceiveQueueKeepsItsEnter) {
  std::string paste;
  for (int i = 0; i < 999; ++i) paste += char('a' + i % 26);
  TcpCaller caller([&paste](TcpCaller& t) {
    if (!t.WaitFor(kPrompt)) return;
    t.Type(paste + "\r");
    t.ReadToEnd();
  });
  DriverRun run = RunDriver(caller);
  caller.Finish();
  EXPECT_EQ(run.err, "[" + paste.substr(0, 60) + "]");
  EXPECT_EQ(caller.Seen(), kFrame + kPrompt + paste.substr(0, 60));
}

TEST(DescriptionE2eTest, CallerHangsUpInstead) {
  TcpCaller caller([](TcpCaller& c) {
    if (!c.WaitFor(kPrompt)) return;
    c.Type("Half a descr");
    c.WaitFor("descr");
  });
  DriverRun run = RunDriver(caller);
  caller.Finish();
  EXPECT_TRUE(caller.Connected());
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "[Description Not Available]");
}

}  // namespace
