#include "host/random.h"

#include "host/env.h"

namespace host {

namespace {

// The multiplier and increment of the run time's generator: a full-period
// generator modulo 2^32 (the multiplier is 1 mod 4, the increment odd).
constexpr uint32_t kMultiplier = 134775813;
constexpr uint32_t kIncrement = 1;

uint32_t seed = 0;
bool seeded = false;

}  // namespace

void Randomize() {
  LocalTime now = CurrentEnv()->Now();
  // The time of day in hundredths of a second, as the run time seeds it.
  seed = uint32_t(((now.hour * 60 + now.minute) * 60 + now.second) * 100 + now.hundredths);
  seeded = true;
}

uint32_t Random(uint32_t range) {
  if (!seeded) Randomize();
  seed = seed * kMultiplier + kIncrement;
  // The high bits of the state are the well-mixed ones: scale them to the range.
  return uint32_t((uint64_t(seed) * range) >> 32);
}

}  // namespace host
