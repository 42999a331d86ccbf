// Expectations on the engine's error state (filer/error.h) whose failure
// says which error the last operation left: its number and its class.
#ifndef KELVOS_TESTS_SUPPORT_FILER_OK_H_
#define KELVOS_TESTS_SUPPORT_FILER_OK_H_

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "filer/error.h"

namespace kelvos_test {

// "filer error 10110 (class 2)": the error state as a failure message,
// followed by where the engine found damage when it did.
std::string FilerErrorText();

// Success when the engine's damage record (filer::DamageText) begins with
// `start`, e.g. "index file DB.IX, key 1, page 1: IX-5".
testing::AssertionResult DamageFoundAt(std::string_view start);

}  // namespace kelvos_test

// The last engine operation succeeded; more may be streamed after it, as
// after ASSERT_TRUE.
#define ASSERT_FILER_OK() ASSERT_TRUE(filer_ok) << kelvos_test::FilerErrorText() << " "
#define EXPECT_FILER_OK() EXPECT_TRUE(filer_ok) << kelvos_test::FilerErrorText() << " "

#endif  // KELVOS_TESTS_SUPPORT_FILER_OK_H_
