// Load, find slot and fill slot on arbitrary table images, with the commit
// of the filled slots made in the file as a run makes it. The first byte
// picks the table kind and the number of tags; the tags are cut from the
// end of the input.
#include <cstdint>
#include <cstdlib>

#include "bbs/table_kinds.h"
#include "commit/commit.h"
#include "support/memory_platform.h"

namespace {

std::unique_ptr<echoforge::AreaTable> Open(echoforge::testing::MemoryPlatform& platform,
                                           const echoforge::TableKind& kind) {
  std::unique_ptr<echoforge::File> file;
  if (!platform.OpenExisting("table", echoforge::OpenMode::kReadWrite, &file).ok()) std::abort();
  echoforge::TableSetup setup{platform, {}, echoforge::OpenMode::kReadWrite};
  setup.files.push_back({std::move(file), "table"});
  return kind.make(setup);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace echoforge;
  if (size < 1) return 0;
  const TableKind& kind = *TableKinds()[(data[0] & 1) % TableKinds().size()];
  const int tags = (data[0] >> 1) & 7;
  std::string image(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t image_size = kind.size;
  // Short inputs are padded so that the image mostly has the size to load.
  if (image.size() < image_size && (data[0] & 0x80)) image.resize(image_size, '\0');
  testing::MemoryPlatform platform;
  platform.files["table"] = image;
  std::unique_ptr<AreaTable> table = Open(platform, kind);
  const bool loaded = table->Load().ok();
  // Only the layout's size loads, where it has one.
  if (loaded && image_size != 0 && image.size() != image_size) std::abort();
  std::vector<AreaTag> filled;
  Commit commit;
  for (int i = 0; loaded && i < tags; ++i) {
    const std::size_t at =
        image.size() > std::size_t(23 * (i + 1)) ? image.size() - 23 * (i + 1) : 0;
    AreaTag tag(std::string_view(image).substr(at, std::size_t(data[0]) % 23));
    if (tag.empty()) continue;
    const SlotAnswer answer = table->FindSlot(tag);
    if (answer.kind != SlotAnswer::Kind::kFree) continue;
    if (answer.slot < 1 || answer.slot > kind.slots) std::abort();
    table->FillSlot(answer.slot, tag, NewAreaProfile());
    if (table->FindSlot(tag).kind != SlotAnswer::Kind::kDefined) std::abort();
    commit.areas.push_back({tag.str(), answer.slot, {}});
    filled.push_back(tag);
  }
  if (!commit.areas.empty()) {
    if (!table->Plan(&commit).ok()) std::abort();  // nobody else wrote the table
    for (const Change& c : commit.changes) {
      // Within the file, and nowhere but in a filled slot's record.
      if (c.kind != Change::Kind::kPatch || c.offset + c.Bytes().size() > image.size())
        std::abort();
      if (!table->CheckChange(c, commit).empty()) std::abort();
    }
    Journal journal(platform, "table-journal");
    Outcome outcome;
    std::vector<RunFile> files;
    table->Files(&files);
    if (!journal.Open(true).ok() || !journal.Write(commit).ok() ||
        !MakeCommit(platform, journal, commit, files, &outcome).ok() || !outcome.lost.empty() ||
        !outcome.slot_taken.empty()) {
      std::abort();
    }
  }
  if (!table->Close().ok()) std::abort();
  const std::string& saved = platform.files["table"];
  if (saved.size() != image.size()) std::abort();
  if (!loaded && saved != image) std::abort();  // a refused table is never written
  if (loaded) {
    // What was written reads back as a table that holds every filled tag.
    std::unique_ptr<AreaTable> again = Open(platform, kind);
    if (!again->Load().ok()) std::abort();
    for (const AreaTag& tag : filled) {
      if (again->FindSlot(tag).kind != SlotAnswer::Kind::kDefined) std::abort();
    }
  }
  return 0;
}
