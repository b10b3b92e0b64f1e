#ifndef ECHOFORGE_PLATFORM_PLATFORM_WIN32_H_
#define ECHOFORGE_PLATFORM_PLATFORM_WIN32_H_

#include <cstdint>
#include <string>

#include "platform/native_platform.h"

// <windows.h> stays out of this header: it defines WriteConsole and other
// names of ours as macros.

namespace echoforge {

// Maps a Win32 error to the errno value the rest of the program knows, so
// that the numbers a stop reports mean the same on both systems (raw Win32
// numbers would collide: 5 is EIO, 32 is EPIPE).
int ErrnoFromWin32(unsigned long error);

// Whether the last component of a path ends in a dot or a blank, which
// Windows would drop: the name made would not be the name asked for.
bool EndsInDroppedCharacter(const std::string& path);

// What the console control handler does while interrupts are watched, as
// Windows calls it: Ctrl-C and Ctrl-Break are noted as SIGINT (2); a closed
// console, a logoff or a shutdown as SIGHUP (1), and the handler holds the
// process up to 4 seconds, until the watch ends, since Windows ends the
// process as soon as the handler returns. True: handled.
bool OnConsoleControl(unsigned long event);

}  // namespace echoforge

#endif  // ECHOFORGE_PLATFORM_PLATFORM_WIN32_H_
