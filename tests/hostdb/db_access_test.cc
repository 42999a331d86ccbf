// Database access: the filer start-up and its exit hook, the page buffer
// sizing, the database slots and the retry rule for lock conflicts.
//
// Another node's locks are a second open file description of the dialogue
// file holding a byte range (the host's locks are per description, so they
// conflict within this process as with another one). The retry wait is
// replaced: it records each wait and the error row, and the test lets the
// "other node" go after a chosen number of waits.
#include "hostdb/db_access.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "filer/btree.h"
#include "filer/data_file.h"
#include "filer/dialogue.h"
#include "filer/error.h"
#include "filer/net_file.h"
#include "filer/net_ops.h"
#include "filer/page_buffer.h"
#include "filer/settings.h"
#include "frame/config.h"
#include "frame/console.h"
#include "frame/program.h"
#include "host/env.h"
#include "host/exit.h"
#include "host/failure_report.h"
#include "host/heap.h"
#include "host/screen.h"
#include "hostdb/db_access_testing.h"
#include "tests/support/filer_ok.h"
#include "tests/support/test_support.h"

namespace {

using frame::Program;
using kelvos_test::ProgramEnded;

// The replaced wait and random source.
std::vector<uint32_t> waits;
std::vector<std::string> error_rows;  // row 20 at each wait
std::function<void()> on_wait;        // the other node's move at a wait
std::vector<uint32_t> randoms;        // the random parts handed out, in turn
size_t next_random = 0;

// What the top right corner of row 1 shows before a retry sequence; the wait
// paints over it, so a restored region shows this again.
constexpr char kCorner[] = "12:34:56 Node 03";  // 16 cells, columns 65..80
constexpr char kPaint[] = "################";

void RecordWait(uint32_t milliseconds) {
  waits.push_back(milliseconds);
  error_rows.push_back(host::ScreenRowText(frame::kErrorRow));
  host::WriteAt(kPaint, 1, 65, 0x07);
  if (on_wait) on_wait();
}

uint32_t NextRandom() {
  uint32_t r = randoms.empty() ? 0 : randoms[next_random % randoms.size()];
  ++next_random;
  return r;
}

std::string Row(int row) { return host::ScreenRowText(row); }
std::string Padded(std::string text) {
  text.resize(host::kScreenCols, ' ');
  return text;
}

class DbAccessTest : public ::testing::Test {
 protected:
  DbAccessTest() {
    frame::program = Program::kKelvo2nd;
    frame::bbs.main_config = frame::MainConfigRecord();
    frame::bbs.main_config.SetNetKind(2);  // host byte-range locks
    frame::bbs.node_number = 3;
    hostdb::SetRetryWait(RecordWait);
    hostdb::SetRetryRandom(NextRandom);
  }
  ~DbAccessTest() override {
    ReleaseOther();
    hostdb::SetRetryWait(nullptr);
    hostdb::SetRetryRandom(nullptr);
  }

  std::string Db() const { return dir_.File("ALLFILES"); }

  // Starts the filer and makes the database (one key of 10 bytes), which
  // stays open in the file slot.
  void StartWithDb() {
    hostdb::StartFiler();
    KeyDefinition keys[1] = {{10, 0}};
    filer_make_net_file(&hostdb::file_slot.file, Db(), 40, 1, keys);
    ASSERT_TRUE(filer_ok) << filer_error;
    hostdb::file_slot.open = true;
  }

  // Another node holds a range of the dialogue file.
  void OtherHolds(filer::Region region) {
    ASSERT_EQ(other_, -1);
    host::Env* env = host::CurrentEnv();
    ASSERT_EQ(env->Open(Db() + ".DIA", host::kOpenReadWrite | host::kShareDenyNone, &other_), 0);
    ASSERT_EQ(env->Lock(other_, uint32_t(region.offset), uint32_t(region.length)), 0);
  }
  void OtherHoldsWriteLock() { OtherHolds(filer::WriteLockRegion(*hostdb::file_slot.file->net)); }
  // The other node lets go (closing its handle drops its locks).
  void ReleaseOther() {
    if (other_ == -1) return;
    host::CurrentEnv()->Close(other_);
    other_ = -1;
  }
  // The other node lets go at the n-th wait.
  void ReleaseOtherAtWait(size_t n) {
    on_wait = [this, n] {
      if (waits.size() == n) ReleaseOther();
    };
  }

  kelvos_test::ProgramEndTrap trap_;
  kelvos_test::TempDir dir_;
  int other_ = -1;
};

// A lock conflict that ends after a while: one message per wait counting from
// 0, the waits of 500 + the random part, the operation done in the end, the
// count back to 0, the corner of row 1 put back, and the last message left
// on row 20.
TEST_F(DbAccessTest, ConflictThatEndsShowsTheRetriesAndThenResets) {
  StartWithDb();
  struct Case {
    const char* name;
    std::function<void()> hold;
    std::function<void()> run;
    std::function<void()> check;
  };
  const std::vector<Case> cases = {
      {"LockDb while another node writes", [this] { OtherHoldsWriteLock(); },
       [] { EXPECT_TRUE(hostdb::LockDb(&hostdb::file_slot)); },
       [] {
         EXPECT_TRUE(filer_ok) << filer_error;
         EXPECT_TRUE(filer::HoldsWriteLock(hostdb::file_slot.file));
         hostdb::UnlockDb(&hostdb::file_slot);
         EXPECT_FALSE(filer::HoldsWriteLock(hostdb::file_slot.file));
       }},
      {"a read while another node writes", [this] { OtherHoldsWriteLock(); },
       [] {
         int32_t used = -1;
         hostdb::Retried([&] { used = filer_net_used_records(hostdb::file_slot.file); });
         EXPECT_EQ(used, 0);
       },
       [] { EXPECT_TRUE(filer_ok) << filer_error; }},
      {"OpenDb while another node opens",
       [this] {
         filer_close_net_file(&hostdb::file_slot.file);
         ASSERT_TRUE(filer_ok) << filer_error;
         OtherHolds(filer::kOpenLockRegion);
       },
       [this] { hostdb::OpenDb(&hostdb::file_slot, Db()); },
       [] {
         EXPECT_TRUE(filer_ok) << filer_error;
         EXPECT_NE(hostdb::file_slot.file, nullptr);
       }},
  };
  randoms = {0, 499, 250};
  const std::string run_log = dir_.File("run.log");
  ASSERT_EQ(setenv("KELVOS_LOG", run_log.c_str(), 1), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(run_log.c_str());
    waits.clear();
    error_rows.clear();
    next_random = 0;
    host::ResetScreen();
    host::WriteAt(kCorner, 1, 65, 0x1E);
    c.hold();
    ReleaseOtherAtWait(3);
    c.run();
    c.check();
    EXPECT_EQ(waits, (std::vector<uint32_t>{500, 999, 750}));
    ASSERT_EQ(error_rows.size(), 3u);
    EXPECT_EQ(error_rows[0], Padded("Lock retry #0"));
    EXPECT_EQ(error_rows[1], Padded("Lock retry #1"));
    EXPECT_EQ(error_rows[2], Padded("Lock retry #2"));
    EXPECT_EQ(Row(frame::kErrorRow), Padded("Lock retry #2"));
    EXPECT_EQ(host::ScreenCell(frame::kErrorRow, 1).attr, frame::kWhite);
    EXPECT_EQ(Row(1).substr(64), kCorner);
    EXPECT_EQ(host::ScreenCell(1, 65).attr, 0x1E);
    EXPECT_EQ(hostdb::retry.count, 0);
    EXPECT_FALSE(hostdb::retry.shown);
    EXPECT_EQ(hostdb::retry.saved, nullptr);
    // The run log has the conflict and its end, once each.
    std::string log = dir_.Read("run.log");
    EXPECT_NE(log.find(": retrying\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" over after 3 retries\n"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'),
              c.name == std::string("OpenDb while another node opens") ? 3 : 2)
        << log;
  }
  unsetenv("KELVOS_LOG");
}

// A lock held for ever: 51 attempts (50 waits with the run time's random
// part, 500..999 ms), then the give-up line with the lock name and the
// error; LockDb reports the lock as taken all the same. A conflict right
// after the give-up gives up at once; the first attempt without a conflict
// resets the count and puts the corner back.
TEST_F(DbAccessTest, ConflictForEverGivesUpAfterFiftyRetries) {
  StartWithDb();
  hostdb::SetRetryRandom(nullptr);
  host::WriteAt(kCorner, 1, 65, 0x1E);
  OtherHoldsWriteLock();

  EXPECT_TRUE(hostdb::LockDb(&hostdb::file_slot));
  EXPECT_FALSE(filer_ok);
  EXPECT_EQ(filer_error, filer::kErrLockConflict);
  EXPECT_TRUE(hostdb::file_slot.locked);
  EXPECT_FALSE(filer::HoldsWriteLock(hostdb::file_slot.file));
  ASSERT_EQ(waits.size(), 50u);
  std::set<uint32_t> distinct;
  for (size_t i = 0; i < waits.size(); ++i) {
    EXPECT_GE(waits[i], 500u);
    EXPECT_LE(waits[i], 999u);
    distinct.insert(waits[i]);
    EXPECT_EQ(error_rows[i], Padded("Lock retry #" + std::to_string(i)));
  }
  EXPECT_GT(distinct.size(), 1u) << "the waits are not spread";
  EXPECT_EQ(Row(frame::kErrorRow), Padded("Unable to lock file FILE10330"));
  // The fatal end that follows names the cause on standard error.
  EXPECT_NE(
      host::FailureLine("Attempted to add record")
          .find("Attempted to add record; another node held the FILE database's lock for all 50 "
                "retries"),
      std::string::npos)
      << host::FailureLine("Attempted to add record");
  EXPECT_EQ(hostdb::retry.count, 50);
  EXPECT_EQ(Row(1).substr(64), kPaint) << "the corner stays saved until the sequence ends";

  int attempts = 0;
  hostdb::Retried([&] {
    ++attempts;
    filer_lock_file(hostdb::file_slot.file);
  });
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(waits.size(), 50u);

  ReleaseOther();
  hostdb::Retried([] { filer_lock_file(hostdb::file_slot.file); });
  EXPECT_TRUE(filer_ok) << filer_error;
  EXPECT_EQ(hostdb::retry.count, 0);
  EXPECT_EQ(Row(1).substr(64), kCorner);
  EXPECT_EQ(Row(frame::kErrorRow), Padded("Unable to lock file FILE10330"));
}

// Without the 32 bytes for the corner no retry is shown, but the waits and
// the give-up are as usual; before any LockDb the lock name is empty (as in
// KELVO1ST and KELVOPW), so the number follows the text directly.
TEST_F(DbAccessTest, NoMemoryForTheCornerStillRetriesAndGivesUp) {
  StartWithDb();
  OtherHoldsWriteLock();
  // All of the heap is held except while the operation itself runs, so the
  // filer has its memory and the save of the corner has none.
  std::vector<std::pair<void*, size_t>> held;
  auto take_all = [&] {
    while (size_t n = host::HeapLargestFree()) held.emplace_back(host::HeapAlloc(n), n);
  };
  auto give_back = [&] {
    for (auto [block, n] : held) host::HeapFree(block, n);
    held.clear();
  };
  take_all();
  int attempts = 0;
  hostdb::Retried([&] {
    ++attempts;
    give_back();
    filer_net_used_records(hostdb::file_slot.file);
    take_all();
  });
  give_back();
  EXPECT_EQ(attempts, 51);
  EXPECT_EQ(waits.size(), 50u);
  for (const std::string& row : error_rows) EXPECT_EQ(row, Padded(""));
  EXPECT_FALSE(hostdb::retry.shown);
  EXPECT_EQ(filer_error, filer::kErrNetUsedRecordsConflict);
  EXPECT_EQ(Row(frame::kErrorRow), Padded("Unable to lock file 10380"));
}

// Not found (class 1) and other failures end the loop at the first attempt,
// without a wait or a message.
TEST_F(DbAccessTest, OtherResultsEndTheLoopAtOnce) {
  StartWithDb();
  host::WriteAt(kCorner, 1, 65, 0x1E);
  int attempts = 0;
  int32_t reference = -1;
  hostdb::Retried([&] {
    ++attempts;
    filer_net_find_key(hostdb::file_slot.file, 1, &reference, "NOSUCHFILE");
  });
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(filer_error, filer::kErrKeyNotFound);
  EXPECT_EQ(filer_error_class(), 1);

  attempts = 0;
  hostdb::Retried([&] {
    ++attempts;
    uint8_t record[40] = {};
    filer_net_put_record(hostdb::file_slot.file, 1, record);  // without the write lock
  });
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(filer_error, filer::kErrNetPutRecordUnlocked);

  EXPECT_TRUE(waits.empty());
  EXPECT_EQ(Row(frame::kErrorRow), Padded(""));
  EXPECT_EQ(Row(1).substr(64), kCorner);
}

// LockDb of a slot that holds the lock does nothing and says so; UnlockDb
// after the first releases it for the other nodes.
TEST_F(DbAccessTest, LockDbTwiceTakesTheLockOnce) {
  StartWithDb();
  EXPECT_TRUE(hostdb::LockDb(&hostdb::file_slot));
  EXPECT_EQ(hostdb::retry.lock_name, "FILE");
  EXPECT_FALSE(hostdb::LockDb(&hostdb::file_slot));
  EXPECT_TRUE(hostdb::file_slot.locked);
  EXPECT_TRUE(filer::HoldsWriteLock(hostdb::file_slot.file));

  // While the slot holds it, another node cannot have the write lock.
  filer::Region write_lock = filer::WriteLockRegion(*hostdb::file_slot.file->net);
  int other = -1;
  host::Env* env = host::CurrentEnv();
  ASSERT_EQ(env->Open(Db() + ".DIA", host::kOpenReadWrite | host::kShareDenyNone, &other), 0);
  EXPECT_NE(env->Lock(other, uint32_t(write_lock.offset), uint32_t(write_lock.length)), 0);

  hostdb::UnlockDb(&hostdb::file_slot);
  EXPECT_FALSE(hostdb::file_slot.locked);
  EXPECT_FALSE(filer::HoldsWriteLock(hostdb::file_slot.file));
  EXPECT_EQ(env->Lock(other, uint32_t(write_lock.offset), uint32_t(write_lock.length)), 0);
  env->Close(other);

  hostdb::UnlockDb(&hostdb::file_slot);  // not held: nothing to do
  EXPECT_FILER_OK();
  EXPECT_TRUE(waits.empty());
}

// OpenDb: journaled when DbWriteMode is 2, flush-always when it is 1, except
// in KELVO1ST, which always opens plainly and never sets flush-always.
TEST_F(DbAccessTest, OpenDbFollowsTheWriteMode) {
  StartWithDb();
  filer_close_net_file(&hostdb::file_slot.file);
  ASSERT_FILER_OK();
  // KELVOS_FLUSH_ALWAYS=1 turns flush-always on as well, whatever the mode
  // (not in KELVO1ST); any other value leaves it to the mode.
  struct Case {
    Program program;
    uint8_t write_mode;
    const char* setting;  // KELVOS_FLUSH_ALWAYS, "" unset
    bool journaled;
    bool flush_always;
  };
  const Case cases[] = {
      {Program::kKelvo2nd, 0, "", false, false},    {Program::kKelvo2nd, 1, "", false, true},
      {Program::kKelvo2nd, 2, "", true, false},     {Program::kKelvoPw, 1, "", false, true},
      {Program::kKelvoPw, 2, "", true, false},      {Program::kKelvo1st, 1, "", false, false},
      {Program::kKelvo1st, 2, "", false, false},    {Program::kKelvo2nd, 0, "1", false, true},
      {Program::kKelvo2nd, 2, "1", true, true},     {Program::kKelvoPw, 0, "1", false, true},
      {Program::kKelvo1st, 0, "1", false, false},   {Program::kKelvo2nd, 0, "0", false, false},
      {Program::kKelvo2nd, 0, "yes", false, false}, {Program::kKelvo2nd, 1, "0", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "program " << int(c.program) << " mode " << int(c.write_mode)
                                    << " setting " << c.setting);
    if (*c.setting != 0) {
      setenv("KELVOS_FLUSH_ALWAYS", c.setting, 1);
    } else {
      unsetenv("KELVOS_FLUSH_ALWAYS");
    }
    frame::program = c.program;
    frame::bbs.main_config.SetDbWriteMode(c.write_mode);
    filer_set_flush_always(false);
    hostdb::OpenDb(&hostdb::file_slot, Db());
    ASSERT_TRUE(filer_ok) << filer_error;
    EXPECT_EQ(hostdb::file_slot.file->journaled, c.journaled);
    EXPECT_EQ(filer::settings.flush_always, c.flush_always);
    filer_close_net_file(&hostdb::file_slot.file);
    ASSERT_TRUE(filer_ok) << filer_error;
  }

  unsetenv("KELVOS_FLUSH_ALWAYS");

  // Flush-always is set whether or not the open succeeded.
  frame::program = Program::kKelvo2nd;
  frame::bbs.main_config.SetDbWriteMode(1);
  filer_set_flush_always(false);
  hostdb::OpenDb(&hostdb::user_slot, dir_.File("ALLUSERS"));
  EXPECT_FALSE(filer_ok);
  EXPECT_EQ(filer_error, filer::kErrFileNotFound);
  EXPECT_EQ(hostdb::user_slot.file, nullptr);
  EXPECT_TRUE(filer::settings.flush_always);
  EXPECT_TRUE(waits.empty());
}

// CloseAllDbs with nothing open does nothing and says nothing.
TEST_F(DbAccessTest, CloseAllDbsWithNothingOpenDoesNothing) {
  hostdb::StartFiler();
  filer_ok = false;
  filer_error = 1234;
  hostdb::CloseAllDbs();
  EXPECT_FALSE(filer_ok);
  EXPECT_EQ(filer_error, 1234);
  EXPECT_EQ(Row(frame::kErrorRow), Padded(""));
}

// CloseAllDbs closes the open slots (releasing a held write lock with the
// database); a close that fails ends the program.
TEST_F(DbAccessTest, CloseDbClosesTheOpenSlotsAndStopsOnAFailure) {
  StartWithDb();
  ASSERT_TRUE(hostdb::LockDb(&hostdb::file_slot));
  hostdb::CloseAllDbs();
  EXPECT_TRUE(filer_ok) << filer_error;
  EXPECT_EQ(hostdb::file_slot.file, nullptr);
  EXPECT_FALSE(hostdb::file_slot.open);
  EXPECT_FALSE(hostdb::file_slot.locked);

  // A slot marked open whose database is not open any more.
  hostdb::user_slot.open = true;
  try {
    hostdb::CloseAllDbs();
    FAIL() << "the program did not end";
  } catch (const ProgramEnded& end) {
    EXPECT_EQ(end.code, 0);
  }
  EXPECT_FALSE(hostdb::user_slot.open);
  EXPECT_EQ(Row(frame::kErrorRow), Padded("* ERROR * Error closing database10080"));
}

// A fatal end inside a change (the write lock held, a key added): the exit
// chain closes the database while the network support still knows every
// node, so the change set reaches every node's slot but the writer's own and
// slot 0, and the dialogue file keeps its length. (One end per process: the
// exit hook is installed once.)
class FatalEndTest : public DbAccessTest, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(FatalEndTest, InsideAChangeTellsEveryNode) {
  frame::bbs.main_config.SetDbWriteMode(GetParam());
  StartWithDb();
  filer_close_net_file(&hostdb::file_slot.file);
  ASSERT_TRUE(filer_ok);
  hostdb::OpenDb(&hostdb::file_slot, Db());
  ASSERT_TRUE(filer_ok) << filer_error;
  ASSERT_EQ(hostdb::file_slot.file->journaled, GetParam() == 2);
  const size_t length = dir_.Read("ALLFILES.DIA").size();
  ASSERT_GT(length, 3u + 4);
  {
    // Every node has read what the making of the database published.
    std::fstream file(dir_.File("ALLFILES.DIA"), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(3);
    file.write(std::string(length - 3, '\0').data(), std::streamsize(length - 3));
  }
  ASSERT_TRUE(hostdb::LockDb(&hostdb::file_slot));
  filer_add_key(hostdb::file_slot.file, 1, 7, "A KEY");
  ASSERT_TRUE(filer_ok) << filer_error;
  try {
    frame::FatalError("Attempted to update record");
    FAIL() << "the program did not end";
  } catch (const ProgramEnded&) {
  }
  const std::string after = dir_.Read("ALLFILES.DIA");
  ASSERT_EQ(after.size(), length);
  for (size_t node = 1; 3 + node < after.size(); ++node) {
    if (node == 3) continue;  // the writer's own slot
    EXPECT_EQ(uint8_t(after[3 + node]) & 0x02, 0x02) << "node " << node << " hears of key 1";
  }
  EXPECT_EQ(hostdb::file_slot.file, nullptr);
}

INSTANTIATE_TEST_SUITE_P(WriteModes, FatalEndTest, ::testing::Values(uint8_t(0), uint8_t(2)),
                         [](const ::testing::TestParamInfo<uint8_t>& info) {
                           return info.param == 2 ? "Journaled" : "Plain";
                         });

// StartFiler gives the filer the node number and net kind; KELVOPW's node
// number is the one it handed over when it read it.
TEST_F(DbAccessTest, StartFilerSetsUpTheNodeAndThePageBuffer) {
  hostdb::StartFiler();
  EXPECT_FILER_OK();
  EXPECT_EQ(filer::settings.node_number, 3);
  EXPECT_EQ(filer::settings.active_net_kind, 2);
  EXPECT_GE(filer::PageBufferCount(), filer::kMinPageBuffers);
  // The exit hook ends the network support at the program's end.
  try {
    host::Halt(0);
  } catch (const ProgramEnded&) {
  }
  EXPECT_EQ(filer::settings.active_net_kind, 0);
}

TEST_F(DbAccessTest, KelvoPwHandsItsNodeNumberOverWhenItReadsIt) {
  frame::program = Program::kKelvoPw;
  ::setenv("WCNODEID", "9", 1);
  frame::ReadNodeNumber();
  hostdb::GiveNodeNumberToFiler();
  EXPECT_EQ(filer::settings.node_number, 9);
  hostdb::StartFiler();
  EXPECT_TRUE(filer_ok) << filer_error;
  EXPECT_EQ(filer::settings.node_number, 9);
}

TEST_F(DbAccessTest, StartFilerStopsWhenTheNetworkCannotStart) {
  frame::bbs.main_config.SetNetKind(8);
  try {
    hostdb::StartFiler();
    FAIL() << "the program did not end";
  } catch (const ProgramEnded& end) {
    EXPECT_EQ(end.code, 0);
  }
  EXPECT_EQ(Row(frame::kErrorRow), Padded("* ERROR * ERROR initializing filer10310"));
}

// The exit hook's message when the network does not shut down, per program,
// over the start of the fatal error's row.
int shut_downs = 0;
bool FailingShutDown() {
  ++shut_downs;
  return false;
}

struct HookCase {
  Program program;
  const char* message;
  uint8_t attr;
};

class ExitHookTest : public DbAccessTest, public testing::WithParamInterface<HookCase> {};

TEST_P(ExitHookTest, ShowsTheProgramsMessageWhenTheNetworkDoesNotEnd) {
  const HookCase& c = GetParam();
  frame::program = c.program;
  hostdb::StartFiler();
  filer::net_driver.shut_down = FailingShutDown;
  const std::string fatal = "The disk holding the activity log has gone away";
  try {
    frame::FatalError(fatal);
  } catch (const ProgramEnded& end) {
    EXPECT_EQ(end.code, 0);
  }
  EXPECT_EQ(shut_downs, 1);
  // 36 characters of the hook's message over "* ERROR * " and the start of
  // the fatal message.
  ASSERT_EQ(std::string(c.message).size(), 36u);
  EXPECT_EQ(Row(frame::kErrorRow), c.message + Padded("* ERROR * " + fatal + "0").substr(36));
  EXPECT_EQ(host::ScreenCell(frame::kErrorRow, 1).attr, c.attr);
  EXPECT_EQ(host::ScreenCell(frame::kErrorRow, 36).attr, c.attr);
  EXPECT_EQ(host::ScreenCell(frame::kErrorRow, 37).attr, frame::kWhite);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, ExitHookTest,
    testing::Values(
        HookCase{Program::kKelvo2nd, "Unable to exit network successfully.", frame::kYellow},
        HookCase{Program::kKelvo1st, "Unable To exit network successfully.", frame::kWhite},
        HookCase{Program::kKelvoPw, "Unable To exit network successfully.", frame::kWhite}));

// At the end of a normal run the hook runs once; the program's end does not
// run it again, and handlers chained after it stay in the chain.
bool newer_ran = false;
bool oldest_ran = false;
host::ExitProc newer_saved = nullptr;
host::ExitProc oldest_saved = nullptr;
void NewerHandler() {
  newer_ran = true;
  host::exit_proc = newer_saved;
}
void OldestHandler() {
  oldest_ran = true;
  host::exit_proc = oldest_saved;
}

TEST_F(DbAccessTest, RunFilerExitHookRunsItOnce) {
  oldest_saved = host::exit_proc;
  host::exit_proc = OldestHandler;
  hostdb::StartFiler();
  filer::net_driver.shut_down = FailingShutDown;
  newer_saved = host::exit_proc;
  host::exit_proc = NewerHandler;  // e.g. the serial port's restore

  hostdb::RunFilerExitHook();
  EXPECT_EQ(shut_downs, 1);
  EXPECT_EQ(Row(frame::kErrorRow), Padded("Unable to exit network successfully."));
  EXPECT_EQ(host::exit_proc, NewerHandler);
  hostdb::RunFilerExitHook();
  EXPECT_EQ(shut_downs, 1);

  try {
    host::Halt(0);
  } catch (const ProgramEnded& end) {
    EXPECT_EQ(end.code, 0);
  }
  EXPECT_EQ(shut_downs, 1);
  EXPECT_TRUE(newer_ran);
  EXPECT_TRUE(oldest_ran);
}

// The page buffer gets about half of the free heap; each failed attempt
// leaves it 10,000 bytes more; when nothing would be left over, the
// program's memory message with the last attempt's error.
class PageBufferTest : public DbAccessTest {
 protected:
  static size_t BufferBytes() {
    return (sizeof(PageBuffer) + host::kHeapGranule - 1) / host::kHeapGranule * host::kHeapGranule;
  }
};

TEST_F(PageBufferTest, FirstAttemptLeavesHalfTheHeap) {
  size_t half = host::HeapTotalFree() / 2;
  hostdb::SetUpPageBuffer();
  EXPECT_FILER_OK();
  EXPECT_GE(host::HeapTotalFree(), half);
  EXPECT_LT(host::HeapTotalFree(), half + BufferBytes());
}

TEST_F(PageBufferTest, FailedAttemptLeavesTenThousandBytesMore) {
  // 12 buffers' worth: half of it and 8 buffers do not fit, half less
  // 10,000 bytes and 8 buffers do.
  host::TEST_HeapReset(12 * BufferBytes());
  size_t second_keep = 12 * BufferBytes() / 2 - 10000;
  hostdb::SetUpPageBuffer();
  EXPECT_FILER_OK();
  EXPECT_GE(host::HeapTotalFree(), second_keep);
  EXPECT_LT(host::HeapTotalFree(), second_keep + BufferBytes());
}

TEST_F(PageBufferTest, TooLittleMemoryEndsWithTheProgramsMessage) {
  struct Case {
    Program program;
    const char* message;
  };
  const Case cases[] = {
      {Program::kKelvo2nd, "Insufficient Memory to run KELVO2ND"},
      {Program::kKelvo1st, "Insufficient Memory To run KELVO1ST"},
      {Program::kKelvoPw, "Insufficient Memory To run KELVOPW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    frame::program = c.program;
    // 6 buffers' worth: 3 buffers kept free and 8 taken do not fit; the
    // next keep is below 0.
    host::TEST_HeapReset(6 * BufferBytes());
    host::ResetScreen();
    try {
      hostdb::SetUpPageBuffer();
      FAIL() << "the program did not end";
    } catch (const ProgramEnded& end) {
      EXPECT_EQ(end.code, 0);
    }
    EXPECT_EQ(Row(frame::kErrorRow), Padded(std::string("* ERROR * ") + c.message + "10000"));
    EXPECT_EQ(filer::PageBufferCount(), 0);
  }
}

TEST_F(PageBufferTest, NoFreeHeapEndsWithoutAnAttempt) {
  host::TEST_HeapReset(64);
  ASSERT_NE(host::HeapAlloc(64), nullptr);
  ASSERT_EQ(host::HeapTotalFree(), 0u);
  filer_ok = false;
  filer_error = 1234;  // an attempt would have made this 10000
  try {
    hostdb::SetUpPageBuffer();
    FAIL() << "the program did not end";
  } catch (const ProgramEnded& end) {
    EXPECT_EQ(end.code, 0);
  }
  EXPECT_EQ(Row(frame::kErrorRow), Padded("* ERROR * Insufficient Memory to run KELVO2ND1234"));
}

}  // namespace
