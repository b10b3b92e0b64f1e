#ifndef ECHOFORGE_BBS_TABLE_KINDS_H_
#define ECHOFORGE_BBS_TABLE_KINDS_H_

// The kinds of BBS area table. Each kind is its table in bbs/ and its
// TableKind there; TableKinds() is the one list of them, from which the
// control file's keys, the run's table, the journal's and the listing's
// slots are taken.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "bbs/area_table.h"
#include "common/area_types.h"
#include "common/file_helpers.h"
#include "platform/platform.h"

namespace echoforge {

struct TableKind {
  std::string_view name;  // as the report and the README name it: "QuickBBS"
  std::string_view key;   // the control-file key that names its file: "Qbbs:"
  // Its slots are 1 to `slots`, at most kAreaSlots (what the journal and
  // its record of areas hold).
  AreaNumber slots;
  std::size_t size;  // the file's length; 0 where it varies
  // The table in the file as the control file named it and the run opened
  // it.
  std::unique_ptr<AreaTable> (*make)(Platform& platform, OpenedFile file, OpenMode mode);
};

// Every kind, in the order their keys are tested.
std::span<const TableKind* const> TableKinds();

}  // namespace echoforge

#endif  // ECHOFORGE_BBS_TABLE_KINDS_H_
