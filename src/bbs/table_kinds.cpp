// The one list of the table kinds. A new kind is its table in bbs/, its
// TableKind, and one line here.
#include "bbs/table_kinds.h"

#include "bbs/qbbs_table.h"
#include "bbs/ra2_table.h"
#include "bbs/ra_table.h"

namespace echoforge {
namespace {

const TableKind* const kKinds[] = {
    &QbbsKind(),
    &RaKind(),
    &Ra20Kind(),
    &Ra25Kind(),
};

}  // namespace

std::span<const TableKind* const> TableKinds() { return kKinds; }

const TableKind* FindTableKind(std::string_view key, std::string_view version) {
  for (const TableKind* kind : kKinds) {
    if (kind->key == key && kind->version == version) return kind;
  }
  return nullptr;
}

}  // namespace echoforge
