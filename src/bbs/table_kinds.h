#ifndef ECHOFORGE_BBS_TABLE_KINDS_H_
#define ECHOFORGE_BBS_TABLE_KINDS_H_

// The kinds of BBS area table. Each kind is its table in bbs/ and its
// TableKind there; TableKinds() is the one list of them, from which the
// control file's keys, the run's table, the journal's roles and version
// and the listing's slots are taken.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bbs/area_table.h"
#include "commit/change.h"
#include "common/area_types.h"
#include "common/file_helpers.h"
#include "platform/platform.h"

namespace echoforge {

// What a table is built from.
struct TableSetup {
  Platform& platform;
  // The table's file, then those of TableKind::beside, opened.
  std::vector<OpenedFile> files;
  // How the commit opens them again: a dry run reads only.
  OpenMode mode;
};

struct TableKind {
  std::string_view name;  // as the report and the README name it: "QuickBBS"
  // The control-file key that names its file: "Qbbs:". Kinds of one
  // product share it and are told apart by their versions.
  std::string_view key;
  // The key that says the version, and the value it has for this kind;
  // the kind of an empty value is the one a control file without the key
  // gets. An empty key: the product has one kind.
  std::string_view version_key = {};
  std::string_view version = {};
  // Its slots are 1 to `slots`, at most kAreaSlots (what the journal and
  // its record of areas hold).
  AreaNumber slots;
  std::size_t size;  // the file's length; 0 where it varies
  // Files it keeps beside the table's, in the same directory, found in any
  // letter case: opened with it, as the files the control file names are.
  std::span<const std::string_view> beside = {};
  // The roles of those files in the journal (commit/change.h), in their
  // order, and the journal version they came with (commit/journal.h).
  std::span<const FileRole> roles = {};
  uint16_t journal_version;
  std::unique_ptr<AreaTable> (*make)(TableSetup& setup);
};

// Every kind, in the order their keys are tested.
std::span<const TableKind* const> TableKinds();

// The kind that the key names with the version value given (empty where
// the control file says none); null when the key names no kind or the
// value names none of its versions.
const TableKind* FindTableKind(std::string_view key, std::string_view version);

}  // namespace echoforge

#endif  // ECHOFORGE_BBS_TABLE_KINDS_H_
