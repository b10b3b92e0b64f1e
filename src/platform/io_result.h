#ifndef ECHOFORGE_PLATFORM_IO_RESULT_H_
#define ECHOFORGE_PLATFORM_IO_RESULT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace echoforge {

// The outcome of one platform operation: success, the operating system's
// error number, or a failure of our own. Our own failures are a kind apart
// and never share a number with the operating system's: an errno that
// happens to equal one of our exit codes must not be taken for it.
struct [[nodiscard]] IoResult {
  enum class Own : uint8_t {
    kNone,
    kShortRead,      // a read delivered fewer bytes than asked
    kShortWrite,     // a write took fewer bytes than asked
    kIndexFull,      // the Tosscan index cannot take another entry
    kNotRegular,     // a FIFO, device, socket or directory where a file must be
    kForeignLink,    // a link of another user to a file that is not theirs
    kForeignLinks,   // a file of another user that has further names
    kReplaced,       // the name led to another file than the one looked at
    kUpThroughLink,  // a `..` behind a part reached through a link
    kSharedLinks,    // further names (hard links), in a directory others may write
  };

  static IoResult Ok() { return {}; }
  static IoResult OsError(int os_errno) { return {os_errno, Own::kNone}; }
  static IoResult Of(Own own) { return {0, own}; }
  static IoResult ShortRead() { return Of(Own::kShortRead); }
  static IoResult ShortWrite() { return Of(Own::kShortWrite); }
  static IoResult NotRegular() { return Of(Own::kNotRegular); }

  bool ok() const { return code == 0 && own == Own::kNone; }
  bool Is(Own kind) const { return own == kind; }

  int code = 0;  // the operating system's error number; 0 for our own
  Own own = Own::kNone;
  // Where in the path given the part ends that failed, when it was a part
  // before the last name (a directory on the way); 0 for the last name.
  uint16_t part = 0;
};

// A short text for a failure: "No such file or directory", "it is not a
// regular file".
std::string ErrorText(IoResult r);
// The same for a failure of `path`, naming the part of it that failed
// where that was a directory on the way: "`toss` is a link of another
// user to a directory that is not theirs".
std::string ErrorText(IoResult r, std::string_view path);

}  // namespace echoforge

#endif  // ECHOFORGE_PLATFORM_IO_RESULT_H_
