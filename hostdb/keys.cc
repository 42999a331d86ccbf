#include "hostdb/keys.h"

#include <array>
#include <cstring>

namespace hostdb {

namespace {

// The 6-bit code of every character: the printable range '!'..'_' keeps its
// order, lower-case letters fold onto the upper-case codes, everything else
// (space and NUL included) is 0.
constexpr std::array<uint8_t, 256> kSixBitCodes = [] {
  std::array<uint8_t, 256> codes{};
  for (unsigned c = '!'; c <= '_'; ++c) codes[c] = uint8_t(c - 32u);
  for (unsigned c = 'a'; c <= 'z'; ++c) codes[c] = uint8_t(c - 64u);
  return codes;
}();

unsigned SixBitCode(char c) { return kSixBitCodes[uint8_t(c)]; }

}  // namespace

std::string PadNul(std::string_view text, size_t n) {
  std::string padded;
  padded.reserve(text.size() < n ? n : text.size());
  padded.assign(text);
  if (padded.size() < n) padded.resize(n, '\0');
  return padded;
}

void PackKey6Into(std::string_view text, uint8_t* key, size_t n) {
  std::memset(key, 0, n);
  // Character i begins at bit 6i of the key: only those below 8n give bits.
  const size_t chars = text.size() < (8 * n + 5) / 6 ? text.size() : (8 * n + 5) / 6;
  const char* t = text.data();
  size_t i = 0;
  size_t out = 0;
  // Four codes make three whole bytes.
  for (; i + 4 <= chars && out + 3 <= n; i += 4, out += 3) {
    const uint32_t group = SixBitCode(t[i]) << 18 | SixBitCode(t[i + 1]) << 12 |
                           SixBitCode(t[i + 2]) << 6 | SixBitCode(t[i + 3]);
    key[out] = uint8_t(group >> 16);
    key[out + 1] = uint8_t(group >> 8);
    key[out + 2] = uint8_t(group);
  }
  // The last codes, fewer than four or not all of them whole.
  uint32_t bits = 0;  // codes not yet written; only the low `pending` bits count
  int pending = 0;    // fewer than 8 after each byte written, so 6 more always fit
  for (; i < chars; ++i) {
    bits = (bits << 6) | SixBitCode(t[i]);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      key[out++] = uint8_t(bits >> pending);
      bits &= (1u << pending) - 1;
    }
  }
  // The last byte begun gets the leading bits still pending, then 0 bits.
  if (pending > 0 && out < n) key[out] = uint8_t(bits << (8 - pending));
}

std::string PackKey6(std::string_view text, size_t n) {
  std::string key(n, '\0');
  PackKey6Into(text, reinterpret_cast<uint8_t*>(key.data()), n);
  return key;
}

void WordKeyInto(uint16_t value, uint8_t* key) {
  key[0] = uint8_t(value >> 8);
  key[1] = uint8_t(value);
}

std::string WordKey(uint16_t value) {
  std::string key(2, '\0');
  WordKeyInto(value, reinterpret_cast<uint8_t*>(key.data()));
  return key;
}

void LongKeyInto(int32_t value, uint8_t* key) {
  const uint32_t biased = uint32_t(value) ^ 0x80000000u;
  for (int i = 0; i < 4; ++i) key[i] = uint8_t(biased >> (24 - 8 * i));
}

std::string LongKey(int32_t value) {
  std::string key(4, '\0');
  LongKeyInto(value, reinterpret_cast<uint8_t*>(key.data()));
  return key;
}

}  // namespace hostdb
