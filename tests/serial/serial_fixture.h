// The serial tests' common ground: a scripted UART at a COM port and bounded
// waits for what the interrupt thread does.
#ifndef KELVOS_TESTS_SERIAL_SERIAL_FIXTURE_H_
#define KELVOS_TESTS_SERIAL_SERIAL_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "host/uart.h"

namespace serial_test {

// Polls `done` until it holds or five seconds have passed; its last value.
template <typename Pred>
bool WaitUntil(Pred done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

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
