#ifndef ECHOFORGE_BBS_RA_TABLE_H_
#define ECHOFORGE_BBS_RA_TABLE_H_

#include <span>

#include "bbs/area_table_image.h"
#include "bbs/table_kinds.h"

namespace echoforge {

// RemoteAccess 1.x's MESSAGES.RA, by "RA:".
const TableKind& RaKind();

// One record of a RemoteAccess 1.x message-area file; area n is record
// n - 1 from offset 0. Numbers are 16-bit, little-endian.
struct RaAreaRecord {
  static constexpr std::size_t kSize = 128;
  static constexpr std::size_t kName = 0;  // a counted string
  static constexpr std::size_t kNameCapacity = 40;
  static constexpr std::size_t kType = 41;
  static constexpr std::size_t kKinds = 42;
  static constexpr std::size_t kAliases = 43;  // the area's attribute bits
  static constexpr std::size_t kDays = 44;
  static constexpr std::size_t kRecv = 45;
  static constexpr std::size_t kMaxi = 46;
  static constexpr std::size_t kReadLevel = 48;
  static constexpr std::size_t kReadFlags = 50;  // four bytes, A to D
  static constexpr std::size_t kWriteLevel = 54;
  static constexpr std::size_t kWriteFlags = 56;
  static constexpr std::size_t kSysopLevel = 60;
  static constexpr std::size_t kSysopFlags = 62;
  static constexpr std::size_t kText = 66;  // a counted string: the origin line
  static constexpr std::size_t kTextCapacity = 60;
  static constexpr std::size_t kAddress = 127;  // the index of the network address
  static constexpr uint8_t kHighestType = 2;    // echomail
};

inline constexpr std::size_t kRaImageSize = 200 * RaAreaRecord::kSize;

// Fills one RaAreaRecord; bytes behind the new name and text keep their content.
void FillRaRecord(std::span<uint8_t, RaAreaRecord::kSize> record, std::string_view tag,
                  const NewAreaProfile& profile);

}  // namespace echoforge

#endif  // ECHOFORGE_BBS_RA_TABLE_H_
