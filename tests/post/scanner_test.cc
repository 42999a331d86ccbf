// The scanner run with the heap swapped out: the messages, the command
// line, the two media, and the ends when the heap cannot be restored.
#include "post/scanner.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/dos_error.h"
#include "host/ems.h"
#include "host/exit.h"
#include "host/fault_env.h"
#include "host/heap.h"
#include "host/screen.h"
#include "post/swap.h"
#include "tests/support/test_support.h"

namespace post {
namespace {

using kelvos_test::ProgramEnded;
using kelvos_test::ProgramEndTrap;
using kelvos_test::TempDir;

// A heap of four 32768-byte pieces, the last one shorter, and seven
// expanded memory pages, the last one shorter.
constexpr size_t kHeap = 100000;
constexpr uint8_t kPattern = 0xA5;

struct ChildView {
  bool ran = false;
  std::string program;
  std::vector<std::string> arguments;
  bool swap_file = false;
  mode_t swap_mode = 0;
  off_t swap_size = 0;
  bool heap_given_back = false;
};

// Records what the command processor would have found, instead of running
// it.
class ChildEnv : public host::FaultEnv {
 public:
  ChildEnv(const uint8_t* block, size_t size)
      : host::FaultEnv(host::DefaultEnv()), block_(block), size_(size) {}
  int Execute(std::string_view program, const std::vector<std::string>& arguments,
              int* exit_status) override {
    *exit_status = 0;
    view.ran = true;
    view.program = std::string(program);
    view.arguments = arguments;
    struct stat st;
    view.swap_file = ::stat("KELVO2ND.$$$", &st) == 0;
    view.swap_mode = st.st_mode & 07777;
    view.swap_size = st.st_size;
    view.heap_given_back = true;
    for (size_t i = 0; i < size_; ++i) view.heap_given_back &= block_[i] == 0;
    return host::kDosOk;
  }
  ChildView view;

 private:
  const uint8_t* block_;
  size_t size_;
};

class ScannerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::getcwd(old_cwd_, sizeof old_cwd_), old_cwd_);
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    char cwd[4096];
    ASSERT_EQ(::getcwd(cwd, sizeof cwd), cwd);
    cwd_ = cwd;
    host::HeapReset(kHeap);
    block_ = static_cast<uint8_t*>(host::HeapAlloc(kBlock));
    ASSERT_NE(block_, nullptr);
    std::memset(block_, kPattern, kBlock);
    dir_.Write("UPLOAD.ZIP", "data");
    unsetenv(host::kEmsPagesSetting);
    setenv("COMSPEC", "/bin/true", 1);
    env_.reset(new ChildEnv(block_, kBlock));
    host::SetCurrentEnv(env_.get());
  }
  void TearDown() override {
    host::SetCurrentEnv(nullptr);
    ASSERT_EQ(::chdir(old_cwd_), 0);
  }
  bool HeapIntact() const {
    for (size_t i = 0; i < kBlock; ++i) {
      if (block_[i] != kPattern) return false;
    }
    return host::HeapTotalFree() == kHeap - kBlock;
  }
  static std::string Row(int row) {
    std::string text = host::ScreenRowText(row).substr(19);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }

  static constexpr size_t kBlock = 4000;
  ProgramEndTrap trap_;
  TempDir dir_;
  char old_cwd_[4096];
  std::string cwd_;  // the directory as the host names it
  uint8_t* block_ = nullptr;
  std::unique_ptr<ChildEnv> env_;
};

TEST_F(ScannerTest, DiskSwapFileIsPrivateDuringTheScanAndGoneAfter) {
  RunScanner("UPLOAD.ZIP");
  const ChildView& v = env_->view;
  ASSERT_TRUE(v.ran);
  EXPECT_EQ(v.program, "/bin/true");
  EXPECT_EQ(v.arguments, (std::vector<std::string>{"/C", "SCANFILE", cwd_ + "/UPLOAD.ZIP"}));
  EXPECT_TRUE(v.swap_file);
  EXPECT_EQ(v.swap_mode, 0600u);
  EXPECT_EQ(v.swap_size, off_t(kHeap));
  EXPECT_TRUE(v.heap_given_back);
  EXPECT_FALSE(dir_.Exists("KELVO2ND.$$$"));
  EXPECT_TRUE(HeapIntact());
  EXPECT_EQ(Row(1), "Swapping from DISK Please stand by...");
  EXPECT_EQ(Row(2), "Memory Available = " + std::to_string(kHeap - kBlock));
  EXPECT_EQ(host::ScreenCell(1, 19).attr, 7);
  EXPECT_EQ(host::ScreenCell(1, 20).attr, 15);
  EXPECT_EQ(host::ScreenCell(2, 20).attr, 15);
  EXPECT_EQ(CurrentSwapMedium(), SwapMedium::kNone);
}

TEST_F(ScannerTest, ExpandedMemoryIsUsedFirstWithoutSwapFile) {
  // 7 pages hold the heap; 6 do not, and the disk is used instead.
  struct Case {
    const char* pages;
    bool ems;
  } cases[] = {{"7", true}, {"6", false}, {"0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pages);
    setenv(host::kEmsPagesSetting, c.pages, 1);
    env_->view = ChildView();
    RunScanner("UPLOAD.ZIP");
    ASSERT_TRUE(env_->view.ran);
    EXPECT_EQ(env_->view.swap_file, !c.ems);
    EXPECT_TRUE(env_->view.heap_given_back);
    EXPECT_TRUE(HeapIntact());
    EXPECT_EQ(Row(1),
              std::string("Swapping from ") + (c.ems ? "EMS" : "DISK") + " Please stand by...");
    EXPECT_EQ(host::EmsOpenHandles(), 0);
  }
}

TEST_F(ScannerTest, SwapSpaceNeedsMoreFreeDiskThanTheHeap) {
  struct Case {
    int64_t free;
    bool scanned;
  } cases[] = {{kHeap - 1, false}, {kHeap, false}, {kHeap + 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.free);
    env_->plan.free_disk_space = c.free;
    env_->view = ChildView();
    host::ResetScreen();
    RunScanner("UPLOAD.ZIP");
    EXPECT_EQ(env_->view.ran, c.scanned);
    EXPECT_EQ(Row(1), c.scanned ? "Swapping from DISK Please stand by..."
                                : "Unable to allocate swap space");
    EXPECT_FALSE(dir_.Exists("KELVO2ND.$$$"));
  }
}

TEST_F(ScannerTest, SwapFileThatCannotBeMadeOrWrittenRunsNothing) {
  // Not created: no swap space. Created but not written: nothing runs and
  // nothing is said; the heap is as it was.
  env_->plan.fail_create_at = 1;
  RunScanner("UPLOAD.ZIP");
  EXPECT_FALSE(env_->view.ran);
  EXPECT_EQ(Row(1), "Unable to allocate swap space");

  env_->plan = host::FaultPlan();
  env_->Reset();
  env_->plan.short_write_at = 2;
  env_->plan.short_write_bytes = 100;
  RunScanner("UPLOAD.ZIP");
  EXPECT_FALSE(env_->view.ran);
  EXPECT_EQ(Row(1), "Swapping from DISK Please stand by...");
  EXPECT_TRUE(HeapIntact());
  EXPECT_FALSE(dir_.Exists("KELVO2ND.$$$"));
}

TEST_F(ScannerTest, WithoutComspecBothMessagesAndNoScan) {
  host::SetCurrentEnv(nullptr);  // the real host: nothing can be started
  unsetenv("COMSPEC");
  RunScanner("UPLOAD.ZIP");
  EXPECT_EQ(Row(1), "Swapping from DISK Please stand by...");
  EXPECT_EQ(Row(2), "Memory Available = " + std::to_string(kHeap - kBlock));
  EXPECT_TRUE(HeapIntact());
  EXPECT_FALSE(dir_.Exists("KELVO2ND.$$$"));
}

TEST_F(ScannerTest, FileNameReachesTheScannerAsOneArgument) {
  // A real command processor: a script that writes each argument on a line
  // of its own.
  host::SetCurrentEnv(nullptr);
  dir_.Write("comspec.sh", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > args\n");
  ASSERT_EQ(::chmod(dir_.File("comspec.sh").c_str(), 0700), 0);
  setenv("COMSPEC", dir_.File("comspec.sh").c_str(), 1);
  const std::string name = "a b;touch PWNED|$(touch PWNED2)`x`&'q\".zip";
  dir_.Write(name, "data");
  RunScanner(name);
  EXPECT_EQ(dir_.Read("args"), "/C\nSCANFILE\n" + cwd_ + "/" + name + "\n");
  EXPECT_FALSE(dir_.Exists("PWNED"));
  EXPECT_FALSE(dir_.Exists("PWNED2"));
  EXPECT_TRUE(HeapIntact());
}

// However deep the upload directory lies on the host, the scanner gets the
// file's path whole: a path cut to a DOS command tail names another file or
// none, and the upload would pass unscanned.
TEST_F(ScannerTest, LongPathReachesTheScannerWhole) {
  const std::string name = std::string(150, 'p') + ".ZIP";
  dir_.Write(name, "data");
  RunScanner(name);
  ASSERT_TRUE(env_->view.ran);
  EXPECT_EQ(env_->view.arguments, (std::vector<std::string>{"/C", "SCANFILE", cwd_ + "/" + name}));
}

// When the heap cannot be read back the process ends at once with its code,
// without the exit chain.
bool chain_ran = false;
void RecordChain() { chain_ran = true; }

TEST_F(ScannerTest, HeapThatCannotBeReadBackEndsAtOnce) {
  struct Case {
    const char* name;
    const char* ems_pages;
    int fail_read_at;  // the first read is the first piece read back
    int fail_map_at;   // maps 1..7 write the heap out, 8.. read it back
    int code;
  } cases[] = {
      {"swap file", nullptr, 1, 0, 254},
      {"swap file, last piece", nullptr, 4, 0, 254},
      {"expanded memory", "7", 0, 8, 253},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.ems_pages != nullptr) setenv(host::kEmsPagesSetting, c.ems_pages, 1);
    env_->plan.fail_read_at = c.fail_read_at;
    env_->Reset();
    host::SetEmsFaults(host::EmsFaultPlan{c.fail_map_at, false});
    chain_ran = false;
    host::exit_proc = RecordChain;
    int code = -1;
    try {
      RunScanner("UPLOAD.ZIP");
    } catch (const ProgramEnded& e) {
      code = e.code;
    }
    EXPECT_EQ(code, c.code);
    EXPECT_TRUE(env_->view.ran);
    EXPECT_FALSE(chain_ran);
    host::exit_proc = nullptr;
    // What the run left: the next case starts with a fresh medium.
    ReleaseSwapSpace();
    host::HeapReset(kHeap);
    block_ = static_cast<uint8_t*>(host::HeapAlloc(kBlock));
    std::memset(block_, kPattern, kBlock);
  }
}

TEST_F(ScannerTest, ExpandedMemoryPageNotMappedWhileWritingOutRunsNothing) {
  setenv(host::kEmsPagesSetting, "7", 1);
  host::SetEmsFaults(host::EmsFaultPlan{3, false});
  RunScanner("UPLOAD.ZIP");
  EXPECT_FALSE(env_->view.ran);
  EXPECT_TRUE(HeapIntact());
  EXPECT_EQ(host::EmsOpenHandles(), 0);

  // A page frame at segment 0: the pages go back, the disk is used.
  host::SetEmsFaults(host::EmsFaultPlan{0, true});
  RunScanner("UPLOAD.ZIP");
  EXPECT_TRUE(env_->view.swap_file);
  EXPECT_EQ(host::EmsOpenHandles(), 0);
}

TEST_F(ScannerTest, ExitChainReleasesSwapSpaceHeld) {
  chain_ran = false;
  host::exit_proc = RecordChain;
  InstallSwapExitHandler();
  ASSERT_TRUE(AllocateSwapSpace(kSwapFileName));
  EXPECT_FALSE(AllocateSwapSpace(kSwapFileName));  // one medium at a time
  ASSERT_TRUE(dir_.Exists("KELVO2ND.$$$"));
  try {
    host::Halt(0);
  } catch (const ProgramEnded&) {
  }
  EXPECT_FALSE(dir_.Exists("KELVO2ND.$$$"));
  EXPECT_EQ(CurrentSwapMedium(), SwapMedium::kNone);
  EXPECT_TRUE(chain_ran);  // and the handler before it ran after it
}

}  // namespace
}  // namespace post
