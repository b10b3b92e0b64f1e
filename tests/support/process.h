#ifndef ECHOFORGE_TESTS_SUPPORT_PROCESS_H_
#define ECHOFORGE_TESTS_SUPPORT_PROCESS_H_

// Real processes for the tests that need them (POSIX only): a program
// started in a directory with its report in files, waited for with a
// bound.

#include <sys/types.h>

#include <functional>
#include <map>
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

// Whether the program is found on PATH.
bool Have(const char* program);

// Whether the report has the line, whole, as the console shows it.
bool HasLine(const std::string& report, const std::string& line);

// The directory without its closing separator.
std::string WithoutSlash(const ScratchDir& dir);

// The other user of a tree that others can write (nobody).
inline constexpr uid_t kOtherUser = 65534;

// Why the test cannot plant names as kOtherUser here, or "".
std::string CannotPlantAsAnotherUser();

// A link at `name` (whatever was there removed) to `target`, owned by
// `owner`.
void Link(const std::string& target, const std::string& name, uid_t owner);

// Everything below a directory as it is, links not followed: each name
// with its type, owner, mode, times of change and content (a link's
// target), so that a write, a new name, a chmod or a chown, through a link
// too, all show.
using TreeState = std::map<std::string, std::string>;
TreeState Tree(const std::string& dir);
// The names whose entry differs between two trees, for a readable failure.
std::vector<std::string> Differences(const TreeState& was, const TreeState& now);

// Whether the process holds `path` open at offset `pos`.
bool HoldsAt(pid_t pid, const std::string& path, std::size_t pos);

// Waits until the run that strace started holds `path` (links resolved)
// open at offset `pos`; its pid, or 0 when strace ended first or
// `timeout_ms` passed.
pid_t WaitUntilHolds(Process& strace, const std::string& path, std::size_t pos,
                     int timeout_ms = kTimeoutMs);

// Waits until strace holds the run it started at a delayed call; false
// when strace ended first or `timeout_ms` passed.
bool WaitUntilHeld(Process& strace, int timeout_ms);

// Why a run under strace did not get going, for a skip: strace is missing
// or may not trace here (a line of its own on standard error), or "".
std::string StraceRefusal(const Process& run);

// For each system call that changes a file (write, fsync, ftruncate,
// mkdirat) and n = 1, 2, ...: a fresh tree from `fresh`, the binary with
// `args` in it, killed by strace at the nth such call, then `after` with
// the killed run and its exit; until a run makes fewer such calls than n.
// Returns why strace cannot kill a run here, or "" once every call was
// swept or a test failed; *kills counts the runs killed.
std::string KillAtEveryCallThatChangesAFile(
    const std::vector<std::string>& args, const std::function<const ScratchDir&()>& fresh,
    const std::function<void(const Process& killed, int code)>& after, int* kills);

// Runs the binary in the scenario (its reports off the disk) until a run
// gets through (exit 0 or 1); every other must be a stop for the full
// disk (28, or 101 for a short write), which `stopped` is shown, and after
// which `free_more` frees some space (false: nothing left to free). At
// most `attempts` runs.
struct FullDiskRuns {
  bool through = false;
  int stops = 0;
  std::string reports;  // of every run, one behind the other
};
FullDiskRuns RunUntilThrough(const Scenario& s, int attempts,
                             const std::function<bool()>& free_more,
                             const std::function<void(const Process&)>& stopped = {});

// The processes whose parent is `parent` and that run `exe`: the run that
// strace started.
std::vector<pid_t> ChildrenRunning(pid_t parent, const std::string& exe);

// Whether a thread of the process has sat in a tracing stop (strace holding
// it at a delayed call) at each of five looks 20 ms apart.
bool HeldByStrace(pid_t pid);

}  // namespace echoforge::testing

#endif  // ECHOFORGE_TESTS_SUPPORT_PROCESS_H_
