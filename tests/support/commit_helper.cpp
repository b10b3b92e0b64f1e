#include "support/commit_helper.h"

namespace echoforge::testing {

Made PlanAndMake(Platform& platform, const ScratchDir& dir, AreaOutput& output,
                 const std::vector<CommitArea>& areas) {
  Made made;
  made.commit.areas = areas;
  made.status = output.Plan(&made.commit, &made.planned);
  if (!made.status.ok() || made.commit.changes.empty()) return made;
  Journal journal(platform, dir.Path("test-journal"));
  made.status = journal.Open(true);
  if (made.status.ok()) made.status = journal.Write(made.commit);
  Outcome outcome;
  std::vector<RunFile> files;
  output.Files(&files);
  if (made.status.ok()) made.status = MakeCommit(platform, journal, made.commit, files, &outcome);
  made.lost = outcome.lost;
  (void)journal.Close();
  return made;
}

}  // namespace echoforge::testing
