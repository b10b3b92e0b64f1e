#ifndef ECHOFORGE_TESTS_SUPPORT_CAPTURED_RUN_H_
#define ECHOFORGE_TESTS_SUPPORT_CAPTURED_RUN_H_

// The program run with what it showed kept: inside the test's own process
// on a captured console, or the built binary as a process of its own.

#include <string>
#include <vector>

#include "control/run.h"
#include "support/faulty_platform.h"
#include "support/scratch.h"

namespace echoforge::testing {

// What a run showed: its exit code, its console (the binary's standard
// output) and its errors (standard error).
struct CapturedRun {
  int code = 0;
  std::string console;
  std::string errors;
};

// A run in this process, in `directory` (it replaces options.directory).
CapturedRun RunIn(const std::string& directory, RunOptions options = {});
CapturedRun RunIn(const ScratchDir& dir, RunOptions options = {});
// The same through a FaultyPlatform with the fault; Fault{} injects
// nothing and only counts the calls.
CapturedRun RunIn(const std::string& directory, RunOptions options, const Fault& fault);

// The built binary run as a batch file or cron job runs it: in `dir`, with
// the arguments, its standard output and error redirected into files. The
// code is -1 when it could not be started or did not exit by itself; on
// POSIX systems a run that does not end in time is killed and fails the
// test.
CapturedRun RunBinary(const ScratchDir& dir, const std::vector<std::string>& args = {});
// The same with a program at `binary`: a copy of the built one.
CapturedRun RunBinaryAt(const std::string& binary, const ScratchDir& dir,
                        const std::vector<std::string>& args = {});
// Where the built binary is.
std::string BuiltBinary();

}  // namespace echoforge::testing

#endif  // ECHOFORGE_TESTS_SUPPORT_CAPTURED_RUN_H_
