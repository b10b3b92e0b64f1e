#ifndef ECHOFORGE_COMMON_VERSION_H_
#define ECHOFORGE_COMMON_VERSION_H_

#include <string_view>

namespace echoforge {

// Major and minor of the project's version, as the banner and the texts
// written into the lists show it ("1.6"). CMake's project(VERSION) sets it.
inline constexpr std::string_view kVersion = ECHOFORGE_VERSION;

}  // namespace echoforge

#endif  // ECHOFORGE_COMMON_VERSION_H_
