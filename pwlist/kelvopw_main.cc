// KELVOPW: writes PASSWORD.TXT, the list of password-protected files.
#include "frame/program.h"
#include "host/exit.h"
#include "host/signals.h"
#include "pwlist/main_flow.h"

int main() {
  host::InstallSignalHandlers();
  frame::program = frame::Program::kKelvoPw;
  pwlist::RunKelvoPw();
  host::Halt(0);
}
