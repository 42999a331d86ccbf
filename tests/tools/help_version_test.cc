// Every program and tool answers --help and --version, and only a command
// line of exactly that word: the programs' own command lines stay theirs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "host/program_info.h"
#include "tests/support/test_support.h"

namespace {

using kelvos_test::BuiltProgram;
using kelvos_test::RunProgram;
using kelvos_test::TempDir;

struct Tool {
  const char* built;  // below the build directory
  const char* name;
};

constexpr Tool kTools[] = {
    {"post/kelvo2nd", "kelvo2nd"},
    {"pre/kelvo1st", "kelvo1st"},
    {"pwlist/kelvopw", "kelvopw"},
    {"tools/kelvos-dbcheck", "kelvos-dbcheck"},
    {"tools/kelvos-dbrepair", "kelvos-dbrepair"},
    {"tools/kelvos-comspec", "kelvos-comspec"},
    {"tools/kelvos-mkbbs", "kelvos-mkbbs"},
    {"tools/kelvos-caller", "kelvos-caller"},
};

TEST(HelpVersionTest, EveryProgramAndToolAnswersBoth) {
  for (const Tool& tool : kTools) {
    SCOPED_TRACE(tool.name);
    TempDir tmp;  // nothing there: a program that ran would find no MAKEWILD.DAT
    std::string out, err;
    EXPECT_EQ(RunProgram(BuiltProgram(tool.built), {"--help"}, tmp.path(), {}, {}, &out, &err), 0);
    EXPECT_EQ(out.rfind(std::string("Usage: ") + tool.name, 0), 0u) << out;
    EXPECT_NE(out.find("Exit codes"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string(tool.name) + "("), std::string::npos) << "names its page";
    EXPECT_EQ(err, "");
    EXPECT_EQ(RunProgram(BuiltProgram(tool.built), {"--version"}, tmp.path(), {}, {}, &out, &err),
              0);
    EXPECT_EQ(out,
              std::string(tool.name) + " (Kelvos) " + std::string(host::SuiteVersion()) + "\n");
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
  }
}

// With more words it is the program's own command line: kelvo1st takes its
// first argument for BiModem's configuration, as the BBS's batch file gives
// it, and ends as it does without MAKEWILD.DAT.
TEST(HelpVersionTest, OnlyTheLoneWordIsTakenForIt) {
  TempDir tmp;
  std::string out, err;
  EXPECT_EQ(RunProgram(BuiltProgram("pre/kelvo1st"), {"--help", "more"}, tmp.path(),
                       {"KELVOS_SCREEN_DUMP=" + tmp.File("screen.txt")}, {}, &out, &err),
            0);
  EXPECT_NE(err.find("MAKEWILD.DAT does not exist"), std::string::npos) << err;
}

}  // namespace
