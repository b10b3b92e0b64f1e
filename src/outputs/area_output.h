#ifndef ECHOFORGE_OUTPUTS_AREA_OUTPUT_H_
#define ECHOFORGE_OUTPUTS_AREA_OUTPUT_H_

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commit/change.h"
#include "commit/commit.h"
#include "common/area_types.h"
#include "common/status.h"

namespace echoforge {

// One new area, as the outputs receive it.
struct NewArea {
  const AreaTag& tag;
  AreaNumber number;
  FeedNode feed;
};

// An entry that an area does not get, while the run goes on.
struct LostEntry {
  uint16_t area;  // index into Commit::areas
  std::string file;
  std::string why;  // "it could not be opened (No such file or directory)"
};
using LostEntries = std::vector<LostEntry>;

// What a repair knows of an area whose entry it makes. Of an entry made of
// two parts, the part that stands stays and the other is made; and the
// entry carries the area's properties as the table keeps them, the control
// file's only where the table keeps none.
struct RepairHint {
  // What stands of the entry, in the output's own words (its constants);
  // kNothingStands: the whole entry is made.
  static constexpr uint8_t kNothingStands = 0;
  uint8_t stands = kNothingStands;
  uint64_t offset = 0;  // where the part that stands is in its file
  std::string name;     // the name the part that stands has
  // The area's Type:, and its Days: and Maxi: where the table keeps them.
  std::optional<uint8_t> type = std::nullopt;
  std::optional<int16_t> days = std::nullopt, maxi = std::nullopt;
};

class EntryReading;

// A file of another product that receives entries for each new area. Each
// output is built with the settings it writes. It writes nothing itself:
// it works out the changes, the commit makes them, and it says which
// recorded changes of its files it could have worked out (ChangeRules).
class AreaOutput : public ChangeRules {
 public:
  // Takes a change to the output's files into its view only, before
  // Prime: one that an earlier run recorded and a dry run, which makes
  // nothing, must see as made (the Tosscan output judges its files by it).
  virtual void Adopt(const Change&) {}
  // Reads what the output needs before the first tag. A file it cannot use
  // is refused with the line that says why.
  virtual Status Prime() { return Status::Ok(); }
  // Takes one more area into the run, before any of the run is written; a
  // stop when the output could not hold it (a full Tosscan index).
  virtual Status Admit(const NewArea&) { return Status::Ok(); }
  // Adds to the commit its files and the changes that give the commit's
  // areas their entries, worked out on the files as they are now: each is
  // opened again by its name, so that a file replaced during the run is
  // written where it now is. It only reads. An entry that cannot be worked
  // out (its file cannot be opened again) is added to *lost. `hints[i]`
  // says what commit area i has of its entry already and what the table
  // keeps of its properties, for a repair of areas the table holds (none
  // where `hints` is shorter: a run's new areas); only the rest is worked
  // out. Outputs whose entries carry none of it take no notice.
  virtual Status PlanEntries(Commit* commit, std::span<const RepairHint> hints,
                             LostEntries* lost) = 0;
  // The entries of a run's new areas.
  Status Plan(Commit* commit, LostEntries* lost) { return PlanEntries(commit, {}, lost); }
  // The files the output may change, for matching a recorded commit; the
  // first names its entries in the report.
  virtual void Files(std::vector<RunFile>* files) const = 0;
  // Reads the output's files back for --check and --repair, reading only.
  virtual Status ReadBack(std::unique_ptr<EntryReading>* reading) = 0;
  virtual Status Close() = 0;
};

}  // namespace echoforge

#endif  // ECHOFORGE_OUTPUTS_AREA_OUTPUT_H_
