// The scanner run on one uploaded file.
#include "post/scanner.h"

#include <string>
#include <vector>

#include "frame/console.h"
#include "host/env.h"
#include "host/heap.h"
#include "host/path.h"
#include "host/screen.h"
#include "host/terminal.h"
#include "post/swap.h"

namespace post {

void RunScanner(std::string_view path) {
  std::string full_path = host::AbsoluteHostPath(path);
  if (full_path.empty()) full_path = std::string(path);
  SetSwapUseEms(true);
  if (!AllocateSwapSpace(kSwapFileName)) {
    frame::WriteAt("Unable to allocate swap space", 1, 20, frame::kWhite);
    return;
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
  ExecSwapped(host::CurrentEnv()->GetVar("COMSPEC"), {"/C", "SCANFILE", full_path});
  frame::WriteAt("Swapping from " + kind + " Please stand by...", 1, 20, frame::kWhite);
  ReleaseSwapSpace();
}

}  // namespace post
