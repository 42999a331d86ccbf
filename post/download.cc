#include "post/download.h"

namespace post {

// Will check the file on disk, count the download in the file database,
// write the download's activity line and add the file to the totals.
void BookDownload(const ParsedTransfer&, TransferTotals*) {}

// Will add the upload and download kilobytes and files to the caller's
// user record.
void UpdateCallerStatistics(const TransferTotals&) {}

}  // namespace post
