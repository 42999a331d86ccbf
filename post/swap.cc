// The swap module: its medium, the run of a program with the heap swapped
// out, and its exit handler.
#include "post/swap.h"

#include <algorithm>
#include <cstring>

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
  // The heap's size in bytes when the space was allocated; the page count and the test for free
  // disk space are derived from it.
  int32_t swap_size = 0;
  // Tells which of the fields below are in force. It is set only once a reservation has succeeded,
  // and kNone means there is nothing to release.
  SwapMedium medium = SwapMedium::kNone;
  uint16_t ems_handle = 0;
  uint16_t page_frame = 0;
  int swap_file = -1;
  std::string swap_file_name;
};

Swap swap;
// The handler that was in place before this module's own; SwapExitHandler puts it back.
host::ExitProc saved_exit_proc = nullptr;

// The process ends at once: the heap is not what the program left there.
constexpr int kCannotTakeBackMemory = 255;
constexpr int kCannotReadSwapFile = 254;
constexpr int kCannotMapEmsPage = 253;

bool AllocateEms() {
  if (!swap.use_ems || !host::EmsPresent()) return false;
  // Rounded up to whole pages: with pages of 16384 bytes, a heap of 40000 bytes needs 3.
  uint32_t pages = (uint32_t(swap.swap_size) + host::kEmsPageSize - 1) / host::kEmsPageSize;
  // EmsAllocate gets the count as a 16-bit number; a larger one would be cut by the cast and
  // reserve too few pages.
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
  // The handle has not been stored in the state yet, so ReleaseSwapSpace could not give these
  // pages back later.
  host::EmsDeallocate(handle);
  return false;
}

bool AllocateDisk(std::string_view name) {
  if (name.empty()) return false;
  host::Env* env = host::CurrentEnv();
  int64_t free_bytes = -1;
  // Unknown free space becomes -1, which is below the heap's size, so the next test refuses the
  // disk.
  if (env->FreeDiskSpace(name, &free_bytes) != host::kDosOk) free_bytes = -1;
  if (free_bytes <= int64_t(swap.swap_size)) return false;
  int handle = -1;
  if (env->CreatePrivate(name, 0, &handle) != host::kDosOk) return false;
  swap.swap_file_name = std::string(name);
  swap.swap_file = handle;
  swap.medium = SwapMedium::kDisk;
  return true;
}

// Each stretch of the heap in turn: from the start, pieces of `piece` bytes
// (the last one shorter). `move` returns false to stop.
template <typename Move>
bool ForEachPiece(const host::HeapImage& image, size_t piece, Move move) {
  // An image of 70000 bytes in pieces of 32768 gives two full pieces and one of 4464, with indexes
  // 0 to 2.
  for (size_t offset = 0, index = 0; offset < image.size; offset += piece, ++index) {
    size_t n = std::min(piece, image.size - offset);
    if (!move(image.bytes + offset, n, index)) return false;
  }
  return true;
}

bool WriteOutDisk(const host::HeapImage& image) {
  host::Env* env = host::CurrentEnv();
  int64_t position = 0;
  if (env->Seek(swap.swap_file, 0, host::kSeekSet, &position) != host::kDosOk) return false;
  bool written = ForEachPiece(image, kSwapFilePiece, [&](uint8_t* p, size_t n, size_t) {
    uint32_t done = 0;
    // A write can report success and still store fewer bytes, as on a full disk, so the count is
    // compared too.
    return env->Write(swap.swap_file, p, uint32_t(n), &done) == host::kDosOk && done == n;
  });
  if (!written) return false;
  // The file's directory entry written, as a commit does on DOS.
  int duplicate = -1;
  // Closing the duplicate leaves the swap file itself open for reading back. A failed duplicate is
  // passed over, since the data has been written already.
  if (env->Duplicate(swap.swap_file, &duplicate) == host::kDosOk) env->Close(duplicate);
  return true;
}

// There is no failure result: the heap's memory may have been given back by now, and a seek or
// read that fails would leave the program running on a partly restored heap.
void ReadBackDisk(const host::HeapImage& image) {
  host::Env* env = host::CurrentEnv();
  int64_t position = 0;
  if (env->Seek(swap.swap_file, 0, host::kSeekSet, &position) != host::kDosOk) {
    host::HaltImmediate(kCannotReadSwapFile);
  }
  ForEachPiece(image, kSwapFilePiece, [&](uint8_t* p, size_t n, size_t) {
    uint32_t done = 0;
    if (env->Read(swap.swap_file, p, uint32_t(n), &done) != host::kDosOk || done != n) {
      host::HaltImmediate(kCannotReadSwapFile);
    }
    return true;
  });
}

// Copies between the heap and the expanded memory pages, one page at a time
// through physical page 0, with the page map saved around it. False when a
// page could not be mapped.
bool MoveEms(const host::HeapImage& image, bool out) {
  host::EmsSavePageMap(swap.ems_handle);
  bool moved = ForEachPiece(image, host::kEmsPageSize, [&](uint8_t* p, size_t n, size_t page) {
    // Piece number and logical page number are the same in both directions, so each piece returns
    // to its own place: with pages of 16384 bytes, heap byte 20000 travels in page 1 at offset
    // 3616.
    if (host::EmsMap(swap.ems_handle, uint16_t(page), 0) != host::kEmsOk) return false;
    uint8_t* frame = host::EmsPhysicalPage(0);
    if (out) {
      std::memcpy(frame, p, n);
    } else {
      std::memcpy(p, frame, n);
    }
    return true;
  });
  host::EmsRestorePageMap(swap.ems_handle);
  return moved;
}

void SwapExitHandler() {
  host::exit_proc = saved_exit_proc;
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
  // A second reservation would overwrite the handle of the first, which could then no longer be
  // released.
  if (swap.medium != SwapMedium::kNone) return false;
  swap.swap_size = int32_t(host::HeapSize());
  if (swap.swap_size <= 0) return false;
  if (AllocateEms()) return true;
  return AllocateDisk(name);
}

int ExecSwapped(std::string_view program, const std::vector<std::string>& arguments) {
  if (swap.medium == SwapMedium::kNone) return 1;
  host::HeapImage image = host::OpenHeapImage();
  bool out = swap.medium == SwapMedium::kDisk ? WriteOutDisk(image) : MoveEms(image, true);
  if (!out) {
    // Nothing has been given back yet, so the heap is still whole and the caller can simply go on.
    host::CloseHeapImage();
    return 1;
  }
  // Stays 1 when the pages cannot be given back; the program is then not started, but the steps
  // below still restore the heap.
  int result = 1;
  if (host::HeapGiveBackPages()) {
    int exit_status = 0;
    result = host::CurrentEnv()->Execute(program, arguments, &exit_status);
  }
  // Must come before the copy is read in, because the copy is written to the heap's old addresses.
  if (!host::HeapTakeBackPages()) host::HaltImmediate(kCannotTakeBackMemory);
  if (swap.medium == SwapMedium::kDisk) {
    ReadBackDisk(image);
  } else if (!MoveEms(image, false)) {
    host::HaltImmediate(kCannotMapEmsPage);
  }
  host::CloseHeapImage();
  return result;
}

void ReleaseSwapSpace() {
  switch (swap.medium) {
    case SwapMedium::kEms:
      host::EmsDeallocate(swap.ems_handle);
      break;
    case SwapMedium::kDisk: {
      host::Env* env = host::CurrentEnv();
      // Closed before it is removed, as DOS should not delete a file that is still open.
      env->Close(swap.swap_file);
      env->Remove(swap.swap_file_name);
      swap.swap_file = -1;
      break;
    }
    case SwapMedium::kNone:
      return;
  }
  // Makes a repeated call do nothing, so the exit handler may run after the scanner has already
  // released the space.
  swap.medium = SwapMedium::kNone;
}

// To be called once: a second call would save SwapExitHandler as its own predecessor, and the
// handler would then reinstate itself.
void InstallSwapExitHandler() {
  saved_exit_proc = host::exit_proc;
  host::exit_proc = SwapExitHandler;
}

}  // namespace post
