// Fault loops over kelvo2nd's database work: the filer's start-up, the file
// database opened, one upload and one download booked and the database
// closed, on net kind 2, plain and journaled; the n-th read, write, seek or
// lock of the host failing for n = 1, 2, ... until the run no longer reaches
// it, once only and for good. Every run ends as the program ends (its end
// sequence or a fatal end through the exit chain), never by a crash, an
// overrun or a hang; afterwards the file database, opened by another node,
// holds every file it held before and passes the integrity check, unless it
// is refused as not closed cleanly (a booking without journal, or the write
// of a data record, cut off).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "filer/check.h"
#include "filer/error.h"
#include "filer/net_file.h"
#include "filer/net_init.h"
#include "filer/net_ops.h"
#include "filer/open_list.h"
#include "filer/page_buffer.h"
#include "filer/settings.h"
#include "filer/startup.h"
#include "filer/var_record.h"
#include "frame/config.h"
#include "frame/program.h"
#include "host/dos_error.h"
#include "host/exit.h"
#include "host/heap.h"
#include "host/screen.h"
#include "hostdb/db_access.h"
#include "hostdb/db_access_testing.h"
#include "hostdb/file_db.h"
#include "tests/support/db_check.h"
#include "tests/support/loop_env.h"
#include "tests/support/mem_env.h"
#include "tests/support/test_support.h"

namespace {

const char kDbDir[] = "C:\\DATA\\";
const char kDbName[] = "C:\\DATA\\ALLFILES";
constexpr int kBaseFiles = 40;
constexpr int kMaxCalls = 20000;

using kelvos_test::CallKind;
using kelvos_test::LoopEnv;
using kelvos_test::NoWait;

std::string FileName(int i) { return "FILE" + std::to_string(i) + ".ZIP"; }

class BookingFaultLoopTest : public ::testing::TestWithParam<bool> {
 protected:
  bool journaled() const { return GetParam(); }
  void TearDown() override { host::SetCurrentEnv(nullptr); }

  // kelvo2nd's set-up of the filer as node `node`, in the program frame.
  void Configure(int node) {
    frame::program = frame::Program::kKelvo2nd;
    frame::bbs.main_config = frame::MainConfigRecord();
    frame::bbs.main_config.SetFileDbDir(kDbDir);
    frame::bbs.main_config.SetNetKind(2);
    frame::bbs.main_config.SetDbWriteMode(journaled() ? 2 : 0);
    frame::bbs.node_number = uint8_t(node);
    hostdb::SetRetryWait(NoWait);
    // A new process: the engine's list of open databases and the slots of
    // the last run are gone with it.
    filer::OpenListReset();
    for (hostdb::DbSlot* slot : {&hostdb::user_slot, &hostdb::file_slot}) {
      slot->file = nullptr;
      slot->open = slot->locked = false;
    }
    hostdb::retry = hostdb::RetryState();
  }

  // kelvo2nd's database work: start, open, an upload, a download, the end.
  void Bookings(int upload) {
    hostdb::StartFiler();
    if (!hostdb::AllocVarRecordBuffer()) return;
    hostdb::OpenFileDb();
    int32_t size = 5000;
    int16_t uploads = 1;
    std::string current;
    hostdb::AddUploadedFile("C:\\FILES\\" + FileName(upload), &size, "An upload of the loop",
                            "A CALLER", 2, false, false, "", 30000, 100, &uploads, &current);
    hostdb::CountDownload(FileName(3));
    hostdb::CloseAllDbs();
    hostdb::FreeVarRecordBuffer();
    hostdb::ReleasePageBuffer();
    hostdb::RunFilerExitHook();
    completed = true;
    host::Halt(0);
  }
  bool completed = false;

  // Ends the process of a run: its exit chain, the engine's exit routine
  // with it, so the next run starts the engine afresh.
  static void EndProcess() {
    try {
      host::Halt(0);
    } catch (const kelvos_test::ProgramEnded&) {
    }
  }

  // The file database of kBaseFiles files.
  std::map<std::string, std::string> Base() {
    host::MemEnv env;
    host::SetCurrentEnv(&env);
    {
      kelvos_test::ProgramEndTrap trap;
      Configure(1);
      bool made = false;
      try {
        hostdb::StartFiler();
        EXPECT_TRUE(hostdb::AllocVarRecordBuffer());
        hostdb::OpenFileDb();
        for (int i = 1; i <= kBaseFiles; ++i) {
          int32_t size = 1000 + i;
          int16_t uploads = 1;
          std::string current;
          hostdb::AddUploadedFile("C:\\FILES\\" + FileName(i), &size, "A file of the base", "SYSOP",
                                  1, false, i % 7 == 0, "SECRET", 30000, 100, &uploads, &current);
        }
        hostdb::CloseAllDbs();
        hostdb::FreeVarRecordBuffer();
        hostdb::ReleasePageBuffer();
        hostdb::RunFilerExitHook();
        host::Halt(0);
      } catch (const kelvos_test::ProgramEnded&) {
        made = true;
      }
      if (!made || host::ScreenCell(20, 1).ch == '*') {
        std::string row;
        for (int col = 1; col <= 80; ++col) row += char(host::ScreenCell(20, col).ch);
        ADD_FAILURE() << "the base database cannot be made: " << row;
      }
      EndProcess();
      filer_free_var_buffer();
      filer_release_page_buffer();
    }
    host::SetCurrentEnv(nullptr);
    return env.files;
  }

  // Another node opens the file database (which recovers it), finds every
  // file of the base and closes it; the check finds nothing.
  void ExpectSound(LoopEnv* run_env, const std::string& what) {
    // A new process on the files: the handles and locks of the run's are
    // gone with it.
    host::MemEnv fresh;
    fresh.files = run_env->files;
    host::MemEnv* env = &fresh;
    host::SetCurrentEnv(env);
    // The run's blocks go with its heap.
    filer_free_var_buffer();
    filer_release_page_buffer();
    host::TEST_HeapReset(host::kDefaultHeapSize);
    filer::OpenListReset();
    filer_startup();
    filer::settings.node_number = 9;
    filer::settings.net_kind = 2;
    filer_init_net(true);
    filer_init_page_buffer(int32_t(host::HeapTotalFree() / 2));
    FilerFile* f = nullptr;
    journaled() ? filer_open_net_file_journaled(&f, kDbName) : filer_open_net_file(&f, kDbName);
    if (!filer_ok) {
      // Refused as not closed cleanly: a booking without journal, or the
      // write of a data record (which no journal covers), was cut off.
      if (filer_error != 10010) {
        ADD_FAILURE() << what << ": the database cannot be opened again: " << filer_error;
      }
      filer_release_page_buffer();
      EndProcess();
      return;
    }
    filer_lock_file(f);
    EXPECT_TRUE(filer_ok) << what << ": lock " << filer_error;
    filer_unlock_file(f);
    for (int i = 1; i <= kBaseFiles; ++i) {
      int32_t ref = 0;
      filer_net_find_key(f, 1, &ref,
                         hostdb::FileKey(
                             [&] {
                               hostdb::FileRecord r;
                               r.SetFileName(FileName(i));
                               return r;
                             }(),
                             1));
      EXPECT_TRUE(filer_ok) << what << ": " << FileName(i) << " not found: " << filer_error;
    }
    filer_close_net_file(&f);
    EXPECT_TRUE(filer_ok) << what << ": close " << filer_error;
    filer::CheckOptions options;
    options.var_records = true;
    options.max_nodes = filer::kMaxNetNode;
    kelvos_test::ExpectSoundDatabase(kDbName, options, what);
    filer_release_page_buffer();
    EndProcess();
  }
};

TEST_P(BookingFaultLoopTest, EveryFailingCallEndsTheRunCleanly) {
  const std::map<std::string, std::string> base = Base();
  ASSERT_FALSE(HasFailure());
  int runs = 0, ended = 0;
  for (CallKind kind : {CallKind::kRead, CallKind::kWrite, CallKind::kSeek, CallKind::kLock}) {
    for (bool persistent : {false, true}) {
      for (int n = 1; n <= kMaxCalls; ++n) {
        const std::string what = std::string(kelvos_test::CallKindName(kind)) + " " +
                                 std::to_string(n) + (persistent ? " on" : "");
        LoopEnv env;
        env.files = base;
        host::SetCurrentEnv(&env);
        bool reached = false;
        {
          kelvos_test::ProgramEndTrap trap;
          Configure(3);
          env.kind = kind;
          env.fail_at = n;
          env.persistent = persistent;
          completed = false;
          try {
            Bookings(kBaseFiles + 1);
          } catch (const kelvos_test::ProgramEnded&) {
          }
          if (!completed) ++ended;  // a fatal end, through the exit chain
          reached = env.calls >= n;
          ++runs;
          ExpectSound(&env, what);
        }
        host::SetCurrentEnv(nullptr);
        if (HasFailure()) return;
        if (!reached) break;
      }
    }
  }
  std::printf("%s: %d fault-loop runs of the bookings, %d ended by a fatal error\n",
              journaled() ? "journaled" : "plain", runs, ended);
}

INSTANTIATE_TEST_SUITE_P(Modes, BookingFaultLoopTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Journaled" : "Plain";
                         });

}  // namespace
