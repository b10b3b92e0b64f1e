#ifndef ECHOFORGE_COMMON_EXIT_CODES_H_
#define ECHOFORGE_COMMON_EXIT_CODES_H_

namespace echoforge {

// What the exit code of a run tells the batch file that started it.
enum ExitCode : int {
  kNothingCreated = 0,
  kAreasCreated = 1,
  kConfigurationError = 2,
};

// Stop numbers of our own, beside the operating system's error numbers.
inline constexpr int kShortReadStop = 100;   // a read delivered fewer bytes than asked
inline constexpr int kShortWriteStop = 101;  // a write took fewer bytes than asked
inline constexpr int kIndexFullStop = 102;   // the Tosscan index cannot take another entry
inline constexpr int kNotRegularStop = 103;  // a name that should be a file is a FIFO, device...

// The exit code of a run-time error stop with the number `code`: never 0, 1
// or 2, which mean something else to the batch file. 1 and 2 are error
// numbers too (EPERM, ENOENT) and become 201 and 202.
constexpr int StopExitCode(int code) {
  if (code == 1 || code == 2) return 200 + code;
  if (code <= 0 || code > 255) return 255;
  return code;
}

}  // namespace echoforge

#endif  // ECHOFORGE_COMMON_EXIT_CODES_H_
