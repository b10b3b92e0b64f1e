#ifndef ECHOFORGE_BBS_QBBS_TABLE_H_
#define ECHOFORGE_BBS_QBBS_TABLE_H_

#include <span>

#include "bbs/area_table_image.h"

namespace echoforge {

// QuickBBS 2.6x configuration file: its first 9711 bytes hold the area byte
// table (one byte per area at 1089 + n) and 200 board entries of 39 bytes
// from offset 1911.
class QbbsAreaTable : public AreaTableImage {
 public:
  static constexpr std::size_t kImageSize = 9711;
  static constexpr std::size_t kAreaBytes = 1090;
  static constexpr std::size_t kEntries = 1911;
  static constexpr std::size_t kEntrySize = 39;
  static constexpr std::size_t kNameCapacity = 16;

  QbbsAreaTable(Platform& platform, std::unique_ptr<File> file, std::string path);

  void FillSlot(AreaNumber slot, const AreaTag& tag, const NewAreaProfile& profile) override;
};

// Fills one QbbsAreaEntry; the name bytes behind the tag keep their content.
void FillQbbsEntry(std::span<uint8_t, QbbsAreaTable::kEntrySize> entry, std::string_view tag,
                   const NewAreaProfile& profile);

}  // namespace echoforge

#endif  // ECHOFORGE_BBS_QBBS_TABLE_H_
