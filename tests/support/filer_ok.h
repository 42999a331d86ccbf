// Expectations on the engine's error state (filer/error.h) whose failure
// says which error the last operation left: its number and its class.
#ifndef KELVOS_TESTS_SUPPORT_FILER_OK_H_
#define KELVOS_TESTS_SUPPORT_FILER_OK_H_

#include <gtest/gtest.h>

#include <string>

#include "filer/error.h"

namespace kelvos_test {

// "filer error 10110 (class 2)": the error state as a failure message.
std::string FilerErrorText();

}  // namespace kelvos_test

// The last engine operation succeeded; more may be streamed after it, as
// after ASSERT_TRUE.
#define ASSERT_FILER_OK() ASSERT_TRUE(filer_ok) << kelvos_test::FilerErrorText() << " "
#define EXPECT_FILER_OK() EXPECT_TRUE(filer_ok) << kelvos_test::FilerErrorText() << " "

#endif  // KELVOS_TESTS_SUPPORT_FILER_OK_H_
