// The one place that turns a table kind into its table.
#include "bbs/table_kinds.h"

#include "bbs/qbbs_table.h"
#include "bbs/ra_table.h"

namespace echoforge {

std::unique_ptr<AreaTable> MakeAreaTable(BbsKind kind, Platform& platform,
                                         std::unique_ptr<File> file, std::string path,
                                         OpenMode mode) {
  // No default: a kind added without its table is a compiler warning.
  switch (kind) {
    case BbsKind::kQuickBbs:
      return std::make_unique<QbbsAreaTable>(platform, std::move(file), std::move(path), mode);
    case BbsKind::kRemoteAccess:
      return std::make_unique<RaAreaTable>(platform, std::move(file), std::move(path), mode);
    case BbsKind::kNone: break;
  }
  return nullptr;
}

}  // namespace echoforge
