// The expanded memory stand-in: handles with the number of pages each holds.
#include "host/ems.h"

#include <map>
#include <optional>
#include <string>

#include "host/env.h"

namespace host {

namespace {

struct Manager {
  std::map<uint16_t, uint16_t> handles;  // each handle's pages
  uint16_t next_handle = 1;
  EmsFaultPlan faults;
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

uint32_t PagesInUse(const Manager& m) {
  uint32_t used = 0;
  for (const auto& [handle, pages] : m.handles) used += pages;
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
  if (pages > *total) return kEmsNotEnoughPages;
  if (pages > *total - PagesInUse(m)) return kEmsNoFreePages;
  while (m.handles.count(m.next_handle) != 0 || m.next_handle == 0) ++m.next_handle;
  *handle = m.next_handle++;
  m.handles[*handle] = pages;
  return kEmsOk;
}

int EmsDeallocate(uint16_t handle) {
  Manager& m = TheManager();
  auto it = m.handles.find(handle);
  if (it == m.handles.end()) return kEmsInvalidHandle;
  m.handles.erase(it);
  return kEmsOk;
}

void SetEmsFaults(const EmsFaultPlan& plan) {
  Manager& m = TheManager();
  m.faults = plan;
}

int EmsOpenHandles() { return int(TheManager().handles.size()); }

}  // namespace host
