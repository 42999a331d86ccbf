/*
 * Both functions build their text locally and return it by value, sharing no state.
 */
#include "host/report_text.h"

#include <cstdarg>
#include <cstdio>

namespace host {

std::string FormatLine(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

std::string HexText(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  // Unsigned, so 0x86 indexes digits 8 and 6; a negative char would index before the table.
  for (unsigned char b : bytes) {
    if (!hex.empty()) hex += ' ';
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

}  // namespace host
