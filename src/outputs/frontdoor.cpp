#include "outputs/frontdoor.h"

#include "common/bytes.h"

namespace echoforge {

std::size_t FolderRecordSize(FrontDoorLayout layout) {
  return layout == FrontDoorLayout::k199 ? FolderRecord::k199.size : FolderRecord::k199b.size;
}

uint32_t FolderFlags(uint8_t type) {
  using F = FolderFlag;
  switch (type) {
    case 0: return F::kHudsonBase | F::kLocal | F::kExportAllowed;
    case 1: return F::kHudsonBase | F::kNetmail | F::kPrivate | F::kExportAllowed;
    case 2: return F::kHudsonBase | F::kLocal | F::kExportAllowed | F::kPrivate;
    default: return F::kHudsonBase | F::kOriginLines | F::kExportAllowed | F::kEchomail;
  }
}

std::vector<uint8_t> BuildFolderRecord(FrontDoorLayout layout, std::string_view tag,
                                       AreaNumber number, uint8_t type, uint8_t origin) {
  using R = FolderRecord;
  const R::Tail& tail = layout == FrontDoorLayout::k199 ? R::k199 : R::k199b;
  std::vector<uint8_t> r(tail.size, 0);  // the lead block and the 1.99 zero block stay 0
  PutChars(&r[R::kTagBlock], tag);
  r[R::kOrigin] = origin;
  PutLe32(&r[R::kFlags], FolderFlags(type));
  if (tail.password != 0) PutLe32(&r[tail.password], R::kNoPassword);
  PutLe32(&r[tail.users], R::kSysopOnly);
  r[tail.address] = 0;  // the main address
  PutLe16(&r[tail.board], number);
  return r;
}

Status FrontDoorOutput::Plan(const NewArea& area, std::vector<FileChange>* changes,
                             LostEntries* lost) {
  const std::size_t size = FolderRecordSize(settings_.layout);
  uint64_t length = 0;
  IoResult r = folders_.Reopen();
  if (r.ok()) r = folders_.Size(&length);
  if (!r.ok()) {
    lost->push_back({r.code, "reopening", folders_.path(), ""});
    return Status::Ok();
  }
  // Behind the last whole record: an incomplete tail is overwritten.
  changes->push_back(FileChange::Append(
      folders_.path(), length / size * size, length,
      BuildFolderRecord(settings_.layout, area.tag.view(), area.number, settings_.type,
                        settings_.origin)));
  return Status::Ok();
}

}  // namespace echoforge
