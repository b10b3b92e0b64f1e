#ifndef ECHOFORGE_OUTPUTS_TOSSCAN_H_
#define ECHOFORGE_OUTPUTS_TOSSCAN_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "common/file_helpers.h"
#include "outputs/area_output.h"
#include "outputs/reopened_file.h"

namespace echoforge {

// Tosscan's areafile.fd: a 4-byte head, then the records. The mail
// processor and the editors skip the head before the first record.
inline constexpr std::size_t kTosscanAreaFileHead = 4;

// The description that marks a record of ours (the version follows).
inline constexpr std::string_view kTosscanNote = "Area_generated_by_Echoforge_";

// One record of Tosscan's areafile.fd; numbers are 16-bit, little-endian.
struct TosscanAreaRecord {
  static constexpr std::size_t kSize = 650;
  static constexpr std::size_t kName = 0;  // 102 bytes: the echo tag, zero-filled
  static constexpr std::size_t kFlags = 102;
  static constexpr std::size_t kOrigin = 103;
  static constexpr std::size_t kFeeds = 104;  // 60 empty feed addresses of 8 bytes
  static constexpr std::size_t kGroup = 588;
  static constexpr std::size_t kBoard = 589;  // the area number, one byte
  static constexpr std::size_t kMaxMessages = 592;
  static constexpr std::size_t kDays = 594;
  static constexpr std::size_t kDescription = 600;  // 41 bytes, zero-filled
  static constexpr uint8_t kSecurityFlag = 2;
  static constexpr uint8_t kGroupA = 'A';
};

// Tosscan's areafile.fdx: IndexLength counts the bytes of the entries that
// follow from kEntries.
struct TosscanIndexFile {
  static constexpr std::size_t kIndexLength = 4;  // 16-bit
  static constexpr std::size_t kEntries = 10;
  // The entry offset is a signed 16-bit number to Tosscan.
  static constexpr uint32_t kMaxIndexLength = 32767;
};

// One entry of the index: 9 bytes and the tag.
struct TosscanIndexEntry {
  static constexpr std::size_t kMark = 0;            // FF FF FF FF
  static constexpr std::size_t kRecordPosition = 4;  // 32-bit offset in areafile.fd
  static constexpr std::size_t kName = 8;            // the tag, then one 0 byte
  static constexpr std::size_t SizeFor(std::size_t tag_size) { return kName + tag_size + 1; }
};

// The fields of the NewAreaProfile that a Tosscan record holds.
struct TosscanSettings {
  uint8_t origin;
  int16_t days;
  int16_t maxi;
};

std::array<uint8_t, TosscanAreaRecord::kSize> BuildTosscanRecord(std::string_view tag,
                                                                 AreaNumber number,
                                                                 const TosscanSettings& settings);
std::vector<uint8_t> BuildTosscanIndexEntry(std::string_view tag, uint32_t record_position);

// Appends a record per area to areafile.fd and an entry for each to
// areafile.fdx. Prime refuses an index shorter than 6 bytes or shorter
// than its length field says, and an area file without its head. The
// records come first, then their entries and the new IndexLength, so that
// no entry ever points at a record that is not there.
class TosscanOutput : public AreaOutput {
 public:
  TosscanOutput(Platform& platform, OpenedFile areas, OpenedFile index, TosscanSettings settings,
                OpenMode mode)
      : areas_(platform, std::move(areas), mode), index_(platform, std::move(index), mode),
        settings_(settings) {}

  Status Prime() override;
  // Counts the area's index entry against the room the index has.
  Status Admit(const NewArea& area) override;
  // An area whose record stands already (RepairHint::kTosscanRecord) gets
  // only its index entry, pointing at that record.
  Status PlanRepair(Commit* commit, std::span<const RepairHint> hints, LostEntries* lost) override;
  void Files(std::vector<RunFile>* files) const override {
    files->push_back({FileRole::kTosscanAreas, areas_.path(), this});
    files->push_back({FileRole::kTosscanIndex, index_.path(), this});
  }
  std::string CheckChange(const Change& change, const Commit& commit) const override;
  Status Close() override;

 private:
  Status CheckRoom(uint32_t length, std::size_t entry_size) const;
  // The index's length field and the file's length; a refusal when the
  // file cannot hold what it says, or when it cannot be read (a stop with
  // `read_fails_stop`, once the run has worked its areas out).
  Status ReadIndexLength(uint16_t* length, uint64_t* size, bool read_fails_stop);

  ReopenedFile areas_;
  ReopenedFile index_;
  const TosscanSettings settings_;
  // The length the index will have with the areas admitted so far.
  uint32_t admitted_length_ = 0;
};

}  // namespace echoforge

#endif  // ECHOFORGE_OUTPUTS_TOSSCAN_H_
