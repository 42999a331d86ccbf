// Standard error as a terminal line of the sysop's tools: whether it is a
// terminal, the bytes written to it whole, and a clock for pacing what is
// shown there.
#ifndef KELVOS_HOST_ERROR_OUTPUT_H_
#define KELVOS_HOST_ERROR_OUTPUT_H_

#include <cstdint>
#include <string_view>

namespace host {

// True when standard error is a terminal (asked once).
bool StderrIsTerminal();
// Writes the bytes to standard error whole (a broken standard error loses
// them: there is nowhere to report it).
void WriteStderr(std::string_view bytes);
// Milliseconds of a clock that only moves forward.
int64_t MonotonicMilliseconds();

}  // namespace host

#endif  // KELVOS_HOST_ERROR_OUTPUT_H_
