// The scanner run with swap space held: the messages, the command line, the
// two media, the heap that no child can change, and how the run went.
#include "post/scanner.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/dos_error.h"
#include "host/ems.h"
#include "host/exit.h"
#include "host/heap.h"
#include "host/screen.h"
#include "post/swap.h"
#include "tests/support/fault_env.h"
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
  bool heap_in_place = false;  // the heap as the program left it, while the child runs
};

// What the child does to the swap file.
enum class SwapFileDamage { kNone, kZeros, kRandom, kRemoved };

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
    view.heap_in_place = true;
    for (size_t i = 0; i < size_; ++i) view.heap_in_place &= block_[i] == kPattern;
    Damage();
    return host::kDosOk;
  }
  ChildView view;
  SwapFileDamage damage = SwapFileDamage::kNone;

 private:
  // A scanner that writes over the swap file, as one that cleans or wipes
  // what it finds might.
  void Damage() const {
    if (damage == SwapFileDamage::kNone) return;
    if (damage == SwapFileDamage::kRemoved) {
      ::unlink("KELVO2ND.$$$");
      return;
    }
    FILE* f = std::fopen("KELVO2ND.$$$", "wb");
    if (f == nullptr) return;
    uint32_t seed = 12345;
    for (size_t i = 0; i < kHeap + 1000; ++i) {
      seed = seed * 1103515245u + 12345u;
      std::fputc(damage == SwapFileDamage::kZeros ? 0 : int(seed >> 24), f);
    }
    std::fclose(f);
  }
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
    host::TEST_HeapReset(kHeap);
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
  EXPECT_EQ(v.swap_size, 0);  // the heap stays in the process
  EXPECT_TRUE(v.heap_in_place);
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
    EXPECT_TRUE(env_->view.heap_in_place);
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

TEST_F(ScannerTest, SwapFileThatCannotBeMadeRunsNothing) {
  env_->plan.fail_create_at = 1;
  EXPECT_EQ(RunScanner("UPLOAD.ZIP"), ScanOutcome::kNoSwapSpace);
  EXPECT_FALSE(env_->view.ran);
  EXPECT_EQ(Row(1), "Unable to allocate swap space");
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

// A scanner that writes over the swap file, or removes it, changes nothing
// of the program's memory: the heap stays in the process.
TEST_F(ScannerTest, ScannerThatWritesOverTheSwapFileCannotTouchTheHeap) {
  for (SwapFileDamage damage :
       {SwapFileDamage::kZeros, SwapFileDamage::kRandom, SwapFileDamage::kRemoved}) {
    SCOPED_TRACE(int(damage));
    env_->damage = damage;
    env_->view = ChildView();
    EXPECT_EQ(RunScanner("UPLOAD.ZIP"), ScanOutcome::kScanned);
    EXPECT_TRUE(env_->view.ran);
    EXPECT_TRUE(HeapIntact());
    EXPECT_FALSE(dir_.Exists("KELVO2ND.$$$"));
    EXPECT_EQ(CurrentSwapMedium(), SwapMedium::kNone);
  }
}

// How the run went, as the upload booking takes it: only a command
// processor that ran and ended by itself has scanned the file.
TEST_F(ScannerTest, OutcomeTellsAScanThatDidNotHappen) {
  host::SetCurrentEnv(nullptr);  // real command processors
  dir_.Write("exit3.sh", "#!/bin/sh\nexit 3\n");
  dir_.Write("killed.sh", "#!/bin/sh\nkill -KILL $$\n");
  dir_.Write("inner.sh", "#!/bin/sh\nsh -c 'kill -TERM $$'\n");
  dir_.Write("not-a-program", "text");
  for (const char* script : {"exit3.sh", "killed.sh", "inner.sh"}) {
    ASSERT_EQ(::chmod(dir_.File(script).c_str(), 0700), 0);
  }
  struct Case {
    const char* comspec;  // nullptr: unset
    ScanOutcome want;
  } cases[] = {
      {"exit3.sh", ScanOutcome::kScanned},  // the exit code is the scanner's own
      {nullptr, ScanOutcome::kNoComspec},
      {"not-a-program", ScanOutcome::kNotStarted},
      {"no-such-program", ScanOutcome::kNotStarted},
      {"killed.sh", ScanOutcome::kEndedBySignal},
      {"inner.sh", ScanOutcome::kEndedBySignal},  // the shell tells of its command's end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comspec ? c.comspec : "unset");
    if (c.comspec == nullptr) {
      unsetenv("COMSPEC");
    } else {
      setenv("COMSPEC", dir_.File(c.comspec).c_str(), 1);
    }
    EXPECT_EQ(RunScanner("UPLOAD.ZIP"), c.want);
    EXPECT_EQ(ScanFailureText(c.want).empty(), c.want == ScanOutcome::kScanned);
    EXPECT_TRUE(HeapIntact());
  }
  EXPECT_EQ(ScanFailureText(ScanOutcome::kNoSwapSpace), "no swap space");
}

TEST_F(ScannerTest, ExpandedMemoryFrameAtSegmentZeroFallsBackToTheDisk) {
  setenv(host::kEmsPagesSetting, "7", 1);
  host::SetEmsFaults(host::EmsFaultPlan{true});
  RunScanner("UPLOAD.ZIP");
  EXPECT_TRUE(env_->view.swap_file);
  EXPECT_EQ(host::EmsOpenHandles(), 0);
}

bool chain_ran = false;
void RecordChain() { chain_ran = true; }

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
