#ifndef ECHOFORGE_OUTPUTS_LIST_APPEND_H_
#define ECHOFORGE_OUTPUTS_LIST_APPEND_H_

#include <string>
#include <vector>

#include "commit/change.h"
#include "common/status.h"
#include "outputs/area_output.h"
#include "outputs/reopened_file.h"

namespace echoforge {

// What a text list's append looks like: one line per area, each whole
// with its CR LF, replacing an end-of-file mark and what followed it.
std::string CheckListAppend(const Change& change, const Commit& commit);

// Works out the append of one line per area (`lines[i]` for commit area
// i; an empty line: none) to a text list at the end it has now, past an
// end-of-file mark, which the append replaces. A list that cannot be
// opened again loses its lines.
Status PlanListAppend(ReopenedFile& list, FileRole role, const std::vector<std::string>& lines,
                      Commit* commit, LostEntries* lost);

}  // namespace echoforge

#endif  // ECHOFORGE_OUTPUTS_LIST_APPEND_H_
