// The run time's error stop of an I/O check.
#include "host/run_error.h"

#include <string>

#include "host/exit.h"
#include "host/failure_report.h"
#include "host/screen.h"

namespace host {

void RunError(int io_result) {
  std::string text = "Runtime error " + std::to_string(io_result);
  WriteStd(text + "\r\n");
  ReportFailure(text);
  SetEndReason(text);
  Halt(io_result);
}

}  // namespace host
