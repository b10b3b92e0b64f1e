// The program where the kernel refuses io_uring, as an old kernel or a
// container's seccomp filter does (io_uring_setup fails with ENOSYS or
// EPERM; strace makes it fail): the reading threads fall back to plain
// calls at run time, and the report, the exit code and every byte written
// are those of a run with io_uring. Linux, where liburing was found.
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"
#include "support/scenario.h"
#include "support/scratch.h"

namespace echoforge::testing {
namespace {

struct Result {
  int code;
  std::string report;
  std::vector<std::pair<std::string, std::string>> tree;
  std::string trace;  // strace's lines for io_uring_setup
};

std::string Unplaced(std::string text, const Scenario& s) {
  for (std::size_t at; (at = text.find(s.dir.dir())) != std::string::npos;) {
    text.replace(at, s.dir.dir().size(), "<dir>/");
  }
  return text;
}

// Where strace is, or empty.
std::string Strace() {
  for (const char* dir : {"/usr/bin/", "/bin/", "/usr/local/bin/"}) {
    if (std::filesystem::exists(std::string(dir) + "strace")) return std::string(dir) + "strace";
  }
  return "";
}

// A run over a fresh scenario with 8 reading threads, under strace, with
// io_uring_setup failing with `error` unless it is empty.
Result RunWith(const std::string& strace, const std::string& error) {
  Scenario s(kMessagesToQbbs, 150);
  ScratchDir out;
  std::vector<std::string> argv = {
      strace, "-f", "-o", out.Path("trace"), "-e", "trace=io_uring_setup"};
  if (!error.empty()) argv.insert(argv.end(), {"-e", "inject=io_uring_setup:error=" + error});
  argv.insert(argv.end(), {ECHOFORGE_BINARY, "-j", "8"});
  Result r;
  Process run(argv, s.dir.dir(), out, "run");
  r.code = run.Wait();
  r.report = Unplaced(run.Out(), s);
  r.tree = s.dir.Snapshot();
  for (auto& [name, content] : r.tree) {
    content = Unplaced(content, s);
    if (name == "run.log") {
      content =
          std::regex_replace(content, std::regex("[0-9][0-9]:[0-9][0-9]:[0-9][0-9]"), "hh:mm:ss");
    }
  }
  r.trace = out.Read("trace");
  return r;
}

TEST(IoUringRefused, TheRunIsTheSameWithPlainCalls) {
  const std::string strace = Strace();
  if (strace.empty()) GTEST_SKIP() << "strace is not installed";
  const Result normal = RunWith(strace, "");
  ASSERT_EQ(normal.code, 1) << normal.report;
  if (normal.trace.find("io_uring_setup(") == std::string::npos) {
    GTEST_SKIP() << "strace cannot trace here: " << normal.trace;
  }
  if (normal.trace.find("= -1") != std::string::npos) {
    GTEST_SKIP() << "the kernel refuses io_uring here already: " << normal.trace;
  }
  for (const char* error : {"ENOSYS", "EPERM"}) {
    SCOPED_TRACE(error);
    const Result refused = RunWith(strace, error);
    // The kernel was asked, and refused.
    EXPECT_NE(refused.trace.find(std::string("= -1 ") + error), std::string::npos) << refused.trace;
    EXPECT_EQ(refused.code, normal.code);
    EXPECT_EQ(refused.report, normal.report);
    ASSERT_EQ(refused.tree.size(), normal.tree.size());
    for (std::size_t f = 0; f < normal.tree.size(); ++f) {
      EXPECT_TRUE(refused.tree[f] == normal.tree[f])
          << "the files differ: " << normal.tree[f].first;
    }
  }
}

}  // namespace
}  // namespace echoforge::testing
