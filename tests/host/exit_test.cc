#include "host/exit.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/run_error.h"
#include "host/screen.h"
#include "host/typed_file.h"
#include "tests/support/test_support.h"

namespace host {
namespace {

using kelvos_test::ProgramEnded;
using kelvos_test::ProgramEndTrap;

std::string trace;

// Three modules, each chaining its handler in front of the one before it
// and reinstating that one when it runs, as the resource owners do.
ExitProc saved_first, saved_second, saved_third;
void FirstHandler() {
  exit_proc = saved_first;
  trace += "1";
}
void SecondHandler() {
  exit_proc = saved_second;
  trace += "2";
}
void ThirdHandler() {
  exit_proc = saved_third;
  trace += "3";
}
void InstallAll() {
  // Each saved pointer takes the head before it is replaced, so saved_third is SecondHandler and
  // saved_second is FirstHandler; a run from the head therefore writes "321".
  saved_first = exit_proc;
  exit_proc = FirstHandler;
  saved_second = exit_proc;
  exit_proc = SecondHandler;
  saved_third = exit_proc;
  exit_proc = ThirdHandler;
}

// Gives the code with which `end` stopped the program; a plain return from `end` is a test failure
// and gives -1.
int HaltAndCatch(void (*end)()) {
  try {
    end();
  } catch (const ProgramEnded& e) {
    return e.code;
  }
  ADD_FAILURE() << "the program did not end";
  return -1;
}

TEST(ExitTest, HaltRunsChainNewestFirst) {
  ProgramEndTrap trap;
  trace.clear();
  InstallAll();
  EXPECT_EQ(HaltAndCatch([] { Halt(0); }), 0);
  EXPECT_EQ(trace, "321");
  EXPECT_EQ(exit_proc, nullptr);
}

void Forgetful() { trace += "F"; }

TEST(ExitTest, HandlerThatDoesNotReinstateEndsTheChain) {
  ProgramEndTrap trap;
  trace.clear();
  InstallAll();
  exit_proc = Forgetful;  // drops the three before it
  EXPECT_EQ(HaltAndCatch([] { Halt(3); }), 3);
  EXPECT_EQ(trace, "F");
}

// The screen's end comes after the whole chain, also after a handler that
// drops the ones before it: the chain's last write to the screen is in the
// screen dump, which is written before the process ends.
ExitProc saved_writer;
void WriteTheScreen() {
  trace += "W";
  WriteAt("the chain's last words", 1, 1, 7);
}
void PassingWriter() {
  exit_proc = saved_writer;
  WriteTheScreen();
}

TEST(ExitTest, TheScreenEndsAfterTheChain) {
  struct Case {
    const char* name;
    ExitProc newest;
    const char* trace;
  };
  const Case cases[] = {
      {"every handler passes on", PassingWriter, "W321"},
      {"the newest drops the rest", WriteTheScreen, "W"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramEndTrap trap;
    kelvos_test::TempDir dir;
    setenv("KELVOS_SCREEN_DUMP", dir.File("screen.txt").c_str(), 1);
    ResetScreen();
    trace.clear();
    InstallAll();
    saved_writer = exit_proc;
    exit_proc = c.newest;
    EXPECT_EQ(HaltAndCatch([] { Halt(0); }), 0);
    unsetenv("KELVOS_SCREEN_DUMP");
    EXPECT_EQ(trace, c.trace);
    EXPECT_EQ(dir.Read("screen.txt").rfind("the chain's last words", 0), 0u);
  }
}

ExitProc saved_halting;
void HaltingHandler() {
  // This link must be back before the nested Halt, which goes on from exit_proc; otherwise the
  // three older handlers would be lost.
  exit_proc = saved_halting;
  trace += "H";
  Halt(9);  // a fatal error inside a handler: the rest of the chain still runs
}
void CodeChanger() {
  exit_proc = saved_first;
  exit_code = 42;
}

TEST(ExitTest, HaltInsideHandlerAndChangedExitCode) {
  {
    ProgramEndTrap trap;
    trace.clear();
    InstallAll();
    saved_halting = exit_proc;
    exit_proc = HaltingHandler;
    EXPECT_EQ(HaltAndCatch([] { Halt(0); }), 9);
    // Halt(0) runs this handler first, its Halt(9) then runs the other three, and the later code 9
    // replaces 0.
    EXPECT_EQ(trace, "H321");
  }
  {
    ProgramEndTrap trap;
    // CodeChanger borrows saved_first as its link, so it is set here, before the handler becomes
    // the head.
    saved_first = exit_proc;
    exit_proc = CodeChanger;
    EXPECT_EQ(HaltAndCatch([] { Halt(0); }), 42);
  }
}

TEST(ExitTest, HaltImmediateSkipsTheChain) {
  ProgramEndTrap trap;
  trace.clear();
  InstallAll();
  EXPECT_EQ(HaltAndCatch([] { HaltImmediate(254); }), 254);
  EXPECT_EQ(trace, "");
}

TEST(ExitTest, IoCheckStopsOnlyOnAnError) {
  ProgramEndTrap trap;
  trace.clear();
  InstallAll();
  IoCheck(0);
  EXPECT_EQ(trace, "");
  EXPECT_EQ(HaltAndCatch([] { IoCheck(101); }), 101);
  EXPECT_EQ(trace, "321");
}

// Runs `end` in a child process with standard output to a pipe; returns the
// exit code and the output.
int RunChild(void (*end)(), std::string* out) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  // Text still buffered here would be copied into the child and could turn up in the captured
  // output.
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    end();
    _exit(99);  // not reached
  }
  // The read loop sees the end of the pipe only once every write end is closed, this process's own
  // included.
  close(fds[1]);
  char buf[256];
  ssize_t got;
  while ((got = read(fds[0], buf, sizeof buf)) > 0) out->append(buf, size_t(got));
  close(fds[0]);
  int status = 0;
  // Waiting comes after the pipe is drained, since a child blocked on a full pipe would never
  // exit.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Standard output to a pipe is normally fully buffered, so this text also shows that the ending
// flushes it.
void Announce() { std::fputs("handler ran\n", stdout); }

TEST(ExitTest, RealProcessEnds) {
  std::string out;
  EXPECT_EQ(RunChild(
                [] {
                  // Set in the child only, so the handler chain of the test process stays as it
                  // was.
                  exit_proc = Announce;
                  Halt(7);
                },
                &out),
            7);
  EXPECT_NE(out.find("handler ran"), std::string::npos) << out;

  out.clear();
  EXPECT_EQ(RunChild(
                [] {
                  exit_proc = Announce;
                  RunError(2);
                },
                &out),
            2);
  EXPECT_NE(out.find("Runtime error 2\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("handler ran"), std::string::npos) << out;

  out.clear();
  EXPECT_EQ(RunChild(
                [] {
                  exit_proc = Announce;
                  HaltImmediate(255);
                },
                &out),
            255);
  EXPECT_EQ(out.find("handler ran"), std::string::npos) << out;
}

}  // namespace
}  // namespace host
