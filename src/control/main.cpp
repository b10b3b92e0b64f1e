// The program: the machine's platform and the command line.
#include "control/command_line.h"
#include "platform/native_platform.h"

int main(int argc, char** argv) {
  echoforge::NativePlatform platform;
  return echoforge::RunCommandLine(platform, argc, argv);
}
