/*
 * Turns cells of the virtual screen into text, with rows and columns counted from 1.
 */
#include "tests/support/screen_text.h"

#include "host/screen.h"

namespace kelvos_test {

std::string ScreenRow(int row, int col) {
  std::string s;
  for (int c = col; c <= host::kScreenCols; ++c) s += char(host::ScreenCell(row, c).ch);
  // On an all-blank row npos + 1 wraps to 0, giving an empty string.
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

bool ScreenShows(std::string_view text) {
  for (int row = 1; row <= host::kScreenRows; ++row) {
    if (host::ScreenRowText(row).find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace kelvos_test
