// The description entry as a node program runs it, with the caller on a TCP
// connection.
#include <gtest/gtest.h>

#include <string>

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

DriverRun RunDriver(const TcpCaller& caller) {
  kelvos_test::TempDir tmp;
  DriverRun run;
  run.code = kelvos_test::RunProgram(
      kelvos_test::BuiltProgram("tests/kelvos-description-driver"), {"NEWGAME.ZIP"}, tmp.path(),
      {"WCPORTID=1", "KELVOS_COM1=" + caller.Setting()}, {}, &run.out, &run.err);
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
