#ifndef ECHOFORGE_BBS_AREA_TABLE_H_
#define ECHOFORGE_BBS_AREA_TABLE_H_

#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "commit/change.h"
#include "commit/commit.h"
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

// A slot in use, as a listing of the table shows it.
struct SlotInfo {
  AreaNumber number = 0;
  std::string name;
  uint8_t type = 0;  // as the table stores it
  uint8_t kinds = 0;
  uint16_t readlevel = 0;
  uint16_t writelevel = 0;
  uint16_t sysoplevel = 0;
  // The Type: a control file gives for the type the table stores
  // (RemoteAccess keeps echomail, 3 and up, as 2), as the outputs' entries
  // take it.
  uint8_t control_type = 0;
  // What the table keeps of an area's Days: and Maxi: (RemoteAccess does,
  // QuickBBS does not).
  std::optional<int16_t> days = std::nullopt, maxi = std::nullopt;
};

// The BBS's table of 200 message areas, read into memory once. It writes
// nothing itself: the slots filled in memory become changes of the commit,
// which makes them. As ChangeRules it tells which recorded changes of the
// file are one slot's.
class AreaTable : public ChangeRules {
 public:
  // Reads the table. A file it cannot use is refused with the line that
  // says why.
  virtual Status Load() = 0;
  virtual SlotAnswer FindSlot(const AreaTag& tag) const = 0;
  // Fills the slot in memory.
  virtual void FillSlot(AreaNumber slot, const AreaTag& tag, const NewAreaProfile& profile) = 0;
  // Adds to the commit the changes of the slots its areas were given: the
  // bytes of those slots and nothing else, so that what another program
  // changes in other slots meanwhile stays. The file is read again first,
  // by its name: a slot no longer as it was loaded, or a tag of the commit
  // standing in another slot now, refuses the commit, since the sysop's
  // editor (or a run through another name of the table) was at work.
  virtual Status Plan(Commit* commit) = 0;
  // Takes a change to one of its files into memory only: one that an
  // earlier run recorded and a dry run, which makes nothing, must see as
  // made.
  virtual void Adopt(const Change& change) = 0;
  // The slots in use, in the order of their numbers.
  virtual std::vector<SlotInfo> UsedSlots() const = 0;
  // The slots its file has (1 to Slots()), and how many of them a new
  // area could take.
  virtual AreaNumber Slots() const = 0;
  virtual int FreeSlots() const = 0;
  // Its files as the commit takes them: the table's (FileRole::kTable)
  // and those it keeps beside it, whose places are part of its slots
  // (RunFile::of_slots).
  virtual void Files(std::vector<RunFile>* files) const = 0;
  virtual Status Close() = 0;
};

}  // namespace echoforge

#endif  // ECHOFORGE_BBS_AREA_TABLE_H_
