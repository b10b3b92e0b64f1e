#ifndef ECHOFORGE_CONTROL_RUN_H_
#define ECHOFORGE_CONTROL_RUN_H_

#include <string>

#include "common/platform.h"
#include "common/status.h"

namespace echoforge {

struct RunOptions {
  std::string directory;  // run as if started there; empty: where we are
  bool dry_run = false;   // read everything, change nothing
};

// One whole run: the banner, the control file, the tag loop, the
// write-back and the report. Returns the exit code; a run-time error stop
// has been reported on standard error.
int RunEchoforge(Platform& platform, const RunOptions& options);

// The one line that reports a stop.
std::string StopReport(const Failure& failure);

}  // namespace echoforge

#endif  // ECHOFORGE_CONTROL_RUN_H_
