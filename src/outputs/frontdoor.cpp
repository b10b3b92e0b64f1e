#include "outputs/frontdoor.h"

#include "common/bytes.h"

namespace echoforge {
namespace {
constexpr std::size_t kTagBlock = 65, kOrigin = 106, kFlags = 107, kAfterFlags = 111;
}  // namespace

std::size_t FolderRecordSize(FrontDoorLayout layout) {
  return layout == FrontDoorLayout::k199 ? kFolderRecordSize199 : kFolderRecordSize199b;
}

uint32_t FolderFlags(uint8_t type) {
  switch (type) {
    case 0: return 0x10000000 | 0x40000000 | 0x00000004;
    case 2: return 0x10000000 | 0x40000000 | 0x00000004 | 0x00000010;
    case 3: return 0x10000000 | 0x00000002 | 0x00000004 | 0x80000000;
    default: return 0;
  }
}

std::vector<uint8_t> BuildFolderRecord(FrontDoorLayout layout, std::string_view tag,
                                       AreaNumber number, uint8_t type, uint8_t origin) {
  std::vector<uint8_t> r(FolderRecordSize(layout), 0);
  PutChars(&r[kTagBlock], tag);
  r[kOrigin] = origin;
  PutLe32(&r[kFlags], FolderFlags(type));
  std::size_t p = kAfterFlags;
  if (layout == FrontDoorLayout::k199b) {
    PutLe16(&r[p], 0xFFFF);      // no password
    PutLe16(&r[p + 2], 0xFFFF);
    p += 4;
  } else {
    p += 17;                     // zero block
  }
  PutLe16(&r[p], 1);             // users with access: the sysop
  PutLe16(&r[p + 2], 0);         // main address
  r[p + 4] = 0;
  PutLe16(&r[p + 5], number);
  return r;
}

Status FrontDoorOutput::Append(const NewArea& area, LostEntries* lost) {
  const std::size_t size = FolderRecordSize(layout_);
  uint64_t length = 0;
  IoResult r = folders_.Reopen();
  if (r.ok()) r = folders_.Size(&length);
  // Behind the last whole record: an incomplete tail is overwritten.
  const uint64_t at = length / size * size;
  if (r.ok()) r = folders_.Seek(at);
  if (!r.ok()) {
    lost->push_back({r.code, "reopening", folders_.path(), ""});
    return Status::Ok();
  }
  const std::vector<uint8_t> record =
      BuildFolderRecord(layout_, area.tag.view(), area.number, area.settings.profile.type,
                        area.settings.profile.origin);
  return folders_.WriteEntry(record.data(), record.size(), at);
}

}  // namespace echoforge
