// A node program that only asks the caller for the description of one file:
// the caller line as kelvo2nd brings it up and takes it down, around
// EnterUploadDescription. Argument: the file name. The description, trimmed,
// goes to standard error as "[description]".
#include <cstdio>

#include "frame/config.h"
#include "frame/program.h"
#include "host/exit.h"
#include "serial/caller.h"
#include "serial/com_port.h"
#include "serial/description.h"

int main(int argc, char** argv) {
  frame::program = frame::Program::kKelvo2nd;
  serial::InstallComExitHandler();
  if (argc < 2) host::Halt(2);
  frame::ReadPortNumber();
  serial::StartCallerLine();
  std::string description = serial::EnterUploadDescription(argv[1]);
  serial::TrimTrailing(&description);
  std::fprintf(stderr, "[%s]", description.c_str());
  serial::FinishCallerLine();
  host::Halt(0);
}
