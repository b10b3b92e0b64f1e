#ifndef ECHOFORGE_CONTROL_COMMAND_LINE_H_
#define ECHOFORGE_CONTROL_COMMAND_LINE_H_

#include "platform/platform.h"

namespace echoforge {

// Reads the options, then runs. Without options the run is the plain one
// that a batch file starts in the directory of echoforg.ctl.
int RunCommandLine(Platform& platform, int argc, const char* const* argv);

}  // namespace echoforge

#endif  // ECHOFORGE_CONTROL_COMMAND_LINE_H_
