#include "support/captured_run.h"

#include <utility>

#ifdef _WIN32
#include <gtest/gtest.h>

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

#ifdef _WIN32
namespace {

// The Windows build ends every line in CR LF, on the console and
// redirected (a report opened in Notepad): each line end is checked here,
// and the text given as the other builds write it, a bare CR kept.
std::string WithoutCarriageReturns(const std::string& text, const char* what) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      if (i > 0 && text[i - 1] == '\r') {
        plain.pop_back();
      } else {
        ADD_FAILURE() << what << ": a line ends in LF alone, at byte " << i << ":\n" << text;
      }
    }
    plain += text[i];
  }
  return plain;
}

}  // namespace
#endif

std::string BuiltBinary() {
#ifdef _WIN32
  return ProgramDirectory() + "echoforge.exe";  // built beside the tests
#else
  return ECHOFORGE_BINARY;
#endif
}

CapturedRun RunBinary(const ScratchDir& dir, const std::vector<std::string>& args) {
  return RunBinaryAt(BuiltBinary(), dir, args);
}

CapturedRun RunBinaryAt(const std::string& binary, const ScratchDir& dir,
                        const std::vector<std::string>& args) {
  ScratchDir capture;
#ifdef _WIN32
  const int code = RunProgram(binary, args, dir.dir(), capture.Path("out"), capture.Path("err"));
  return {code, WithoutCarriageReturns(capture.Read("out"), "standard output"),
          WithoutCarriageReturns(capture.Read("err"), "standard error")};
#else
  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), args.begin(), args.end());
  Process run(argv, dir.dir(), capture, "run");
  const int code = run.Wait();
  return {code, run.Out(), run.Err()};
#endif
}

}  // namespace echoforge::testing
