#ifndef ECHOFORGE_CONTROL_RUN_H_
#define ECHOFORGE_CONTROL_RUN_H_

#include <string>
#include <vector>

#include "common/status.h"
#include "platform/platform.h"

namespace echoforge {

struct RunOptions {
  std::string directory;  // run as if started there; empty: where we are
  bool dry_run = false;   // read everything, change nothing
  // How long a run waits for another that works with the same table.
  int lock_wait_ms = 60000;
  // The report without the "is existing!" lines, with a summary at its end.
  bool quiet = false;
  // Only list the areas of the table the control file names.
  bool list = false;
  // How many threads read the mail directory; 0: as many as the platform
  // says (the hardware's, at most 16). 1 reads one file after the other.
  int jobs = 0;
  // --check: the table's areas against every configured list; reads only,
  // as a dry run does.
  bool check = false;
  // --repair: the check, then the entries the areas lack, made as a run's
  // commit (with dry_run: shown, not made).
  bool repair = false;
  // --adopt TAG, --disown TAG (with --repair): areas of the table recorded
  // as echoforge's, whose entries the check then wants in every list, or
  // given up as the sysop's.
  std::vector<std::string> adopt = {}, disown = {};
  // --no-cache: every message is read; the record of the messages read
  // (sources/seen_record.h) is neither read nor written.
  bool no_cache = false;
};

// One whole run: the banner, the control file, the lock on the table, the
// area an earlier run left unfinished, the tag loop and the report. Returns
// the exit code; a run-time error stop has been reported on standard error.
// An interrupt ends the run at the next tag, with 128 and the signal's
// number. With check or repair, the check's report and its exit code: 0
// the files agree (a repair: nothing to write), 1 disagreements found (a
// repair: entries written), 2 refused.
int RunEchoforge(Platform& platform, const RunOptions& options);

// The one line that reports a stop.
std::string StopReport(const Failure& failure);

}  // namespace echoforge

#endif  // ECHOFORGE_CONTROL_RUN_H_
