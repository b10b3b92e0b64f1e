#ifndef ECHOFORGE_BBS_TABLE_KINDS_H_
#define ECHOFORGE_BBS_TABLE_KINDS_H_

#include <memory>
#include <string>

#include "bbs/area_table.h"
#include "platform/platform.h"

namespace echoforge {

// The kinds of BBS area table. A new kind is its table in bbs/, a value
// here, its case in MakeAreaTable and its key in the control file.
enum class BbsKind { kNone, kQuickBbs, kRemoteAccess };

// The table of that kind in `file`, opened at `path`; none for kNone.
std::unique_ptr<AreaTable> MakeAreaTable(BbsKind kind, Platform& platform,
                                         std::unique_ptr<File> file, std::string path,
                                         OpenMode mode);

}  // namespace echoforge

#endif  // ECHOFORGE_BBS_TABLE_KINDS_H_
