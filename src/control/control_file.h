#ifndef ECHOFORGE_CONTROL_CONTROL_FILE_H_
#define ECHOFORGE_CONTROL_CONTROL_FILE_H_

#include <string_view>
#include <vector>

#include "common/platform.h"
#include "common/status.h"
#include "control/settings.h"

namespace echoforge {

inline constexpr char kControlFileName[] = "echoforg.ctl";

// Reads echoforg.ctl (in any letter case) from the current directory into
// *settings. Its only platform calls are those that find, read and close
// that file; it opens none of the files the lines name and writes nothing.
// A missing control file is refused; a failed read or close is a stop.
Status ReadControlFile(Platform& platform, Settings* settings);

// One line of the control file, as ReadControlFile processes it.
void ProcessControlLine(std::string_view line, Settings* settings);

// Every key the reader knows, in the order in which it tests them.
std::vector<std::string_view> ControlKeys();

}  // namespace echoforge

#endif  // ECHOFORGE_CONTROL_CONTROL_FILE_H_
