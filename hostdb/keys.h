// Key texts of the BBS databases.
//
// The user and file databases are not indexed by their plain texts and
// numbers but by byte strings built from them, compared byte by byte as
// unsigned values, shorter before longer. The BBS's own nodes build the same
// keys, so every byte here must come out as theirs does.
//
// A key text is a std::string of raw bytes (NUL bytes included) of the exact
// key length of its index, 1 to 30 bytes for the filer.
//
// Six-bit packing (PackKey6): each character becomes a 6-bit code, the codes
// are written as one bit stream, most significant bit first, from bit 7 of the
// first byte:
//
//   character             code
//   '!' .. '_' (33..95)   c - 32      (1..63)
//   'a' .. 'z' (97..122)  c - 64      (the codes of 'A' .. 'Z')
//   anything else         0           (space, NUL, control, '`', '{'..'~', 127..255)
//
// So "abc" and "ABC" both give the codes 33 34 35 and the bytes 86 28 C0.
// n bytes hold floor(8n / 6) whole characters plus the leading bits of one
// more: 19 bytes take 25 characters and the top 2 bits of the 26th, 9 bytes
// 12 characters, 8 bytes 10 characters and the top 4 bits of the 11th.
//
// Number keys, high byte first so that byte order is number order:
//
//   WordKey (16-bit, taken as unsigned)   offset 0: bits 15-8, 1: bits 7-0
//   LongKey (32-bit signed, bit 31        offset 0: bits 31-24, 1: 23-16,
//            inverted)                           2: 15-8,      3: 7-0
//
// LongKey(-1) is 7F FF FF FF and LongKey(0) is 80 00 00 00, so negative values
// sort before positive ones.
#ifndef KELVOS_HOSTDB_KEYS_H_
#define KELVOS_HOSTDB_KEYS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hostdb {

// The text followed by NUL characters up to n characters; a text of n
// characters or more comes back unchanged.
std::string PadNul(std::string_view text, size_t n);

// The text packed six bits per character into exactly n bytes. Packing stops
// when the n bytes are full (a code that does not fit whole gives only its
// leading bits, later characters are dropped) or at the end of the text (the
// rest of the key is 0 bits). Letter case is folded; the result may hold 0
// bytes anywhere. An empty text, or one of spaces and NULs only, gives n zero
// bytes.
std::string PackKey6(std::string_view text, size_t n);
// The same n bytes written to key[0..n), for a key built in a fixed buffer.
// Padding a text with NUL characters changes none of them (NUL has code 0).
void PackKey6Into(std::string_view text, uint8_t* key, size_t n);

// 2 bytes: the high byte of value, then the low byte.
std::string WordKey(uint16_t value);
void WordKeyInto(uint16_t value, uint8_t* key);

// 4 bytes: value with bit 31 inverted, high byte first.
std::string LongKey(int32_t value);
void LongKeyInto(int32_t value, uint8_t* key);

}  // namespace hostdb

#endif  // KELVOS_HOSTDB_KEYS_H_
