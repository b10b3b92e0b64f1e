// The one list of the table kinds. A new kind is its table in bbs/, its
// TableKind, and one line here.
#include "bbs/table_kinds.h"

#include "bbs/qbbs_table.h"
#include "bbs/ra_table.h"

namespace echoforge {
namespace {

const TableKind* const kKinds[] = {
    &QbbsKind(),
    &RaKind(),
};

}  // namespace

std::span<const TableKind* const> TableKinds() { return kKinds; }

}  // namespace echoforge
