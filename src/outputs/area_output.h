#ifndef ECHOFORGE_OUTPUTS_AREA_OUTPUT_H_
#define ECHOFORGE_OUTPUTS_AREA_OUTPUT_H_

#include <vector>

#include "common/area_types.h"
#include "common/file_change.h"
#include "common/status.h"

namespace echoforge {

// One new area, as the outputs receive it.
struct NewArea {
  const AreaTag& tag;
  AreaNumber number;
  FeedNode feed;
};

// An entry that could not be added to an output, while the run goes on.
using LostEntries = std::vector<Failure>;

// A file of another product that receives entries for each new area. Each
// output is built with the settings it writes. It writes no entry itself:
// it works out the changes, and the run makes them.
class AreaOutput {
 public:
  virtual ~AreaOutput() = default;
  // Reads what the output needs before the first tag. A file it cannot use
  // is refused with the line that says why.
  virtual Status Prime() { return Status::Ok(); }
  // Adds to *changes what gives one new area its entries, in the order in
  // which they must reach the disk. It only reads (a list's reopening cuts
  // an end-of-file mark, as opening it for appending does); a failure that
  // loses only this area's entry is added to *lost, a stop ends the run.
  virtual Status Plan(const NewArea& area, std::vector<FileChange>* changes,
                      LostEntries* lost) = 0;
  // What Plan would stop for, reading nothing (a dry run).
  virtual Status CheckPlan(const NewArea&) { return Status::Ok(); }
  virtual Status Close() = 0;
};

}  // namespace echoforge

#endif  // ECHOFORGE_OUTPUTS_AREA_OUTPUT_H_
