#ifndef ECHOFORGE_COMMON_BYTES_H_
#define ECHOFORGE_COMMON_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace echoforge {

// Little-endian field access for the binary records of the BBS products.
inline void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

inline void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

inline uint16_t GetLe16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

inline uint32_t GetLe32(const uint8_t* p) {
  return uint32_t(GetLe16(p)) | uint32_t(GetLe16(p + 2)) << 16;
}

inline uint64_t GetLe64(const uint8_t* p) {
  return uint64_t(GetLe32(p)) | uint64_t(GetLe32(p + 4)) << 32;
}

// Copies text into a byte field; the caller has made sure that it fits.
inline void PutChars(uint8_t* p, std::string_view text) {
  for (char c : text) *p++ = static_cast<uint8_t>(c);
}

// Stores text as a counted string of `capacity` characters: a length byte,
// then the characters. A longer text is cut; the bytes behind the new
// length keep what they held.
inline void PutCounted(uint8_t* field, std::string_view text, std::size_t capacity) {
  const std::size_t n = text.size() < capacity ? text.size() : capacity;
  field[0] = static_cast<uint8_t>(n);
  PutChars(field + 1, text.substr(0, n));
}

}  // namespace echoforge

#endif  // ECHOFORGE_COMMON_BYTES_H_
