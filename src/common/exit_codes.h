#ifndef ECHOFORGE_COMMON_EXIT_CODES_H_
#define ECHOFORGE_COMMON_EXIT_CODES_H_

#include "platform/io_result.h"

namespace echoforge {

// What the exit code of a run tells the batch file that started it.
enum ExitCode : int {
  kNothingCreated = 0,
  kAreasCreated = 1,
  kConfigurationError = 2,
  // --check found disagreements; --repair wrote entries.
  kCheckDisagrees = 1,
  kRepairWrote = 1,
};

// The exit codes of our own failures when they stop a run.
inline constexpr int kShortReadStop = 100;
inline constexpr int kShortWriteStop = 101;
inline constexpr int kIndexFullStop = 102;
inline constexpr int kNotRegularStop = 103;  // also a name that led elsewhere

// The exit code of a run-time error stop: never 0, 1 or 2, which mean
// something else to the batch file. 1 and 2 are error numbers too (EPERM,
// ENOENT) and become 201 and 202. The one place where a failure becomes
// an exit code.
constexpr int StopExitCode(IoResult r) {
  switch (r.own) {
    case IoResult::Own::kNone: break;
    case IoResult::Own::kShortRead: return kShortReadStop;
    case IoResult::Own::kShortWrite: return kShortWriteStop;
    case IoResult::Own::kIndexFull: return kIndexFullStop;
    case IoResult::Own::kNotRegular:
    case IoResult::Own::kForeignLink:
    case IoResult::Own::kForeignLinks:
    case IoResult::Own::kUpThroughLink:
    case IoResult::Own::kSharedLinks:
    case IoResult::Own::kReplaced: return kNotRegularStop;
  }
  const int code = r.code;
  if (code == 1 || code == 2) return 200 + code;
  if (code <= 0 || code > 255) return 255;
  return code;
}

// The number a run-time error report names: the operating system's error
// number, or the exit code of one of our own failures.
constexpr int ErrorNumber(IoResult r) {
  return r.own == IoResult::Own::kNone ? r.code : StopExitCode(r);
}

}  // namespace echoforge

#endif  // ECHOFORGE_COMMON_EXIT_CODES_H_
