// The engine's blocks on the program heap (host/heap.h).
//
// Every block the engine allocates is checked first: the operation fails with
// its own "no memory" number, and allocates nothing, when no single free
// block of the size can be had.
#ifndef KELVOS_FILER_MEMORY_H_
#define KELVOS_FILER_MEMORY_H_

#include <cstddef>
#include <new>
#include <type_traits>

#include "host/heap.h"

namespace filer {

// True when a block of n bytes can be had now.
inline bool MemoryFor(size_t n) { return n != 0 && host::HeapLargestFree() >= n; }

// count zero-filled records of type T, or nullptr when no block of that size
// can be had.
template <typename T>
T* NewBlock(size_t count = 1) {
  static_assert(std::is_trivially_destructible_v<T>, "engine blocks are plain records");
  size_t size = sizeof(T) * count;
  if (!MemoryFor(size)) return nullptr;
  void* p = host::HeapAlloc(size);
  if (p == nullptr) return nullptr;
  T* records = static_cast<T*>(p);
  for (size_t i = 0; i < count; ++i) new (&records[i]) T{};
  return records;
}

// Gives back a block of NewBlock<T>(count); nullptr does nothing.
template <typename T>
void FreeBlock(T* block, size_t count = 1) {
  if (block != nullptr) host::HeapFree(block, sizeof(T) * count);
}

}  // namespace filer

#endif  // KELVOS_FILER_MEMORY_H_
