// Expanded memory (LIM EMS) on a Linux host: a stand-in for the expanded
// memory manager, present only when the setting KELVOS_EMS_PAGES gives it a
// number of 16-KiB pages (decimal digits, 0..65535; unset or anything else:
// no expanded memory, as a PC without the driver). Asking whether it is
// present is what opening the device "EMMXXXX0" does on DOS.
//
// The manager hands out logical pages under handles and reports its page
// frame. What uses it (the swap module) only holds the pages while another
// program runs and never moves memory into them, so the pages are counted,
// not backed by host memory.
//
// Every operation returns the EMS status: kEmsOk or the manager's error code.
#ifndef KELVOS_HOST_EMS_H_
#define KELVOS_HOST_EMS_H_

#include <cstddef>
#include <cstdint>

namespace host {

inline constexpr char kEmsPagesSetting[] = "KELVOS_EMS_PAGES";
inline constexpr size_t kEmsPageSize = 16384;
// The segment the page frame is reported at.
inline constexpr uint16_t kEmsFrameSegment = 0xD000;

// EMS status codes.
inline constexpr int kEmsOk = 0;
inline constexpr int kEmsInternalError = 0x80;
inline constexpr int kEmsInvalidHandle = 0x83;
inline constexpr int kEmsNotEnoughPages = 0x87;  // more than the manager has
inline constexpr int kEmsNoFreePages = 0x88;     // more than are free now
inline constexpr int kEmsZeroPages = 0x89;       // an allocation of none

// True when the manager is there (the setting gives a number of pages).
bool EmsPresent();
// The segment of the page frame: kEmsFrameSegment.
int EmsPageFrame(uint16_t* segment);
// Allocates `pages` logical pages under a new handle.
int EmsAllocate(uint16_t pages, uint16_t* handle);
// Gives the handle's pages back.
int EmsDeallocate(uint16_t handle);

// Faults for tests: the page frame is reported at segment 0.
struct EmsFaultPlan {
  bool frame_segment_zero = false;
};
void SetEmsFaults(const EmsFaultPlan& plan);
// Handles allocated and not yet deallocated.
int EmsOpenHandles();

}  // namespace host

#endif  // KELVOS_HOST_EMS_H_
