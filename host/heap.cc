// The program heap: one fixed arena, first fit over an address-ordered list
// of free blocks, neighbours merged on free. The list itself lives on the
// C++ heap; only the arena is the program's memory.
#include "host/heap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>

#include "host/env.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Free blocks are poisoned, so a use after HeapFree is caught.
#define KELVOS_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define KELVOS_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define KELVOS_POISON(p, n) ((void)(p), (void)(n))
#define KELVOS_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace host {

namespace {

struct Heap {
  bool ready = false;
  uint8_t* arena = nullptr;
  size_t size = 0;
  size_t mapped = 0;                     // the arena's host mapping: size rounded up to whole pages
  std::map<size_t, size_t> free_blocks;  // offset -> length, address order
  size_t total_free = 0;
};

Heap& TheHeap() {
  static Heap* heap = new Heap;  // never destroyed: exit handlers free into it
  return *heap;
}

// 1 GiB: far beyond any setting that makes sense for the programs; a larger
// value is taken for a mistyped one.
constexpr size_t kMaxHeapSize = size_t(1) << 30;

size_t RoundUp(size_t n) { return (n + kHeapGranule - 1) / kHeapGranule * kHeapGranule; }

// KELVOS_HEAP as a size in bytes: decimal digits only, at least one granule
// and at most kMaxHeapSize; anything else gives the default.
size_t ConfiguredSize() {
  std::string text = CurrentEnv()->GetVar("KELVOS_HEAP");
  if (text.empty() || text.size() > 18) return kDefaultHeapSize;  // 18 digits cannot overflow
  size_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return kDefaultHeapSize;
    value = value * 10 + size_t(c - '0');
  }
  if (value < kHeapGranule || value > kMaxHeapSize) return kDefaultHeapSize;
  return value;
}

// The arena is a mapping of its own, so it can be given huge pages.
uint8_t* MapArena(size_t size, size_t* mapped) {
  size_t page = size_t(::sysconf(_SC_PAGESIZE));
  *mapped = (size + page - 1) / page * page;
  void* p = ::mmap(nullptr, *mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  // The page ring fills most of the arena and a search visits buffers all
  // over it: in huge pages, where the host has them, it takes a few address
  // translations instead of thousands.
  ::madvise(p, *mapped, MADV_HUGEPAGE);
  return static_cast<uint8_t*>(p);
}

void Build(Heap& h, size_t size) {
  if (h.arena != nullptr) {
    KELVOS_UNPOISON(h.arena, h.size);
    ::munmap(h.arena, h.mapped);
  }
  h.arena = nullptr;
  h.mapped = 0;
  h.free_blocks.clear();
  h.size = size / kHeapGranule * kHeapGranule;
  if (h.size != 0) {
    h.arena = MapArena(h.size, &h.mapped);
    if (h.arena == nullptr) {
      // The host cannot give that much: a heap of the default size instead.
      h.size = kDefaultHeapSize;
      h.arena = MapArena(h.size, &h.mapped);
      if (h.arena == nullptr) std::abort();
    }
    h.free_blocks[0] = h.size;
    KELVOS_POISON(h.arena, h.size);
  }
  h.total_free = h.size;
  h.ready = true;
}

Heap& ReadyHeap() {
  Heap& h = TheHeap();
  if (!h.ready) Build(h, ConfiguredSize());
  return h;
}

}  // namespace

void* HeapAlloc(size_t n) {
  Heap& h = ReadyHeap();
  if (n == 0 || n > h.size) return nullptr;
  size_t need = RoundUp(n);
  for (auto it = h.free_blocks.begin(); it != h.free_blocks.end(); ++it) {
    if (it->second < need) continue;
    size_t offset = it->first;
    size_t left = it->second - need;
    h.free_blocks.erase(it);
    if (left != 0) h.free_blocks[offset + need] = left;
    h.total_free -= need;
    KELVOS_UNPOISON(h.arena + offset, need);
    return h.arena + offset;
  }
  return nullptr;
}

void HeapFree(void* p, size_t size) {
  if (p == nullptr) return;
  Heap& h = ReadyHeap();
  auto* block = static_cast<uint8_t*>(p);
  assert(block >= h.arena && block < h.arena + h.size);
  size_t offset = size_t(block - h.arena);
  size_t length = RoundUp(size);
  assert(length != 0 && offset % kHeapGranule == 0 && offset + length <= h.size);
  KELVOS_POISON(block, length);
  h.total_free += length;

  auto next = h.free_blocks.lower_bound(offset);
  assert(next == h.free_blocks.end() || next->first >= offset + length);  // not free twice
  if (next != h.free_blocks.end() && next->first == offset + length) {
    length += next->second;
    next = h.free_blocks.erase(next);
  }
  if (next != h.free_blocks.begin()) {
    auto prev = std::prev(next);
    assert(prev->first + prev->second <= offset);  // not free twice
    if (prev->first + prev->second == offset) {
      prev->second += length;
      return;
    }
  }
  h.free_blocks.emplace_hint(next, offset, length);
}

size_t HeapTotalFree() { return ReadyHeap().total_free; }

size_t HeapLargestFree() {
  size_t largest = 0;
  for (const auto& [offset, length] : ReadyHeap().free_blocks) {
    if (length > largest) largest = length;
  }
  return largest;
}

size_t HeapSize() { return ReadyHeap().size; }

void TEST_HeapReset(size_t size) { Build(TheHeap(), size); }

}  // namespace host
