#ifndef ECHOFORGE_OUTPUTS_TOSSCAN_H_
#define ECHOFORGE_OUTPUTS_TOSSCAN_H_

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "control/control_file.h"
#include "control/interfaces.h"

namespace echoforge {

constexpr std::size_t kTosscanRecordSize = 650;
// The entry offset is a signed 16-bit number to Tosscan.
constexpr uint32_t kMaxIndexLength = 32767;
// The stop number when the index cannot take another entry.
constexpr int kIndexFullStop = 102;

std::array<uint8_t, kTosscanRecordSize> BuildTosscanRecord(std::string_view tag,
                                                           AreaNumber number,
                                                           const NewAreaProfile& profile);
std::vector<uint8_t> BuildTosscanIndexEntry(std::string_view tag, uint32_t record_position);

// Tosscan's areafile.fd (records of 650 bytes) and areafile.fdx (an index
// whose length field at offset 4 counts the entries' bytes from offset 10).
class TosscanOutput : public AreaOutput {
 public:
  TosscanOutput(OpenedFile areas, OpenedFile index)
      : areas_(std::move(areas)), index_(std::move(index)) {}

  LoadResult Prime() override;
  Status Append(const NewArea& area, LostEntries* lost) override;
  Status CheckAppend(const NewArea& area) override;
  Status Close() override;

 private:
  Status CheckRoom(std::size_t entry_size) const;
  Status WriteIndexLength(uint16_t length);

  OpenedFile areas_;
  OpenedFile index_;
  uint16_t index_length_ = 0;
};

}  // namespace echoforge

#endif  // ECHOFORGE_OUTPUTS_TOSSCAN_H_
