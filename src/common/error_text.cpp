/*
 * Puts a result code into words: the program's own codes are matched first, and the rest go to
 * strerror.
 */
#include <cstring>
#include <string>

#include "common/io_result.h"

namespace echoforge {

std::string ErrorText(int code) {
  if (code == IoResult::kShortRead) return "the read delivered fewer bytes than asked";
  if (code == IoResult::kShortWrite) return "the write took fewer bytes than asked";
  if (code == IoResult::kNotRegular) return "it is not a regular file";
  return std::strerror(code);
}

}  // namespace echoforge
