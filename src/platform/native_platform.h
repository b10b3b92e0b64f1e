#ifndef ECHOFORGE_PLATFORM_NATIVE_PLATFORM_H_
#define ECHOFORGE_PLATFORM_NATIVE_PLATFORM_H_

// The platform of the machine the program is built for.
#ifdef _WIN32
#include "platform/platform_win32.h"
namespace echoforge {
using NativePlatform = Win32Platform;
}  // namespace echoforge
#else
#include "platform/platform_posix.h"
namespace echoforge {
using NativePlatform = PosixPlatform;
}  // namespace echoforge
#endif

#endif  // ECHOFORGE_PLATFORM_NATIVE_PLATFORM_H_
