#ifndef ECHOFORGE_PLATFORM_DEVICE_NAMES_H_
#define ECHOFORGE_PLATFORM_DEVICE_NAMES_H_

#include <string_view>

namespace echoforge {

// CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, in any letter case: DOS
// and Windows open the device under any of them, with any extension, in
// every directory. The Windows platform never opens such a name; the tag
// rules refuse it.
bool IsDeviceName(std::string_view name);

// CONIN$ and CONOUT$: the console, to Windows alone.
bool IsConsoleName(std::string_view name);

}  // namespace echoforge

#endif  // ECHOFORGE_PLATFORM_DEVICE_NAMES_H_
