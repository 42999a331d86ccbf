// What the virtual screen shows, as text, for the tests' expectations.
#ifndef KELVOS_TESTS_SUPPORT_SCREEN_TEXT_H_
#define KELVOS_TESTS_SUPPORT_SCREEN_TEXT_H_

#include <string>
#include <string_view>

namespace kelvos_test {

// The text of screen row `row` from column `col` on, trailing blanks dropped.
std::string ScreenRow(int row, int col = 1);

// True when some row of the screen contains `text`.
bool ScreenShows(std::string_view text);

}  // namespace kelvos_test

#endif  // KELVOS_TESTS_SUPPORT_SCREEN_TEXT_H_
