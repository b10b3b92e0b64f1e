#ifndef ECHOFORGE_TESTS_SUPPORT_CONSISTENCY_H_
#define ECHOFORGE_TESTS_SUPPORT_CONSISTENCY_H_

// The one judge of a scenario's tree: what a run's report says, and what
// every file must hold whatever ended the runs before. Every entry is
// checked against the bytes built field by field from its layout
// (fixtures.h), never by the code under test; only the journal, echoforge's
// own file, is read with its own reader.

#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/captured_run.h"
#include "support/faulty_platform.h"
#include "support/scenario.h"

namespace echoforge::testing {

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
// The entries the report says an earlier run's commit does not make,
// because another program changed their file since: "`FILE` changed
// ...: the entry of TAG is not made".
LostSet ReportedNotMade(const Scenario& s, const std::string& console);

// What a run that ended normally must leave, whatever ended the runs
// before it: the table holds its old slots and, in free ones, whole new
// areas of distinct tags that the sources offer and the table did not
// hold, and an index the table keeps beside it (2.5x's MESSAGES.RDX) its
// old entries and an entry naming each new area's record; every list holds
// each new area exactly once, under its number,
// behind its old content, and no entry for an area the table lacks;
// nothing is torn; the Tosscan index holds an entry for each new record,
// in their order, pointing at it; the Dutchie directories are there; the
// sources are as they were; no journal holds a commit, and the journal's
// record has every new area as echoforge's and no old one. An entry that
// a run reported lost may be missing, and only such a one. Returns the new
// areas, in slot order.
std::vector<CreatedArea> ExpectConsistent(const Scenario& s, const LostSet& lost = {});

// ExpectConsistent after runs whose reports are `reports`: the entries
// they say were lost may be missing, and the areas they say were made must
// be there.
std::vector<CreatedArea> ExpectConsistentAfter(const Scenario& s, const std::string& reports);

// A normal run (`next`, in this process or the binary) after one whose
// report was `first_report`: it ends in order, and the tree is consistent,
// holding every area the first run reported when that run's commit was
// durable (`committed`; before, the next run makes what its sources still
// offer). Returns the new areas.
std::vector<CreatedArea> ExpectNextRunConsistent(const Scenario& s, const CapturedRun& next,
                                                 const std::string& first_report,
                                                 bool committed = true);

// One run on a fresh scenario, judged by what it reported and what the
// files hold, whatever ended it (`fault`, given to `failed_call`, if any).
// The run commits once: a stop is one line on standard error naming the
// fault's number and file, a run that goes on ends with "Done ..." or
// says why not; every file holds its old content and all or none of its
// entries of the commit, in the order reported (a Dutchie line whose
// directory could not be made aside); the table holds whole new areas that
// the run reported, and no output holds an area the table lacks; the
// table's index may name the record of a board that was free ahead of its
// area, which its commit makes first. A run
// that went through holds all it reported, but the entries reported lost.
// Besides, everything ExpectConsistent asks of a tree but completeness and
// the journal.
void ExpectRunConsistent(const Scenario& s, const CapturedRun& run,
                         const std::string& failed_call = "", const Fault& fault = Fault{});

}  // namespace echoforge::testing

#endif  // ECHOFORGE_TESTS_SUPPORT_CONSISTENCY_H_
