#ifndef ECHOFORGE_CONTROL_JOURNAL_VERSION_H_
#define ECHOFORGE_CONTROL_JOURNAL_VERSION_H_

#include <cstdint>

namespace echoforge {

// The journal version a run writes and the newest it reads: the highest of
// the commit's layout (commit/journal.h) and the versions the roles of the
// outputs' files (outputs/registry.h) and of the table kinds' files
// (bbs/table_kinds.h) came with.
uint16_t JournalVersion();

}  // namespace echoforge

#endif  // ECHOFORGE_CONTROL_JOURNAL_VERSION_H_
