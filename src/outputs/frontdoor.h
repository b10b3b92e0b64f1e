#ifndef ECHOFORGE_OUTPUTS_FRONTDOOR_H_
#define ECHOFORGE_OUTPUTS_FRONTDOOR_H_

#include <cstdint>
#include <vector>

#include "control/interfaces.h"
#include "outputs/reopened_file.h"

namespace echoforge {

constexpr std::size_t kFolderRecordSize199 = 135;   // FrontDoor "1.99"
constexpr std::size_t kFolderRecordSize199b = 122;  // FrontDoor 1.99b to 2.x

std::size_t FolderRecordSize(FrontDoorLayout layout);

// The FolderFlags for a board Type; 0 for a Type that has none.
uint32_t FolderFlags(uint8_t type);

// One FolderRecord in the given layout.
std::vector<uint8_t> BuildFolderRecord(FrontDoorLayout layout, std::string_view tag,
                                       AreaNumber number, uint8_t type, uint8_t origin);

// Appends one folder record per new area behind the last whole record.
class FrontDoorOutput : public AreaOutput {
 public:
  FrontDoorOutput(Platform& platform, OpenedFile folders, FrontDoorLayout layout)
      : folders_(platform, std::move(folders), ReopenedFile::Kind::kRecords), layout_(layout) {}

  Status Append(const NewArea& area, LostEntries* lost) override;
  Status Close() override { return folders_.Close(); }

 private:
  ReopenedFile folders_;
  const FrontDoorLayout layout_;
};

}  // namespace echoforge

#endif  // ECHOFORGE_OUTPUTS_FRONTDOOR_H_
