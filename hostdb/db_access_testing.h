// What only tests replace of the database access (db_access.h): the wait
// between lock retries and its random part, so that a retry sequence runs
// without real waits and with a known sequence of waits. The real wait is
// host::Delay, the real random part host::Random.
#ifndef KELVOS_HOSTDB_DB_ACCESS_TESTING_H_
#define KELVOS_HOSTDB_DB_ACCESS_TESTING_H_

#include <cstdint>

namespace hostdb {

// The wait (milliseconds) and its random part (0..499; a larger number is
// taken modulo 500).
using RetryWait = void (*)(uint32_t milliseconds);
using RetryRandom = uint32_t (*)();
void SetRetryWait(RetryWait wait);        // nullptr: the real wait
void SetRetryRandom(RetryRandom random);  // nullptr: the run time's random source

}  // namespace hostdb

#endif  // KELVOS_HOSTDB_DB_ACCESS_TESTING_H_
