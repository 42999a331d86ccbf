// kelvos-comspec: finds NAME.BAT and runs it with the arguments untouched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using kelvos_test::BuiltProgram;
using kelvos_test::RunProgram;
using kelvos_test::TempDir;

// Writes the name of the directory it lies in, the argument count and each
// argument on a line of its own (shell built-ins only: PATH may hold no
// tools), and ends with exit code 7.
constexpr char kRecorder[] =
    "d=${0%/*}; printf '%s\\n' \"${d##*/}\" $# > \"$OUT\"\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$OUT\"; done\n"
    "exit 7\n";

class ComspecTest : public ::testing::Test {
 protected:
  int Run(const std::vector<std::string>& args, const std::string& path_var) {
    err_.clear();
    return RunProgram(BuiltProgram("tools/kelvos-comspec"), args, dir_.File("work"),
                      {"PATH=" + path_var, "OUT=" + dir_.File("out")}, {}, nullptr, &err_);
  }
  TempDir dir_;
  std::string err_;
};

TEST_F(ComspecTest, RunsTheBatchFileWithItsArgumentsAsGiven) {
  dir_.Write("work/SCANFILE.BAT", kRecorder);
  const std::string name = "/up/a b;rm -rf x|$(touch PWNED)`id`&'\"*.zip";
  EXPECT_EQ(Run({"/C", "SCANFILE", name, ""}, "/usr/bin:/bin"), 7) << err_;
  EXPECT_EQ(dir_.Read("out"), "work\n2\n" + name + "\n\n");
  EXPECT_FALSE(dir_.Exists("work/PWNED"));
}

TEST_F(ComspecTest, CurrentDirectoryThenPathInAnyCase) {
  dir_.Write("bin1/scanfile.bat", kRecorder);
  dir_.Write("bin2/ScanFile.Bat", kRecorder);
  dir_.MakeDir("work");
  const std::string path_var = dir_.File("bin1") + ":" + dir_.File("bin2");
  struct Case {
    std::vector<std::string> args;
    std::string path_var;
    std::string ran_from;  // "" when nothing ran
  } cases[] = {
      {{"/c", "scanfile"}, path_var, "bin1"},
      {{"/C", "SCANFILE.BAT"}, dir_.File("bin2") + ":" + dir_.File("bin1"), "bin2"},
      {{"/C", "NOSUCH"}, path_var, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    dir_.Write("out", "");
    int code = Run(c.args, c.path_var);
    if (c.ran_from.empty()) {
      EXPECT_EQ(code, 1);
      EXPECT_EQ(err_, "Bad command or file name\n");
      EXPECT_EQ(dir_.Read("out"), "");
    } else {
      EXPECT_EQ(code, 7) << err_;
      EXPECT_EQ(dir_.Read("out"), c.ran_from + "\n0\n");
    }
  }
  // The current directory comes first.
  dir_.Write("work/Scanfile.bat", kRecorder);
  EXPECT_EQ(Run({"/C", "SCANFILE"}, path_var), 7);
  EXPECT_EQ(dir_.Read("out"), "work\n0\n");
}

TEST_F(ComspecTest, WrongCommandLine) {
  dir_.Write("work/SCANFILE.BAT", kRecorder);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"/C"}, {"/K", "SCANFILE"}, {"SCANFILE"}, {"/C", ""}}) {
    EXPECT_EQ(Run(args, "/bin"), 2);
  }
  EXPECT_FALSE(dir_.Exists("out"));
}

}  // namespace
