// The run time's pseudo-random number source: a 32-bit linear congruential
// generator, seeded from the clock of the current Env on first use.
//
// It spreads out waits (for example the pauses between lock retries, so that
// nodes that met the same lock do not retry in step); it is not meant for
// anything that needs unpredictable numbers.
#ifndef KELVOS_HOST_RANDOM_H_
#define KELVOS_HOST_RANDOM_H_

#include <cstdint>

namespace host {

// A number in 0..range-1, uniformly distributed; 0 when range is 0.
uint32_t Random(uint32_t range);
// Seeds the source from the time of day of the current Env (done by the
// first Random when nobody seeded it before).
void Randomize();

}  // namespace host

#endif  // KELVOS_HOST_RANDOM_H_
