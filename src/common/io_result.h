#ifndef ECHOFORGE_COMMON_IO_RESULT_H_
#define ECHOFORGE_COMMON_IO_RESULT_H_

#include <string>

#include "common/exit_codes.h"

namespace echoforge {

// The outcome of one platform operation: 0, the operating system's error
// number, or one of the two numbers of our own for a transfer that moved
// fewer bytes than asked. The number is what a run-time error stop reports.
struct [[nodiscard]] IoResult {
  static constexpr int kShortRead = kShortReadStop;
  static constexpr int kShortWrite = kShortWriteStop;

  static IoResult Ok() { return {0}; }
  static IoResult OsError(int os_errno) { return {os_errno}; }
  static IoResult ShortRead() { return {kShortRead}; }
  static IoResult ShortWrite() { return {kShortWrite}; }
  // The name is a FIFO, a device, a socket or a directory: opening it could
  // block the run or act on a device, so it is not opened.
  static constexpr int kNotRegular = kNotRegularStop;
  static IoResult NotRegular() { return {kNotRegular}; }

  bool ok() const { return code == 0; }
  int code;
};

// A short text for an error number of IoResult.
std::string ErrorText(int code);

}  // namespace echoforge

#endif  // ECHOFORGE_COMMON_IO_RESULT_H_
