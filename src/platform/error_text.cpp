// The texts of failures, as reports and refusals name them.
#include <cstring>
#include <string>

#include "platform/io_result.h"

namespace echoforge {

std::string ErrorText(IoResult r) {
  switch (r.own) {
    case IoResult::Own::kNone: break;
    case IoResult::Own::kShortRead: return "the read delivered fewer bytes than asked";
    case IoResult::Own::kShortWrite: return "the write took fewer bytes than asked";
    case IoResult::Own::kIndexFull: return "the index is full";
    case IoResult::Own::kNotRegular: return "it is not a regular file";
    case IoResult::Own::kForeignLink:
      return "it is a link of another user to a file that is not theirs";
    case IoResult::Own::kForeignLinks: return "it is another user's file with further names";
    case IoResult::Own::kReplaced: return "it was replaced while it was being opened";
  }
  return std::strerror(r.code);
}

}  // namespace echoforge
