#ifndef ECHOFORGE_COMMON_ASCII_H_
#define ECHOFORGE_COMMON_ASCII_H_

#include <string>
#include <string_view>

namespace echoforge {

// Letter case of the ASCII letters only: bytes above 127 are CP437 letters
// on the BBS and are compared as they are.
constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

inline std::string AsciiLowered(std::string_view s) {
  std::string lower(s);
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

constexpr bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace echoforge

#endif  // ECHOFORGE_COMMON_ASCII_H_
