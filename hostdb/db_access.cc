#include "hostdb/db_access.h"

#include <climits>
#include <string>

#include "filer/filer.h"
#include "frame/config.h"
#include "frame/console.h"
#include "frame/program.h"
#include "host/delay.h"
#include "host/dos_error.h"
#include "host/env.h"
#include "host/exit.h"
#include "host/failure_report.h"
#include "host/heap.h"
#include "host/random.h"
#include "host/run_log.h"
#include "host/screen.h"
#include "hostdb/db_access_testing.h"

namespace hostdb {

DbSlot user_slot{nullptr, false, false, "USER"};
DbSlot file_slot{nullptr, false, false, "FILE"};
RetryState retry;

namespace {

// The filer's variable-length record work buffer: at least the record
// length of both databases.
constexpr int16_t kVarRecordBufferSize = 512;

// Each failed page ring attempt leaves the filer this many bytes more.
constexpr int32_t kPageBufferStep = 10000;

// A lock conflict is retried this many times; the next conflict gives up.
constexpr uint8_t kMaxRetries = 50;
// The wait between attempts: 500 ms plus a random part of 0..499 ms, so the
// nodes that met the same lock do not come back in step.
constexpr uint32_t kRetryBaseWait = 500;
constexpr uint32_t kRetryRandomRange = 500;
// The top right corner of row 1 (columns 65..80) is saved while a retry
// sequence runs and put back when it ends.
constexpr int kRegionLeft = 65;
constexpr int kRegionRight = 80;
constexpr int kRegionRow = 1;

constexpr int kMessageCol = 1;

// DbWriteMode of the main configuration.
constexpr uint8_t kWriteModeFlushAlways = 1;
constexpr uint8_t kWriteModeJournaled = 2;

// What differs between the programs in the filer start-up.
struct StartupTexts {
  const char* exit_net_message;
  uint8_t exit_net_attr;
  const char* memory_message;
};

const StartupTexts& Texts() {
  static const StartupTexts k2nd{"Unable to exit network successfully.", frame::kYellow,
                                 "Insufficient Memory to run KELVO2ND"};
  static const StartupTexts kPw{"Unable To exit network successfully.", frame::kWhite,
                                "Insufficient Memory To run KELVOPW"};
  static const StartupTexts k1st{"Unable To exit network successfully.", frame::kWhite,
                                 "Insufficient Memory To run KELVO1ST"};
  switch (frame::program) {
    case frame::Program::kKelvoPw:
      return kPw;
    case frame::Program::kKelvo1st:
      return k1st;
    case frame::Program::kKelvo2nd:
      break;
  }
  return k2nd;
}

void RealWait(uint32_t milliseconds) { host::Delay(milliseconds); }
uint32_t RealRandom() { return host::Random(kRetryRandomRange); }

RetryWait retry_wait = RealWait;
RetryRandom retry_random = RealRandom;

// The filer exit hook. `hook_ran` makes it do its work at most once: when
// the end of a normal run calls it directly while a newer handler sits above
// it in the chain, it stays in the chain and only passes control on when the
// program's end reaches it.
host::ExitProc saved_exit_proc = nullptr;
bool hook_installed = false;
bool hook_ran = false;

// A fatal end leaves the databases open (a normal end has closed them).
// They are closed before the network support ends: afterwards the engine
// knows of slot 0 only, and a close would publish the change set to that
// slot alone and cut a journaled database's dialogue file to it. A close
// that fails leaves its database to the engine's exit routine.
void CloseOpenDbs() {
  for (DbSlot* slot : {&user_slot, &file_slot}) {
    if (!slot->open || slot->file == nullptr) continue;
    filer_close_net_file(&slot->file);
    if (filer_ok) {
      slot->open = false;
      slot->locked = false;
    }
  }
}

void FilerExitHook() {
  host::exit_proc = saved_exit_proc;
  if (hook_ran) return;
  hook_ran = true;
  CloseOpenDbs();
  filer_exit_net();
  if (!filer_ok) {
    const StartupTexts& texts = Texts();
    frame::WriteAt(texts.exit_net_message, frame::kErrorRow, kMessageCol, texts.exit_net_attr);
  }
}

void InstallFilerExitHook() {
  if (hook_installed) return;
  hook_installed = true;
  hook_ran = false;
  saved_exit_proc = host::exit_proc;
  host::exit_proc = FilerExitHook;
}

}  // namespace

void GiveNodeNumberToFiler() {
  // The engine is started first, since its start-up sets the node number
  // to -1; a second start leaves the engine as it is.
  filer_startup();
  filer_set_node_number(frame::bbs.node_number);
}

void StartFiler() {
  // KELVOPW handed its node number over already when it read it; giving it
  // again is the same number.
  GiveNodeNumberToFiler();
  uint8_t net_kind = frame::bbs.main_config.NetKind();
  filer_set_net_kind(net_kind);
  filer_init_net(net_kind != 0);
  if (!filer_ok) frame::FatalError("ERROR initializing filer");
  InstallFilerExitHook();
  SetUpPageBuffer();
}

void SetUpPageBuffer() {
  size_t half = host::HeapTotalFree() / 2;
  int32_t keep = half > size_t(INT32_MAX) ? INT32_MAX : int32_t(half);
  while (keep > 0) {
    filer_init_page_buffer(keep);
    if (filer_ok) return;
    keep -= kPageBufferStep;
  }
  frame::FatalError(Texts().memory_message);
}

bool AllocVarRecordBuffer() { return filer_alloc_var_buffer(kVarRecordBufferSize); }

void FreeVarRecordBuffer() { filer_free_var_buffer(); }

void ReleasePageBuffer() { filer_release_page_buffer(); }

void RunFilerExitHook() {
  if (!hook_installed || hook_ran) return;
  if (host::exit_proc == FilerExitHook) {
    FilerExitHook();
    return;
  }
  // A newer handler holds the hook as its predecessor: do the work now and
  // let the chain pass through the hook later.
  host::ExitProc newer = host::exit_proc;
  FilerExitHook();
  host::exit_proc = newer;
}

bool RetryDone() {
  bool conflict = !filer_ok && filer_error_class() == 2;
  if (!conflict) {
    if (retry.count > 0) {
      host::RunLog("lock conflict on " + retry.lock_name + " over after " +
                   std::to_string(retry.count) + " retries");
    }
    retry.count = 0;
    if (retry.shown) {
      host::RestoreRegion(retry.saved);
      retry.saved = nullptr;
      retry.shown = false;
    }
    return true;
  }
  if (retry.count >= kMaxRetries) {
    host::RunLog("lock conflict on " + retry.lock_name + ": given up after " +
                 std::to_string(retry.count) + " retries");
    host::NoteFailedCall("", "",
                         "another node held the " + retry.lock_name + " database's lock for all " +
                             std::to_string(retry.count) + " retries");
    frame::WriteAt("Unable to lock file " + retry.lock_name + std::to_string(filer_error),
                   frame::kErrorRow, kMessageCol, frame::kWhite);
    return true;
  }
  if (!retry.shown) {
    retry.saved = host::SaveRegion(kRegionLeft, kRegionRow, kRegionRight, kRegionRow);
    retry.shown = retry.saved != nullptr;
  }
  if (retry.shown) {
    frame::WriteAt("Lock retry #" + std::to_string(retry.count), frame::kErrorRow, kMessageCol,
                   frame::kWhite);
  }
  if (retry.count == 0) host::RunLog("lock conflict on " + retry.lock_name + ": retrying");
  ++retry.count;
  retry_wait(kRetryBaseWait + retry_random() % kRetryRandomRange);
  return false;
}

void SetRetryWait(RetryWait wait) { retry_wait = wait != nullptr ? wait : RealWait; }

void SetRetryRandom(RetryRandom random) { retry_random = random != nullptr ? random : RealRandom; }

void OpenDb(DbSlot* slot, std::string_view name) {
  uint8_t write_mode = frame::bbs.main_config.DbWriteMode();
  // KELVO1ST only reads: it never opens in journaled mode nor flushes.
  bool reads_only = frame::program == frame::Program::kKelvo1st;
  bool journaled = write_mode == kWriteModeJournaled && !reads_only;
  // KELVOS_FLUSH_ALWAYS=0: not even on a network mount.
  if (host::CurrentEnv()->GetVar("KELVOS_FLUSH_ALWAYS") == "0") filer_set_network_flush(false);
  Retried([&] {
    if (journaled) {
      filer_open_net_file_journaled(&slot->file, name);
    } else {
      filer_open_net_file(&slot->file, name);
    }
  });
  // KELVOS_FLUSH_ALWAYS=1 asks for it whatever the BBS's write mode.
  bool flush_asked = host::CurrentEnv()->GetVar("KELVOS_FLUSH_ALWAYS") == "1";
  if ((write_mode == kWriteModeFlushAlways || flush_asked) && !reads_only) {
    filer_set_flush_always(true);
  }
  if (filer_ok) {
    uint8_t net_kind = frame::bbs.main_config.NetKind();
    host::RunLog(
        "database " + std::string(name) + " opened (net kind " + std::to_string(net_kind) +
        (net_kind == 0 ? ", single-user" : ", node " + std::to_string(filer_node_number())) +
        (journaled ? ", journaled" : "") + ")");
  }
}

std::string DbName(std::string_view dir, std::string_view base) {
  constexpr size_t kMaxDbName = 128;
  std::string name(dir);
  name += base;
  return name.substr(0, kMaxDbName);
}

void OpenOrCreateDb(DbSlot* slot, std::string_view name, int32_t record_length, int16_t key_count,
                    const KeyDefinition* keys, std::string_view create_message,
                    std::string_view open_message) {
  host::SettingHint hint(
      "the database's directory in MAKEWILD.DAT (FileDbDir, UserDbDir), and "
      "write access to that directory and the database's files");
  uint16_t attributes = 0;
  std::string data_name(name);
  data_name += ".DAT";
  // Only a data file that is not there is made: one whose attributes cannot
  // be read just now (a drive that does not answer, access denied) is opened
  // and reports its own error, instead of being made anew over its records.
  const int found = host::CurrentEnv()->GetAttributes(data_name, &attributes);
  if (found == host::kDosFileNotFound || found == host::kDosPathNotFound) {
    filer_make_net_file(&slot->file, name, record_length, key_count, keys);
    // The new database is open in the slot's variable; it is closed so that
    // it is opened below with the program's write mode, as an existing one.
    if (filer_ok) filer_close_net_file(&slot->file);
    if (!filer_ok) frame::FatalError(create_message);
  }
  OpenDb(slot, name);
  if (!filer_ok && filer_error == filer::kErrNodeInUse) {
    host::SettingHint in_use(
        frame::NodeNumberHint("another program runs with this node number on the database: give "
                              "each its own"));
    frame::FatalError(OpenFailureText(open_message));
  }
  if (!filer_ok) frame::FatalError(OpenFailureText(open_message));
  slot->open = true;
}

std::string OpenFailureText(std::string_view message) {
  if (filer_error != filer::kErrNodeInUse) return std::string(message);
  return "node number " + std::to_string(filer_node_number()) +
         " is already in use on this database ";
}

bool LockDb(DbSlot* slot) {
  if (slot->locked) return false;
  retry.lock_name = slot->lock_name;
  Retried([&] { filer_lock_file(slot->file); });
  // Set also when the lock could not be had: the changes that follow then
  // fail as changes without the write lock, and their callers end the run.
  slot->locked = true;
  return true;
}

void UnlockDb(DbSlot* slot) {
  if (!slot->locked) return;
  Retried([&] { filer_unlock_file(slot->file); });
  slot->locked = false;
}

void CloseDb(DbSlot* slot) {
  if (!slot->open) return;
  slot->open = false;
  Retried([&] { filer_close_net_file(&slot->file); });
  // The close released the write lock along with the database.
  slot->locked = false;
  if (!filer_ok) frame::FatalError("Error closing database");
}

void CloseAllDbs() {
  CloseDb(&user_slot);
  CloseDb(&file_slot);
}

}  // namespace hostdb
