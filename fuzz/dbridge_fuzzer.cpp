// D'Bridge area list records read one after the other.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "sources/dbridge_list_source.h"
#include "support/memory_platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace echoforge;
  testing::MemoryPlatform platform;
  platform.files["dbridge.aa1"] = std::string(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<File> file;
  if (!platform.OpenExisting("dbridge.aa1", OpenMode::kReadOnly, &file).ok()) std::abort();
  uint64_t length = 0;
  if (!MeasureDbridgeList(*file, "dbridge.aa1", &length).ok()) return 0;  // too long a list
  DBridgeListSource source(std::move(file), "dbridge.aa1", length);
  // The tags ahead are named after the record the first byte chooses; every
  // tag offered behind it must be among them.
  const std::size_t ahead_at = size > 0 ? data[0] % 8 : 0;
  std::set<std::string, std::less<>> ahead;
  std::size_t offered = 0;
  for (;;) {
    if (offered == ahead_at &&
        !source.TagsAhead([&](std::string_view t) { ahead.emplace(t); }).ok()) {
      std::abort();
    }
    AreaTag tag;
    FeedNode feed{1, 1};
    bool more = false;
    if (!source.Next(&tag, &feed, &more).ok()) std::abort();
    if (!more) break;
    if (tag.size() > 22 || feed.net != 0 || feed.node != 0) std::abort();
    if (offered >= ahead_at && !tag.empty() && ahead.count(tag.view()) == 0) std::abort();
    ++offered;
  }
  if (offered != size / DBridgeAreaRecord::kSize) std::abort();
  return 0;
}
