#include <string>
#include <string_view>

#include "common/platform_posix.h"
#include "control/command_line.h"
#include "control/run.h"

int main(int argc, char** argv) {
  echoforge::PosixPlatform platform;
  return echoforge::RunCommandLine(platform, argc, argv);
}
