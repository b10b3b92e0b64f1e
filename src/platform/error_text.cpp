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
    case IoResult::Own::kUpThroughLink:
      return "its `..` goes back up through a link, which leaves where the link led";
    case IoResult::Own::kSharedLinks:
      return "it has further names (hard links), and others may write its directory";
  }
  return std::strerror(r.code);
}

std::string ErrorText(IoResult r, std::string_view path) {
  if (r.part == 0 || r.part > path.size()) return ErrorText(r);
  std::string part = "`";
  part.append(path.substr(0, r.part)).append("`");
  switch (r.own) {
    case IoResult::Own::kForeignLink:
      return part + " is a link of another user to a directory that is not theirs";
    case IoResult::Own::kUpThroughLink:
      return part + " goes back up through a link, which leaves where the link led";
    default: return ErrorText(r);
  }
}

}  // namespace echoforge
