// The sysop's scanner: the command processor named by COMSPEC runs
// SCANFILE.BAT on an uploaded file while KELVO2ND is swapped out (swap.h).
// Its verdict comes back only as the file SCANFILE.BAD, which the upload
// booking looks for.
#ifndef KELVOS_POST_SCANNER_H_
#define KELVOS_POST_SCANNER_H_

#include <string_view>

namespace post {

// How the run of the scanner went. Anything but kScanned is a scan that did
// not happen: the upload booking takes the file for rejected then.
enum class ScanOutcome {
  kScanned,        // the command processor ran and ended by itself
  kNoSwapSpace,    // "Unable to allocate swap space": nothing was run
  kNoComspec,      // COMSPEC is not set
  kNotStarted,     // the program COMSPEC names could not be started
  kEndedBySignal,  // the command processor, or the last command it ran,
                   // was ended by a signal (exit status above 128)
};

// What the activity log and the screen say about an outcome other than
// kScanned ("" for kScanned).
std::string_view ScanFailureText(ScanOutcome outcome);

// Runs the scanner on the file at `path` (a DOS path of an existing file).
// The path is made absolute and resolved to the host's path of the file.
// The swap space is allocated (expanded memory allowed again); when that
// fails, "Unable to allocate swap space" at row 1, column 20, attribute 15
// and nothing is run. Otherwise, each at row 1 (the free heap at row 2),
// column 20, attribute 15: "Swapping to " + kind + " Please stand by...",
// "Memory Available = " + the free heap in bytes, the terminal is handed
// back for the child, the command processor runs swapped with the three
// arguments "/C", "SCANFILE" and the host path, each one argument of its
// own, so no character of the path is ever read as part of a command (its
// result and exit code are not used), "Swapping from " + kind + " Please stand by...",
// and the swap space is released. COMSPEC unset or a command processor that
// cannot start shows nothing more. Returns how the run went; the heap is
// never touched by the child (swap.h).
ScanOutcome RunScanner(std::string_view path);

}  // namespace post

#endif  // KELVOS_POST_SCANNER_H_
