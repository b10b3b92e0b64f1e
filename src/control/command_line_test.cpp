// The command line: what each argument vector asks for, and the exact
// line a usage error prints.
#include "control/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/capture_platform.h"

namespace echoforge {
namespace {

constexpr char kUsageLine[] =
    "usage: echoforge [-n | --dry-run] [-q | --quiet] [-j N] [--no-cache] [-C DIR] | --list [-C "
    "DIR] | "
    "--check [-C DIR] | --repair [-n] [--adopt TAG] [--disown TAG] [-C DIR] | -h | --help | "
    "--version";

// argv as main gets it; it points into `args`.
std::vector<const char*> Argv(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"echoforge"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  return argv;
}

CommandLine Parse(const std::vector<std::string>& args) {
  const std::vector<const char*> argv = Argv(args);
  return ParseCommandLine(int(argv.size()), argv.data());
}

// A run's options in a few words, "dry-run quiet jobs=4 dir=/bbs", or what
// else the command line asks for.
std::string Asked(const CommandLine& line) {
  switch (line.ask) {
    case CommandLine::Ask::kRun: break;
    case CommandLine::Ask::kHelp: return "help";
    case CommandLine::Ask::kVersion: return "version";
    case CommandLine::Ask::kUsage: return "usage: " + line.problem;
  }
  const RunOptions& o = line.options;
  std::string words;
  const auto add = [&](bool on, const std::string& word) {
    if (on) words += (words.empty() ? "" : " ") + word;
  };
  add(o.dry_run, "dry-run");
  add(o.quiet, "quiet");
  add(o.list, "list");
  add(o.check, "check");
  add(o.repair, "repair");
  add(o.jobs != 0, "jobs=" + std::to_string(o.jobs));
  add(o.no_cache, "no-cache");
  add(!o.directory.empty(), "dir=" + o.directory);
  for (const std::string& tag : o.adopt) add(true, "adopt=" + tag);
  for (const std::string& tag : o.disown) add(true, "disown=" + tag);
  return words;
}

TEST(CommandLine, ShortOptionsCombineAsGetoptCombinesThem) {
  const struct {
    std::vector<std::string> args;
    const char* want;
  } kCases[] = {
      {{}, ""},
      {{"-n", "-q"}, "dry-run quiet"},
      {{"-qn"}, "dry-run quiet"},
      {{"-nq"}, "dry-run quiet"},
      {{"-qq"}, "quiet"},
      {{"--dry-run", "--quiet", "-j", "2"}, "dry-run quiet jobs=2"},
      {{"--no-cache", "-qj2"}, "quiet jobs=2 no-cache"},
      {{"-n", "--no-cache", "-C/bbs"}, "dry-run no-cache dir=/bbs"},
      // -j and -C take the rest of the group, or else the next argument.
      {{"-j4"}, "jobs=4"},
      {{"-nqj4"}, "dry-run quiet jobs=4"},
      {{"-nqj", "64"}, "dry-run quiet jobs=64"},
      {{"-qj1", "-n"}, "dry-run quiet jobs=1"},
      {{"-nC/bbs"}, "dry-run dir=/bbs"},
      {{"-nC", "/bbs"}, "dry-run dir=/bbs"},
      {{"-Cn"}, "dir=n"},  // a directory named n, as getopt reads it
      {{"-Cq", "-n"}, "dry-run dir=q"},
      {{"-C", "-n"}, "dir=-n"},
      // The modes with what they take, in groups too.
      {{"--list", "-C/bbs"}, "list dir=/bbs"},
      {{"--check", "-C", "/bbs"}, "check dir=/bbs"},
      {{"--repair", "-nC/bbs"}, "dry-run repair dir=/bbs"},
      {{"-nC", "/bbs", "--repair"}, "dry-run repair dir=/bbs"},
      {{"--repair", "--adopt", "FOO", "-n", "--disown", "BAR", "--adopt", "-X"},
       "dry-run repair adopt=FOO adopt=-X disown=BAR"},
      {{"-h"}, "help"},
      {{"--help"}, "help"},
      {{"--version"}, "version"},
#ifdef _WIN32
      {{"/?"}, "help"},
      {{"-?"}, "help"},
#endif
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(Asked(Parse(c.args)), c.want);
  }
}

TEST(CommandLine, EveryUsageErrorPrintsItsProblemAndTheUsageLine) {
  const struct {
    std::vector<std::string> args;
    const char* problem;
  } kCases[] = {
      {{"--frobnicate"}, "unknown argument `--frobnicate`"},
      {{"-x"}, "unknown argument `-x`"},
      {{"-"}, "unknown argument `-`"},
      {{"--"}, "unknown argument `--`"},
      {{"-n", "bbs"}, "unknown argument `bbs`"},
      {{"-qx"}, "unknown option `-x` in `-qx`"},
      {{"-nqX4"}, "unknown option `-X` in `-nqX4`"},
      {{"-nqj"}, "option -j needs a number of threads from 1 to 64"},
      {{"-qj65"}, "option -j needs a number of threads from 1 to 64"},
      {{"-j0"}, "option -j needs a number of threads from 1 to 64"},
      {{"-j4n"}, "option -j needs a number of threads from 1 to 64"},
      {{"-qj2C/bbs"}, "option -j needs a number of threads from 1 to 64"},
      {{"-j", "-n"}, "option -j needs a number of threads from 1 to 64"},
      {{"-C"}, "option -C needs a directory"},
      {{"-qnC"}, "option -C needs a directory"},
      {{"-n", "-C", ""}, "option -C needs a directory"},
      // Help and version stand alone, also inside a group.
      {{"-h", "-n"}, "`-h` takes no other argument"},
      {{"-qh"}, "`-h` takes no other argument"},
      {{"-hq"}, "`-h` takes no other argument"},
      {{"-q", "--help"}, "`--help` takes no other argument"},
      {{"--version", "-C/bbs"}, "`--version` takes no other argument"},
      // What goes with a mode, letter by letter.
      {{"--list", "-qC/bbs"}, "`--list` takes no `-q`; only -C goes with it"},
      {{"-nC/bbs", "--check"}, "`--check` takes no `-n`; only -C goes with it"},
      {{"--repair", "-nq"},
       "`--repair` takes no `-q`; only -n, -C, --adopt and --disown go with it"},
      {{"--repair", "-nj4"},
       "`--repair` takes no `-j4`; only -n, -C, --adopt and --disown go with it"},
      {{"--repair", "-nj", "4"},
       "`--repair` takes no `-j`; only -n, -C, --adopt and --disown go with it"},
      {{"--list", "--check"}, "`--list` takes no `--check`; only -C goes with it"},
      // The record of the messages read belongs to a run's reading only.
      {{"--list", "--no-cache"}, "`--list` takes no `--no-cache`; only -C goes with it"},
      {{"--no-cache", "--check"}, "`--check` takes no `--no-cache`; only -C goes with it"},
      {{"--repair", "-n", "--no-cache"},
       "`--repair` takes no `--no-cache`; only -n, -C, --adopt and --disown go with it"},
      {{"--adopt", "FOO"}, "`--adopt` goes with --repair only"},
      {{"--check", "--disown", "FOO"}, "`--check` takes no `--disown`; only -C goes with it"},
      {{"--repair", "--adopt"}, "option --adopt needs an area's tag"},
      {{"--repair", "--disown", ""}, "option --disown needs an area's tag"},
#ifdef _WIN32
      {{"-?", "-n"}, "`-?` takes no other argument"},
      {{"-n?"}, "`-?` takes no other argument"},
#else
      // Here /? is a path and -? no option of ours.
      {{"/?"}, "unknown argument `/?`"},
      {{"-?"}, "unknown argument `-?`"},
      {{"-q?"}, "unknown option `-?` in `-q?`"},
#endif
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(Asked(Parse(c.args)), std::string("usage: ") + c.problem);
    testing::CapturePlatform platform;
    const std::vector<const char*> argv = Argv(c.args);
    EXPECT_EQ(RunCommandLine(platform, int(argv.size()), argv.data()), 2);
    EXPECT_EQ(platform.errors, "echoforge: " + std::string(c.problem) + "\n" + kUsageLine + "\n");
    EXPECT_EQ(platform.console, "");
  }
}

TEST(CommandLine, EveryWayToAskForTheHelpGetsIt) {
  std::vector<std::string> asks = {"-h", "--help"};
#ifdef _WIN32
  asks.insert(asks.end(), {"/?", "-?"});
#endif
  for (const std::string& ask : asks) {
    SCOPED_TRACE(ask);
    testing::CapturePlatform platform;
    const std::vector<std::string> args = {ask};
    const std::vector<const char*> argv = Argv(args);  // points into args
    EXPECT_EQ(RunCommandLine(platform, int(argv.size()), argv.data()), 0);
    EXPECT_TRUE(platform.console.starts_with(std::string(kUsageLine) + "\n\n")) << platform.console;
    EXPECT_EQ(platform.errors, "");
  }
}

}  // namespace
}  // namespace echoforge
