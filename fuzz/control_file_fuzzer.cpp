// The control-file reader on arbitrary bytes, with files in memory only.
#include <cstdint>
#include <cstdlib>

#include "control/control_file.h"
#include "memory_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace echoforge;
  fuzzing::MemoryPlatform platform;
  platform.files[kControlFileName] = std::string(reinterpret_cast<const char*>(data), size);
  platform.files["table"] = std::string(9711, '\0');
  platform.files["list"] = "line\r\n\x1a";
  Settings settings;
  ControlFiles files;
  std::optional<int> early_exit;
  const Status s = ReadControlFile(platform, {}, &settings, &files, &early_exit);
  if (!s.ok()) std::abort();  // memory files never fail
  if (early_exit && *early_exit != 2) std::abort();
  if (settings.mail_dir.size() > 64 || settings.dut_path.size() > 54 ||
      settings.profile.origin > 9 || settings.profile.days > 255 || settings.profile.recv > 255) {
    std::abort();
  }
  return 0;
}
