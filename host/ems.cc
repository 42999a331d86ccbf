// The expanded memory stand-in: handles with their pages in host memory, a
// page frame of four windows onto mapped pages, and one saved map per handle.
#include "host/ems.h"

#include <sys/mman.h>

#include <array>
#include <map>
#include <optional>
#include <string>

#include "host/env.h"

namespace host {

namespace {

struct Mapping {
  uint16_t handle = 0;
  uint16_t logical = 0;
  bool mapped = false;
};

struct Allocation {
  uint16_t pages = 0;
  uint8_t* memory = nullptr;
  // Empty until EmsSavePageMap fills it and again after a restore, so a handle holds at most one
  // saved map.
  std::optional<std::array<Mapping, kEmsPhysicalPages>> saved_map;
};

struct Manager {
  std::map<uint16_t, Allocation> handles;
  std::array<Mapping, kEmsPhysicalPages> frame{};
  uint16_t next_handle = 1;
  EmsFaultPlan faults;
  int maps = 0;
};

Manager& TheManager() {
  static Manager* manager = new Manager;  // never destroyed: exit handlers free into it
  return *manager;
}

// The pages the setting gives the manager, or nothing when it is not there.
std::optional<uint32_t> TotalPages() {
  // The setting is asked for on each call and not kept here. At most five digits are accepted, so
  // value stays at or below 99999 and cannot overflow before the 0xFFFF test, which refuses a text
  // such as "70000".
  std::string text = CurrentEnv()->GetVar(kEmsPagesSetting);
  if (text.empty() || text.size() > 5) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + uint32_t(c - '0');
  }
  if (value > 0xFFFF) return std::nullopt;
  return value;
}

// Summed from the live handles, so there is no separate counter to keep in step when one is
// allocated or freed.
uint32_t PagesInUse(const Manager& m) {
  uint32_t used = 0;
  for (const auto& [handle, allocation] : m.handles) used += allocation.pages;
  return used;
}

}  // namespace

bool EmsPresent() { return TotalPages().has_value(); }

int EmsPageFrame(uint16_t* segment) {
  *segment = 0;
  if (!EmsPresent()) return kEmsInternalError;
  *segment = TheManager().faults.frame_segment_zero ? 0 : kEmsFrameSegment;
  return kEmsOk;
}

int EmsAllocate(uint16_t pages, uint16_t* handle) {
  *handle = 0;
  std::optional<uint32_t> total = TotalPages();
  if (!total) return kEmsInternalError;
  Manager& m = TheManager();
  if (pages == 0) return kEmsZeroPages;
  // With 64 pages in total and 60 in use, a request for 65 gives kEmsNotEnoughPages, one for 5
  // gives kEmsNoFreePages and one for 4 fits.
  if (pages > *total) return kEmsNotEnoughPages;
  if (pages > *total - PagesInUse(m)) return kEmsNoFreePages;
  size_t bytes = size_t(pages) * kEmsPageSize;
  // Anonymous memory starts zero-filled. It is obtained before a handle number is taken, so a
  // failure leaves the manager unchanged.
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return kEmsNoFreePages;
  while (m.handles.count(m.next_handle) != 0 || m.next_handle == 0) ++m.next_handle;
  *handle = m.next_handle++;
  Allocation& a = m.handles[*handle];
  a.pages = pages;
  a.memory = static_cast<uint8_t*>(memory);
  return kEmsOk;
}

int EmsMap(uint16_t handle, uint16_t logical, int physical) {
  Manager& m = TheManager();
  // Counted before the arguments are checked, so a call refused for a bad handle or page also
  // advances towards fail_map_at.
  ++m.maps;
  if (m.faults.fail_map_at != 0 && m.maps == m.faults.fail_map_at) return kEmsInternalError;
  auto it = m.handles.find(handle);
  if (it == m.handles.end()) return kEmsInvalidHandle;
  if (physical < 0 || physical >= kEmsPhysicalPages) return kEmsPhysicalPageRange;
  if (logical >= it->second.pages) return kEmsLogicalPageRange;
  // Only the table entry changes and no bytes are copied; a logical page mapped into two windows
  // is the same memory in both.
  m.frame[size_t(physical)] = Mapping{handle, logical, true};
  return kEmsOk;
}

int EmsSavePageMap(uint16_t handle) {
  Manager& m = TheManager();
  auto it = m.handles.find(handle);
  if (it == m.handles.end()) return kEmsInvalidHandle;
  if (it->second.saved_map) return kEmsMapSaved;
  // The whole frame is saved, including windows that show pages of other handles.
  it->second.saved_map = m.frame;
  return kEmsOk;
}

int EmsRestorePageMap(uint16_t handle) {
  Manager& m = TheManager();
  auto it = m.handles.find(handle);
  if (it == m.handles.end()) return kEmsInvalidHandle;
  if (!it->second.saved_map) return kEmsMapNotSaved;
  m.frame = *it->second.saved_map;
  // Emptied so that the handle can save again; a second restore without a new save gives
  // kEmsMapNotSaved.
  it->second.saved_map.reset();
  // A saved window onto pages deallocated since shows nothing.
  for (Mapping& w : m.frame) {
    if (w.mapped && m.handles.count(w.handle) == 0) w = Mapping();
  }
  return kEmsOk;
}

int EmsDeallocate(uint16_t handle) {
  Manager& m = TheManager();
  auto it = m.handles.find(handle);
  if (it == m.handles.end()) return kEmsInvalidHandle;
  ::munmap(it->second.memory, size_t(it->second.pages) * kEmsPageSize);
  // The saved map goes with the entry. The windows are cleared next, so that none keeps naming a
  // handle whose memory has been unmapped.
  m.handles.erase(it);
  for (Mapping& w : m.frame) {
    if (w.mapped && w.handle == handle) w = Mapping();
  }
  return kEmsOk;
}

uint8_t* EmsPhysicalPage(int physical) {
  if (physical < 0 || physical >= kEmsPhysicalPages) return nullptr;
  Manager& m = TheManager();
  const Mapping& w = m.frame[size_t(physical)];
  if (!w.mapped) return nullptr;
  auto it = m.handles.find(w.handle);
  if (it == m.handles.end()) return nullptr;
  // Logical page 2 starts 32768 bytes into the allocation. The pointer refers to that page, not to
  // the window, so it must be fetched again after EmsMap changes the window.
  return it->second.memory + size_t(w.logical) * kEmsPageSize;
}

void SetEmsFaults(const EmsFaultPlan& plan) {
  Manager& m = TheManager();
  m.faults = plan;
  m.maps = 0;
}

int EmsOpenHandles() { return int(TheManager().handles.size()); }

}  // namespace host
