#include "support/captured_run.h"

#include <utility>

#include "support/launch.h"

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
#ifdef _WIN32
  const std::string binary = ProgramDirectory() + "echoforge.exe";  // built beside the tests
#else
  const std::string binary = ECHOFORGE_BINARY;
#endif
  ScratchDir capture;
  const int code = RunProgram(binary, args, dir.dir(), capture.Path("out"), capture.Path("err"));
  return {code, capture.Read("out"), capture.Read("err")};
}

}  // namespace echoforge::testing
