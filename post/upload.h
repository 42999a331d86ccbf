// Upload booking: a file the caller sent is added to the file database in
// the caller's upload area.
#ifndef KELVOS_POST_UPLOAD_H_
#define KELVOS_POST_UPLOAD_H_

#include "post/post_run.h"
#include "post/transfer_log.h"

namespace post {

// The scanner's batch file and its verdict, in the current directory.
inline constexpr char kScanBatch[] = "SCANFILE.BAT";
inline constexpr char kScanVerdict[] = "SCANFILE.BAD";

// Books one upload of the run, in this order:
// - the description: the log's, or, when it is empty, one the caller types
//   (EnterUploadDescription); before the first of the run the caller is
//   asked once to press Enter ("Press ENTER to Add File Descriptions"), and
//   the wait ends at a carriage return or without a carrier;
// - the file on disk: when it is missing, "Error " and "File: " path " does
//   not exist in the directory!" on row 12, counted with 0 bytes, nothing
//   else;
// - the upload area: when it is not valid, "Error ", "Kelvo file area
//   assignment not valid" on row 12 and path " Will not be added to
//   database" on row 13, counted with its size, nothing else;
// - the scan, when SCANFILE.BAT lies in the current directory, the
//   program's own directory or a directory of PATH (looked for once per run,
//   at the first upload that comes to this step): the serial port closed
//   (queued output not sent), RunScanner, the port number read again and the
//   caller line started again;
// - rejected when SCANFILE.BAD lies in the current directory (also one left
//   from earlier), and when a scan was due but did not happen (RunScanner
//   gave anything but kScanned, or the file is gone after the scan): the
//   file is added flagged rejected and without its password, and counted as
//   rejected; a scan that did not happen is told after the activity lines,
//   "Error " and "File [" name "] rejected, not scanned: " why on row 13
//   and "      * File [" name "] rejected, not scanned: " why in the
//   activity log;
// - AddUploadedFile (a duplicate name: nothing added, the totals stay);
// - SCANFILE.BAD erased ("ERROR - Could not erase SCANFILE.BAD" on row 20
//   of a cleared screen when that fails);
// - the upload time credit with the size the add left, the two activity
//   lines, and the file counted in the totals.
void BookUpload(const ParsedTransfer& transfer, PostRun* run);

}  // namespace post

#endif  // KELVOS_POST_UPLOAD_H_
