#ifndef ECHOFORGE_CONTROL_COMMAND_LINE_H_
#define ECHOFORGE_CONTROL_COMMAND_LINE_H_

#include <string>

#include "control/run.h"
#include "platform/platform.h"

namespace echoforge {

// What a command line asks for: a run with its options, the help or the
// version, or only the usage line under its problem.
struct CommandLine {
  enum class Ask { kRun, kHelp, kVersion, kUsage };
  Ask ask = Ask::kRun;
  RunOptions options;
  std::string problem;  // kUsage: "unknown argument `--frobnicate`"
};

// Short options combine as getopt combines them: `-qn` is `-q -n`, and in
// `-nqj4` or `-nC/bbs` the rest of the group is the value of -j or -C (with
// nothing behind the letter, the next argument is).
CommandLine ParseCommandLine(int argc, const char* const* argv);

// Reads the options, then runs. Without options the run is the plain one
// that a batch file starts in the directory of echoforg.ctl.
int RunCommandLine(Platform& platform, int argc, const char* const* argv);

}  // namespace echoforge

#endif  // ECHOFORGE_CONTROL_COMMAND_LINE_H_
