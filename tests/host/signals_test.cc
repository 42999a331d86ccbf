// Signals: a break acted on at the next safe point through the exit chain,
// the console's loss, and the signals that must not end a program.
#include "host/signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "host/delay.h"
#include "host/dos_error.h"
#include "host/env.h"
#include "host/exit.h"
#include "host/keyboard.h"
#include "tests/support/test_support.h"

namespace host {
namespace {

using kelvos_test::ProgramEnded;

bool chain_ran = false;
ExitProc saved = nullptr;
void Handler() {
  exit_proc = saved;
  chain_ran = true;
  // A safe point on the way out does not start the end again.
  CheckBreak();
}

// The safe points of the host layer: each ends the program after a break.
struct SafePoint {
  const char* name;
  std::function<void()> reach;
};

class BreakTest : public ::testing::TestWithParam<int> {};

// The signal is only noted (a second SIGTERM soon after the first too); then
// each safe point ends the program with 255 through the exit chain.
TEST_P(BreakTest, EndsAtTheNextSafePointThroughTheExitChain) {
  const SafePoint points[] = {
      {"Delay", [] { Delay(1); }},
      {"KeyPressed", [] { KeyPressed(); }},
      {"ReadKey",
       [] {
         PushKeys("x");
         ReadKey();
       }},
      {"CheckBreak", [] { CheckBreak(); }},
  };
  InstallSignalHandlers();
  ASSERT_EQ(::raise(GetParam()), 0);
  ASSERT_EQ(::raise(GetParam()), 0);
  for (const SafePoint& point : points) {
    kelvos_test::ProgramEndTrap trap;
    chain_ran = false;
    saved = exit_proc;
    exit_proc = Handler;
    int code = -1;
    try {
      point.reach();
    } catch (const ProgramEnded& end) {
      code = end.code;
    }
    EXPECT_EQ(code, 255) << point.name;
    EXPECT_TRUE(chain_ran) << point.name;
  }
}

// A break while the program waits for a key that does not come: the wait
// ends the program with 255 (in a child whose standard input is a pipe
// nobody writes to; an alarm bounds the wait).
TEST_P(BreakTest, EndsAWaitForAKey) {
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(input[0], STDIN_FILENO);
    ::alarm(10);
    InstallSignalHandlers();
    ReadKey();
    ::_exit(1);
  }
  ASSERT_TRUE(kelvos_test::WaitForSignalHandler(int(pid), GetParam()));
  ::kill(pid, GetParam());
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(input[0]);
  ::close(input[1]);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 255);
}

// A program that reaches no safe point: a second SIGTERM 10 seconds after
// the first ends it at once with 255 (in a child that only sleeps; the
// first SIGTERM alone does not end it).
TEST(SignalsTest, SecondTerminateAfterTenSecondsEndsAtOnce) {
  int alive[2];
  ASSERT_EQ(::pipe(alive), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(30);
    InstallSignalHandlers();
    ::raise(SIGTERM);
    if (::write(alive[1], "a", 1) != 1) ::_exit(2);  // still running
    struct timespec rest = {10, 200 * 1000 * 1000};
    ::nanosleep(&rest, nullptr);
    ::raise(SIGTERM);
    ::_exit(1);
  }
  ::close(alive[1]);
  char byte = 0;
  EXPECT_EQ(::read(alive[0], &byte, 1), 1);
  ::close(alive[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 255);
}

INSTANTIATE_TEST_SUITE_P(Signals, BreakTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT ? "Interrupt" : "Terminate");
                         });

TEST(SignalsTest, HangUpLeavesTheProgramRunning) {
  kelvos_test::ProgramEndTrap trap;
  InstallSignalHandlers();
  EXPECT_FALSE(ConsoleLost());
  ASSERT_EQ(::raise(SIGHUP), 0);
  EXPECT_TRUE(ConsoleLost());
  Delay(1);
  CheckBreak();
}

// In a child process of its own (the limit and the pipe stay there): a
// write past the file size limit is a full disk (fewer bytes written, no
// error), a write to a pipe without reader fails; neither ends the program.
int InChild(const std::function<bool()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    InstallSignalHandlers();
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

TEST(SignalsTest, FileSizeLimitIsAFullDisk) {
  kelvos_test::TempDir dir;
  const std::string path = dir.File("BIG.DAT");
  EXPECT_EQ(InChild([&] {
              struct rlimit limit = {100, 100};
              if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
              Env* env = DefaultEnv();
              int handle = -1;
              if (env->Create(path, 0, &handle) != kDosOk) return false;
              char bytes[150] = {};
              uint32_t done = 0;
              bool ok = env->Write(handle, bytes, sizeof bytes, &done) == kDosOk && done == 100;
              ok = ok && env->Write(handle, bytes, 1, &done) == kDosOk && done == 0;
              env->Close(handle);
              return ok;
            }),
            0);
}

TEST(SignalsTest, PipeWithoutReaderFailsTheWrite) {
  EXPECT_EQ(InChild([] {
              int fds[2];
              if (::pipe(fds) != 0) return false;
              ::close(fds[0]);
              return ::write(fds[1], "x", 1) < 0 && errno == EPIPE;
            }),
            0);
}

}  // namespace
}  // namespace host
