#include "pre/main_flow.h"

#include "frame/console.h"
#include "host/exit.h"
#include "serial/caller.h"

namespace pre {

namespace {

[[noreturn]] void ShowUsage() {
  frame::WriteAt("        K E L V O 1 S T ", 3, 25, frame::kLightGreen);
  frame::WriteAt(" Wc30 To Bimodem.Cfg Conversion Utility - ", 5, 1, frame::kLightCyan);
  frame::WriteAt(" ERROR   - Invalid Number Of Parameters", 10, 1, frame::kLightRed);
  frame::WriteAt(" Syntax: KELVO1ST [d:][path]BiModem.Cfg", 11, 1, frame::kYellow);
  frame::WriteAt("      You must tell it where to update BiModem's Configuration File", 20, 5,
                 frame::kWhite);
  host::Halt(0);
}

}  // namespace

void RunKelvo1st(int argc, const char* const[]) {
  frame::ScreenSetUp();
  serial::CarrierLost = false;
  if (argc < 2) ShowUsage();
}

}  // namespace pre
