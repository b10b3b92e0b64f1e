#ifndef ECHOFORGE_BBS_AREA_TABLE_H_
#define ECHOFORGE_BBS_AREA_TABLE_H_

#include <string>
#include <string_view>

#include <vector>

#include "common/area_types.h"
#include "common/file_change.h"
#include "common/status.h"

namespace echoforge {

// Where a tag belongs in the table.
struct SlotAnswer {
  enum class Kind { kFree, kDefined, kFull };
  Kind kind = Kind::kFull;
  AreaNumber slot = 0;  // with kFree: the lowest free slot, 1 to 200; else 0
  friend bool operator==(const SlotAnswer&, const SlotAnswer&) = default;
};

// A slot in use, as a listing of the table shows it.
struct SlotInfo {
  AreaNumber number = 0;
  std::string name;
  uint8_t type = 0;
  uint8_t kinds = 0;
  uint16_t readlevel = 0;
  uint16_t writelevel = 0;
  uint16_t sysoplevel = 0;
};

// The BBS's table of 200 message areas, read into memory once. It writes
// nothing itself: filling a slot says which bytes of the file change, and
// the run makes those changes.
class AreaTable {
 public:
  virtual ~AreaTable() = default;
  // Reads the table. A file it cannot use is refused with the line that
  // says why.
  virtual Status Load() = 0;
  virtual SlotAnswer FindSlot(const AreaTag& tag) const = 0;
  // Fills the slot in memory and adds the changes that bring it to the
  // file: the bytes of that slot and nothing else, so that what another
  // program changes in other slots meanwhile stays.
  virtual void FillSlot(AreaNumber slot, const AreaTag& tag, const NewAreaProfile& profile,
                        std::vector<FileChange>* changes) = 0;
  // Takes a change to the table into memory only: one that an earlier run
  // recorded and a dry run, which makes nothing, must see as made.
  virtual void Adopt(const FileChange& change) = 0;
  // The slots in use, in the order of their numbers.
  virtual std::vector<SlotInfo> UsedSlots() const = 0;
  virtual Status Close() = 0;
};

}  // namespace echoforge

#endif  // ECHOFORGE_BBS_AREA_TABLE_H_
