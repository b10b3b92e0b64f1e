/*
 * Thin wrappers over POSIX calls that make special files, change owners, read modes and hold a
 * socket or umask for a scope; failure comes back as false, -1 or an unset bound(), never as an
 * exception from the call.
 */
#include "support/plant.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

namespace echoforge::testing {

bool RunsAsRoot() { return ::geteuid() == 0; }

bool MakeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

bool MakeNullDevice(const std::string& path) {
  return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
}

bool GiveTo(const std::string& path, int uid, int gid) {
  return ::lchown(path.c_str(), uid_t(uid), gid_t(gid)) == 0;
}

int ModeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

BoundSocket::BoundSocket(const std::string& path) {
  fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path as long as sun_path is refused too, so that at least one byte of the zeroed array
  // remains as the terminator.
  if (fd_ < 0 || path.size() >= sizeof address.sun_path) return;
  std::copy(path.begin(), path.end(), address.sun_path);
  bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

BoundSocket::~BoundSocket() {
  if (fd_ >= 0) ::close(fd_);
}

ScopedUmask::ScopedUmask(unsigned mask) : saved_(::umask(mode_t(mask))) {}

ScopedUmask::~ScopedUmask() { ::umask(mode_t(saved_)); }

}  // namespace echoforge::testing
