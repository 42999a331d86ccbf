// The program's heap: one arena of fixed size from which every allocation
// that the programs check or size is served (page buffers, the
// variable-length record buffer, filer blocks and descriptors, lock-list
// blocks, saved screen regions, windows). Its size comes from the setting
// KELVOS_HEAP (bytes) when the heap is first used; the default leaves the
// page buffer room for a few hundred pages. Memory never grows beyond it, so
// every "not enough memory" path can be reached by a small setting.
//
// Blocks are kept in address order and rounded up to kHeapGranule bytes; a
// freed block is merged with free neighbours. "Total free" is the sum of all
// free blocks, "largest free" the biggest single one: an allocation of n
// bytes succeeds exactly when HeapLargestFree() >= n.
#ifndef KELVOS_HOST_HEAP_H_
#define KELVOS_HOST_HEAP_H_

#include <cstddef>
#include <cstdint>

namespace host {

// Allocation unit: 8 bytes keeps every block aligned for any record image.
inline constexpr size_t kHeapGranule = 8;
// 16 MiB: half of it gives the page ring 3,404 pages, which hold the upper
// levels of every key of a file database of 100,000 files and about a third
// of their leaves (docs/decisions.md).
inline constexpr size_t kDefaultHeapSize = 16 * 1024 * 1024;

// Returns a block of at least n bytes, or nullptr when no free block is large
// enough. n == 0 returns nullptr.
void* HeapAlloc(size_t n);
// Gives a block back; size is the size asked for when it was allocated.
// HeapFree(nullptr, n) does nothing.
void HeapFree(void* p, size_t size);
// Sum of all free blocks, in bytes.
size_t HeapTotalFree();
// Largest single free block, in bytes.
size_t HeapLargestFree();
// Size of the arena.
size_t HeapSize();
// Throws away the heap and makes a new one of `size` bytes (tests; the
// programs never call it). Every block of the old heap becomes invalid.
void TEST_HeapReset(size_t size);

}  // namespace host

#endif  // KELVOS_HOST_HEAP_H_
