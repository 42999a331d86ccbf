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

// Runs the scanner on the file when the sysop has a SCANFILE.BAT, with the
// serial port given back meanwhile.
void Scan(const ParsedTransfer& transfer) {
  const std::string first_dirs[] = {"", host::ProgramDirectory()};
  std::string batch = host::FindInDirectories(kScanBatch, first_dirs);
  if (batch.empty()) return;
  static bool comspec_told = false;
  if (host::CurrentEnv()->GetVar("COMSPEC").empty() && !comspec_told) {
    comspec_told = true;
    host::SettingHint hint("COMSPEC (the full path of kelvos-comspec)");
    host::ReportProblem(batch + " is there but COMSPEC is not set: the uploads are not scanned");
  }
  serial::ComClose();
  RunScanner(transfer.path);
  frame::ReadPortNumber();
  serial::StartCallerLine();
}

void Count(int32_t size, TransferTotals* totals) {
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

  Scan(transfer);
  const bool rejected = VerdictPresent();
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
  if (rejected && host::CurrentEnv()->Remove(kScanVerdict) != host::kDosOk) {
    frame::ClearScreen();
    frame::WriteAt("ERROR - Could not erase SCANFILE.BAD", frame::kErrorRow, 1, frame::kWhite);
  }

  frame::CreditUploadTime(size);
  WriteUploadLines(hostdb::UploadFileName(transfer.path), run->handoff.upload_area, description);
  Count(size, &run->totals);
}

}  // namespace post
