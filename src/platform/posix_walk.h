#ifndef ECHOFORGE_PLATFORM_POSIX_WALK_H_
#define ECHOFORGE_PLATFORM_POSIX_WALK_H_

// Paths walked one part at a time, for the POSIX platform only. A run may
// work as root in a tree that others can write: any directory on a path
// may have been swapped for a link by then. So no path is handed to the
// kernel to resolve by name. Each part is opened below the last, as a
// descriptor, without following a link; a link that is met is judged by
// the link rule and then walked as its target, itself part by part. What
// the walk reaches is a descriptor of the directory that holds the last
// name, and every open, create or make is then done relative to it: no
// part can change between the look and the use.
//
// The link rule, at every part: a symbolic link is followed only when the
// run's user owns it, or its owner owns what it leads to (the rule Linux's
// protected_symlinks has in sticky directories). Otherwise the walk ends
// with IoResult::Own::kForeignLink. A `..` goes up from a directory
// reached by name as the kernel would take it; from one reached through a
// link it is refused (kUpThroughLink), since where it leads depends on
// which way the link was followed.

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "platform/io_result.h"

namespace echoforge::posix {

// A descriptor that closes itself.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.Release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(-1); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// Whether the walk follows a link at the path's last name.
enum class LastName { kAsItIs, kFollowed };

// What a walk reached.
struct Walked {
  Fd dir;                // the directory that holds `name`, opened O_PATH
  std::string dir_path;  // its full path, with no link in it
  // The last name in `dir`; empty when the path names `dir` itself ("/",
  // ".", "mail/").
  std::string name;
  bool exists = false;    // `name` stands in `dir`; always, for `dir` itself
  bool dangling = false;  // the name missing is where a link led
  struct stat st = {};    // what `name` is; a link only when not followed

  // The full path of what was reached.
  std::string FullPath() const;
};

// Walks `path` from the run's directory (a relative path) or from "/",
// by the link rule at every part and, with LastName::kFollowed, at the
// last name too. Ok also when the last name does not exist (*out says so);
// any other part that is missing, or no directory, is the error of
// reaching it. A failure at a part before the last carries in
// IoResult::part where that part ends in `path`.
IoResult Walk(std::string_view path, LastName last, Walked* out);

// The same from the directory `start` (open, any mode), whose full path is
// `start_path`: for a name listed in a directory held open.
IoResult WalkFrom(int start, const std::string& start_path, std::string_view path, LastName last,
                  Walked* out);

// Opens what a walk reached that is a directory (`name` empty or a
// directory) for reading: for listing, syncing and making names in it.
IoResult OpenWalkedDirectory(const Walked& walked, Fd* fd);

// Whether the walk tries openat2(RESOLVE_NO_SYMLINKS) first for the parts
// up to the last. It is only a faster way to the same result: a link on
// the way makes it fail, and the walk then goes part by part. Tests switch
// it off to walk every path part by part.
void UseOpenat2(bool use);

}  // namespace echoforge::posix

#endif  // ECHOFORGE_PLATFORM_POSIX_WALK_H_
