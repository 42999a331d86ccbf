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

// Books a file the caller received (transfer.path on disk): counts it in the
// file database (CountDownload, whose messages go to row 13; a name that is
// not there is still booked), adds it to the download totals and writes its
// activity line with the file's area (0 when not in the database). A file
// that is no longer on disk is passed over: nothing is booked.
void BookDownload(const ParsedTransfer& transfer, TransferTotals* totals);

// Adds the run's figures to the caller's user record (UpdateUserStats with
// the caller name of NODEINFO.DAT): the uploads with the rejected uploads
// deducted ('U') when there were uploads, then the downloads ('D') when
// there were downloads. Bytes become kilobytes by 32-bit division (the
// remainder dropped); the kilobytes are passed on as 32-bit numbers.
void UpdateCallerStatistics(const TransferTotals& totals);

}  // namespace post

#endif  // KELVOS_POST_DOWNLOAD_H_
