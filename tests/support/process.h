#ifndef ECHOFORGE_TESTS_SUPPORT_PROCESS_H_
#define ECHOFORGE_TESTS_SUPPORT_PROCESS_H_

// Real processes for the tests that need them (POSIX only): a program
// started in a directory with its report in files, waited for with a
// bound.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "support/consistency.h"
#include "support/scenario.h"
#include "support/scratch.h"

namespace echoforge::testing {

inline constexpr int kTimeoutMs = 60000;
inline constexpr int kKilled = -1;  // the exit of a process that a signal ended

// A process of ours, started with its report in files.
class Process {
 public:
  // Runs argv in cwd, standard input empty, standard output and error into
  // `name`.out and `name`.err in `out` (standard output into stdout_fd
  // when given). `in_child` runs in the child just before the exec, with
  // its files in place: only what is safe between fork and exec (a signal
  // set to be ignored, a terminal taken as the controlling one).
  Process(const std::vector<std::string>& argv, const std::string& cwd, const ScratchDir& out,
          const std::string& name, int stdout_fd = -1, const std::function<void()>& in_child = {});
  // A process still running at the end is killed, so that no test leaves
  // one behind.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  void Signal(int signal) const;
  pid_t pid() const { return pid_; }
  // Whether it has ended; its exit is then kept for Wait.
  bool Ended();

  // The exit code, or kKilled; a process that does not end in time is
  // killed and fails the test.
  int Wait(int timeout_ms = kTimeoutMs);

  // The most memory it held at once (its peak resident size), in KiB;
  // known once it has ended.
  long PeakKiB() const { return peak_kib_; }

  std::string Out() const { return Read(out_); }
  std::string Err() const { return Read(err_); }

  // A whole file, or "" where there is none.
  static std::string Read(const std::string& path);

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
  long peak_kib_ = 0;
  std::string out_, err_;
};

// Whether `part` is somewhere in `text`.
inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Whether the program is found on PATH.
bool Have(const char* program);

// The processes whose parent is `parent` and that run `exe`: the run that
// strace started.
std::vector<pid_t> ChildrenRunning(pid_t parent, const std::string& exe);

// Whether a thread of the process has sat in a tracing stop (strace holding
// it at a delayed call) at each of five looks 20 ms apart.
bool HeldByStrace(pid_t pid);

}  // namespace echoforge::testing

#endif  // ECHOFORGE_TESTS_SUPPORT_PROCESS_H_
