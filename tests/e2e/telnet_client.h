// A telnet client's side for the end-to-end runs: what real clients send,
// and what a caller reads of the node's output once the protocol's commands
// are taken out (independent of the line's own protocol code).
#ifndef KELVOS_TESTS_E2E_TELNET_CLIENT_H_
#define KELVOS_TESTS_E2E_TELNET_CLIENT_H_

#include <string>
#include <string_view>

namespace kelvos_e2e {

// A client connecting to port 23 opens with this (inetutils' telnet):
// DO/WILL ENCRYPT, DO SGA, WILL TTYPE, NAWS, TSPEED, LFLOW, LINEMODE,
// NEW-ENVIRON, DO STATUS.
inline const std::string kPort23Opening(
    "\xff\xfd\x26\xff\xfb\x26\xff\xfd\x03\xff\xfb\x18\xff\xfb\x1f\xff\xfb\x20\xff\xfb\x21"
    "\xff\xfb\x22\xff\xfb\x27\xff\xfd\x05");
// A window-size report: 80 columns, 24 rows.
inline const std::string kWindowSize("\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0", 9);

// What a caller reads: negotiations and subnegotiations dropped, IAC IAC a
// 0xFF, CR NUL a CR.
inline std::string WithoutTelnet(std::string_view wire) {
  std::string text;
  for (size_t i = 0; i < wire.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(wire[i]);
    if (c == 0xFF && i + 1 < wire.size()) {
      unsigned char verb = static_cast<unsigned char>(wire[i + 1]);
      if (verb == 0xFF) {
        text += '\xff';
        ++i;
      } else if (verb >= 0xFB) {
        i += 2;
      } else if (verb == 0xFA) {
        size_t end = wire.find("\xff\xf0", i + 2);
        i = end == std::string_view::npos ? wire.size() : end + 1;
      } else {
        ++i;
      }
    } else if (c == 0 && !text.empty() && text.back() == '\r') {
      continue;
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

}  // namespace kelvos_e2e

#endif  // KELVOS_TESTS_E2E_TELNET_CLIENT_H_
