#ifndef ECHOFORGE_CONTROL_RUN_RIGHTS_H_
#define ECHOFORGE_CONTROL_RUN_RIGHTS_H_

#include <string>
#include <vector>

#include "common/status.h"
#include "control/settings.h"
#include "platform/platform.h"

namespace echoforge {

// Whose rights a run works with. A run as root (from cron, over a tree that
// another user owns) must never do what that user could not do: the
// control file names every file the run writes, so its owner's rights are
// the run's. So, when the run's user is root:
//  - a control file of another user, as it was opened, makes the run take
//    that user's user and group ids and their supplementary groups, for
//    good, before it opens anything else (as cron does for a user's
//    crontab): a file of root's that it names is then refused by the
//    kernel, as it would be to that user;
//  - a control file of root's that another user can change (its group or
//    anyone may write it, or its directory is another user's, or others
//    may write that directory and it is not sticky) is refused: whoever can
//    change it could name any file of root's.
// A run as any other user works with its own rights, as always.
//
// Trees that a run as root worked in before: that run made the journal
// beside the table (0600, root's) and perhaps the log (root's), which the
// owner's runs could not open. A run that writes gives them to the owner
// first, while it is still root: only a regular file of root's with one
// name, in a directory the owner owns (so the owner could have removed it
// and made their own), the journal only under its lock and only when it is
// empty or a journal of echoforge. A run that only reads (-n, --check,
// --list) changes nothing: it leaves such a journal unread and says so.
struct Rights {
  // "Working as `bbs`, the owner of `echoforg.ctl`.": the report's first
  // line after the banner, and the log's; empty for a run with its own
  // rights.
  std::string working_as;
  // What was given to the owner, or is left unread: for the report and the
  // log.
  std::vector<std::string> notes;
  // The journal is root's from an earlier run, and this run only reads: it
  // is not opened.
  bool journal_unread = false;
};

// Decides and takes the run's rights, as above; `writes`: the run may
// change files (not -n, --check or --list). A refusal changes nothing.
Status TakeOwnersRights(Platform& platform, const Settings& settings, bool writes, int lock_wait_ms,
                        Rights* rights);

}  // namespace echoforge

#endif  // ECHOFORGE_CONTROL_RUN_RIGHTS_H_
