#ifndef ECHOFORGE_TESTS_SUPPORT_COMMIT_HELPER_H_
#define ECHOFORGE_TESTS_SUPPORT_COMMIT_HELPER_H_

#include <string>
#include <vector>

#include "commit/commit.h"
#include "outputs/area_output.h"
#include "support/scratch.h"

namespace echoforge::testing {

// What working out one output's changes and making them came to.
struct Made {
  Status status = Status::Ok();
  Commit commit;
  LostEntries planned;              // lost while working the changes out
  std::vector<Outcome::Lost> lost;  // lost while making them
};

// Works out the output's changes for the areas and makes them as a run's
// commit does, with a journal in the scratch directory.
Made PlanAndMake(Platform& platform, const ScratchDir& dir, AreaOutput& output,
                 const std::vector<CommitArea>& areas);

}  // namespace echoforge::testing

#endif  // ECHOFORGE_TESTS_SUPPORT_COMMIT_HELPER_H_
