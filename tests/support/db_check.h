// The integrity check of a database (filer/check.h) as an expectation of a
// test: each violation found fails the running test.
#ifndef KELVOS_TESTS_SUPPORT_DB_CHECK_H_
#define KELVOS_TESTS_SUPPORT_DB_CHECK_H_

#include <string>
#include <string_view>
#include <vector>

#include "filer/check.h"

namespace kelvos_test {

// Fails the running test once for each line of `violations` that does not
// contain `tolerated` (every line when it is empty), the line preceded by
// `what` and ": " when `what` is given.
void FailOnViolations(const std::vector<std::string>& violations, std::string_view what = {},
                      std::string_view tolerated = {});

// Checks database `name` with `options` and fails on its violations as
// FailOnViolations does; the check's result.
filer::CheckResult ExpectSoundDatabase(std::string_view name, const filer::CheckOptions& options,
                                       std::string_view what = {}, std::string_view tolerated = {});

// The check without a lock, of fixed-length records, shared on a network of
// `max_nodes`; true when it found nothing.
bool ExpectSoundDatabase(std::string_view name, int max_nodes = filer::kMaxNetNode,
                         std::string_view what = {}, std::string_view tolerated = {});

}  // namespace kelvos_test

#endif  // KELVOS_TESTS_SUPPORT_DB_CHECK_H_
