// RemoteAccess 1.x message-area records, field by field.
#include "bbs/ra_table.h"

#include <algorithm>

#include "commit/journal.h"
#include "common/bytes.h"

namespace echoforge {
namespace {
constexpr std::string_view kTextPrefix = "I`ve a new area: ";
constexpr std::size_t kRa2RecordSize = 224;
// A 1.x table is never taken for 2.x by its size: the control file says so.
constexpr char kRa2Hint[] =
    "for RemoteAccess 2.0x or 2.5x, add `RA-Version: 2` or `RA-Version: 2.5`";
}  // namespace

void FillRaRecord(std::span<uint8_t, RaAreaRecord::kSize> r, std::string_view tag,
                  const NewAreaProfile& p) {
  using R = RaAreaRecord;
  PutCounted(&r[R::kName], tag, R::kNameCapacity);
  r[R::kType] = std::min(p.type, R::kHighestType);
  r[R::kKinds] = p.kinds;
  r[R::kAliases] = p.aliases ? 1 : 0;
  r[R::kDays] = static_cast<uint8_t>(p.days);
  r[R::kRecv] = static_cast<uint8_t>(p.recv);
  PutLe16(&r[R::kMaxi], static_cast<uint16_t>(p.maxi));
  PutLe16(&r[R::kReadLevel], p.readlevel);
  std::copy(p.read_flags.begin(), p.read_flags.end(), &r[R::kReadFlags]);
  PutLe16(&r[R::kWriteLevel], p.writelevel);
  std::copy(p.write_flags.begin(), p.write_flags.end(), &r[R::kWriteFlags]);
  PutLe16(&r[R::kSysopLevel], p.sysoplevel);
  std::copy(p.sysop_flags.begin(), p.sysop_flags.end(), &r[R::kSysopFlags]);
  PutCounted(&r[R::kText], std::string(kTextPrefix) + std::string(tag), R::kTextCapacity);
  r[R::kAddress] = 0;  // the main address
}

namespace {

void Describe(const uint8_t* r, SlotInfo* info) {
  using R = RaAreaRecord;
  info->type = r[R::kType];
  // Its echomail is what the default Type: 3 gives.
  info->control_type = info->type == R::kHighestType ? NewAreaProfile().type : info->type;
  info->days = r[R::kDays];
  info->maxi = static_cast<int16_t>(GetLe16(&r[R::kMaxi]));
  info->kinds = r[R::kKinds];
  info->readlevel = GetLe16(&r[R::kReadLevel]);
  info->writelevel = GetLe16(&r[R::kWriteLevel]);
  info->sysoplevel = GetLe16(&r[R::kSysopLevel]);
}

std::vector<ImageRange> RangesOf(AreaNumber slot) {
  return {{RaAreaRecord::kSize * (slot - 1), RaAreaRecord::kSize}};
}

void Fill(std::span<uint8_t> image, AreaNumber slot, std::string_view tag,
          const NewAreaProfile& profile) {
  FillRaRecord(image.subspan(RaAreaRecord::kSize * (slot - 1)).first<RaAreaRecord::kSize>(), tag,
               profile);
}

std::unique_ptr<AreaTable> MakeTable(TableSetup& setup) {
  return std::make_unique<AreaTableImage>(
      AreaTableImage::Layout{kRaImageSize, RaAreaRecord::kName, RaAreaRecord::kSize,
                             RaAreaRecord::kNameCapacity, "RemoteAccess", kRa2RecordSize, kRa2Hint,
                             RangesOf, Fill, Describe},
      setup.platform, std::move(setup.files[0]), setup.mode);
}

// Without "RA-Version:", as before RemoteAccess 2.x was known.
const TableKind kKind = {.name = "RemoteAccess 1.x",
                         .key = "RA:",
                         .version_key = "RA-Version:",
                         .version = "",
                         .slots = kAreaSlots,
                         .size = kRaImageSize,
                         .journal_version = kJournalLayout,
                         .make = MakeTable};

}  // namespace

const TableKind& RaKind() { return kKind; }

}  // namespace echoforge
