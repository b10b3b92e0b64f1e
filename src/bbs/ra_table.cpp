#include "bbs/ra_table.h"

#include <algorithm>

#include "common/bytes.h"

namespace echoforge {
namespace {
// Field offsets of an RaAreaRecord.
constexpr std::size_t kType = 41, kKinds = 42, kAliases = 43, kDays = 44, kRecv = 45, kMaxi = 46,
                      kReadLevel = 48, kReadFlags = 50, kWriteLevel = 54, kWriteFlags = 56,
                      kSysopLevel = 60, kSysopFlags = 62, kText = 66, kLast = 127;
constexpr std::size_t kTextCapacity = 60;
constexpr uint8_t kHighestType = 2;  // echomail
constexpr std::string_view kTextPrefix = "I`ve a new area: ";
}  // namespace

RaAreaTable::RaAreaTable(Platform& platform, std::unique_ptr<File> file, std::string path)
    : AreaTableImage(platform, {kImageSize, 0, kRecordSize, kNameCapacity, "RemoteAccess"},
                     std::move(file), std::move(path)) {}

void FillRaRecord(std::span<uint8_t, RaAreaTable::kRecordSize> r, std::string_view tag,
                  const NewAreaProfile& p) {
  PutCounted(&r[0], tag, RaAreaTable::kNameCapacity);
  r[kType] = std::min(p.type, kHighestType);
  r[kKinds] = p.kinds;
  r[kAliases] = p.aliases ? 1 : 0;
  r[kDays] = static_cast<uint8_t>(p.days);
  r[kRecv] = static_cast<uint8_t>(p.recv);
  PutLe16(&r[kMaxi], static_cast<uint16_t>(p.maxi));
  PutLe16(&r[kReadLevel], p.readlevel);
  std::copy(p.read_flags.begin(), p.read_flags.end(), &r[kReadFlags]);
  PutLe16(&r[kWriteLevel], p.writelevel);
  std::copy(p.write_flags.begin(), p.write_flags.end(), &r[kWriteFlags]);
  PutLe16(&r[kSysopLevel], p.sysoplevel);
  std::copy(p.sysop_flags.begin(), p.sysop_flags.end(), &r[kSysopFlags]);
  PutCounted(&r[kText], std::string(kTextPrefix) + std::string(tag), kTextCapacity);
  r[kLast] = 0;
}

void RaAreaTable::FillSlot(AreaNumber slot, const AreaTag& tag, const NewAreaProfile& profile) {
  FillRaRecord(std::span<uint8_t, kRecordSize>(Record(slot), kRecordSize), tag.view(), profile);
  NoteFilled(slot);
}

}  // namespace echoforge
