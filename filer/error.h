// The filer's process-wide error state.
//
// Every public filer operation starts by resetting it (filer_ok true,
// filer_error 0, both critical-error flags cleared) and ends with filer_ok
// false and filer_error set when it failed. The callers test filer_ok after
// each call and use filer_error_class to decide between retrying, carrying on
// and giving up.
#ifndef KELVOS_FILER_ERROR_H_
#define KELVOS_FILER_ERROR_H_

#include <cstdint>

extern bool filer_ok;
// Error number of the last operation; 0 while no filer operation has failed.
extern int16_t filer_error;

// Class of the current filer_error: 0 none, 1 not found (carry on), 2
// temporary conflict (retry), 3 failed and rolled back, 4 fatal, 99
// unclassified.
int16_t filer_error_class();

#endif  // KELVOS_FILER_ERROR_H_
