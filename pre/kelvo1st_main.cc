// KELVO1ST: asks the caller for the upload area and prepares BiModem.
#include "frame/program.h"
#include "host/exit.h"
#include "host/signals.h"
#include "pre/main_flow.h"
#include "serial/com_port.h"

int main(int argc, char** argv) {
  if (frame::AnswerInfoOption(frame::Program::kKelvo1st, argc, argv)) return 0;
  host::InstallSignalHandlers();
  frame::BeginRun(frame::Program::kKelvo1st, argc, argv);
  serial::InstallComExitHandler();
  pre::RunKelvo1st(argc, argv);
  host::Halt(0);
}
