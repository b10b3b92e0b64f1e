// The journal version, from the kinds whose files it records.
#include "control/journal_version.h"

#include <algorithm>

#include "bbs/table_kinds.h"
#include "commit/journal.h"
#include "outputs/registry.h"

namespace echoforge {

uint16_t JournalVersion() {
  uint16_t version = kJournalLayout;
  for (const RegisteredOutput& o : Outputs()) version = std::max(version, o.kind.journal_version);
  for (const TableKind* kind : TableKinds()) version = std::max(version, kind->journal_version);
  return version;
}

}  // namespace echoforge
