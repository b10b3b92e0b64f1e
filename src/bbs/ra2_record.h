#ifndef ECHOFORGE_BBS_RA2_RECORD_H_
#define ECHOFORGE_BBS_RA2_RECORD_H_

// RemoteAccess 2.x message-area records (MESSAGES.RA) and the 2.5x index
// beside them (MESSAGES.RDX), field by field. Pure layout: bytes in, bytes
// out; the table that uses it reads and writes the files.
//
// The file is records of 224 bytes from offset 0, any number of them (none
// in an empty file). Hudson areas live on boards 1 to 200, JAM areas
// (Attribute bit 7) anywhere among and behind them. In 2.0x record n is
// area n; 2.5x numbers its areas in each record's AreaNum, and MESSAGES.RDX
// holds, per area number, the record that has it. A Hudson area filled here
// keeps both views the same: record n gets AreaNum n in 2.5x.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/area_types.h"

namespace echoforge {

enum class Ra2Version {
  k20,  // "RA-Version: 2": no area numbers, no index
  k25,  // "RA-Version: 2.5": AreaNum and MESSAGES.RDX
};

// One record of a RemoteAccess 2.x message-area file. Numbers are 16-bit,
// little-endian; strings are counted.
struct Ra2AreaRecord {
  static constexpr std::size_t kSize = 224;
  static constexpr std::size_t kAreaNumber = 0;  // 2.5x; 2.0x leaves it unused
  static constexpr std::size_t kUnused = 2;      // two bytes nobody names
  static constexpr std::size_t kName = 4;
  static constexpr std::size_t kNameCapacity = 40;
  static constexpr std::size_t kType = 45;
  static constexpr std::size_t kKinds = 46;
  static constexpr std::size_t kAttribute = 47;
  static constexpr std::size_t kDays = 48;
  static constexpr std::size_t kRecv = 49;
  static constexpr std::size_t kMaxi = 50;
  static constexpr std::size_t kReadLevel = 52;
  static constexpr std::size_t kReadFlags = 54;  // four bytes, A to D
  static constexpr std::size_t kReadNotFlags = 58;
  static constexpr std::size_t kWriteLevel = 62;
  static constexpr std::size_t kWriteFlags = 64;
  static constexpr std::size_t kWriteNotFlags = 68;
  static constexpr std::size_t kSysopLevel = 72;
  static constexpr std::size_t kSysopFlags = 74;
  static constexpr std::size_t kSysopNotFlags = 78;
  static constexpr std::size_t kText = 82;  // the origin line
  static constexpr std::size_t kTextCapacity = 60;
  static constexpr std::size_t kAddress = 143;  // the index of the network address
  static constexpr std::size_t kAge = 144;
  static constexpr std::size_t kJamBase = 145;
  static constexpr std::size_t kJamBaseCapacity = 60;
  static constexpr std::size_t kGroup = 206;
  static constexpr std::size_t kAltGroups = 208;  // three 16-bit group numbers
  static constexpr std::size_t kAttribute2 = 214;
  static constexpr std::size_t kNetmailArea = 215;  // 2.5x; 2.0x: free space
  static constexpr std::size_t kFreeSpace = 217;    // seven bytes to the end

  static constexpr uint8_t kHighestType = 2;   // echomail; 3 and 4 are Internet and news
  static constexpr uint8_t kJamArea = 0x80;    // Attribute bit 7
  static constexpr uint8_t kAllGroups = 0x01;  // Attribute2 bit 0
};

// Boards of the Hudson message base: the slots of the table.
inline constexpr AreaNumber kHudsonBoards = 200;

// Fills one record as a new Hudson area on `board` (1 to 200): the fields
// of 1.x from the profile as the 1.x table writes them, the 2.x fields from
// `extras` (a run gives the profile's, NewAreaProfile::ra2), the JAM bit,
// JAM base and netmail reply area cleared, AreaNum `board` in 2.5x and 0 in
// 2.0x. Bytes behind the new name and origin line,
// the two unused bytes and the free space at the end keep their content.
void FillRa2Record(std::span<uint8_t, Ra2AreaRecord::kSize> record, std::string_view tag,
                   const NewAreaProfile& profile, const Ra2Extras& extras, Ra2Version version,
                   AreaNumber board);

// What the readers take of a record.
struct Ra2RecordView {
  bool used = false;         // a name of any length but 0
  uint8_t name_length = 0;   // as stored; above 40 is no record of this layout
  std::string_view name;     // cut to 40 characters
  uint16_t area_number = 0;  // 2.5x: the area's number, 0 for none
  bool jam = false;
};
// The view borrows the record's bytes.
Ra2RecordView ReadRa2Record(std::span<const uint8_t, Ra2AreaRecord::kSize> record);

// Whether record `board` (1 to 200) may take a new Hudson area: its name is
// empty; in 2.5x also its AreaNum is 0 or `board`, and the index names no
// other record for area `board`. A record that still carries another area's
// number is left alone, so that the index's entry for that number cannot
// come to point at the new area.
bool IsFreeRa2Slot(std::span<const uint8_t, Ra2AreaRecord::kSize> record, AreaNumber board,
                   Ra2Version version, std::span<const uint8_t> index);

// MESSAGES.RDX: a 16-bit entry per area number from 1, the number of the
// record (from 1) that holds the area, 0 for none; its size is twice the
// highest area number. Entries behind the end of the file are 0.
inline constexpr std::size_t kRdxEntrySize = 2;
constexpr std::size_t RdxEntryOffset(uint16_t area) { return kRdxEntrySize * (area - 1u); }
uint16_t RdxRecordOf(std::span<const uint8_t> index, uint16_t area);
// Sets the entry of `area`; an index too short for it first grows by
// entries of 0.
void SetRdxRecord(std::vector<uint8_t>* index, uint16_t area, uint16_t record);

// Why an index does not agree with the records of `table` (a whole 2.5x
// file, a multiple of 224 bytes), or an empty text where it does. They
// agree when every record in use has an area number whose entry names that
// record, and every entry but 0 names a record that carries its number.
// Entries of records without a name may be 0 or name them: either is how
// the peers write them.
std::string RdxDisagreement(std::span<const uint8_t> table, std::span<const uint8_t> index);

}  // namespace echoforge

#endif  // ECHOFORGE_BBS_RA2_RECORD_H_
