#include "filer/error.h"

#include "filer/filer_file.h"
#include "filer/startup.h"

bool filer_ok = true;
int16_t filer_error = 0;

namespace filer {

bool drive_not_ready_flag = false;
bool net_critical_flag = false;

namespace {

// The database the running operation changes, nullptr when it changes none.
FilerFile* changing = nullptr;
uint64_t operations = 0;

}  // namespace

void BeginChange(FilerFile* f) { changing = f; }

void BeginOperation() {
  ++operations;
  changing = nullptr;
  filer_startup();
  filer_ok = true;
  filer_error = 0;
  drive_not_ready_flag = false;
  net_critical_flag = false;
}

uint64_t OperationCount() { return operations; }

bool Fail(int16_t error) {
  filer_ok = false;
  filer_error = error;
  if (changing != nullptr && !changing->journaled && filer_error_class() != 1) {
    changing->record_torn = true;
  }
  return false;
}

namespace {

// One row of the classification: errors first..last belong to `error_class`.
// The rows are tested in order, so an error listed in an earlier row (10110,
// drive not ready, inside the fatal range 10010-10199) takes that row's class.
struct ClassRange {
  int16_t first, last;
  int16_t error_class;
};

constexpr ClassRange kClassTable[] = {
    {0, 0, 0},
    // Not found: the caller carries on.
    {9900, 9900, 1},
    {9903, 9903, 1},
    {10200, 10299, 1},
    {10410, 10410, 1},
    {10413, 10413, 1},
    // Temporary conflict: the caller repeats the operation.
    {10110, 10110, 2},
    {10330, 10330, 2},
    {10332, 10332, 2},
    {10335, 10335, 2},
    {10355, 10355, 2},
    {10359, 10374, 2},
    {10380, 10389, 2},
    {10397, 10397, 2},
    // Failed and rolled back from the journal.
    {10001, 10009, 3},
    // Fatal.
    {9901, 9902, 4},
    {9904, 9910, 4},
    {10000, 10000, 4},
    {10010, 10199, 4},
    {10300, 10310, 4},
    {10315, 10315, 4},
    {10320, 10322, 4},
    {10340, 10342, 4},
    {10345, 10345, 4},
    {10356, 10357, 4},
    {10375, 10379, 4},
    {10390, 10390, 4},
    {10393, 10393, 4},
    {10396, 10396, 4},
    {10398, 10398, 4},
    {10411, 10412, 4},
    {10420, 10420, 4},
    {10425, 10425, 4},
    {10430, 10430, 4},
};

// Anything the table does not name.
constexpr int16_t kUnclassified = 99;

}  // namespace
}  // namespace filer

int16_t filer_error_class() {
  for (const filer::ClassRange& row : filer::kClassTable) {
    if (filer_error >= row.first && filer_error <= row.last) return row.error_class;
  }
  return filer::kUnclassified;
}
