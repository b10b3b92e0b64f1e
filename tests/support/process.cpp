#include "support/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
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
