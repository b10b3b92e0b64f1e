#ifndef ECHOFORGE_PLATFORM_ANSI_ESCAPES_H_
#define ECHOFORGE_PLATFORM_ANSI_ESCAPES_H_

#include <string>
#include <string_view>

namespace echoforge {

// The escape sequences of a terminal that takes ANSI codes: every POSIX
// terminal, and a Windows console in virtual-terminal mode.
inline constexpr std::string_view kAnsiClearScreen = "\x1b[H\x1b[2J";
inline constexpr std::string_view kAnsiResetColors = "\x1b[0m";

inline std::string AnsiTextColor(int color) {
  // Text-mode colour numbers count blue, green, red; ANSI counts red, green, blue.
  static const char* const kCodes[16] = {"30", "34", "32", "36", "31", "35", "33", "37",
                                         "90", "94", "92", "96", "91", "95", "93", "97"};
  return std::string("\x1b[") + kCodes[color & 15] + "m";
}

}  // namespace echoforge

#endif  // ECHOFORGE_PLATFORM_ANSI_ESCAPES_H_
