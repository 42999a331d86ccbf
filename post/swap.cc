// The swap module: its medium, the run of a program while it is held, and
// its exit handler.
#include "post/swap.h"

#include "host/dos_error.h"
#include "host/ems.h"
#include "host/env.h"
#include "host/exit.h"
#include "host/heap.h"

namespace post {

namespace {

// The module's state, zero at start.
struct Swap {
  bool use_ems = true;
  int32_t swap_size = 0;
  SwapMedium medium = SwapMedium::kNone;
  uint16_t ems_handle = 0;
  uint16_t page_frame = 0;
  int swap_file = -1;
  std::string swap_file_name;
};

Swap swap;
host::ExitProc saved_exit_proc = nullptr;

bool AllocateEms() {
  if (!swap.use_ems || !host::EmsPresent()) return false;
  // Rounds up to whole pages: if a page is 16,384 bytes, 40,000 bytes take (40,000 + 16,383) /
  // 16,384 = 3 pages.
  uint32_t pages = (uint32_t(swap.swap_size) + host::kEmsPageSize - 1) / host::kEmsPageSize;
  // The count is passed on as 16 bits; the cast below would cut a larger one and reserve too
  // little.
  if (pages > 0xFFFF) return false;
  uint16_t handle = 0;
  if (host::EmsAllocate(uint16_t(pages), &handle) != host::kEmsOk) return false;
  uint16_t frame = 0;
  if (host::EmsPageFrame(&frame) == host::kEmsOk && frame != 0) {
    swap.ems_handle = handle;
    swap.page_frame = frame;
    swap.medium = SwapMedium::kEms;
    return true;
  }
  // Without a usable page frame the pages go back, so AllocateSwapSpace can try the disk with
  // nothing still held.
  host::EmsDeallocate(handle);
  return false;
}

bool AllocateDisk(std::string_view name) {
  if (name.empty()) return false;
  host::Env* env = host::CurrentEnv();
  int64_t free_bytes = -1;
  // A failed query leaves -1, which the next test refuses because swap_size is above zero here.
  if (env->FreeDiskSpace(name, &free_bytes) != host::kDosOk) free_bytes = -1;
  if (free_bytes <= int64_t(swap.swap_size)) return false;
  int handle = -1;
  if (env->CreatePrivate(name, 0, &handle) != host::kDosOk) return false;
  swap.swap_file_name = std::string(name);
  swap.swap_file = handle;
  swap.medium = SwapMedium::kDisk;
  return true;
}

void SwapExitHandler() {
  host::exit_proc = saved_exit_proc;
  // Does nothing when RunScanner has already released the space, as the medium is kNone by then.
  ReleaseSwapSpace();
}

}  // namespace

std::string_view SwapMediumName(SwapMedium medium) {
  switch (medium) {
    case SwapMedium::kEms:
      return "EMS";
    case SwapMedium::kDisk:
      return "DISK";
    case SwapMedium::kNone:
      break;
  }
  return "";
}

void SetSwapUseEms(bool use_ems) { swap.use_ems = use_ems; }

SwapMedium CurrentSwapMedium() { return swap.medium; }

bool AllocateSwapSpace(std::string_view name) {
  if (swap.medium != SwapMedium::kNone) return false;
  swap.swap_size = int32_t(host::HeapSize());
  if (swap.swap_size <= 0) return false;
  if (AllocateEms()) return true;
  return AllocateDisk(name);
}

int ExecSwapped(std::string_view program, const std::vector<std::string>& arguments,
                int* exit_status) {
  *exit_status = 0;
  // The exit status is 0 here too, so a caller must test the return value before it reads the
  // status.
  if (swap.medium == SwapMedium::kNone) return 1;
  return host::CurrentEnv()->Execute(program, arguments, exit_status);
}

void ReleaseSwapSpace() {
  switch (swap.medium) {
    case SwapMedium::kEms:
      host::EmsDeallocate(swap.ems_handle);
      break;
    case SwapMedium::kDisk: {
      host::Env* env = host::CurrentEnv();
      env->Close(swap.swap_file);
      env->Remove(swap.swap_file_name);
      swap.swap_file = -1;
      break;
    }
    case SwapMedium::kNone:
      return;
  }
  // Back to kNone, so that a second release does nothing and the next AllocateSwapSpace, for a
  // later upload, is not refused.
  swap.medium = SwapMedium::kNone;
}

void InstallSwapExitHandler() {
  // To be done once: a second call would save SwapExitHandler as its own predecessor and lose the
  // handler before it.
  saved_exit_proc = host::exit_proc;
  host::exit_proc = SwapExitHandler;
}

}  // namespace post
