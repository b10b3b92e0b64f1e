// D'Bridge area list records read one after the other.
#include <cstdint>
#include <cstdlib>

#include "sources/dbridge_list_source.h"
#include "support/memory_platform.h"

// Feeds the input to DBridgeListSource as an in-memory area list and counts the tags it offers.
// Each whole record must give one tag; a shorter rest is no error and gives none. The feed starts
// as 1/1, so a source that leaves it unset is caught.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace echoforge;
  testing::MemoryPlatform platform;
  platform.files["dbridge.aa1"] = std::string(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<File> file;
  if (!platform.OpenExisting("dbridge.aa1", OpenMode::kReadOnly, &file).ok()) std::abort();
  DBridgeListSource source(std::move(file), "dbridge.aa1");
  std::size_t offered = 0;
  for (;;) {
    AreaTag tag;
    FeedNode feed{1, 1};
    bool more = false;
    if (!source.Next(&tag, &feed, &more).ok()) std::abort();
    if (!more) break;
    if (tag.size() > 22 || feed.net != 0 || feed.node != 0) std::abort();
    ++offered;
  }
  if (offered != size / DBridgeAreaRecord::kSize) std::abort();
  return 0;
}
