/*
 * Turns the violations a database check reports into failures of the running test. The overload
 * that takes a node count builds the options and hands over to the one that takes them, which
 * collects the violations and passes them through FailOnViolations.
 */
#include "tests/support/db_check.h"

#include <gtest/gtest.h>

namespace kelvos_test {

void FailOnViolations(const std::vector<std::string>& violations, std::string_view what,
                      std::string_view tolerated) {
  for (const std::string& v : violations) {
    if (!tolerated.empty() && v.find(tolerated) != std::string::npos) continue;
    if (what.empty()) {
      ADD_FAILURE() << v;
    } else {
      ADD_FAILURE() << what << ": " << v;
    }
  }
}

filer::CheckResult ExpectSoundDatabase(std::string_view name, const filer::CheckOptions& options,
                                       std::string_view what, std::string_view tolerated) {
  std::vector<std::string> violations;
  const filer::CheckResult result = filer::CheckDatabase(name, options, &violations);
  FailOnViolations(violations, what, tolerated);
  // The check's own result goes back as it came; tolerated only decides which lines fail the test.
  return result;
}

bool ExpectSoundDatabase(std::string_view name, int max_nodes, std::string_view what,
                         std::string_view tolerated) {
  filer::CheckOptions options;
  options.max_nodes = max_nodes;
  return ExpectSoundDatabase(name, options, what, tolerated) == filer::CheckResult::kClean;
}

}  // namespace kelvos_test
