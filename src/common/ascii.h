#ifndef ECHOFORGE_COMMON_ASCII_H_
#define ECHOFORGE_COMMON_ASCII_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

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

// A set of names that finds a name in any ASCII letter case: the tables'
// names, looked up once per message.
struct CaseBlindHash {
  std::size_t operator()(std::string_view name) const {
    std::size_t h = 14695981039346656037ull;
    for (char c : name) h = (h ^ static_cast<unsigned char>(AsciiLower(c))) * 1099511628211ull;
    return h;
  }
};
struct CaseBlindEqual {
  bool operator()(std::string_view a, std::string_view b) const { return EqualsIgnoringCase(a, b); }
};
using CaseBlindNames = std::unordered_set<std::string_view, CaseBlindHash, CaseBlindEqual>;

}  // namespace echoforge

#endif  // ECHOFORGE_COMMON_ASCII_H_
