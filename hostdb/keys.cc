#include "hostdb/keys.h"

namespace hostdb {

namespace {

// The 6-bit code of one character: the printable range '!'..'_' keeps its
// order, lower-case letters fold onto the upper-case codes, everything else
// (space and NUL included) is 0.
unsigned SixBitCode(unsigned char c) {
  if (c >= '!' && c <= '_') return c - 32u;
  if (c >= 'a' && c <= 'z') return c - 64u;
  return 0;
}

}  // namespace

std::string PadNul(std::string_view text, size_t n) {
  std::string padded(text);
  if (padded.size() < n) padded.resize(n, '\0');
  return padded;
}

std::string PackKey6(std::string_view text, size_t n) {
  std::string key(n, '\0');
  size_t out = 0;
  uint32_t bits = 0;  // codes not yet written; only the low `pending` bits count
  int pending = 0;    // fewer than 8 after each byte written, so 6 more always fit
  for (unsigned char c : text) {
    if (out == n) break;
    bits = (bits << 6) | SixBitCode(c);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      key[out++] = char(uint8_t(bits >> pending));
      bits &= (1u << pending) - 1;
    }
  }
  // The last byte begun gets the leading bits still pending, then 0 bits.
  if (pending > 0 && out < n) key[out] = char(uint8_t(bits << (8 - pending)));
  return key;
}

std::string WordKey(uint16_t value) {
  std::string key(2, '\0');
  key[0] = char(uint8_t(value >> 8));
  key[1] = char(uint8_t(value));
  return key;
}

std::string LongKey(int32_t value) {
  const uint32_t biased = uint32_t(value) ^ 0x80000000u;
  std::string key(4, '\0');
  for (int i = 0; i < 4; ++i) key[i] = char(uint8_t(biased >> (24 - 8 * i)));
  return key;
}

}  // namespace hostdb
