// Shared set-up of the KELVO1ST tests: the frame's test BBS with the file
// areas in FILEAREA.DAT, the caller's security level in memory, and a
// scripted caller line.
#ifndef KELVOS_TESTS_PRE_PRE_FIXTURE_H_
#define KELVOS_TESTS_PRE_PRE_FIXTURE_H_

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "frame/config.h"
#include "frame/program.h"
#include "pre/area_question.h"
#include "tests/frame/frame_fixture.h"
#include "tests/support/fault_env.h"

namespace pre_test {

// One file area: its name and its four directories.
struct Area {
  std::string name, path1, path2, path3, path4;
};

// A caller who types `keys` and hangs up when they are used up; every text
// sent is kept. With lost_at_start the carrier is gone from the beginning
// (no caller line): keys still come from the local keyboard.
class ScriptedLine : public pre::CallerLine {
 public:
  explicit ScriptedLine(std::string keys, bool lost_at_start = false)
      : keys_(std::move(keys)), lost_(lost_at_start) {}
  void Send(std::string_view text) override { sent += text; }
  uint8_t ReadKey() override {
    if (next_ < keys_.size()) return uint8_t(keys_[next_++]);
    lost_ = true;
    return 0;
  }
  bool CarrierLost() const override { return lost_; }
  size_t keys_read() const { return next_; }
  std::string sent;

 private:
  std::string keys_;
  size_t next_ = 0;
  bool lost_;
};

class PreTest : public frame_test::FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    frame::program = frame::Program::kKelvo1st;
    host::SetCurrentEnv(&env_);
    frame::bbs.home_path = home_;
  }

  // FILEAREA.DAT with these areas (record k is area k + 1), opened, and
  // HighestFileArea set to their number.
  void WriteAreas(const std::vector<Area>& areas) {
    std::string bytes;
    for (const Area& a : areas) {
      frame::FileAreaRecord r;
      r.SetAreaName(a.name);
      r.SetAreaPath(1, a.path1);
      r.SetAreaPath(2, a.path2);
      r.SetAreaPath(3, a.path3);
      r.SetAreaPath(4, a.path4);
      bytes += kelvos_test::ImageBytes(r);
    }
    dir_.Write("home/FILEAREA.DAT", bytes);
    frame::bbs.main_config.SetHighestFileArea(uint16_t(areas.size()));
    frame::OpenFileAreas();
  }
  // The caller's security level: these download and upload areas.
  static void SetLevel(std::initializer_list<int> download, std::initializer_list<int> upload,
                       uint16_t kb_limit = 0) {
    frame::SecurityLevelRecord level;
    for (int a : download) frame::AddToAreaSet(level.DownloadAreas(), a);
    for (int a : upload) frame::AddToAreaSet(level.UploadAreas(), a);
    level.SetKbLimit(kb_limit);
    frame::bbs.security_level = level;
  }

  host::NoSleepEnv env_;  // the question's pause costs no time
};

}  // namespace pre_test

#endif  // KELVOS_TESTS_PRE_PRE_FIXTURE_H_
