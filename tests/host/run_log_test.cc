// The run log: lines of several processes appended to one file at the same
// time stay whole, and nothing is written while KELVOS_LOG is unset.
#include "host/run_log.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/test_support.h"

namespace {

constexpr int kNodes = 3;
constexpr int kLinesPerNode = 400;

// A long event, so a line takes more than one small write were it split:
// the node and the line number, then a run of the node's own letter.
std::string Event(int node, int i) {
  return "booking " + std::to_string(i) + " " + std::string(300, char('a' + node));
}

TEST(RunLogTest, ThreeNodesAtOnceLeaveNoTornLine) {
  kelvos_test::TempDir tmp;
  const std::string file = tmp.File("run.log");
  ASSERT_EQ(setenv("KELVOS_LOG", file.c_str(), 1), 0);
  pid_t children[kNodes];
  for (int node = 1; node <= kNodes; ++node) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      host::SetRunLogProgram("kelvo2nd");
      host::SetRunLogNode(node);
      for (int i = 0; i < kLinesPerNode; ++i) host::RunLog(Event(node, i));
      _exit(0);
    }
    children[node - 1] = pid;
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  unsetenv("KELVOS_LOG");

  std::istringstream lines(tmp.Read("run.log"));
  std::string line;
  const std::regex whole(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d node 00(\d) kelvo2nd: booking (\d+) ([a-z]+))");
  std::map<int, int> next;  // per node: the line number it is to write next
  int count = 0;
  while (std::getline(lines, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << "torn line: " << line.substr(0, 120);
    int node = std::stoi(m[1]);
    EXPECT_EQ(m[3].str(), std::string(300, char('a' + node))) << line.substr(0, 120);
    EXPECT_EQ(std::stoi(m[2]), next[node]++) << "node " << node << "'s lines out of order";
    ++count;
  }
  EXPECT_EQ(count, kNodes * kLinesPerNode);
}

TEST(RunLogTest, UnsetWritesNothing) {
  kelvos_test::TempDir tmp;
  unsetenv("KELVOS_LOG");
  ASSERT_EQ(chdir(tmp.path().c_str()), 0);
  host::RunLog("start");
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST(RunLogTest, ControlCharactersOfAValueStayOnTheLine) {
  kelvos_test::TempDir tmp;
  ASSERT_EQ(setenv("KELVOS_LOG", tmp.File("run.log").c_str(), 1), 0);
  host::SetRunLogNode(-1);
  host::RunLog("start: 'a\nb\r'");
  unsetenv("KELVOS_LOG");
  std::string log = tmp.Read("run.log");
  EXPECT_NE(log.find("node --- kelvos: start: 'a?b?'\n"), std::string::npos) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

}  // namespace
