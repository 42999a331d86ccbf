/*
 * Carries one run from start to end: StartUp loads the configuration and opens the log, the caller
 * line and the databases, ProcessLog books the log record by record, and the totals then go into
 * the caller's user record. One PostRun holds the state: StartUp fills it, the bookings change it
 * and the statistics read it. A fatal failure in StartUp ends the program there. EndSequence
 * follows whether or not a record was read.
 */
#include "post/main_flow.h"

#include <string>

#include "frame/config.h"
#include "frame/console.h"
#include "frame/handoff.h"
#include "host/exit.h"
#include "host/failure_report.h"
#include "host/signals.h"
#include "host/typed_file.h"
#include "hostdb/db_access.h"
#include "hostdb/file_db.h"
#include "hostdb/user_db.h"
#include "post/activity_log.h"
#include "post/download.h"
#include "post/post_run.h"
#include "post/upload.h"
#include "serial/caller.h"

namespace post {

namespace {

constexpr char kCrLf[] = "\r\n";

// Must not return: without an argument argv[1] is null, and StartUp would build a std::string from
// it.
[[noreturn]] void ShowUsage() {
  frame::WriteAt("                                K E L V O 2 N D  ", 4, 1, frame::kLightGreen);
  frame::WriteAt("  BiModem To WC! 3.xx File Conversion Utility   ", 5, 1, frame::kLightMagenta);
  frame::WriteAt("              Version 4.05 - For the Wildcat! 3.xx (ONLY) BBS System.", 6, 1,
                 frame::kLightGreen);
  frame::WriteAt("   ERROR! ", 13, 1, frame::kLightRed);
  frame::WriteAt(" You must pass this program 1 parameter.", 13, 11, frame::kYellow);
  frame::WriteAt(" 1): ", 14, 11, frame::kYellow);
  frame::WriteAt(" Full path to the BIMODEM.LOG file.", 14, 16, frame::kWhite);
  host::EndFatal("You must pass this program 1 parameter: the full path to the BIMODEM.LOG file.");
}

void StartUp(int argc, const char* const argv[], PostRun* run) {
  frame::ScreenSetUp();
  frame::ClearScreen();
  frame::ReadHomePath();
  frame::LoadMainConfig();
  frame::ReadNodeNumber();
  frame::LoadNodeInfo();

  frame::ClearScreen();
  run->totals = TransferTotals();
  if (argc < 2) ShowUsage();
  // A path longer than frame::kMaxText is cut, and the cut text is what OpenTransferLog tries to
  // open.
  run->log_path = std::string(argv[1]).substr(0, frame::kMaxText);
  run->handoff = frame::ReadHandoff();

  hostdb::StartFiler();
  if (!hostdb::AllocVarRecordBuffer()) {
    frame::WriteAt("Not Enough Memory For Var Rec Buffer", 4, 25, frame::kWhite);
    host::EndFatal("Not Enough Memory For Var Rec Buffer");
  }
  // Opened ahead of the caller line and the databases, so a missing or too short log ends the
  // program before either is touched.
  OpenTransferLog(run->log_path);
  frame::ReadPortNumber();
  serial::StartCallerLine();
  hostdb::OpenUserDb();
  hostdb::OpenFileDb();

  frame::WriteAt("Processing: ", 10, 1, frame::kYellow);
  frame::WriteAt(frame::bbs.caller_name, 10, 13, frame::kWhite);
}

// The loop over the log; false when not even the first record could be read.
bool ProcessLog(PostRun* run) {
  run->description_prompt_pending = true;
  TransferLogRecord record;
  // The first read stands apart from the loop so that a log without a readable record skips the
  // statistics and the summary; a failed read later on only ends the loop.
  if (!ReadTransferRecord(&record)) return false;
  do {
    host::CheckBreak();  // between two records: no booking in progress
    ParsedTransfer transfer = ParseTransfer(record);
    switch (KindOf(transfer)) {
      case TransferKind::kCancelled:
        WriteCancelLine(transfer.path);
        break;
      case TransferKind::kUpload:
        BookUpload(transfer, run);
        break;
      case TransferKind::kDownload:
        BookDownload(transfer, &run->totals);
        break;
      case TransferKind::kOther:
        break;
    }
  } while (ReadTransferRecord(&record));
  return true;
}

void SendSummary() {
  serial::SendToCaller(kCrLf);
  serial::SendToCaller(std::string(kCrLf) +
                       "Kelvos 4.05, BiModem to WC! 3.xx  File Conversion Complete! ");
  serial::SendToCaller(std::string(kCrLf) +
                       "Your Upload/Download File And User Statistics Have Been Updated ");
}

void EndSequence() {
  host::IoCheck(CloseTransferLog());
  CloseActivityLog();
  hostdb::CloseAllDbs();
  host::IoCheck(frame::bbs.node_info_file.Close());
  host::IoCheck(frame::bbs.main_config_file.Close());
  hostdb::ReleasePageBuffer();
  hostdb::FreeVarRecordBuffer();
  hostdb::RunFilerExitHook();
  serial::FinishCallerLine();
}

}  // namespace

TransferKind KindOf(const ParsedTransfer& transfer) {
  // The status is tested first: a record with direction 'R' and status 'A' is kCancelled, so it is
  // not booked or counted as an upload.
  if (transfer.status == 'D' || transfer.status == 'A') return TransferKind::kCancelled;
  if (transfer.direction == 'R') return TransferKind::kUpload;
  if (transfer.direction == 'S') return TransferKind::kDownload;
  return TransferKind::kOther;
}

void RunKelvo2nd(int argc, const char* const argv[]) {
  PostRun run;
  StartUp(argc, argv, &run);
  if (ProcessLog(&run)) {
    // Runs once, after the last record: the totals cover the whole run, so a call per record would
    // add earlier transfers again.
    UpdateCallerStatistics(run.totals);
    SendSummary();
  }
  EndSequence();
}

}  // namespace post
