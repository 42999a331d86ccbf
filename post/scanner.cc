// The scanner run on one uploaded file.
#include "post/scanner.h"

#include <string>
#include <vector>

#include "frame/console.h"
#include "host/dos_error.h"
#include "host/env.h"
#include "host/heap.h"
#include "host/path.h"
#include "host/screen.h"
#include "host/terminal.h"
#include "post/swap.h"

namespace post {

namespace {

// A shell reports a command ended by a signal as 128 + the signal's number,
// as the host reports a command processor ended by one.
constexpr int kHighestExitCode = 128;

}  // namespace

std::string_view ScanFailureText(ScanOutcome outcome) {
  switch (outcome) {
    case ScanOutcome::kScanned:
      break;
    case ScanOutcome::kNoSwapSpace:
      return "no swap space";
    case ScanOutcome::kNoComspec:
      return "COMSPEC not set";
    case ScanOutcome::kNotStarted:
      return "COMSPEC not startable";
    case ScanOutcome::kEndedBySignal:
      return "scanner ended by a signal";
  }
  return "";
}

ScanOutcome RunScanner(std::string_view path) {
  std::string full_path = host::AbsoluteHostPath(path);
  if (full_path.empty()) full_path = std::string(path);
  SetSwapUseEms(true);
  if (!AllocateSwapSpace(kSwapFileName)) {
    frame::WriteAt("Unable to allocate swap space", 1, 20, frame::kWhite);
    return ScanOutcome::kNoSwapSpace;
  }
  std::string kind(SwapMediumName(CurrentSwapMedium()));
  frame::WriteAt("Swapping to " + kind + " Please stand by...", 1, 20, frame::kWhite);
  frame::WriteAt("Memory Available = " + std::to_string(host::HeapTotalFree()), 2, 20,
                 frame::kWhite);
  // The child gets the terminal as it was before the program: the keyboard
  // out of raw mode, colours reset. The keyboard takes raw mode again at its
  // next use.
  host::Present();
  host::RestoreTerminalModes();
  std::string comspec = host::CurrentEnv()->GetVar("COMSPEC");
  int exit_status = 0;
  int result = ExecSwapped(comspec, {"/C", "SCANFILE", full_path}, &exit_status);
  frame::WriteAt("Swapping from " + kind + " Please stand by...", 1, 20, frame::kWhite);
  ReleaseSwapSpace();
  if (comspec.empty()) return ScanOutcome::kNoComspec;
  if (result != host::kDosOk) return ScanOutcome::kNotStarted;
  if (exit_status > kHighestExitCode) return ScanOutcome::kEndedBySignal;
  return ScanOutcome::kScanned;
}

}  // namespace post
