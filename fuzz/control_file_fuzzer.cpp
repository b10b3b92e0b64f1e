// The control-file reader on arbitrary bytes, then the opening of every file
// it names, with files in memory only.
#include <cstdint>
#include <cstdlib>

#include "control/control_file.h"
#include "control/data_files.h"
#include "outputs/dutchie_list.h"
#include "support/memory_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace echoforge;
  testing::MemoryPlatform platform;
  platform.files[kControlFileName] = std::string(reinterpret_cast<const char*>(data), size);
  platform.files["table"] = std::string(9711, '\0');
  platform.files["list"] = "line\r\n\x1a";
  Settings settings;
  // Memory files never fail: only a file above the longest is refused.
  if (const Status read = ReadControlFile(platform, &settings); !read.ok()) {
    if (size > kMaxControlFile && read.kind() == Status::Kind::kRefusal) return 0;
    std::abort();
  }
  if (settings.mail_dir.size() > 64 || settings.Config<DutchieConfig>().path.size() > 54 ||
      settings.profile.origin > 9 || settings.profile.days > 255 || settings.profile.recv > 255) {
    std::abort();
  }
  DataFiles files;
  PathMapper mapper(platform, settings.drives);
  const Status opened = OpenNamedFiles(platform, settings, false, mapper, &files);
  if (!opened.ok() && opened.kind() != Status::Kind::kRefusal) std::abort();
  return 0;
}
