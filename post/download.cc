#include "post/download.h"

#include "frame/config.h"
#include "host/run_log.h"
#include "hostdb/dates.h"
#include "hostdb/file_db.h"
#include "hostdb/user_db.h"
#include "post/activity_log.h"

namespace post {

void BookDownload(const ParsedTransfer& transfer, TransferTotals* totals) {
  int32_t size = 0;
  uint16_t file_date = 0;
  int32_t file_time = 0;
  if (!hostdb::GetFileInfo(transfer.path, &size, &file_date, &file_time)) {
    host::RunLog("download " + transfer.path + ": not found");
    return;
  }
  const uint16_t area = hostdb::CountDownload(transfer.name);
  host::RunLog("download " + transfer.name + ": counted, " + std::to_string(size) + " bytes");
  // The byte total wraps as the 32-bit number it is.
  totals->download_bytes = int32_t(uint32_t(totals->download_bytes) + uint32_t(size));
  totals->download_count = int16_t(totals->download_count + 1);
  WriteDownloadLine(transfer.name, area, transfer.cps);
}

void UpdateCallerStatistics(const TransferTotals& totals) {
  // The kilobytes stay 32-bit numbers on their way into the 32-bit fields of
  // the user record, so a call of more than 32 MB adds what it moved.
  const int32_t upload_kb = totals.upload_bytes / 1024;
  const int32_t download_kb = totals.download_bytes / 1024;
  const int32_t rejected_kb = totals.rejected_bytes / 1024;
  const std::string& caller = frame::bbs.caller_name;
  if (totals.upload_count > 0) {
    hostdb::UpdateUserStats(caller, upload_kb, totals.upload_count, rejected_kb,
                            totals.rejected_count, 'U');
  }
  if (totals.download_count > 0) {
    hostdb::UpdateUserStats(caller, download_kb, totals.download_count, 0, 0, 'D');
  }
}

}  // namespace post
