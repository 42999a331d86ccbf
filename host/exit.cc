// The exit handler chain and the ends of the program.
#include "host/exit.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/failure_report.h"
#include "host/run_log.h"

namespace host {

ExitProc exit_proc = nullptr;
int exit_code = 0;

namespace {

Terminator terminator = nullptr;
ExitProc last_handler = nullptr;
bool ending = false;
std::string end_reason;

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

void SetLastHandler(ExitProc handler) { last_handler = handler; }

bool Ending() { return ending; }

void SetEndReason(std::string_view reason) {
  if (end_reason.empty()) end_reason = std::string(reason);
}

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
  if (last_handler != nullptr) last_handler();
  // A handler may have changed the exit code, as the run time allows.
  if (exit_code == 0 && ProblemReported() && ExitStatusWanted()) exit_code = 1;
  RunLog("end: exit code " + std::to_string(exit_code) + " (" +
         (end_reason.empty() ? std::string(ProblemReported() ? "done, after a problem" : "done")
                             : end_reason) +
         ")");
  end_reason.clear();
  ResetFailureReport();
  ending = false;  // a test's terminator goes on with the next run
  EndProcess(exit_code);
}

void HaltImmediate(int code) {
  exit_code = code;
  ReportFailure("the program's memory could not be restored (exit code " + std::to_string(code) +
                "): ended at once, without its exit handlers");
  RunLog("end: exit code " + std::to_string(code) + " (memory not restored)");
  if (terminator != nullptr) {
    terminator(code);
    std::abort();
  }
  std::fflush(stdout);
  _exit(code);
}

}  // namespace host
