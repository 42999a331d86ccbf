// Expanded memory (LIM EMS) on a Linux host: a stand-in for the expanded
// memory manager, present only when the setting KELVOS_EMS_PAGES gives it a
// number of 16-KiB pages (decimal digits, 0..65535; unset or anything else:
// no expanded memory, as a PC without the driver). Asking whether it is
// present is what opening the device "EMMXXXX0" does on DOS.
//
// The manager hands out logical pages under handles and shows them through
// a page frame of four physical pages: a logical page mapped into a physical
// page is read and written through EmsPhysicalPage. The pages of an
// allocation are host memory of their own, taken at allocation and given
// back at deallocation; they keep their contents while they are not mapped.
//
// Every operation returns the EMS status: kEmsOk or the manager's error code.
#ifndef KELVOS_HOST_EMS_H_
#define KELVOS_HOST_EMS_H_

#include <cstddef>
#include <cstdint>

namespace host {

inline constexpr char kEmsPagesSetting[] = "KELVOS_EMS_PAGES";
inline constexpr size_t kEmsPageSize = 16384;
inline constexpr int kEmsPhysicalPages = 4;
// The segment the page frame is reported at.
inline constexpr uint16_t kEmsFrameSegment = 0xD000;

// EMS status codes.
inline constexpr int kEmsOk = 0;
inline constexpr int kEmsInternalError = 0x80;
inline constexpr int kEmsInvalidHandle = 0x83;
inline constexpr int kEmsNotEnoughPages = 0x87;    // more than the manager has
inline constexpr int kEmsNoFreePages = 0x88;       // more than are free now
inline constexpr int kEmsZeroPages = 0x89;         // an allocation of none
inline constexpr int kEmsLogicalPageRange = 0x8A;  // beyond the handle's pages
inline constexpr int kEmsPhysicalPageRange = 0x8B;
inline constexpr int kEmsMapSaved = 0x8D;  // a handle's map is saved already
inline constexpr int kEmsMapNotSaved = 0x8E;

// True when the manager is there (the setting gives a number of pages).
bool EmsPresent();
// The segment of the page frame: kEmsFrameSegment.
int EmsPageFrame(uint16_t* segment);
// Allocates `pages` logical pages under a new handle.
int EmsAllocate(uint16_t pages, uint16_t* handle);
// Maps logical page `logical` of `handle` into physical page `physical`
// (0..3).
int EmsMap(uint16_t handle, uint16_t logical, int physical);
// Saves the mapping of the four physical pages under `handle`, and restores
// it (once per save).
int EmsSavePageMap(uint16_t handle);
int EmsRestorePageMap(uint16_t handle);
// Gives the handle's pages back; a physical page that showed one of them
// shows nothing any more.
int EmsDeallocate(uint16_t handle);
// The 16384 bytes physical page `physical` shows; nullptr when nothing is
// mapped there.
uint8_t* EmsPhysicalPage(int physical);

// Faults for tests: the n-th EmsMap (counted from the last SetEmsFaults)
// fails with kEmsInternalError; the page frame is reported at segment 0.
struct EmsFaultPlan {
  int fail_map_at = 0;
  bool frame_segment_zero = false;
};
void SetEmsFaults(const EmsFaultPlan& plan);
// Handles allocated and not yet deallocated.
int EmsOpenHandles();

}  // namespace host

#endif  // KELVOS_HOST_EMS_H_
