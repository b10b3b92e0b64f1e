// FrontDoor folder records, appended behind the last whole record.
#include "outputs/frontdoor.h"

#include <algorithm>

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

Status FrontDoorOutput::PlanRepair(Commit* commit, std::span<const RepairHint> hints,
                                   LostEntries* lost) {
  const std::size_t size = FolderRecordSize(settings_.layout);
  uint64_t length = 0;
  CommitFile described;
  IoResult r = folders_.Reopen();
  if (r.ok()) r = folders_.file().Size(&length);
  if (r.ok()) r = folders_.Describe(kFolderFile, &described);
  // Behind the last whole record: an incomplete tail is overwritten.
  const uint64_t end = length / size * size;
  std::vector<uint8_t> tail(length - end);
  std::size_t got = 0;
  if (r.ok() && !tail.empty()) r = folders_.file().Seek(end);
  if (r.ok() && !tail.empty()) r = folders_.file().Read(tail.data(), tail.size(), &got);
  if (r.ok() && got != tail.size()) r = IoResult::ShortRead();
  if (!r.ok()) {
    for (std::size_t a = 0; a < commit->areas.size(); ++a) {
      lost->push_back(
          {uint16_t(a), folders_.path(), "it could not be opened (" + ErrorText(r) + ")"});
    }
    return Status::Ok();
  }
  Change c;
  c.kind = Change::Kind::kAppend;
  c.file = kFolderFile;
  c.offset = end;
  c.size_before = length;
  c.prior = std::move(tail);
  for (std::size_t a = 0; a < commit->areas.size(); ++a) {
    const CommitArea& area = commit->areas[a];
    const uint8_t type = a < hints.size() ? hints[a].type.value_or(settings_.type) : settings_.type;
    c.pieces.push_back({uint16_t(a), BuildFolderRecord(settings_.layout, area.tag, area.number,
                                                       type, settings_.origin)});
  }
  commit->files.push_back(std::move(described));
  commit->changes.push_back(std::move(c));
  return Status::Ok();
}

std::string FrontDoorOutput::CheckChange(const Change& c, const Commit& commit) const {
  const std::size_t size = FolderRecordSize(settings_.layout);
  if (c.offset % size != 0 || c.size_before < c.offset || c.size_before - c.offset >= size ||
      c.prior.size() != c.size_before - c.offset) {
    return "does not begin behind the last whole record";
  }
  for (const Piece& p : c.pieces) {
    if (p.area == kEveryArea || p.bytes.size() != size) return "is no folder record";
    const std::string& tag = commit.areas[p.area].tag;
    const auto title = p.bytes.begin() + FolderRecord::kTagBlock;
    if (!std::equal(tag.begin(), tag.end(), title) || title[std::ptrdiff_t(tag.size())] != 0) {
      return "is not the folder record of its area";
    }
  }
  return "";
}

}  // namespace echoforge
