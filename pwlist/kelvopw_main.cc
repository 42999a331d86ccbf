// KELVOPW: writes PASSWORD.TXT, the list of password-protected files.
#include "frame/program.h"
#include "host/exit.h"
#include "host/signals.h"
#include "pwlist/main_flow.h"
#include "serial/com_port.h"

// Answers an information option and ends at once; otherwise sets up signal handling, the run and
// the port's exit handler before making the list.
int main(int argc, char** argv) {
  if (frame::AnswerInfoOption(frame::Program::kKelvoPw, argc, argv)) return 0;
  host::InstallSignalHandlers();
  frame::BeginRun(frame::Program::kKelvoPw, argc, argv);
  serial::InstallComExitHandler();
  pwlist::RunKelvoPw();
  host::Halt(0);
}
