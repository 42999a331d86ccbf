// The run time's wait. The screen is drawn before it (host/screen.h), so a
// pause shows what was written up to it.
#ifndef KELVOS_HOST_DELAY_H_
#define KELVOS_HOST_DELAY_H_

#include <cstdint>

namespace host {

// Waits `milliseconds` (through the current Env).
void Delay(uint32_t milliseconds);

}  // namespace host

#endif  // KELVOS_HOST_DELAY_H_
