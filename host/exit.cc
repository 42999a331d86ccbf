// The exit handler chain and the ends of the program.
#include "host/exit.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/screen.h"

namespace host {

ExitProc exit_proc = nullptr;
int exit_code = 0;

namespace {

Terminator terminator = nullptr;
bool ending = false;

[[noreturn]] void EndProcess(int code) {
  if (terminator != nullptr) {
    terminator(code);
    std::abort();  // a terminator must not return
  }
  std::fflush(stdout);
  std::exit(code);
}

}  // namespace

void SetTerminator(Terminator t) { terminator = t; }

bool Ending() { return ending; }

void Halt(int code) {
  ending = true;
  exit_code = code;
  // Newest first. A handler that calls Halt itself goes on with the rest of
  // the chain from there.
  while (exit_proc != nullptr) {
    ExitProc proc = exit_proc;
    exit_proc = nullptr;
    proc();
  }
  FinishScreen();
  // A handler may have changed the exit code, as the run time allows.
  ending = false;  // a test's terminator goes on with the next run
  EndProcess(exit_code);
}

void RunError(int io_result) {
  WriteStd("Runtime error " + std::to_string(io_result) + "\r\n");
  Halt(io_result);
}

void HaltImmediate(int code) {
  exit_code = code;
  if (terminator != nullptr) {
    terminator(code);
    std::abort();
  }
  std::fflush(stdout);
  _exit(code);
}

}  // namespace host
