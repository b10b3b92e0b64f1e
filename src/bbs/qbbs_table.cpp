#include "bbs/qbbs_table.h"

#include <algorithm>

#include "common/bytes.h"

namespace echoforge {
namespace {
// Field offsets of a QbbsAreaEntry.
constexpr std::size_t kType = 17, kKinds = 18, kCombined = 19, kAliases = 20, kReadLevel = 21,
                      kReadFlags = 23, kWriteLevel = 27, kWriteFlags = 29, kSysopLevel = 33,
                      kSysopFlags = 35;
}  // namespace

QbbsAreaTable::QbbsAreaTable(Platform& platform, std::unique_ptr<File> file, std::string path)
    : AreaTableImage(platform, {kImageSize, kEntries, kEntrySize, kNameCapacity, "QuickBBS"},
                     std::move(file), std::move(path)) {}

void FillQbbsEntry(std::span<uint8_t, QbbsAreaTable::kEntrySize> e, std::string_view tag,
                   const NewAreaProfile& p) {
  PutCounted(&e[0], tag, QbbsAreaTable::kNameCapacity);
  e[kType] = p.type;
  e[kKinds] = p.kinds;
  e[kCombined] = p.combined ? 1 : 0;
  e[kAliases] = p.aliases ? 1 : 0;
  PutLe16(&e[kReadLevel], p.readlevel);
  std::copy(p.read_flags.begin(), p.read_flags.end(), &e[kReadFlags]);
  PutLe16(&e[kWriteLevel], p.writelevel);
  std::copy(p.write_flags.begin(), p.write_flags.end(), &e[kWriteFlags]);
  PutLe16(&e[kSysopLevel], p.sysoplevel);
  std::copy(p.sysop_flags.begin(), p.sysop_flags.end(), &e[kSysopFlags]);
}

void QbbsAreaTable::FillSlot(AreaNumber slot, const AreaTag& tag, const NewAreaProfile& profile) {
  FillQbbsEntry(std::span<uint8_t, kEntrySize>(Record(slot), kEntrySize), tag.view(), profile);
  // The area byte: the new board uses the main address.
  Bytes()[kAreaBytes + slot - 1] = 0;
  NoteFilled(slot);
}

}  // namespace echoforge
