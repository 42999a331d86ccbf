// Download booking and the run's transfer totals.
#ifndef KELVOS_POST_DOWNLOAD_H_
#define KELVOS_POST_DOWNLOAD_H_

#include <cstdint>

#include "post/transfer_log.h"

namespace post {

// What the run booked, all zero at start-up; added to the caller's user
// record once after the log.
struct TransferTotals {
  int16_t upload_count = 0;    // uploads booked
  int32_t upload_bytes = 0;    // their sizes in bytes
  int16_t rejected_count = 0;  // uploads the scanner rejected
  int32_t rejected_bytes = 0;  // their sizes in bytes
  int16_t download_count = 0;  // downloads booked
  int32_t download_bytes = 0;  // their sizes in bytes
};

// Books a file the caller received: counts it in the file database, writes
// its activity line and adds it to totals.
void BookDownload(const ParsedTransfer& transfer, TransferTotals* totals);

// Adds the run's upload and download figures to the caller's user record.
void UpdateCallerStatistics(const TransferTotals& totals);

}  // namespace post

#endif  // KELVOS_POST_DOWNLOAD_H_
