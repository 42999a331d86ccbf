#include "post/upload.h"

#include <string>

#include "frame/config.h"
#include "frame/console.h"
#include "host/dos_error.h"
#include "host/env.h"
#include "host/failure_report.h"
#include "host/path.h"
#include "host/run_log.h"
#include "hostdb/dates.h"
#include "hostdb/file_db.h"
#include "post/activity_log.h"
#include "post/scanner.h"
#include "serial/caller.h"
#include "serial/com_port.h"
#include "serial/description.h"

namespace post {

namespace {

constexpr int kMessageRow = 12;
constexpr char kCrLf[] = "\r\n";

// The description of the upload: the log's, else what the caller types.
std::string Description(const ParsedTransfer& transfer, PostRun* run) {
  if (!transfer.description_line.empty()) return transfer.description_line;
  if (run->description_prompt_pending) {
    serial::SendToCaller(std::string(kCrLf) + "Press ENTER to Add File Descriptions" + kCrLf);
    // Keys other than a carriage return are dropped. Without the carrier test a lost caller could
    // keep this loop waiting forever.
    while (serial::ReadCallerKey() != '\r' && serial::ComCarrier()) {
    }
    run->description_prompt_pending = false;
  }
  return serial::EnterUploadDescription(transfer.name);
}

bool VerdictPresent() {
  uint16_t attributes = 0;
  return host::CurrentEnv()->GetAttributes(kScanVerdict, &attributes) == host::kDosOk;
}

// Whether the sysop has a SCANFILE.BAT in the current directory, the
// program's own directory or a directory of PATH: looked for at the first
// upload that comes to its scan, and taken as it was then for the rest of
// the run.
bool ScanBatchPresent(PostRun* run) {
  if (!run->scan_batch_looked_for) {
    const std::string first_dirs[] = {"", host::ProgramDirectory()};
    run->scan_batch = host::FindInDirectories(kScanBatch, first_dirs);
    run->scan_batch_looked_for = true;
  }
  return !run->scan_batch.empty();
}

// Runs the scanner on the file when the sysop has a SCANFILE.BAT, with the
// serial port given back meanwhile. Returns why a scan that was due did not
// happen (the file gone after it included); "" when it happened or was not
// due.
std::string Scan(const ParsedTransfer& transfer, PostRun* run) {
  if (!ScanBatchPresent(run)) return "";
  if (host::CurrentEnv()->GetVar("COMSPEC").empty() && !run->comspec_told) {
    run->comspec_told = true;
    host::SettingHint hint("COMSPEC (the full path of kelvos-comspec)");
    host::ReportProblem(run->scan_batch +
                        " is there but COMSPEC is not set: the uploads are booked as rejected, "
                        "not scanned");
  }
  serial::ComClose();
  ScanOutcome outcome = RunScanner(transfer.path);
  frame::ReadPortNumber();
  serial::StartCallerLine();
  if (outcome != ScanOutcome::kScanned) return std::string(ScanFailureText(outcome));
  int32_t size = 0;
  uint16_t date = 0;
  int32_t time = 0;
  if (!hostdb::GetFileInfo(transfer.path, &size, &date, &time)) {
    return "file gone after the scan";
  }
  return "";
}

// Says on the screen and in the activity log that the upload was not
// scanned, and why.
void ReportNotScanned(const ParsedTransfer& transfer, std::string_view why) {
  const std::string text = VisibleText(hostdb::UploadFileName(transfer.path)) +
                           "] rejected, not scanned: " + std::string(why);
  frame::WriteAt("Error ", kMessageRow + 1, 1, frame::kLightRed);
  frame::WriteAt("File [" + text, kMessageRow + 1, 8, frame::kWhite);
  AppendActivity({"      * File [" + text});
}

void Count(int32_t size, TransferTotals* totals) {
  // The byte sum is taken unsigned because signed overflow is undefined in C++: 2147483647 plus 1
  // wraps to -2147483648.
  totals->upload_count = int16_t(totals->upload_count + 1);
  totals->upload_bytes = int32_t(uint32_t(totals->upload_bytes) + uint32_t(size));
}

}  // namespace

void BookUpload(const ParsedTransfer& transfer, PostRun* run) {
  std::string description = Description(transfer, run);

  int32_t size = 0;
  uint16_t file_date = 0;
  int32_t file_time = 0;
  if (!hostdb::GetFileInfo(transfer.path, &size, &file_date, &file_time)) {
    frame::WriteAt("Error ", kMessageRow, 1, frame::kLightRed);
    frame::WriteAt("File: " + transfer.path + " does not exist in the directory!", kMessageRow, 8,
                   frame::kWhite);
    host::RunLog("upload " + transfer.path + ": not found");
    Count(0, &run->totals);
    return;
  }
  if (!run->handoff.area_valid) {
    frame::WriteAt("Error ", kMessageRow, 1, frame::kLightRed);
    frame::WriteAt("Kelvo file area assignment not valid", kMessageRow, 8, frame::kWhite);
    frame::WriteAt(transfer.path + " Will not be added to database", kMessageRow + 1, 1,
                   frame::kWhite);
    host::RunLog("upload " + transfer.path +
                 ": not booked, the upload area of KELVO.nnn is not valid");
    Count(size, &run->totals);
    return;
  }
  serial::TrimTrailing(&description);

  // A scan that was due and did not happen is no clean verdict: the file
  // is taken as rejected.
  const std::string not_scanned = Scan(transfer, run);
  const bool verdict = VerdictPresent();
  const bool rejected = verdict || !not_scanned.empty();
  const bool password_protected = transfer.has_password && !rejected;
  std::string added_name;
  hostdb::AddUploadedFile(transfer.path, &size, description, frame::bbs.caller_name,
                          run->handoff.upload_area, rejected, password_protected,
                          password_protected ? transfer.password : std::string(), file_date,
                          file_time, &run->totals.upload_count, &added_name);
  host::RunLog("upload " + transfer.path + ": " +
               (added_name.empty()
                    ? std::string("already in the file database, not added")
                    : (rejected ? "rejected by the scan, booked as " : "uploaded as ") +
                          added_name + " into area " + std::to_string(run->handoff.upload_area) +
                          ", " + std::to_string(size) + " bytes"));
  if (rejected && !added_name.empty()) {
    run->totals.rejected_count = int16_t(run->totals.rejected_count + 1);
    run->totals.rejected_bytes = int32_t(uint32_t(run->totals.rejected_bytes) + uint32_t(size));
  }
  if (verdict && host::CurrentEnv()->Remove(kScanVerdict) != host::kDosOk) {
    frame::ClearScreen();
    frame::WriteAt("ERROR - Could not erase SCANFILE.BAD", frame::kErrorRow, 1, frame::kWhite);
  }

  frame::CreditUploadTime(size);
  // A description from the log is shown as visible text; one the caller
  // typed keeps its characters.
  const bool from_log = !transfer.description_line.empty();
  WriteUploadLines(hostdb::UploadFileName(transfer.path), run->handoff.upload_area,
                   from_log ? VisibleText(description) : description, &run->upload_area_name);
  if (!not_scanned.empty()) ReportNotScanned(transfer, not_scanned);
  Count(size, &run->totals);
}

}  // namespace post
