// Views of the host's own files: MAP_SHARED read-only mappings. On a local
// file system a mapping and every process's reads and writes go through the
// same cached pages, so a write by another node shows in the view as soon as
// its call returns; the byte-range lock taken before a read orders the two.
#include "host/file_view.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "host/dos_error.h"
#include "host/mount_kind.h"

namespace host {

namespace {

// One view per shared database open at a time: the programs have two at
// most (the file and the user database); the rest is room for the tools.
constexpr int kMaxViews = 16;

// The processor's cache line, the unit a prefetch brings in: 64 bytes on
// x86-64 and most ARMv8 cores (where a line is larger, some prefetches only
// repeat the one before).
constexpr uintptr_t kCacheLine = 64;

struct View {
  std::atomic<uint8_t*> base{nullptr};  // nullptr: the entry is free
  size_t mapped = 0;                    // bytes mapped, whole pages
  uint32_t length = 0;                  // bytes a read may take
  std::atomic<bool> dead{false};        // the file was cut under it
};

View views[kMaxViews];

struct sigaction previous_bus_action;
bool guard_installed = false;

// SIGBUS: a read of a view's page that lies wholly past the end of a file
// cut shorter under the view. The view's pages become anonymous zero pages,
// so the faulting read goes on and ends, and the view is marked dead, which
// ReadFileView then reports. A SIGBUS anywhere else gets the disposition
// there was before: with it restored, the faulting instruction runs again.
void OnBusError(int, siginfo_t* info, void*) {
  auto* at = static_cast<uint8_t*>(info->si_addr);
  for (View& v : views) {
    uint8_t* base = v.base.load();
    if (base == nullptr || at < base || at >= base + v.mapped) continue;
    void* zeros = ::mmap(base, v.mapped, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros == MAP_FAILED) break;
    v.dead.store(true);
    return;
  }
  ::sigaction(SIGBUS, &previous_bus_action, nullptr);
}

bool InstallGuard() {
  if (guard_installed) return true;
  struct sigaction action = {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (::sigaction(SIGBUS, &action, &previous_bus_action) != 0) return false;
  guard_installed = true;
  return true;
}

}  // namespace

int OpenFileView(int fd, uint32_t length, int* view) {
  *view = -1;
  struct stat st;
  if (length == 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < length ||
      !OnLocalDisk(fd)) {
    return kDosInvalidFunction;
  }
  int free = 0;
  while (free < kMaxViews && views[free].base.load() != nullptr) ++free;
  if (free == kMaxViews || !InstallGuard()) return kDosInvalidFunction;
  const size_t page = size_t(::sysconf(_SC_PAGESIZE));
  const size_t mapped = (size_t(length) + page - 1) / page * page;
  void* base = ::mmap(nullptr, mapped, PROT_READ, MAP_SHARED, fd, 0);
  if (base == MAP_FAILED) return kDosInvalidFunction;
  View& v = views[free];
  v.mapped = mapped;
  v.length = length;
  v.dead.store(false);
  v.base.store(static_cast<uint8_t*>(base));
  *view = free;
  return kDosOk;
}

bool ReadFileView(int view, uint32_t offset, void* buf, uint32_t n) {
  if (view < 0 || view >= kMaxViews) return false;
  View& v = views[view];
  uint8_t* base = v.base.load();
  if (base == nullptr || v.dead.load() || uint64_t(offset) + n > v.length) return false;
  std::memcpy(buf, base + offset, n);
  // A fault in the copy ran the guard on this thread: its mark is read after.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return !v.dead.load();
}

void PrefetchFileView(int view, uint32_t offset, uint32_t n) {
  if (view < 0 || view >= kMaxViews) return;
  const View& v = views[view];
  const uint8_t* base = v.base.load();
  if (base == nullptr || v.dead.load() || n == 0 || uint64_t(offset) + n > v.length) return;
  // A prefetch never faults: one for a page not mapped in yet, or wholly
  // past the end of a file cut under the view, is dropped by the processor.
  const uint8_t* first = base + offset;
  const uint8_t* last = first + (n - 1);
  const uintptr_t line = kCacheLine;
  for (uintptr_t at = uintptr_t(first) & ~(line - 1); at <= uintptr_t(last); at += line) {
    __builtin_prefetch(reinterpret_cast<const void*>(at), /*rw=*/0, /*locality=*/3);
  }
}

void CloseFileView(int view) {
  if (view < 0 || view >= kMaxViews) return;
  View& v = views[view];
  uint8_t* base = v.base.load();
  if (base == nullptr) return;
  v.base.store(nullptr);
  ::munmap(base, v.mapped);
  v.dead.store(false);
}

}  // namespace host
