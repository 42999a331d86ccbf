/*
 * Sets up and releases the filer's two buffers for a tool, and turns a check's result into printed
 * lines and an exit code.
 */
#include "tools/tool_run.h"

#include <cstdio>

#include "filer/filer.h"
#include "host/heap.h"

namespace tools {

namespace {

// The programs' variable-length record buffer.
constexpr int16_t kVarBufferSize = 512;

}  // namespace

bool StartToolFiler() {
  filer_startup();
  // The record buffer is requested only if the page ring was obtained, since && stops at the first
  // failure.
  return filer_init_page_buffer(int32_t(host::HeapTotalFree() / 2)) != 0 &&
         filer_alloc_var_buffer(kVarBufferSize);
}

void StopToolFiler() {
  filer_free_var_buffer();
  filer_release_page_buffer();
}

int ReportCheck(std::string_view name, filer::CheckResult result,
                const std::vector<std::string>& violations, int wait_seconds) {
  // A string_view need not end in a null, which %s requires, hence the copy.
  const std::string db(name);
  for (const std::string& line : violations) std::printf("%s\n", line.c_str());
  switch (result) {
    case filer::CheckResult::kClean:
      std::printf("%s: no violations found\n", db.c_str());
      return kExitClean;
    case filer::CheckResult::kInUse:
      std::printf("%s: in use: a node held its write lock for all of %d seconds; not checked\n",
                  db.c_str(), wait_seconds);
      return kExitInUse;
    case filer::CheckResult::kViolations:
      break;
  }
  // Only kViolations gets here; one entry prints "1 violation found", two print "2 violations
  // found".
  std::printf("%s: %zu violation%s found\n", db.c_str(), violations.size(),
              violations.size() == 1 ? "" : "s");
  return kExitViolations;
}

}  // namespace tools
