// What the sysop's database tools (kelvos-dbcheck, kelvos-dbrepair) share:
// the filer started for them and the report of a check.
#ifndef KELVOS_TOOLS_TOOL_RUN_H_
#define KELVOS_TOOLS_TOOL_RUN_H_

#include <string>
#include <string_view>
#include <vector>

#include "filer/check.h"

namespace tools {

// Exit codes of a check.
inline constexpr int kExitClean = 0;
inline constexpr int kExitViolations = 1;
inline constexpr int kExitInUse = 3;

// Starts the filer as the tools use it: a page ring of half the heap and the
// programs' variable-length record buffer (512 bytes). False when there is
// no memory for them.
bool StartToolFiler();
// Frees the two buffers again.
void StopToolFiler();

// Prints one line per violation and the check's summary line for the
// database `name`; wait_seconds is the wait the check was given. Returns the
// exit code: kExitClean, kExitViolations or kExitInUse.
int ReportCheck(std::string_view name, filer::CheckResult result,
                const std::vector<std::string>& violations, int wait_seconds);

}  // namespace tools

#endif  // KELVOS_TOOLS_TOOL_RUN_H_
