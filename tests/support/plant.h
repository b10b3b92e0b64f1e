#ifndef ECHOFORGE_TESTS_SUPPORT_PLANT_H_
#define ECHOFORGE_TESTS_SUPPORT_PLANT_H_

#include <string>

// What a test plants that the standard library cannot make, so that the
// tests beside the units call no operating system themselves. POSIX only.
namespace echoforge::testing {

bool RunsAsRoot();
bool MakeFifo(const std::string& path);
// A character device node for /dev/null's device, where the machine lets
// the test make one.
bool MakeNullDevice(const std::string& path);
// Gives the name (not what a link points to) to uid and gid.
bool GiveTo(const std::string& path, int uid, int gid);
// The permission bits of what the name leads to, 0777 at most; -1 when it
// cannot be looked at.
int ModeOf(const std::string& path);

// A UNIX socket bound at a path while it lives.
class BoundSocket {
 public:
  explicit BoundSocket(const std::string& path);
  ~BoundSocket();
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;
  bool bound() const { return bound_; }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

// The umask set for as long as it lives.
class ScopedUmask {
 public:
  explicit ScopedUmask(unsigned mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  unsigned saved_;
};

}  // namespace echoforge::testing

#endif  // ECHOFORGE_TESTS_SUPPORT_PLANT_H_
