#include "support/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "support/captured_run.h"

namespace echoforge::testing {

Process::Process(const std::vector<std::string>& argv, const std::string& cwd,
                 const ScratchDir& out, const std::string& name, int stdout_fd,
                 const std::function<void()>& in_child) {
  const std::string out_path = out.Path(name + ".out"), err_path = out.Path(name + ".err");
  out_ = out_path;
  err_ = err_path;
  // LeakSanitizer cannot work under ptrace: a sanitized program run by
  // strace would fail at its exit for that alone.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with("ASAN_OPTIONS=")) env.emplace_back(*e);
  }
  if (!argv.empty() && argv[0] == "strace") {
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") +
                  "detect_leaks=0");
  } else if (const char* asan = std::getenv("ASAN_OPTIONS"); asan != nullptr) {
    env.push_back(std::string("ASAN_OPTIONS=") + asan);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only what is safe between fork and exec.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    const int o =
        stdout_fd >= 0 ? stdout_fd : ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || in < 0) ::_exit(126);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::dup2(in, 0);
    if (in_child) in_child();
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  // Without a child, pid -1 would reach waitpid (any child) and kill
  // (every process there is).
  if (pid_ < 0) {
    const int error = errno;
    ADD_FAILURE() << "fork failed: " << std::strerror(error);
    ended_ = true;
  }
}

Process::~Process() {
  if (pid_ > 0 && !Ended()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status_, 0);
  }
}

void Process::Signal(int signal) const {
  if (pid_ > 0) ::kill(pid_, signal);
}

bool Process::Ended() {
  // A wait that fails has no child to wait for: nothing runs any more.
  rusage usage{};
  if (!ended_ && ::wait4(pid_, &status_, WNOHANG, &usage) != 0) {
    ended_ = true;
    peak_kib_ = usage.ru_maxrss;  // KiB on Linux
  }
  return ended_;
}

int Process::Wait(int timeout_ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!Ended()) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
      ended_ = true;
      ADD_FAILURE() << "a run did not end within " << timeout_ms << " ms";
      return kKilled;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pid_ > 0 && WIFEXITED(status_) ? WEXITSTATUS(status_) : kKilled;
}

std::string Process::Read(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "";
  std::string s;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) s.append(buffer, n);
  std::fclose(f);
  return s;
}

bool Have(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

bool HasLine(const std::string& report, const std::string& line) {
  const std::vector<std::string> lines = ConsoleLines(report);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string WithoutSlash(const ScratchDir& dir) {
  return dir.dir().substr(0, dir.dir().size() - 1);
}

std::string CannotPlantAsAnotherUser() {
  if (::geteuid() != 0) return "planting names as another user needs root";
  ScratchDir probe;
  const std::string link = probe.Path("probe");
  if (::symlink("nowhere", link.c_str()) != 0 ||
      ::lchown(link.c_str(), kOtherUser, kOtherUser) != 0) {
    return std::string("this machine does not let root give a link to uid 65534: ") +
           std::strerror(errno);
  }
  return "";
}

void Link(const std::string& target, const std::string& name, uid_t owner) {
  std::error_code ignored;
  std::filesystem::remove(name, ignored);
  ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0) << name << ": " << std::strerror(errno);
  ASSERT_EQ(::lchown(name.c_str(), owner, owner), 0) << name << ": " << std::strerror(errno);
}

TreeState Tree(const std::string& dir) {
  namespace fs = std::filesystem;
  TreeState tree;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    struct stat st;
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    std::string what =
        std::to_string(st.st_uid) + ":" + std::to_string(st.st_mode) + ":" +
        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
        std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec) + ":";
    if (S_ISLNK(st.st_mode)) {
      what += "-> " + fs::read_symlink(e.path()).string();
    } else if (S_ISREG(st.st_mode)) {
      what += Process::Read(e.path().string());
    }
    tree[e.path().lexically_relative(dir).generic_string()] = what;
  }
  return tree;
}

std::vector<std::string> Differences(const TreeState& was, const TreeState& now) {
  std::vector<std::string> names;
  for (const auto& [name, what] : was) {
    const auto it = now.find(name);
    if (it == now.end()) {
      names.push_back(name + " (gone)");
    } else if (it->second != what) {
      names.push_back(name + " (changed)");
    }
  }
  for (const auto& [name, what] : now) {
    if (!was.count(name)) names.push_back(name + " (new)");
  }
  return names;
}

bool HoldsAt(pid_t pid, const std::string& path, std::size_t pos) {
  namespace fs = std::filesystem;
  const std::string base = "/proc/" + std::to_string(pid);
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator(base + "/fd", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(fd.path(), link_ec) != path) continue;
    const std::string info = Process::Read(base + "/fdinfo/" + fd.path().filename().string());
    unsigned long long at = 0;
    if (std::sscanf(info.c_str(), "pos: %llu", &at) == 1 && at == pos) return true;
  }
  return false;
}

pid_t WaitUntilHolds(Process& strace, const std::string& path, std::size_t pos, int timeout_ms) {
  const std::string exe = std::filesystem::canonical(ECHOFORGE_BINARY).string();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until && !strace.Ended()) {
    for (const pid_t run : ChildrenRunning(strace.pid(), exe)) {
      if (HoldsAt(run, path, pos)) return run;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return 0;
}

bool WaitUntilHeld(Process& strace, int timeout_ms) {
  const std::string exe = std::filesystem::canonical(ECHOFORGE_BINARY).string();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until && !strace.Ended()) {
    for (const pid_t run : ChildrenRunning(strace.pid(), exe)) {
      if (HeldByStrace(run)) return true;
    }
  }
  return false;
}

std::string StraceRefusal(const Process& run) {
  const std::string err = run.Err();
  if (err.starts_with("strace:") || Contains(err, "\nstrace:")) return err;
  return "";
}

std::string KillAtEveryCallThatChangesAFile(
    const std::vector<std::string>& args, const std::function<const ScratchDir&()>& fresh,
    const std::function<void(const Process& killed, int code)>& after, int* kills) {
  for (const char* call : {"write", "fsync", "ftruncate", "mkdirat"}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(call) + " " + std::to_string(n));
      const ScratchDir& tree = fresh();
      ScratchDir out;
      const std::string inject =
          "inject=" + std::string(call) + ":signal=SIGKILL:when=" + std::to_string(n);
      std::vector<std::string> argv = {"strace",    "-f",   "-o",
                                       "/dev/null", "-e",   "trace=" + std::string(call),
                                       "-e",        inject, ECHOFORGE_BINARY};
      argv.insert(argv.end(), args.begin(), args.end());
      Process killed(argv, tree.dir(), out, "killed");
      const int code = killed.Wait();
      if (code == 0 || code == 1) {
        EXPECT_GT(n, 1) << call << " is never called";
        break;  // the run made fewer such calls than n
      }
      if (killed.Err().find("strace:") != std::string::npos &&
          killed.Err().find("inject") != std::string::npos && n == 1 && killed.Out().empty()) {
        return "strace cannot inject here: " + killed.Err();
      }
      after(killed, code);
      ++*kills;
      if (::testing::Test::HasFailure()) return "";
    }
  }
  return "";
}

FullDiskRuns RunUntilThrough(const Scenario& s, int attempts,
                             const std::function<bool()>& free_more,
                             const std::function<void(const Process&)>& stopped) {
  FullDiskRuns runs;
  ScratchDir out;  // the reports lie off the full disk
  for (int attempt = 0; attempt < attempts; ++attempt) {
    Process run({ECHOFORGE_BINARY}, s.dir.dir(), out, "run");
    const int code = run.Wait();
    runs.reports += run.Out();
    if (code == 0 || code == 1) {
      runs.through = true;
      return runs;
    }
    EXPECT_TRUE(code == 28 || code == 101) << code << " " << run.Out() << run.Err();
    ++runs.stops;
    if (stopped) stopped(run);
    if (!free_more()) {
      ADD_FAILURE() << "freed everything and still full";
      return runs;
    }
    if (::testing::Test::HasFailure()) return runs;
  }
  ADD_FAILURE() << "the runs never got through";
  return runs;
}

std::vector<pid_t> ChildrenRunning(pid_t parent, const std::string& exe) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return found;
  while (const dirent* e = ::readdir(proc)) {
    const pid_t pid = pid_t(std::atoi(e->d_name));
    if (pid <= 0) continue;
    const std::string stat = Process::Read("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = stat.rfind(')');
    if (end == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(stat.c_str() + end + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid != parent) continue;
    std::error_code ec;
    if (std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == exe) {
      found.push_back(pid);
    }
  }
  ::closedir(proc);
  return found;
}

bool HeldByStrace(pid_t pid) {
  for (int look = 0; look < 5; ++look) {
    bool held = false;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
      const std::string stat = Process::Read(task.path().string() + "/stat");
      const std::size_t end = stat.rfind(')');
      held = held || (end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 't');
    }
    if (!held) return false;
    if (look < 4) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace echoforge::testing
