#ifndef ECHOFORGE_TESTS_SUPPORT_LAUNCH_H_
#define ECHOFORGE_TESTS_SUPPORT_LAUNCH_H_

#include <string>
#include <vector>

namespace echoforge::testing {

#ifdef _WIN32
// Runs a program as a batch file would: in `directory`, with the arguments
// as they are (no shell), standard input empty, standard output and error
// into the named files. Returns its exit code, or -1 when it could not be
// started or did not exit by itself. POSIX systems start programs with
// Process (process.h).
int RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::string& directory, const std::string& out_file,
               const std::string& err_file);
#endif

// How many files this process holds open (on Windows: its handles of every
// kind), to show that a run closed all it opened.
int OpenHandles();

// The directory of the running test program, with its closing separator:
// the programs built beside it are found there on every system.
std::string ProgramDirectory();

}  // namespace echoforge::testing

#endif  // ECHOFORGE_TESTS_SUPPORT_LAUNCH_H_
