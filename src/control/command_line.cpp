// The command line: options to RunOptions, usage, help and version.
#include "control/command_line.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/exit_codes.h"
#include "common/version.h"
#include "control/run.h"

namespace echoforge {
namespace {

constexpr char kUsage[] =
    "usage: echoforge [-n | --dry-run] [-q | --quiet] [-j N] [--no-cache] [-C DIR] | --list [-C "
    "DIR] | "
    "--check [-C DIR] | --repair [-n] [--adopt TAG] [--disown TAG] [-C DIR] | -h | --help | "
    "--version";

// "/?" and "-?" are how a Windows user asks a program for its help;
// elsewhere "/?" is a path like any other, and neither is an argument of
// ours.
#ifdef _WIN32
constexpr bool kQuestionIsHelp = true;
#else
constexpr bool kQuestionIsHelp = false;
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
         "  --adopt TAG    with --repair: record the area TAG as echoforge's, so that the\n"
         "                 check wants its entries in every list and the repair writes them\n"
         "  --disown TAG   with --repair: record the area TAG as the sysop's, left alone\n"
         "  -j N           read the mail directory with N threads (1 to 64); the default is\n"
         "                 the processors the run may use, at most 16\n"
         "  --no-cache     read every message; neither read nor write the record of the\n"
         "                 messages read before (for a file system whose times cannot be\n"
         "                 trusted)\n"
         "  -C DIR         run as if started in DIR\n"
         "  -h, --help     show this text (on Windows /? and -? too)\n"
         "  --version      show the version\n"
         "Short options combine: -qn is -q -n, and -nj4 is -n -j 4.\n"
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

bool IsHelp(std::string_view arg) {
  return arg == "--help" || arg == "-h" || (kQuestionIsHelp && (arg == "/?" || arg == "-?"));
}

CommandLine UsageError(std::string problem) {
  CommandLine line;
  line.ask = CommandLine::Ask::kUsage;
  line.problem = std::move(problem);
  return line;
}

// -j's value: 1 to 64 threads.
bool ReadJobs(const std::string& n, int* jobs) {
  const bool digits =
      !n.empty() && n.size() <= 2 && n.find_first_not_of("0123456789") == std::string::npos;
  *jobs = digits ? std::stoi(n) : 0;
  return *jobs >= 1 && *jobs <= 64;
}

}  // namespace

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  RunOptions& options = line.options;
  std::vector<std::string> given;  // each option as given; -C without its directory
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (IsHelp(arg) || arg == "--version") {
      // Alone or not at all: "--help -C /bbs" might have meant a run.
      if (argc != 2) return UsageError("`" + arg + "` takes no other argument");
      line.ask = arg == "--version" ? CommandLine::Ask::kVersion : CommandLine::Ask::kHelp;
      return line;
    }
    if (arg == "--dry-run") {
      options.dry_run = true;
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--no-cache") {
      options.no_cache = true;
    } else if (arg == "--list") {
      options.list = true;
    } else if (arg == "--check") {
      options.check = true;
    } else if (arg == "--repair") {
      options.repair = true;
    } else if (arg == "--adopt" || arg == "--disown") {
      if (i + 1 >= argc || std::string_view(argv[i + 1]).empty()) {
        return UsageError("option " + arg + " needs an area's tag");
      }
      (arg == "--adopt" ? options.adopt : options.disown).push_back(argv[++i]);
    } else if (arg.size() < 2 || arg[0] != '-' || arg[1] == '-') {
      return UsageError("unknown argument `" + arg + "`");
    } else {
      // A group of short options, as getopt reads one: -j and -C take the
      // rest of the group as their value, or else the next argument.
      for (std::size_t k = 1; k < arg.size(); ++k) {
        const std::string option = {'-', arg[k]};
        if (option == "-n") {
          options.dry_run = true;
        } else if (option == "-q") {
          options.quiet = true;
        } else if (IsHelp(option)) {
          return UsageError("`" + option + "` takes no other argument");
        } else if (option == "-j" || option == "-C") {
          std::string value = arg.substr(k + 1);
          // As the modes' refusals name it: -j4, or -j and -C alone.
          given.push_back(option == "-j" ? option + value : option);
          if (value.empty() && i + 1 < argc) value = argv[++i];
          if (option == "-C") {
            if (value.empty()) return UsageError("option -C needs a directory");
            options.directory = value;
          } else if (!ReadJobs(value, &options.jobs)) {
            return UsageError("option -j needs a number of threads from 1 to 64");
          }
          break;
        } else if (arg.size() == 2) {
          return UsageError("unknown argument `" + arg + "`");
        } else {
          return UsageError("unknown option `" + option + "` in `" + arg + "`");
        }
        given.push_back(option);
      }
      continue;
    }
    given.push_back(arg);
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
      {options.repair,
       "--repair",
       {"-C", "-n", "--dry-run", "--adopt", "--disown"},
       "only -n, -C, --adopt and --disown go with it"},
  };
  for (const auto& m : kModes) {
    if (!m.on) continue;
    for (const std::string& arg : given) {
      if (arg == m.mode || std::find(m.takes.begin(), m.takes.end(), arg) != m.takes.end())
        continue;
      return UsageError("`" + std::string(m.mode) + "` takes no `" + arg + "`; " + m.only);
    }
  }
  if (!options.repair) {
    for (const std::string& arg : given) {
      if (arg == "--adopt" || arg == "--disown") {
        return UsageError("`" + arg + "` goes with --repair only");
      }
    }
  }
  return line;
}

int RunCommandLine(Platform& platform, int argc, const char* const* argv) {
  const CommandLine line = ParseCommandLine(argc, argv);
  switch (line.ask) {
    case CommandLine::Ask::kRun: break;
    case CommandLine::Ask::kHelp: return Print(platform, HelpText());
    case CommandLine::Ask::kVersion:
      return Print(platform, "echoforge " + std::string(kVersion) + "\n");
    case CommandLine::Ask::kUsage: return Usage(platform, line.problem);
  }
  return RunEchoforge(platform, line.options);
}

}  // namespace echoforge
