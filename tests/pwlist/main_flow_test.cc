#include "pwlist/main_flow.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "frame/program.h"
#include "host/screen.h"
#include "tests/support/fault_env.h"
#include "tests/support/pw_bbs.h"
#include "tests/support/test_support.h"

namespace pwlist {
namespace {

// The end of a run: the cursor shown again, the whole screen the text
// window, the cursor put on column 1 of row 18, from where the final line
// end moves it to row 19.
TEST(MainFlow, LeavesTheCursorBelowTheTitleWindow) {
  kelvos_test::ProgramEndTrap trap;
  kelvos_test::TempDir tmp;
  setenv("KELVOS_DRIVE_C", tmp.path().c_str(), 1);
  unsetenv("WCNODEID");
  ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
  pw_test::WriteConfigFiles(tmp, pw_test::Config(2, 3), 1000);
  host::NoSleepEnv env;
  host::SetCurrentEnv(&env);
  frame::program = frame::Program::kKelvoPw;
  RunKelvoPw();
  host::SetCurrentEnv(nullptr);
  EXPECT_FALSE(host::CursorHidden());
  host::TextWindow w = host::CurrentWindow();
  EXPECT_EQ(w.left, 1);
  EXPECT_EQ(w.top, 1);
  EXPECT_EQ(w.right, 80);
  EXPECT_EQ(w.bottom, 25);
  EXPECT_EQ(host::WhereX(), 1);
  EXPECT_EQ(host::WhereY(), 19);
  std::string completed;
  for (int c = 27; c <= 53; ++c) completed += char(host::ScreenCell(12, c).ch);
  EXPECT_EQ(completed, "PASSWORD.TXT File Completed");
}

}  // namespace
}  // namespace pwlist
