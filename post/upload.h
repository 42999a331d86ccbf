// Upload booking: a file the caller sent is added to the file database in
// the caller's upload area.
#ifndef KELVOS_POST_UPLOAD_H_
#define KELVOS_POST_UPLOAD_H_

#include "post/post_run.h"
#include "post/transfer_log.h"

namespace post {

// Books one upload of the run: description, file and area checks, the
// scanner, the database add, the time credit, the activity lines and the
// totals.
void BookUpload(const ParsedTransfer& transfer, PostRun* run);

}  // namespace post

#endif  // KELVOS_POST_UPLOAD_H_
