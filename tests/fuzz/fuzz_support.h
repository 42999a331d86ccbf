// What every fuzz target shares: the in-memory host seam the inputs are fed
// through, a fresh program world per input, and the check that reports a
// broken promise as a finding.
//
// A target is one LLVMFuzzerTestOneInput. Built with clang and
// -DKELVOS_FUZZ=ON it is a libFuzzer program; otherwise replay_main.cc
// gives it a main that replays files (and variants of them), so the normal
// test run exercises every target too.
#ifndef KELVOS_TESTS_FUZZ_FUZZ_SUPPORT_H_
#define KELVOS_TESTS_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/support/mem_env.h"

namespace kelvos_fuzz {

// Thrown where the program would end (host::Halt and the run-time error
// stops), so one input's end does not end the fuzzer.
struct ProgramEnded {
  int code;
};

// Starts an input: the MemEnv (current Env) emptied of files and variables,
// the screen, the heap and the exit chain fresh, program ends trapped.
host::MemEnv& BeginInput();

// Reports a broken promise and aborts (a finding).
[[noreturn]] void Broken(const char* what, const char* file, int line);

// The bytes from `at` on (empty past the end), and little-endian numbers.
std::string_view Rest(const uint8_t* data, size_t size, size_t at);
uint32_t U32At(const uint8_t* data, size_t size, size_t at);

}  // namespace kelvos_fuzz

#define FUZZ_CHECK(condition) \
  ((condition) ? void(0) : ::kelvos_fuzz::Broken(#condition, __FILE__, __LINE__))

#endif  // KELVOS_TESTS_FUZZ_FUZZ_SUPPORT_H_
