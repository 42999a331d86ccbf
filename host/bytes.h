// Little-endian field access on byte images.
//
// Every record of the BBS's files is kept as a byte image of its exact length;
// fields are read and written at their offsets through these accessors, so no
// layout depends on the compiler and reserved bytes are carried over as they
// are. An access outside the image is a programming error caught by assert;
// text accessors clamp to the field so a damaged length byte cannot overrun.
#ifndef KELVOS_HOST_BYTES_H_
#define KELVOS_HOST_BYTES_H_

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace host {

inline uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline int16_t GetI16(const uint8_t* p) { return int16_t(GetU16(p)); }
inline uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline int32_t GetI32(const uint8_t* p) { return int32_t(GetU32(p)); }
inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void PutI16(uint8_t* p, int16_t v) { PutU16(p, uint16_t(v)); }
inline void PutI32(uint8_t* p, int32_t v) { PutU32(p, uint32_t(v)); }

// A length-prefixed text field of `size` bytes at p: one length byte, then
// at most size - 1 characters. A length byte larger than the field allows is
// clamped to the field.
inline std::string_view GetTextView(const uint8_t* p, size_t size) {
  size_t n = p[0];
  if (n > size - 1) n = size - 1;
  return std::string_view(reinterpret_cast<const char*>(p + 1), n);
}
inline std::string GetText(const uint8_t* p, size_t size) {
  return std::string(GetTextView(p, size));
}
// Stores text cut to size - 1 characters; bytes after the text are kept.
inline void PutText(uint8_t* p, size_t size, std::string_view text) {
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  p[0] = uint8_t(n);
  // An empty view may have no data at all.
  if (n > 0) std::memcpy(p + 1, text.data(), n);
}

// Where a field lies in a record image, described once so that its
// accessors take the place from the description: a little-endian number of
// type T (uint8_t, uint16_t or int32_t) at `offset`, or a length-prefixed
// text of `size` bytes (the length byte and at most size - 1 characters) at
// `offset`.
template <typename T>
struct NumberField {
  size_t offset;
};
struct TextField {
  size_t offset;
  size_t size;
};

// A record image of exactly N bytes.
template <size_t N>
struct ByteImage {
  static constexpr size_t kSize = N;
  std::array<uint8_t, N> bytes{};

  uint8_t* data() { return bytes.data(); }
  const uint8_t* data() const { return bytes.data(); }
  uint8_t U8(size_t off) const {
    assert(off < N);
    return bytes[off];
  }
  void SetU8(size_t off, uint8_t v) {
    assert(off < N);
    bytes[off] = v;
  }
  uint16_t U16(size_t off) const {
    assert(off + 2 <= N);
    return GetU16(&bytes[off]);
  }
  int16_t I16(size_t off) const { return int16_t(U16(off)); }
  int32_t I32(size_t off) const {
    assert(off + 4 <= N);
    return GetI32(&bytes[off]);
  }
  void SetU16(size_t off, uint16_t v) {
    assert(off + 2 <= N);
    PutU16(&bytes[off], v);
  }
  void SetI32(size_t off, int32_t v) {
    assert(off + 4 <= N);
    PutI32(&bytes[off], v);
  }
  std::string Text(size_t off, size_t size) const {
    assert(off + size <= N && size >= 1);
    return GetText(&bytes[off], size);
  }
  // The same text as a view of the image's own bytes.
  std::string_view TextView(size_t off, size_t size) const {
    assert(off + size <= N && size >= 1);
    return GetTextView(&bytes[off], size);
  }
  void SetText(size_t off, size_t size, std::string_view text) {
    assert(off + size <= N && size >= 1);
    PutText(&bytes[off], size, text);
  }

  // The accessors by a field's description.
  template <typename T>
  T Get(NumberField<T> field) const {
    if constexpr (std::is_same_v<T, uint8_t>) {
      return U8(field.offset);
    } else if constexpr (std::is_same_v<T, uint16_t>) {
      return U16(field.offset);
    } else {
      static_assert(std::is_same_v<T, int32_t>, "a number field is uint8_t, uint16_t or int32_t");
      return I32(field.offset);
    }
  }
  template <typename T>
  void Set(NumberField<T> field, std::type_identity_t<T> v) {
    if constexpr (std::is_same_v<T, uint8_t>) {
      SetU8(field.offset, v);
    } else if constexpr (std::is_same_v<T, uint16_t>) {
      SetU16(field.offset, v);
    } else {
      static_assert(std::is_same_v<T, int32_t>, "a number field is uint8_t, uint16_t or int32_t");
      SetI32(field.offset, v);
    }
  }
  std::string Get(TextField field) const { return Text(field.offset, field.size); }
  std::string_view View(TextField field) const { return TextView(field.offset, field.size); }
  void Set(TextField field, std::string_view text) { SetText(field.offset, field.size, text); }
};

}  // namespace host

#endif  // KELVOS_HOST_BYTES_H_
