// The swap module: runs another program (the command processor) while most
// of KELVO2ND's memory is held elsewhere, so the child has that memory.
//
// The swapped part is the program's heap (host/heap.h): the page buffers and
// every other sized allocation. Before the child starts it is copied to the
// swap medium and its memory is given back to the host; after the child has
// ended the memory is taken back and the copy read in again. Every address
// stays valid meanwhile, and nothing uses the heap while the child runs.
//
// The medium is expanded memory (host/ems.h) when the manager is there and
// has the pages, else the swap file, created in the current directory
// readable and writable by its owner only and removed when the space is
// released.
//
// When the memory cannot be restored the program's image is no longer
// intact: the process ends at once, without the exit chain, with 255 (the
// memory cannot be taken back), 254 (the swap file cannot be read back) or
// 253 (an expanded memory page cannot be mapped while reading back).
#ifndef KELVOS_POST_SWAP_H_
#define KELVOS_POST_SWAP_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace post {

// The swap file: KELVO2ND.$$$ in the current directory.
inline constexpr std::string_view kSwapFileName = "KELVO2ND.$$$";
// Pieces in which the swapped part moves to and from the swap file.
inline constexpr uint32_t kSwapFilePiece = 32768;

enum class SwapMedium { kNone, kEms, kDisk };

// "EMS" or "DISK" (the kind name in the swap messages); "" for none.
std::string_view SwapMediumName(SwapMedium medium);

// Whether expanded memory may be used: true at start; the scanner sets it
// true again before each run.
void SetSwapUseEms(bool use_ems);

// The medium allocated now.
SwapMedium CurrentSwapMedium();

// Chooses and reserves the medium for the whole heap. Fails when a medium is
// held already or the heap is empty. Expanded memory first (when allowed and
// present): its pages are allocated and the page frame asked for; a frame at
// segment 0 gives the pages back. Then the swap file `name` (none when name
// is empty): the drive of the name (its letter before ':', else the current
// directory's) must have strictly more bytes free than the heap's size, and
// the file is created (an existing one truncated) readable and writable by
// its owner only.
bool AllocateSwapSpace(std::string_view name);

// Swaps the heap out to the allocated medium, runs `program` with the
// arguments, each whole (a host path has no command tail to fit: a cut one
// would name another file), through Env::Execute and swaps the
// heap back in. Returns 0 when the program ran, 1 when nothing was run
// (writing the heap out failed: memory unchanged; or its memory could not be
// given back: read back in), else the DOS error of the start. Ends the
// process with 253 to 255 when the heap cannot be restored.
int ExecSwapped(std::string_view program, const std::vector<std::string>& arguments);

// Frees the medium: the expanded memory pages are given back; the swap file
// is closed and deleted.
void ReleaseSwapSpace();

// Chains the module's exit handler into the program's exit chain: on every
// orderly end it reinstates the handler before it and releases the swap
// space.
void InstallSwapExitHandler();

}  // namespace post

#endif  // KELVOS_POST_SWAP_H_
