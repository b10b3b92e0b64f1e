// The command line: options to RunOptions, usage, help and version.
#include "control/command_line.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "common/exit_codes.h"
#include "common/version.h"
#include "control/run.h"

namespace echoforge {
namespace {

constexpr char kUsage[] =
    "usage: echoforge [-n | --dry-run] [-q | --quiet] [-j N] [-C DIR] | --list [-C DIR] | "
    "--check [-C DIR] | --repair [-n] [-C DIR] | -h | --help | --version";

// "/?" is how a Windows user asks a program for its help; elsewhere it is
// a path like any other, and no argument of ours.
#ifdef _WIN32
constexpr bool kSlashQuestionIsHelp = true;
#else
constexpr bool kSlashQuestionIsHelp = false;
#endif

std::string HelpText() {
  return std::string(kUsage) +
         "\n\n"
         "Creates the message areas that incoming echomail asks for and the BBS does not\n"
         "define yet. It reads the control file echoforg.ctl in the current directory.\n"
         "\n"
         "  -n, --dry-run  read everything and report what a run would do; change nothing\n"
         "  -q, --quiet    leave the \"is existing!\" lines out; end with a summary\n"
         "  --list         list the areas of the BBS table and the free slots; change nothing\n"
         "  --check        check that the BBS table and every configured list agree, one\n"
         "                 line per disagreement and a summary; change nothing\n"
         "  --repair       the check, then write the entries the table's areas lack (with\n"
         "                 -n: show them); never removes or rewrites an entry\n"
         "  -j N           read the mail directory with N threads (1 to 64); the default is\n"
         "                 the processors the run may use, at most 16\n"
         "  -C DIR         run as if started in DIR\n"
         "  -h, --help     show this text (on Windows /? too)\n"
         "  --version      show the version\n"
         "\n"
         "Exit codes: 0 nothing created, 1 areas created, 2 configuration error\n"
         "(no control file, a file it names cannot be opened or read, no source or BBS\n"
         "table, another run holds the table); 129, 130, 143 interrupted by SIGHUP,\n"
         "SIGINT, SIGTERM; any other code is a run-time error stop, reported on\n"
         "standard error. A run that did not end is finished by the next one.\n"
         "--check: 0 all agree, 1 disagreements found, 2 refused; --repair: 0 nothing to\n"
         "write, 1 entries written, 2 refused.\n";
}

int Print(Platform& platform, const std::string& text) {
  if (!platform.WriteConsole(text).ok() || !platform.FlushConsole().ok()) return 255;
  return kNothingCreated;
}

int Usage(Platform& platform, const std::string& problem) {
  platform.ReportError("echoforge: " + problem + "\n" + kUsage);
  return kConfigurationError;
}

}  // namespace

int RunCommandLine(Platform& platform, int argc, const char* const* argv) {
  RunOptions options;
  std::vector<std::string> given;  // the options as given; -C without its directory
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h" || arg == "--version" ||
        (kSlashQuestionIsHelp && arg == "/?")) {
      // Alone or not at all: "--help -C /bbs" might have meant a run.
      if (argc != 2) return Usage(platform, "`" + arg + "` takes no other argument");
      return Print(platform,
                   arg == "--version" ? "echoforge " + std::string(kVersion) + "\n" : HelpText());
    }
    given.push_back(arg.starts_with("-C") ? "-C" : arg);
    if (arg == "-n" || arg == "--dry-run") {
      options.dry_run = true;
    } else if (arg == "-q" || arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--list") {
      options.list = true;
    } else if (arg == "--check") {
      options.check = true;
    } else if (arg == "--repair") {
      options.repair = true;
    } else if (arg.starts_with("-j")) {
      std::string n = arg.substr(2);  // -jN as well as -j N
      if (n.empty() && i + 1 < argc) n = argv[++i];
      const bool digits =
          !n.empty() && n.size() <= 2 && n.find_first_not_of("0123456789") == std::string::npos;
      const int jobs = digits ? std::stoi(n) : 0;
      if (jobs < 1 || jobs > 64)
        return Usage(platform, "option -j needs a number of threads from 1 to 64");
      options.jobs = jobs;
    } else if (arg.starts_with("-C")) {
      std::string dir = arg.substr(2);  // -CDIR as well as -C DIR
      if (dir.empty() && i + 1 < argc) dir = argv[++i];
      if (dir.empty()) return Usage(platform, "option -C needs a directory");
      options.directory = dir;
    } else {
      return Usage(platform, "unknown argument `" + arg + "`");
    }
  }
  // The listing and the check read and change nothing whatever the
  // options: one that seems to ask for more (a dry run of the listing) is
  // refused, as the usage line says; so is a mode with another.
  const struct {
    bool on;
    const char* mode;
    std::vector<std::string> takes;
    const char* only;
  } kModes[] = {
      {options.list, "--list", {"-C"}, "only -C goes with it"},
      {options.check, "--check", {"-C"}, "only -C goes with it"},
      {options.repair, "--repair", {"-C", "-n", "--dry-run"}, "only -n and -C go with it"},
  };
  for (const auto& m : kModes) {
    if (!m.on) continue;
    for (const std::string& arg : given) {
      if (arg == m.mode || std::find(m.takes.begin(), m.takes.end(), arg) != m.takes.end())
        continue;
      return Usage(platform, "`" + std::string(m.mode) + "` takes no `" + arg + "`; " + m.only);
    }
  }
  return RunEchoforge(platform, options);
}

}  // namespace echoforge
