// Code page 437, the character set of the PC text screen, as Unicode.
#ifndef KELVOS_HOST_CP437_H_
#define KELVOS_HOST_CP437_H_

#include <cstdint>

namespace host {

// Unicode code point of a code page 437 character, with the glyphs of the
// control range; character 0, a blank on the screen, gives a space.
char32_t Cp437ToUnicode(uint8_t ch);

}  // namespace host

#endif  // KELVOS_HOST_CP437_H_
