// KELVO2ND's spine: start-up, the record loop over BiModem's transfer log,
// the summary to the caller and the end sequence.
#ifndef KELVOS_POST_MAIN_FLOW_H_
#define KELVOS_POST_MAIN_FLOW_H_

#include "post/transfer_log.h"

namespace post {

// What the record loop does with a record. A cancelled transfer (Status 'D'
// or 'A') only gets its activity line, whatever its direction; otherwise
// Direction 'R' is an upload, 'S' a download, and anything else is passed
// over.
enum class TransferKind { kCancelled, kUpload, kDownload, kOther };
TransferKind KindOf(const ParsedTransfer& transfer);

// Runs KELVO2ND with its command line (argv[1] is the path of the transfer
// log; further arguments are ignored) up to the last step before the
// program's end: the caller line has been taken down. Without an argument
// it shows the usage screen and ends the program with exit code 0; the
// failures of start-up end the program with their own messages.
void RunKelvo2nd(int argc, const char* const argv[]);

}  // namespace post

#endif  // KELVOS_POST_MAIN_FLOW_H_
