// The engine's start-up and its exit routine at the end of the program.
#include "filer/startup.h"

#include <gtest/gtest.h>

#include "filer/open_list.h"
#include "filer/settings.h"
#include "host/exit.h"
#include "tests/filer/filer_fixture.h"
#include "tests/support/filer_ok.h"

namespace filer_test {
namespace {

int program_handler_calls = 0;
void ProgramHandler(int, int) { ++program_handler_calls; }

bool program_exit_ran = false;
void ProgramExit() { program_exit_ran = true; }

class StartupTest : public FilerTest {
 protected:
  // Ends the program through the exit chain, as Halt does.
  void EndProgram() {
    try {
      host::Halt(0);
    } catch (const kelvos_test::ProgramEnded&) {
      return;
    }
    ADD_FAILURE() << "Halt returned";
  }
  kelvos_test::ProgramEndTrap trap_;
};

TEST_F(StartupTest, StartsOnceWithInitialSettings) {
  host::exit_proc = ProgramExit;
  host::SetCriticalErrorHandler(ProgramHandler);
  filer::settings.node_number = 7;
  filer::settings.flush_always = true;
  filer_startup();
  EXPECT_EQ(filer::settings.node_number, -1);
  EXPECT_FALSE(filer::settings.flush_always);
  EXPECT_EQ(filer::settings.active_net_kind, 0);
  EXPECT_EQ(filer::settings.lock_retries, 20);
  EXPECT_EQ(filer::settings.net_attribute, 0x80);
  EXPECT_NE(host::exit_proc, &ProgramExit);
  EXPECT_NE(host::GetCriticalErrorHandler(), &ProgramHandler);
  // A second start changes nothing.
  filer::settings.node_number = 3;
  host::ExitProc routine = host::exit_proc;
  filer_startup();
  EXPECT_EQ(filer::settings.node_number, 3);
  EXPECT_EQ(host::exit_proc, routine);

  // At the end the program's handlers are back and its exit handler runs.
  EndProgram();
  EXPECT_TRUE(program_exit_ran);
  EXPECT_EQ(host::GetCriticalErrorHandler(), &ProgramHandler);
}

// Databases still open at the end are closed cleanly; the first failing
// close gives the final error and the others are still closed.
TEST_F(StartupTest, ExitRoutineClosesEveryOpenDatabase) {
  KeyDefinition keys[10] = {{5, 1}};
  FilerFile* a = nullptr;
  FilerFile* b = nullptr;
  FilerFile* c = nullptr;
  filer_make_file(&a, dir_.File("A"), 21, 1, keys);
  filer_make_file(&b, dir_.File("B"), 21, 0, keys);
  filer_make_file(&c, dir_.File("C"), 21, 0, keys);
  ASSERT_FILER_OK();
  int32_t ref = 0;
  filer_add_record(b, &ref, Record(21, 'b').data());
  // A's key header write fails, then B's and C's closes go well.
  env_.Reset();
  env_.plan.fail_write_at = 1;
  EndProgram();
  EXPECT_FALSE(filer_ok);
  EXPECT_EQ(filer_error, 10160);
  EXPECT_EQ(filer::OpenListHead(), nullptr);
  EXPECT_EQ(HeaderOf(dir_.Read("A.DAT")), (DataHeader{-1, 0, 0, 21, 1, 1}));
  EXPECT_EQ(HeaderOf(dir_.Read("B.DAT")), (DataHeader{-1, 0, 1, 21, 0, 0}));
  EXPECT_EQ(HeaderOf(dir_.Read("C.DAT")), (DataHeader{-1, 0, 0, 21, 0, 0}));
}

// After a clean end the next operation starts the engine again.
TEST_F(StartupTest, EngineRestartsAfterItsEnd) {
  FilerFile* f = Make(21);
  EndProgram();
  EXPECT_FILER_OK();
  EXPECT_EQ(HeaderOf(Dat()), (DataHeader{-1, 0, 0, 21, 0, 0}));
  host::exit_proc = nullptr;
  f = Open();
  EXPECT_NE(host::exit_proc, nullptr);
  EndProgram();
  EXPECT_EQ(filer::OpenListHead(), nullptr);
  (void)f;
}

}  // namespace
}  // namespace filer_test
