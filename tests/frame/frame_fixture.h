// Shared set-up of the frame tests: a BBS in a temporary directory, the
// program end trapped, and builders of the BBS's configuration records.
#ifndef KELVOS_TESTS_FRAME_FRAME_FIXTURE_H_
#define KELVOS_TESTS_FRAME_FRAME_FIXTURE_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "frame/config.h"
#include "frame/program.h"
#include "host/env.h"
#include "host/screen.h"
#include "tests/support/fault_env.h"
#include "tests/support/test_support.h"

namespace frame_test {

// Runs f, which is expected to end the program; returns the exit code, or -1
// when f returned.
inline int EndCode(const std::function<void()>& f) {
  try {
    f();
  } catch (const kelvos_test::ProgramEnded& end) {
    return end.code;
  }
  return -1;
}

// `length` characters of a screen row from column `col` (ASCII rows only).
inline std::string RowText(int row, int col, size_t length) {
  return host::ScreenRowText(row).substr(size_t(col - 1), length);
}

// Records the open mode of every Open, by the last component of the name.
class OpenModeEnv : public host::FaultEnv {
 public:
  OpenModeEnv() : host::FaultEnv(host::DefaultEnv()) {}
  std::vector<std::pair<std::string, int>> open_modes;
  int Open(std::string_view dos_path, uint8_t mode, int* handle) override {
    std::string name(dos_path.substr(dos_path.find_last_of('/') + 1));
    open_modes.emplace_back(name, mode);
    return host::FaultEnv::Open(dos_path, mode, handle);
  }
};

// The BBS of a test: the home directory "home/" and NODEINFO.DAT's directory
// "nodes/" below a temporary directory, which is also the current directory.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    old_cwd_ = cwd;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    dir_.MakeDir("home");
    dir_.MakeDir("nodes");
    home_ = dir_.File("home") + "/";
    nodes_ = dir_.File("nodes") + "/";
    setenv("HOMEPATH", home_.c_str(), 1);
    unsetenv("WCNODEID");
    unsetenv("WCPORTID");
  }
  void TearDown() override {
    host::SetCurrentEnv(nullptr);
    ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
  }

  // A main configuration that points NODEINFO.DAT at nodes/.
  frame::MainConfigRecord MainConfig(uint16_t highest_area = 10) const {
    frame::MainConfigRecord config;
    config.SetNodeInfoDir(nodes_);
    config.SetDefaultNode(3);
    config.SetDefaultPort(2);
    config.SetHighestFileArea(highest_area);
    return config;
  }
  // MAKEWILD.DAT where `program` looks for it (home/ or, for KELVOPW, the
  // current directory).
  void WriteMainConfig(frame::Program program, const std::string& bytes) const {
    dir_.Write(program == frame::Program::kKelvoPw ? "MAKEWILD.DAT" : "home/MAKEWILD.DAT", bytes);
  }
  static frame::NodeInfoRecord NodeRecord(std::string_view caller, int32_t line_speed,
                                          uint16_t date, int32_t time) {
    frame::NodeInfoRecord node;
    for (size_t i = 0; i < node.kSize; ++i) node.SetU8(i, uint8_t(0xA0 + i % 37));  // reserved
    node.SetCallerName(caller);
    node.SetLineSpeed(line_speed);
    node.SetTimeBaseDate(date);
    node.SetTimeBaseTime(time);
    return node;
  }

  kelvos_test::TempDir dir_;
  kelvos_test::ProgramEndTrap trap_;
  std::string home_, nodes_;

 private:
  std::string old_cwd_;
};

}  // namespace frame_test

#endif  // KELVOS_TESTS_FRAME_FRAME_FIXTURE_H_
