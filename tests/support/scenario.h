#ifndef ECHOFORGE_TESTS_SUPPORT_SCENARIO_H_
#define ECHOFORGE_TESTS_SUPPORT_SCENARIO_H_

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/area_types.h"
#include "support/fixtures.h"
#include "support/scratch.h"

namespace echoforge::testing {

inline constexpr char kDutCommand[] = "-p";

// A BBS with everything active: a source with new, known and refused tags,
// a table with free slots in both halves, and all four outputs with old
// content. Every file an area can reach lies in the scratch directory.
struct Scenario {
  enum class Kind { kMessagesToQbbs, kDbridgeToRa };

  // `extra_tags` more new tags behind the few fixed ones, for long runs,
  // each followed by `filler` messages of an existing area (a run whose
  // tags take time to read); in a scratch directory under `parent` when
  // given.
  explicit Scenario(Kind kind, int extra_tags = 0, const std::string& parent = "", int filler = 0);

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

  // The mail holds just these tags, one message each, in this order (for
  // runs of a chosen number of new areas); messages only.
  void SetMail(const std::vector<std::string>& tags);

  std::string Original(const std::string& name) const;

  ScratchDir dir;
  Kind kind;
  std::string table;  // "config.bbs" or "messages.ra"
  // The nodes a tag may come from; one per source it stands in.
  std::map<std::string, std::set<std::string>> feeds;
  std::vector<std::pair<std::string, std::string>> before;
};

struct CreatedArea {
  std::string tag;
  int number;
  friend bool operator<(const CreatedArea& a, const CreatedArea& b) {
    return std::pair(a.number, a.tag) < std::pair(b.number, b.tag);
  }
  friend bool operator==(const CreatedArea&, const CreatedArea&) = default;
  // As failures show it: "TAG as Area N".
  friend void PrintTo(const CreatedArea& a, std::ostream* os) {
    *os << a.tag << " as Area " << a.number;
  }
};

// The report's lines: ended by a line feed or by a bare carriage return,
// as the console shows them.
std::vector<std::string> ConsoleLines(const std::string& console);

// The areas the report says were created ("New area: ..." and the areas
// finished for an earlier run).
std::vector<CreatedArea> ReportedAreas(const std::string& console);

// The entries the report says were lost: file name (relative to the
// scenario) and tag, from "No entry for TAG in `FILE`: ...".
using LostSet = std::set<std::pair<std::string, std::string>>;
LostSet ReportedLost(const Scenario& s, const std::string& console);

// What a run that ended normally must leave, whatever ended the runs
// before it: the table holds its old slots and, in free ones, whole new
// areas of distinct tags; every list holds each new area exactly once,
// under its number, behind its old content, and no entry for an area the
// table lacks; nothing is torn; each Tosscan index entry points at the
// record of its tag; the sources are as they were; no journal is left.
// An entry that a run reported lost may be missing, and only such a one.
// Returns the new areas.
std::vector<CreatedArea> ExpectConsistent(const Scenario& s, const LostSet& lost = {});

}  // namespace echoforge::testing

#endif  // ECHOFORGE_TESTS_SUPPORT_SCENARIO_H_
