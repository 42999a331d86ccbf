// KELVOPW: writes PASSWORD.TXT, the list of password-protected files.
#include "frame/program.h"
#include "host/exit.h"
#include "host/signals.h"
#include "pwlist/main_flow.h"
#include "serial/com_port.h"

int main() {
  host::InstallSignalHandlers();
  frame::program = frame::Program::kKelvoPw;
  serial::InstallComExitHandler();
  pwlist::RunKelvoPw();
  host::Halt(0);
}
