#ifndef ECHOFORGE_BBS_RA2_TABLE_H_
#define ECHOFORGE_BBS_RA2_TABLE_H_

// RemoteAccess 2.x's MESSAGES.RA as a table of Hudson boards: the file's
// records in order (ra2_record.h), record n board n, the boards 1 to 200
// the slots, records behind them JAM areas that are never written. For
// 2.5x, MESSAGES.RDX beside it is kept right in the same commit.

#include <string_view>

#include "bbs/ra2_record.h"
#include "bbs/table_kinds.h"
#include "commit/change.h"

namespace echoforge {

// "RA:" with "RA-Version: 2".
const TableKind& Ra20Kind();
// "RA:" with "RA-Version: 2.5": MESSAGES.RDX beside the file.
const TableKind& Ra25Kind();

// The area index of 2.5x, in the directory of MESSAGES.RA, and its role
// in the journal.
inline constexpr std::string_view kRdxName = "MESSAGES.RDX";
inline constexpr FileRole kRdxFile = FileRole(9);

// The longest file read: as many records as MESSAGES.RDX can number.
inline constexpr std::size_t kMaxRa2Records = 0xFFFF;

}  // namespace echoforge

#endif  // ECHOFORGE_BBS_RA2_TABLE_H_
