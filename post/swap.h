// The swap module: runs another program (the command processor) with swap
// space reserved for KELVO2ND's memory, as the BBS's node expects of it.
//
// The memory itself never leaves the process: on the host the child gets
// its own memory anyway, and an image that the child (or anyone who can
// write the current directory) could change before it is read back would
// put the child's bytes into the program's heap. So the heap stays where it
// is, untouched by the child, and only what a sysop sees of the swap is
// kept: the free-space test, the swap file KELVO2ND.$$$ in the current
// directory (readable and writable by its owner only, never through a
// symbolic link) or expanded memory (host/ems.h) when the manager is there
// and has the pages, held while the child runs and released afterwards. As
// the memory is never away, it is always there to take back: the ends of the
// process for a memory that cannot be restored (253 to 255) do not occur.
#ifndef KELVOS_POST_SWAP_H_
#define KELVOS_POST_SWAP_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace post {

// The swap file: KELVO2ND.$$$ in the current directory.
inline constexpr std::string_view kSwapFileName = "KELVO2ND.$$$";

enum class SwapMedium { kNone, kEms, kDisk };

// "EMS" or "DISK" (the kind name in the swap messages); "" for none.
std::string_view SwapMediumName(SwapMedium medium);

// Whether expanded memory may be used: true at start; the scanner sets it
// true again before each run.
void SetSwapUseEms(bool use_ems);

// The medium allocated now.
SwapMedium CurrentSwapMedium();

// Chooses and reserves the medium for the whole heap (the swap size is
// the heap's size). Fails when a medium is
// held already or the heap is empty. Expanded memory first (when allowed and
// present): its pages are allocated and the page frame asked for; a frame at
// segment 0 gives the pages back. Then the swap file `name` (none when name
// is empty): the drive of the name (its letter before ':', else the current
// directory's) must have strictly more bytes free than the heap's size, and
// the file is created (an existing one truncated) readable and writable by
// its owner only.
bool AllocateSwapSpace(std::string_view name);

// Runs `program` with the arguments, each whole (a host path has no
// command tail to fit: a cut one would name another file), through
// Env::Execute while the medium is held; the heap is neither written nor
// changed. Returns 0 when the program ran (*exit_status its exit status,
// 128 + the signal's number when a signal ended it), 1 when nothing was run
// (no medium held), else the DOS error of the start.
int ExecSwapped(std::string_view program, const std::vector<std::string>& arguments,
                int* exit_status);

// Frees the medium: the expanded memory pages are given back; the swap file
// is closed and deleted.
void ReleaseSwapSpace();

// Chains the module's exit handler into the program's exit chain: on every
// orderly end it reinstates the handler before it and releases the swap
// space.
void InstallSwapExitHandler();

}  // namespace post

#endif  // KELVOS_POST_SWAP_H_
