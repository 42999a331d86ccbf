// The fuzz targets' world.
#include "tests/fuzz/fuzz_support.h"

#include <cstdio>
#include <cstdlib>

#include "host/exit.h"
#include "host/heap.h"
#include "host/screen.h"

namespace kelvos_fuzz {

namespace {

// Enough for a page ring of a few pages and the screen's saved regions;
// small, since every input starts with a fresh heap.
constexpr size_t kHeapSize = 256 * 1024;

void ThrowProgramEnded(int code) { throw ProgramEnded{code}; }

}  // namespace

host::MemEnv& BeginInput() {
  static host::MemEnv* env = new host::MemEnv;  // used by every input
  env->files.clear();
  env->vars.clear();
  env->listener = nullptr;
  env->max_file_size = int64_t(1) << 20;  // damaged counters make no huge files
  host::SetCurrentEnv(env);
  host::exit_proc = nullptr;
  host::exit_code = 0;
  host::SetTerminator(ThrowProgramEnded);
  host::ResetScreen();
  host::TEST_HeapReset(kHeapSize);
  return *env;
}

void Broken(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: broken: %s\n", file, line, what);
  std::abort();
}

std::string_view Rest(const uint8_t* data, size_t size, size_t at) {
  if (at >= size) return {};
  return std::string_view(reinterpret_cast<const char*>(data) + at, size - at);
}

uint32_t U32At(const uint8_t* data, size_t size, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) {
    if (at + i < size) v |= uint32_t(data[at + i]) << (8 * i);
  }
  return v;
}

}  // namespace kelvos_fuzz
