#ifndef ECHOFORGE_BBS_QBBS_TABLE_H_
#define ECHOFORGE_BBS_QBBS_TABLE_H_

#include <span>

#include "bbs/area_table_image.h"
#include "bbs/table_kinds.h"

namespace echoforge {

// QuickBBS's config.bbs, by "Qbbs:": its board entries and the boards'
// area bytes (AreaTableImage).
const TableKind& QbbsKind();

// The first 9711 bytes of a QuickBBS 2.6x configuration file, as far as the
// areas go.
struct QbbsConfig {
  static constexpr std::size_t kImageSize = 9711;
  // One byte per area (the index of its network address): area n at
  // kAreaBytes + (n - 1).
  static constexpr std::size_t kAreaBytes = 1090;
  // 200 QbbsAreaEntry records, area n at kEntries + kSize * (n - 1).
  static constexpr std::size_t kEntries = 1911;
};

// One board of the QuickBBS table; levels are 16-bit, little-endian.
struct QbbsAreaEntry {
  static constexpr std::size_t kSize = 39;
  static constexpr std::size_t kName = 0;  // a counted string
  static constexpr std::size_t kNameCapacity = 16;
  static constexpr std::size_t kType = 17;
  static constexpr std::size_t kKinds = 18;
  static constexpr std::size_t kCombined = 19;
  static constexpr std::size_t kAliases = 20;
  static constexpr std::size_t kReadLevel = 21;
  static constexpr std::size_t kReadFlags = 23;  // four bytes, A to D
  static constexpr std::size_t kWriteLevel = 27;
  static constexpr std::size_t kWriteFlags = 29;
  static constexpr std::size_t kSysopLevel = 33;
  static constexpr std::size_t kSysopFlags = 35;
};

// Fills one QbbsAreaEntry; the name bytes behind the tag keep their content.
void FillQbbsEntry(std::span<uint8_t, QbbsAreaEntry::kSize> entry, std::string_view tag,
                   const NewAreaProfile& profile);

}  // namespace echoforge

#endif  // ECHOFORGE_BBS_QBBS_TABLE_H_
