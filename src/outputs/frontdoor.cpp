// FrontDoor folder records, appended behind the last whole record.
#include "outputs/frontdoor.h"

#include <algorithm>

#include "common/bytes.h"

namespace echoforge {
namespace {

constexpr uint8_t kHighestOrigin = 9;  // "Origin:" above 9 becomes 0

constexpr OutputKey kKeys[] = {{"Fd-Version:", true}, {"FroDo:", true}};
constexpr FileRole kRoles[] = {kFolderFile};

Status Make(OutputSetup& s, std::unique_ptr<AreaOutput>* output) {
  const auto& config = static_cast<const FrontDoorConfig&>(s.config);
  *output = std::make_unique<FrontDoorOutput>(
      s.platform, std::move(s.files.front()),
      FolderSettings{config.layout, s.profile.type, s.profile.origin}, s.mode);
  return Status::Ok();
}

const OutputKind kKind = {"FrontDoor",
                          kKeys,
                          {},
                          "",
                          kRoles,
                          3,
                          [] { return std::unique_ptr<OutputConfig>(new FrontDoorConfig); },
                          Make};

}  // namespace

const OutputKind& FrontDoorKind() { return kKind; }

bool FrontDoorConfig::Take(std::size_t key, std::string_view value, std::string* named) {
  if (key == 0) {
    version.Assign(value);
    return false;
  }
  if (version.view() == "1.99c") version.Assign("1.99b");
  if (version.view() == "1.99") {
    layout = FrontDoorLayout::k199;
  } else if (version.view() == "1.99b") {
    layout = FrontDoorLayout::k199b;
  } else {
    return false;  // without a version it knows, the line names no file
  }
  *named = std::string(value);
  return true;
}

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

std::vector<ListEntry> ReadFolderRecords(std::span<const uint8_t> bytes, FrontDoorLayout layout) {
  using R = FolderRecord;
  const std::size_t size = FolderRecordSize(layout);
  const R::Tail& tail = layout == FrontDoorLayout::k199 ? R::k199 : R::k199b;
  std::vector<ListEntry> entries;
  for (std::size_t i = 0; (i + 1) * size <= bytes.size(); ++i) {
    const std::span<const uint8_t> r = bytes.subspan(i * size, size);
    ListEntry e;
    e.place = i + 1;
    const auto title = r.subspan(R::kTagBlock, R::kTagBlockSize);
    e.tag.assign(title.begin(), std::find(title.begin(), title.end(), uint8_t(0)));
    if (e.tag.empty()) continue;
    const uint16_t board = GetLe16(&r[tail.board]);
    if (e.tag.size() < R::kTagBlockSize && r[R::kOrigin] <= kHighestOrigin) {
      for (uint8_t type = 0; type <= 3 && !e.ours; ++type) {
        const std::vector<uint8_t> want =
            BuildFolderRecord(layout, e.tag, board, type, r[R::kOrigin]);
        e.ours = std::equal(want.begin(), want.end(), r.begin());
      }
    }
    if (e.ours) e.number = board;
    entries.push_back(std::move(e));
  }
  return entries;
}

Status FrontDoorOutput::ReadBack(std::unique_ptr<EntryReading>* reading) {
  std::vector<uint8_t> bytes;
  EF_TRY(ReadWholeFile(platform_, folders_.path(), folders_.shown(), &bytes));
  *reading = std::make_unique<SingleEntryReading>(
      folders_.shown(), ReadFolderRecords(bytes, settings_.layout), "folder record", "record");
  return Status::Ok();
}

Status FrontDoorOutput::PlanEntries(Commit* commit, std::span<const RepairHint> hints,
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
          {uint16_t(a), folders_.shown(), "it could not be opened (" + ErrorText(r) + ")"});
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
