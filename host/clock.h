// The system's steady clock, for waits on the caller line that count real
// time (the idle limit). Unlike the Env's local time it never jumps.
#ifndef KELVOS_HOST_CLOCK_H_
#define KELVOS_HOST_CLOCK_H_

#include <cstdint>

namespace host {

// Milliseconds since some fixed moment (the system's boot).
uint64_t MonotonicMs();

}  // namespace host

#endif  // KELVOS_HOST_CLOCK_H_
