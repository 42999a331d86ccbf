/*
 * Reads CLOCK_MONOTONIC in whole milliseconds, rounding down: 2 s 1999999 ns gives 2001.
 */
#include "host/clock.h"

#include <time.h>

namespace host {

uint64_t MonotonicMs() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return uint64_t(now.tv_sec) * 1000u + uint64_t(now.tv_nsec) / 1000000u;
}

}  // namespace host
