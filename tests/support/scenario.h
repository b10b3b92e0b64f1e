#ifndef ECHOFORGE_TESTS_SUPPORT_SCENARIO_H_
#define ECHOFORGE_TESTS_SUPPORT_SCENARIO_H_

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/area_types.h"
#include "support/fixtures.h"
#include "support/scratch.h"

namespace echoforge::testing {

inline constexpr char kDutCommand[] = "-p";

// Where a scenario's tags come from: stored messages in mail/, or the
// records of dbridge.aa1.
enum class Source { kMessages, kDbridge };
inline constexpr Source kSources[] = {Source::kMessages, Source::kDbridge};

// A scenario's source and table, chosen apart: any source into any table.
struct ScenarioKind {
  Source source;
  BbsTable table;
};
inline constexpr ScenarioKind kMessagesToQbbs{Source::kMessages, BbsTable::kQbbs};
inline constexpr ScenarioKind kDbridgeToRa{Source::kDbridge, BbsTable::kRa};
inline constexpr ScenarioKind kMessagesToRa25{Source::kMessages, BbsTable::kRa25};
inline constexpr ScenarioKind kDbridgeToRa20{Source::kDbridge, BbsTable::kRa20};
// For traces: "messages into QuickBBS".
std::string Named(ScenarioKind kind);

// Whether a file of a scenario's tree (relative to it) is one that runs
// only read: the sources and the control files.
bool IsSource(const std::string& name);

// A BBS with everything active: a source with new, known and refused tags,
// a table with free slots in both halves, and all four outputs with old
// content. Every file an area can reach lies in the scratch directory.
struct Scenario {
  // `extra_tags` more new tags behind the few fixed ones, for long runs,
  // each followed by `filler` messages of an existing area (a run whose
  // tags take time to read); in a scratch directory under `parent` when
  // given.
  explicit Scenario(ScenarioKind kind, int extra_tags = 0, const std::string& parent = "",
                    int filler = 0);

  // A second control file, in other/, for the D'Bridge list over the same
  // table and lists (a message scenario's table), as a cron job beside the
  // tosser's batch file would have it. Its tags overlap the mail's.
  void AddDbridgeRun();
  const std::string other_dir() const { return dir.Path("other/"); }

  // What the source offers changes before the next run: the messages (or
  // records) that carried the first run's tags are gone and others, with
  // new tags, came in front of them.
  void ChangeSources();

  // The sysop's editor renames an area the runs never touch (slot 10), in
  // the table and in what the checks take for its old content.
  void EditAnotherSlot();

  // An editor writes `name` in place into the table's `slot` (its name
  // field alone, as a BBS editor saves one record), taken for old content
  // by the checks: a free slot so filled is the sysop's, not a new area.
  void EditSlot(std::size_t slot, const std::string& name);

  // The editor saved the slot's whole record as the table holds it now:
  // the checks take it, and what the layout keeps of the slot beside it,
  // for old content.
  void TakeSlotAsOld(std::size_t slot);

  // The mail holds just these tags, one message each, in this order (for
  // runs of a chosen number of new areas); messages only.
  void SetMail(const std::vector<std::string>& tags);

  std::string Original(const std::string& name) const;

  // What the control file gives `key` ("Log:"), relative to the tree; ""
  // where it has no such line.
  std::string ControlValue(const std::string& key) const;
  // The outputs' files that the control file names, relative to the tree
  // (its Tosscan directory holds two).
  std::vector<std::string> OutputFiles() const;
  // The files a run may write: the table, the outputs' files, the log and
  // the table's journal.
  std::vector<std::string> WrittenFiles() const;
  std::string journal() const { return table + "-journal"; }

  ScratchDir dir;
  ScenarioKind kind;
  const TableLayout& layout;
  std::string table;  // the table's file: layout.file
  // The nodes a tag may come from; one per source it stands in.
  std::map<std::string, std::set<std::string>> feeds;
  std::vector<std::pair<std::string, std::string>> before;
};

}  // namespace echoforge::testing

#endif  // ECHOFORGE_TESTS_SUPPORT_SCENARIO_H_
