#include "support/captured_run.h"

#include <utility>

#ifdef _WIN32
#include "support/launch.h"
#else
#include "support/process.h"
#endif

namespace echoforge::testing {

CapturedRun RunIn(const std::string& directory, RunOptions options) {
  CapturePlatform platform;
  options.directory = directory;
  const int code = RunEchoforge(platform, options);
  return {code, platform.console, platform.errors};
}

CapturedRun RunIn(const ScratchDir& dir, RunOptions options) {
  return RunIn(dir.dir(), std::move(options));
}

CapturedRun RunIn(const std::string& directory, RunOptions options, const Fault& fault) {
  CapturePlatform captured;
  FaultyPlatform platform(captured, fault);
  options.directory = directory;
  const int code = RunEchoforge(platform, options);
  return {code, captured.console, captured.errors};
}

CapturedRun RunBinary(const ScratchDir& dir, const std::vector<std::string>& args) {
  ScratchDir capture;
#ifdef _WIN32
  const std::string binary = ProgramDirectory() + "echoforge.exe";  // built beside the tests
  const int code = RunProgram(binary, args, dir.dir(), capture.Path("out"), capture.Path("err"));
  return {code, capture.Read("out"), capture.Read("err")};
#else
  std::vector<std::string> argv = {ECHOFORGE_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  Process run(argv, dir.dir(), capture, "run");
  const int code = run.Wait();
  return {code, run.Out(), run.Err()};
#endif
}

}  // namespace echoforge::testing
