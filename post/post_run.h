// The state of one run of KELVO2ND, shared by the main flow and the bookings.
#ifndef KELVOS_POST_POST_RUN_H_
#define KELVOS_POST_POST_RUN_H_

#include <string>

#include "frame/handoff.h"
#include "post/activity_log.h"
#include "post/download.h"

namespace post {

struct PostRun {
  std::string log_path;    // the first command-line argument
  frame::Handoff handoff;  // the caller's upload area and whether it is valid
  TransferTotals totals;
  // True until the first upload without a description from the log has
  // asked the caller to press Enter.
  bool description_prompt_pending = true;
  // Whether SCANFILE.BAT was looked for yet, and where it was found ("" for
  // nowhere): once per run.
  bool scan_batch_looked_for = false;
  std::string scan_batch;
  // Whether the sysop was told that COMSPEC is missing beside SCANFILE.BAT.
  bool comspec_told = false;
  AreaNameCache upload_area_name;  // for the upload lines of the activity log
};

}  // namespace post

#endif  // KELVOS_POST_POST_RUN_H_
