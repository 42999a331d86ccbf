// Texts of the tools' reports: formatted lines and bytes in hex.
#ifndef KELVOS_HOST_REPORT_TEXT_H_
#define KELVOS_HOST_REPORT_TEXT_H_

#include <string>
#include <string_view>

namespace host {

// printf-style formatting into a line of at most 511 characters (a longer
// one is cut), as the reports of the checker and the repair use them.
std::string FormatLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "86 28 C0": bytes in upper-case hex, separated by one blank.
std::string HexText(std::string_view bytes);

}  // namespace host

#endif  // KELVOS_HOST_REPORT_TEXT_H_
