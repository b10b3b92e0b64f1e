#ifndef ECHOFORGE_BBS_AREA_TABLE_H_
#define ECHOFORGE_BBS_AREA_TABLE_H_

#include <string>
#include <string_view>

#include "common/area_types.h"
#include "common/status.h"

namespace echoforge {

// Where a tag belongs in the table.
struct SlotAnswer {
  enum class Kind { kFree, kDefined, kFull };
  Kind kind = Kind::kFull;
  AreaNumber slot = 0;  // with kFree: the lowest free slot, 1 to 200; else 0
  friend bool operator==(const SlotAnswer&, const SlotAnswer&) = default;
};

// The BBS's table of 200 message areas, held in memory from load to save.
class AreaTable {
 public:
  virtual ~AreaTable() = default;
  // Reads the table. A file it cannot use is refused with the line that
  // says why; nothing is then written back.
  virtual Status Load() = 0;
  virtual SlotAnswer FindSlot(const AreaTag& tag) const = 0;
  virtual void FillSlot(AreaNumber slot, const AreaTag& tag, const NewAreaProfile& profile) = 0;
  // Writes the image back whole and closes the file. After a failed load it
  // only closes the file.
  virtual Status Save() = 0;
  // Closes the file without writing (a dry run).
  virtual Status Discard() = 0;
};

}  // namespace echoforge

#endif  // ECHOFORGE_BBS_AREA_TABLE_H_
