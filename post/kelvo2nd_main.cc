// KELVO2ND: books what the caller sent and received through BiModem.
#include "frame/program.h"
#include "host/exit.h"
#include "host/signals.h"
#include "post/main_flow.h"
#include "post/swap.h"
#include "serial/com_port.h"

int main(int argc, char** argv) {
  if (frame::AnswerInfoOption(frame::Program::kKelvo2nd, argc, argv)) return 0;
  host::InstallSignalHandlers();
  frame::BeginRun(frame::Program::kKelvo2nd, argc, argv);
  serial::InstallComExitHandler();
  post::InstallSwapExitHandler();
  post::RunKelvo2nd(argc, argv);
  host::Halt(0);
}
