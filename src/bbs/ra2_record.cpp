// RemoteAccess 2.x message-area records and the 2.5x index, field by field.
#include "bbs/ra2_record.h"

#include <algorithm>

#include "common/bytes.h"

namespace echoforge {
namespace {
// The text the 1.x table gives a new area's origin line.
constexpr std::string_view kTextPrefix = "I`ve a new area: ";

void PutFlags(uint8_t* field, const std::array<uint8_t, 4>& flags) {
  std::copy(flags.begin(), flags.end(), field);
}

uint16_t AreaNumberOf(std::span<const uint8_t> table, std::size_t record) {
  return GetLe16(table.data() + Ra2AreaRecord::kSize * (record - 1) + Ra2AreaRecord::kAreaNumber);
}
}  // namespace

void FillRa2Record(std::span<uint8_t, Ra2AreaRecord::kSize> r, std::string_view tag,
                   const NewAreaProfile& p, const Ra2Extras& x, Ra2Version version,
                   AreaNumber board) {
  using R = Ra2AreaRecord;
  // 2.0x's readers take the board from the record's place; 2.5x's from
  // AreaNum, which for a board's record is the same number.
  PutLe16(&r[R::kAreaNumber], version == Ra2Version::k25 ? board : 0);
  PutCounted(&r[R::kName], tag, R::kNameCapacity);
  r[R::kType] = std::min(p.type, R::kHighestType);
  r[R::kKinds] = p.kinds;
  // As in 1.x, the byte of "Aliases:"; bit 7 clear makes it a Hudson area.
  r[R::kAttribute] = p.aliases ? 1 : 0;
  r[R::kDays] = static_cast<uint8_t>(p.days);
  r[R::kRecv] = static_cast<uint8_t>(p.recv);
  PutLe16(&r[R::kMaxi], static_cast<uint16_t>(p.maxi));
  PutLe16(&r[R::kReadLevel], p.readlevel);
  PutFlags(&r[R::kReadFlags], p.read_flags);
  PutFlags(&r[R::kReadNotFlags], x.read_not_flags);
  PutLe16(&r[R::kWriteLevel], p.writelevel);
  PutFlags(&r[R::kWriteFlags], p.write_flags);
  PutFlags(&r[R::kWriteNotFlags], x.write_not_flags);
  PutLe16(&r[R::kSysopLevel], p.sysoplevel);
  PutFlags(&r[R::kSysopFlags], p.sysop_flags);
  PutFlags(&r[R::kSysopNotFlags], x.sysop_not_flags);
  PutCounted(&r[R::kText], std::string(kTextPrefix) + std::string(tag), R::kTextCapacity);
  r[R::kAddress] = 0;  // the main address
  r[R::kAge] = x.age;
  // Readers take the path only with bit 7 set; one that a JAM area left in
  // the record goes with the bit.
  std::fill_n(&r[R::kJamBase], 1 + R::kJamBaseCapacity, uint8_t{0});
  PutLe16(&r[R::kGroup], x.group);
  for (std::size_t i = 0; i < x.alt_groups.size(); ++i) {
    PutLe16(&r[R::kAltGroups + 2 * i], x.alt_groups[i]);
  }
  r[R::kAttribute2] = x.all_groups ? R::kAllGroups : 0;
  // 2.5x sends the area's netmail replies there; a stale number would send
  // them to another area. 2.0x keeps these two bytes free, and zero.
  PutLe16(&r[R::kNetmailArea], 0);
}

Ra2RecordView ReadRa2Record(std::span<const uint8_t, Ra2AreaRecord::kSize> r) {
  using R = Ra2AreaRecord;
  Ra2RecordView view;
  view.name_length = r[R::kName];
  view.used = view.name_length != 0;
  view.name = std::string_view(reinterpret_cast<const char*>(&r[R::kName + 1]),
                               std::min<std::size_t>(view.name_length, R::kNameCapacity));
  view.area_number = GetLe16(&r[R::kAreaNumber]);
  view.jam = (r[R::kAttribute] & R::kJamArea) != 0;
  return view;
}

bool IsFreeRa2Slot(std::span<const uint8_t, Ra2AreaRecord::kSize> record, AreaNumber board,
                   Ra2Version version, std::span<const uint8_t> index) {
  const Ra2RecordView view = ReadRa2Record(record);
  if (view.used) return false;
  if (version == Ra2Version::k20) return true;
  if (view.area_number != 0 && view.area_number != board) return false;
  const uint16_t entry = RdxRecordOf(index, board);
  return entry == 0 || entry == board;
}

uint16_t RdxRecordOf(std::span<const uint8_t> index, uint16_t area) {
  if (area == 0) return 0;
  const std::size_t at = RdxEntryOffset(area);
  if (index.size() < at + kRdxEntrySize) return 0;
  return GetLe16(index.data() + at);
}

void SetRdxRecord(std::vector<uint8_t>* index, uint16_t area, uint16_t record) {
  const std::size_t at = RdxEntryOffset(area);
  // A half entry at the end becomes a whole one.
  if (index->size() < at + kRdxEntrySize) index->resize(at + kRdxEntrySize, 0);
  PutLe16(index->data() + at, record);
}

std::string RdxDisagreement(std::span<const uint8_t> table, std::span<const uint8_t> index) {
  using R = Ra2AreaRecord;
  if (table.size() % R::kSize != 0) return "the file is not made of whole records";
  const std::size_t records = table.size() / R::kSize;
  if (records > 0xFFFF) return "the file has more records than the index can number";
  if (index.size() % kRdxEntrySize != 0) {
    return "the index has " + std::to_string(index.size()) + " bytes, not whole entries";
  }
  for (std::size_t n = 1; n <= records; ++n) {
    const Ra2RecordView view = ReadRa2Record(
        std::span<const uint8_t, R::kSize>(table.data() + R::kSize * (n - 1), R::kSize));
    if (!view.used) continue;
    const std::string record = "record " + std::to_string(n);
    if (view.area_number == 0) return record + " is in use but has no area number";
    const uint16_t entry = RdxRecordOf(index, view.area_number);
    if (entry != n) {
      return "area " + std::to_string(view.area_number) + " is in " + record +
             ", but the index names " +
             (entry == 0 ? std::string("no record") : "record " + std::to_string(entry));
    }
  }
  const std::size_t entries = index.size() / kRdxEntrySize;
  if (entries > 0xFFFF) return "the index has more entries than there are area numbers";
  for (std::size_t area = 1; area <= entries; ++area) {
    const uint16_t entry = GetLe16(index.data() + RdxEntryOffset(uint16_t(area)));
    if (entry == 0) continue;
    const std::string named =
        "the index names record " + std::to_string(entry) + " for area " + std::to_string(area);
    if (entry > records) {
      return named + (records == 0 ? std::string(", but the file has no records")
                                   : ", but the file ends with record " + std::to_string(records));
    }
    const uint16_t carried = AreaNumberOf(table, entry);
    if (carried != area) return named + ", which carries area number " + std::to_string(carried);
  }
  return {};
}

}  // namespace echoforge
