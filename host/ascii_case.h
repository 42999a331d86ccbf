// The run time's upper case, which changes 'a'..'z' only: the characters
// above 127 of code page 437 stay as they are. DOS compares file names so,
// and the BBS stores its names and passwords so.
#ifndef KELVOS_HOST_ASCII_CASE_H_
#define KELVOS_HOST_ASCII_CASE_H_

#include <string>
#include <string_view>

namespace host {

constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

inline std::string AsciiUpperCase(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = AsciiUpper(c);
  return s;
}

// True when a and b are the same but for the case of 'a'..'z'.
constexpr bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

}  // namespace host

#endif  // KELVOS_HOST_ASCII_CASE_H_
