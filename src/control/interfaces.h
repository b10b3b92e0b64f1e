#ifndef ECHOFORGE_CONTROL_INTERFACES_H_
#define ECHOFORGE_CONTROL_INTERFACES_H_

#include <string>
#include <vector>

#include "common/area_types.h"
#include "common/status.h"
#include "control/settings.h"

namespace echoforge {

// Where candidate tags come from, one at a time. Start and Advance answer 0
// while a candidate is current; anything else ends the source quietly.
class TagSource {
 public:
  virtual ~TagSource() = default;
  virtual int Start() = 0;
  // Leaves *tag as it is (the driver has emptied it) for a candidate
  // without a tag.
  virtual Status ReadTag(AreaTag* tag, FeedNode* feed) = 0;
  virtual int Advance() = 0;
  virtual Status Close() { return Status::Ok(); }
};

// The answer of find slot.
struct SlotAnswer {
  enum class Kind { kFree, kDefined, kFull };
  Kind kind = Kind::kFull;
  AreaNumber slot = 0;  // with kFree: the lowest free slot, 1 to 200; else 0
  friend bool operator==(const SlotAnswer&, const SlotAnswer&) = default;
};

// Why a table or index could not be read; empty when it could.
struct LoadResult {
  bool ok() const { return reason.empty(); }
  std::string reason;
};

// The BBS's table of 200 message areas, held in memory from load to save.
class AreaTable {
 public:
  virtual ~AreaTable() = default;
  virtual LoadResult Load() = 0;
  virtual SlotAnswer FindSlot(const AreaTag& tag) const = 0;
  virtual void FillSlot(AreaNumber slot, const AreaTag& tag, const NewAreaProfile& profile) = 0;
  // Writes the image back whole and closes the file. After a failed load it
  // only closes the file.
  virtual Status Save() = 0;
  // Closes the file without writing (a dry run).
  virtual Status Discard() = 0;
  virtual const std::string& path() const = 0;
  // "QuickBBS" or "RemoteAccess", for the console.
  virtual std::string_view product() const = 0;
};

// One new area, as the outputs receive it.
struct NewArea {
  const AreaTag& tag;
  AreaNumber number;
  FeedNode feed;
  const Settings& settings;
};

// An entry that could not be added to an output, while the run goes on.
using LostEntries = std::vector<Failure>;

class AreaOutput {
 public:
  virtual ~AreaOutput() = default;
  // Reads what the output needs before the first tag.
  virtual LoadResult Prime() { return {}; }
  // Adds the entries for one new area. A failure that loses only this
  // area's entry is added to *lost; a stop ends the run.
  virtual Status Append(const NewArea& area, LostEntries* lost) = 0;
  // What Append would stop for, without writing anything (a dry run).
  virtual Status CheckAppend(const NewArea&) { return Status::Ok(); }
  virtual Status Close() = 0;
};

}  // namespace echoforge

#endif  // ECHOFORGE_CONTROL_INTERFACES_H_
