// KELVOPW: writes PASSWORD.TXT, the list of password-protected files.
#include "frame/program.h"
#include "host/exit.h"

int main() {
  frame::program = frame::Program::kKelvoPw;
  host::Halt(0);
}
