// The serial tests' common ground: what a scripted UART sent, collected
// within a bound.
#ifndef KELVOS_TESTS_SERIAL_SERIAL_FIXTURE_H_
#define KELVOS_TESTS_SERIAL_SERIAL_FIXTURE_H_

#include <gtest/gtest.h>

#include <string>

#include "host/uart.h"
#include "tests/support/test_support.h"

namespace serial_test {

using kelvos_test::WaitUntil;

// Collects what the chip sends until `n` bytes have come (or the bound).
inline std::string TakeSent(host::ScriptedUart* uart, size_t n) {
  std::string sent;
  WaitUntil([&] {
    sent += uart->TakeSent();
    return sent.size() >= n;
  });
  return sent;
}

}  // namespace serial_test

#endif  // KELVOS_TESTS_SERIAL_SERIAL_FIXTURE_H_
