#ifndef ECHOFORGE_OUTPUTS_AREA_OUTPUT_H_
#define ECHOFORGE_OUTPUTS_AREA_OUTPUT_H_

#include <vector>

#include "common/area_types.h"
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
// output is built with the settings it writes.
class AreaOutput {
 public:
  virtual ~AreaOutput() = default;
  // Reads what the output needs before the first tag. A file it cannot use
  // is refused with the line that says why.
  virtual Status Prime() { return Status::Ok(); }
  // Adds the entries for one new area. A failure that loses only this
  // area's entry is added to *lost; a stop ends the run.
  virtual Status Append(const NewArea& area, LostEntries* lost) = 0;
  // What Append would stop for, without writing anything (a dry run).
  virtual Status CheckAppend(const NewArea&) { return Status::Ok(); }
  virtual Status Close() = 0;
};

}  // namespace echoforge

#endif  // ECHOFORGE_OUTPUTS_AREA_OUTPUT_H_
