#ifndef ECHOFORGE_PLATFORM_PLATFORM_COMMON_H_
#define ECHOFORGE_PLATFORM_PLATFORM_COMMON_H_

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/io_result.h"

// What the POSIX and the Win32 platform do alike.
namespace echoforge {

// A redirected report, collected and written in blocks of 16 KiB: one
// system call per block, not per line.
class ConsoleBuffer {
 public:
  // Adds text; true when a block is full and is to be written.
  bool Add(std::string_view text) {
    pending_.append(text);
    return pending_.size() >= kBlock;
  }
  // What is held, taken out.
  std::string Take() {
    std::string block = std::move(pending_);
    pending_.clear();
    return block;
  }
  bool empty() const { return pending_.empty(); }

 private:
  static constexpr std::size_t kBlock = 16384;
  std::string pending_;
};

// The lines of a text written in pieces, for a host whose lines end in CR
// LF (a Windows console, or a report redirected to a file Notepad opens):
// each "\n" becomes "\r\n", unless a "\r" comes right before it (in this
// piece or at the end of the last), and a "\r" alone stays alone, so that
// an "is existing!" line is still written over by the next.
class CrLfLines {
 public:
  // The piece with its line ends; valid until the next call.
  std::string_view Convert(std::string_view text);

 private:
  bool after_cr_ = false;
  std::string converted_;
};

// The reading threads for the processors this process may run on (0 or
// less: unknown, the hardware's count is taken), 1 to kMaxReadingThreads.
int ReadingThreadsFor(int processors);

// The local date and time now.
std::tm LocalTimeNow();

// The time of day in ns since 1970 (UTC).
int64_t WallClockNow();

}  // namespace echoforge

#endif  // ECHOFORGE_PLATFORM_PLATFORM_COMMON_H_
