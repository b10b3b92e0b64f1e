#ifndef ECHOFORGE_BBS_RA_TABLE_H_
#define ECHOFORGE_BBS_RA_TABLE_H_

#include <span>

#include "bbs/area_table_image.h"

namespace echoforge {

// RemoteAccess 1.x message-area file: 200 records of 128 bytes from offset 0.
class RaAreaTable : public AreaTableImage {
 public:
  static constexpr std::size_t kRecordSize = 128;
  static constexpr std::size_t kImageSize = 200 * kRecordSize;
  static constexpr std::size_t kNameCapacity = 40;

  RaAreaTable(Platform& platform, std::unique_ptr<File> file, std::string path);

  void FillSlot(AreaNumber slot, const AreaTag& tag, const NewAreaProfile& profile) override;
};

// Fills one RaAreaRecord; bytes behind the new name and text keep their content.
void FillRaRecord(std::span<uint8_t, RaAreaTable::kRecordSize> record, std::string_view tag,
                  const NewAreaProfile& profile);

}  // namespace echoforge

#endif  // ECHOFORGE_BBS_RA_TABLE_H_
