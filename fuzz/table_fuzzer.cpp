// Load, find slot, fill slot and save on arbitrary table images. The first
// byte picks QuickBBS or RemoteAccess and the number of tags; the tags are
// cut from the end of the input.
#include <cstdint>
#include <cstdlib>

#include "bbs/qbbs_table.h"
#include "bbs/ra_table.h"
#include "support/memory_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace echoforge;
  if (size < 1) return 0;
  const bool ra = data[0] & 1;
  const int tags = (data[0] >> 1) & 7;
  std::string image(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t image_size = ra ? kRaImageSize : QbbsConfig::kImageSize;
  // Short inputs are padded so that the image is mostly long enough to load.
  if (image.size() < image_size && (data[0] & 0x80)) image.resize(image_size, '\0');
  testing::MemoryPlatform platform;
  platform.files["table"] = image;
  std::unique_ptr<File> file;
  if (!platform.OpenExisting("table", OpenMode::kReadWrite, &file).ok()) std::abort();
  std::unique_ptr<AreaTable> table;
  if (ra) {
    table = std::make_unique<RaAreaTable>(platform, std::move(file), "table");
  } else {
    table = std::make_unique<QbbsAreaTable>(platform, std::move(file), "table");
  }
  const bool loaded = table->Load().ok();
  for (int i = 0; loaded && i < tags; ++i) {
    const std::size_t at = image.size() > std::size_t(23 * (i + 1)) ? image.size() - 23 * (i + 1) : 0;
    AreaTag tag(std::string_view(image).substr(at, std::size_t(data[0]) % 23));
    if (tag.empty()) continue;
    const SlotAnswer answer = table->FindSlot(tag);
    if (answer.kind == SlotAnswer::Kind::kFree) {
      if (answer.slot < 1 || answer.slot > 200) std::abort();
      table->FillSlot(answer.slot, tag, NewAreaProfile());
      if (table->FindSlot(tag).kind != SlotAnswer::Kind::kDefined) std::abort();
    }
  }
  if (!table->Save().ok()) std::abort();
  const std::string& saved = platform.files["table"];
  if (saved.size() != image.size()) std::abort();
  if (!loaded && saved != image) std::abort();  // a refused table is never written
  if (image.size() > image_size &&
      saved.compare(image_size, std::string::npos, image, image_size, std::string::npos) != 0) {
    std::abort();  // bytes behind the image are never touched
  }
  return 0;
}
