#ifndef ECHOFORGE_CONTROL_JOURNAL_H_
#define ECHOFORGE_CONTROL_JOURNAL_H_

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/area_types.h"
#include "common/file_change.h"
#include "common/platform.h"
#include "common/status.h"

namespace echoforge {

// The area being created: every change it makes, worked out before the
// first is made. Paths are absolute, so that a run started elsewhere finds
// the same files.
struct JournalRecord {
  // The changes of one file's entry (the table's slot, an output's entry),
  // in their order; a change that cannot be made drops the ones behind it.
  struct Group {
    std::string file;  // as the report names it
    std::vector<FileChange> changes;
  };
  std::string tag;
  AreaNumber number = 0;
  std::vector<Group> groups;  // the table's first
};

std::vector<uint8_t> EncodeJournalRecord(const JournalRecord& record);
// False for bytes that are no whole record: a record torn by the end of a
// run, or no journal of ours.
bool DecodeJournalRecord(std::span<const uint8_t> bytes, JournalRecord* record);

// The journal of a table: "config.bbs" has "config.bbs-journal" beside it.
// One journal per table, so that runs of other control files over the same
// table finish each other's areas.
std::string JournalPath(const std::string& table_path);

// The write-ahead record of a run: before the first change of an area is
// made, the area's record is written over the previous one and brought to
// disk. Whatever ends a run, the next one finds the area that may be half
// made and makes its changes again; MakeChange skips those made already.
// The journal exists only while a run works and after one that did not end.
class Journal {
 public:
  Journal(Platform& platform, std::string path) : platform_(platform), path_(std::move(path)) {}

  // The record an earlier run left, if it is whole.
  Status Read(std::optional<JournalRecord>* record);
  Status Write(const JournalRecord& record);
  // Removes the journal once every area it recorded is made.
  Status Remove();

 private:
  Platform& platform_;
  const std::string path_;
  std::unique_ptr<File> file_;
  bool exists_ = false;
};

}  // namespace echoforge

#endif  // ECHOFORGE_CONTROL_JOURNAL_H_
