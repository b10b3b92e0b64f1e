#ifndef ECHOFORGE_CONTROL_RUN_H_
#define ECHOFORGE_CONTROL_RUN_H_

#include <string>

#include "common/platform.h"
#include "common/status.h"

namespace echoforge {

inline constexpr char kVersion[] = "1.6";

// Exit codes of a run.
enum ExitCode : int {
  kNothingCreated = 0,
  kAreasCreated = 1,
  kConfigurationError = 2,
};

struct RunOptions {
  std::string directory;  // run as if started there; empty: where we are
  bool dry_run = false;   // read everything, change nothing
};

// One whole run: the banner, the control file, the tag loop, the
// write-back and the report. Returns the exit code; a run-time error stop
// has been reported on standard error.
int RunEchoforge(Platform& platform, const RunOptions& options);

// The exit code for a run-time error stop's number: never 0, 1 or 2, which
// mean something else to the batch file.
int StopExitCode(int code);

// The one line that reports a stop.
std::string StopReport(const Failure& failure);

}  // namespace echoforge

#endif  // ECHOFORGE_CONTROL_RUN_H_
