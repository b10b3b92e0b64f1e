// The judge of the sweeps judged: a tree that one normal run left is
// consistent, and each kind of damage that a faulty run could leave, made
// by hand, is found, with every source in every table. A checker that
// passes what it should refuse would let every sweep pass.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "control/run.h"
#include "support/captured_run.h"
#include "support/consistency.h"
#include "support/faulty_platform.h"
#include "support/fixtures.h"
#include "support/scenario.h"

namespace echoforge::testing {
namespace {

// The failures that `check` reports, one message a line, kept from the
// test's own result.
std::string FailuresOf(const std::function<void()>& check) {
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    check();
  }
  std::string all;
  for (int i = 0; i < results.size(); ++i) {
    all += std::string(results.GetTestPartResult(i).message()) + "\n";
  }
  return all;
}

// Every source into every table.
std::vector<ScenarioKind> AllKinds() {
  std::vector<ScenarioKind> kinds;
  for (const Source source : kSources) {
    for (const BbsTable table : kBbsTables) kinds.push_back({source, table});
  }
  return kinds;
}

void Patch(const Scenario& s, const std::string& name, std::size_t at, const std::string& bytes) {
  std::string content = s.dir.Read(name);
  content.replace(at, bytes.size(), bytes);
  s.dir.Write(name, content);
}

void Flip(const Scenario& s, const std::string& name, std::size_t at) {
  Patch(s, name, at, std::string(1, char(s.dir.Read(name)[at] ^ 0x01)));
}

void Cut(const Scenario& s, const std::string& name, std::size_t bytes) {
  const std::string content = s.dir.Read(name);
  s.dir.Write(name, content.substr(0, content.size() - bytes));
}

// The table with slot 180 (NEWTWO's) filled again as a run fills it, for
// another tag.
void Refill(const Scenario& s, const std::string& tag) {
  s.dir.Write(s.table, s.layout.filled(s.dir.ReadBytes(s.table), 180, tag, NewAreaProfile()));
}

// The run's areas: NEWONE as Area 2, NEWTWO as 180, NEWTHREE as 190.
constexpr std::size_t kFolder = 122, kTosscan = 650;
// Where the index holds the entries of the run's areas: behind its head and
// OLD's entry, 15 bytes each (tags of six letters) but NEWTHREE's.
constexpr std::size_t kIndexEntries = 22, kShortEntry = 15;

struct Damage {
  const char* what;
  std::function<void(const Scenario&)> make;
  const char* found;  // a part of the failure it must give
};

const Damage kDamages[] = {
    // The table.
    {"a byte of an old slot",
     [](const Scenario& s) { Flip(s, s.table, s.layout.slot_at(1) + s.layout.record - 1); },
     "the table holds more than its old slots and whole new areas"},
    {"a field of a new area", [](const Scenario& s) { Flip(s, s.table, s.layout.slot_at(2) + 18); },
     "the table holds more than its old slots and whole new areas"},
    {"a byte more", [](const Scenario& s) { s.dir.Write(s.table, s.dir.Read(s.table) + "x"); },
     "the table changed its length"},
    {"an area nobody asked for", [](const Scenario& s) { Refill(s, "NOBODY"); },
     "an area nobody asked for: NOBODY"},
    {"an old area again in other letters", [](const Scenario& s) { Refill(s, "fidonews"); },
     "again: FIDONEWS"},
    {"an area twice", [](const Scenario& s) { Refill(s, "newone"); }, "twice: newone"},
    {"an area the outputs hold taken out of the table",
     [](const Scenario& s) {
       const std::size_t at = s.layout.slot_at(180);
       Patch(s, s.table, at, s.Original(s.table).substr(at, s.layout.record));
     },
     "folder.fd holds an area the table lacks: NEWTWO as Area 180"},
    // FrontDoor.
    {"a folder record torn", [](const Scenario& s) { Cut(s, "folder.fd", 1); },
     "a torn record in folder.fd"},
    {"the folder file's old content", [](const Scenario& s) { Flip(s, "folder.fd", 0); },
     "folder.fd lost some of its old content"},
    {"a byte of a folder record", [](const Scenario& s) { Flip(s, "folder.fd", kFolder + 106); },
     "folder.fd: the record of NEWONE"},
    {"a folder record twice",
     [](const Scenario& s) {
       const std::string f = s.dir.Read("folder.fd");
       s.dir.Write("folder.fd", f + f.substr(f.size() - kFolder));
     },
     "folder.fd does not hold each new area once"},
    {"a folder record missing", [](const Scenario& s) { Cut(s, "folder.fd", kFolder); },
     "folder.fd does not hold each new area once"},
    // Tosscan.
    {"a byte of a Tosscan record",
     [](const Scenario& s) { Flip(s, "ts/areafile.fd", 4 + kTosscan + 600); },
     "ts/areafile.fd: the record of NEWONE"},
    {"a Tosscan record missing", [](const Scenario& s) { Cut(s, "ts/areafile.fd", kTosscan); },
     "the index entry of NEWTHREE points at no record of it"},
    {"the index's head", [](const Scenario& s) { Flip(s, "ts/areafile.fdx", 0); },
     "the index's head changed"},
    {"an index entry pointing at OLD's record",
     [](const Scenario& s) {
       Patch(s, "ts/areafile.fdx", kIndexEntries + 4, {4, 0, 0, 0});
     },
     "the index entry of NEWONE points at no record of it"},
    {"an index entry without its mark",
     [](const Scenario& s) { Flip(s, "ts/areafile.fdx", kIndexEntries); },
     "an index entry without its mark"},
    {"the index length a byte short", [](const Scenario& s) { Flip(s, "ts/areafile.fdx", 4); },
     "the index length does not end at an entry"},
    {"the index entries in another order than their records",
     [](const Scenario& s) {
       const std::string index = s.dir.Read("ts/areafile.fdx");
       Patch(s, "ts/areafile.fdx", kIndexEntries,
             index.substr(kIndexEntries + kShortEntry, kShortEntry) +
                 index.substr(kIndexEntries, kShortEntry));
     },
     "the index does not match the records"},
    // The Areas list.
    {"an Areas line of another feed",
     [](const Scenario& s) {
       const std::string list = s.dir.Read("areas.lst");
       Flip(s, "areas.lst", list.find("\r\n", list.find("NEWONE")) - 1);
     },
     "areas.lst:   2   NEWONE"},
    {"an Areas line missing",
     [](const Scenario& s) {
       const std::string list = s.dir.Read("areas.lst");
       s.dir.Write("areas.lst", list.substr(0, list.rfind("\r\n", list.size() - 3) + 2));
     },
     "areas.lst does not hold each new area once"},
    {"an Areas line torn", [](const Scenario& s) { Cut(s, "areas.lst", 1); },
     "a torn line in areas.lst"},
    // The Dutchie list.
    {"a Dutchie line of another command",
     [](const Scenario& s) {
       const std::string list = s.dir.Read("dutchie.lst");
       Patch(s, "dutchie.lst", list.find("    -p  ", list.find("NEWONE")) + 5, "x");
     },
     "dutchie.lst: "},
    {"a Dutchie directory missing",
     [](const Scenario& s) { std::filesystem::remove(s.dir.Path("dut/NEWTWO")); },
     "no directory for NEWTWO"},
    {"a Dutchie line missing",
     [](const Scenario& s) {
       const std::string list = s.dir.Read("dutchie.lst");
       s.dir.Write("dutchie.lst", list.substr(0, list.rfind("\r\n", list.size() - 3) + 2));
     },
     "dutchie.lst does not hold each new area once"},
    // What the run only reads, and its journal.
    {"the control file", [](const Scenario& s) { Cut(s, "echoforg.ctl", 1); },
     "a source changed: echoforg.ctl"},
    {"a new area recorded as the sysop's",
     [](const Scenario& s) { Patch(s, s.journal(), 16 + 24 * 179, "\x02"); },
     "NEWTWO is not recorded as echoforge's"},
    {"an old area recorded as echoforge's",
     [](const Scenario& s) {
       Patch(s, s.journal(), 16 + 24 * 0, std::string("\x01\x08", 2) + "FIDONEWS");
     },
     "FIDONEWS is recorded as echoforge's"},
};

TEST(Consistency, EveryDamageToATreeARunLeftIsFound) {
  for (const ScenarioKind kind : AllKinds()) {
    SCOPED_TRACE(Named(kind));
    {
      Scenario s(kind);
      const CapturedRun run = RunIn(s.dir);
      ASSERT_EQ(run.code, 1) << run.console << run.errors;
      EXPECT_EQ(FailuresOf([&] { ExpectRunConsistent(s, run); }), "");
      std::vector<CreatedArea> areas;
      EXPECT_EQ(FailuresOf([&] { areas = ExpectConsistent(s); }), "");
      EXPECT_EQ(areas,
                (std::vector<CreatedArea>{{"NEWONE", 2}, {"NEWTWO", 180}, {"NEWTHREE", 190}}));
      ASSERT_EQ(s.dir.Read(s.journal()).substr(0, 4), "EFRA");
    }
    for (const Damage& d : kDamages) {
      SCOPED_TRACE(d.what);
      Scenario s(kind);
      const CapturedRun run = RunIn(s.dir);
      d.make(s);
      const std::string failures = FailuresOf([&] { ExpectConsistent(s); });
      EXPECT_TRUE(Contains(failures, d.found)) << "wanted: " << d.found << "\ngot:\n" << failures;
    }
  }
}

// The index a 2.5x table keeps beside it: each new area's entry names its
// record, and the old entries stand.
TEST(Consistency, EveryDamageToATablesIndexIsFound) {
  const Damage kIndexDamages[] = {
      {"a new area's entry cleared",
       [](const Scenario& s) { Patch(s, s.layout.index, 2 * (180 - 1), std::string(2, '\0')); },
       "the index entry of area 180 names record 0 where 180 belongs"},
      {"an old area's entry", [](const Scenario& s) { Patch(s, s.layout.index, 0, "\x09"); },
       "the index entry of area 1 names record 9 where 1 belongs"},
      {"a JAM area's entry", [](const Scenario& s) { Flip(s, s.layout.index, 2 * 200); },
       "the index entry of area 201 names record 200 where 201 belongs"},
      {"half an entry more",
       [](const Scenario& s) { s.dir.Write(s.layout.index, s.dir.Read(s.layout.index) + "x"); },
       "the index holds half an entry"},
      {"its last entry gone", [](const Scenario& s) { Cut(s, s.layout.index, 2); },
       "the index lost entries"},
  };
  for (const Source source : kSources) {
    const ScenarioKind kind{source, BbsTable::kRa25};
    SCOPED_TRACE(Named(kind));
    for (const Damage& d : kIndexDamages) {
      SCOPED_TRACE(d.what);
      Scenario s(kind);
      const CapturedRun run = RunIn(s.dir);
      ASSERT_EQ(run.code, 1) << run.console;
      d.make(s);
      const std::string failures = FailuresOf([&] { ExpectConsistent(s); });
      EXPECT_TRUE(Contains(failures, d.found)) << "wanted: " << d.found << "\ngot:\n" << failures;
    }
    // A run that ended between the two files leaves entries of boards that
    // were free: the judge of that run takes them, not the judge of a
    // tree a normal run ended in.
    Scenario s(kind);
    s.dir.Write(s.layout.index, s.layout.index_filled(s.dir.ReadBytes(s.layout.index), 2));
    const CapturedRun nothing{0, "Done ...\n", ""};
    EXPECT_EQ(FailuresOf([&] { ExpectRunConsistent(s, nothing); }), "");
    EXPECT_TRUE(Contains(FailuresOf([&] { ExpectConsistent(s); }),
                         "the index entry of area 2 names record 2 where 0 belongs"));
  }
}

// The commit a run left in its journal: ExpectConsistent never takes such a
// tree for one a normal run ended in.
TEST(Consistency, ACommitLeftInTheJournalIsFound) {
  for (const ScenarioKind kind : AllKinds()) {
    SCOPED_TRACE(Named(kind));
    std::size_t synced = 0;
    {
      Scenario s(kind);
      CapturePlatform base;
      FaultyPlatform counting(base, Fault{});
      (void)RunEchoforge(counting, {s.dir.dir()});
      synced = JournalSynced(counting.calls());
    }
    ASSERT_GT(synced, 0u);
    Scenario s(kind);
    CapturePlatform base;
    FaultyPlatform killed(base, Fault(int(synced) + 1, Fault::Kind::kCrash));
    (void)RunEchoforge(killed, {s.dir.dir()});
    const std::string failures = FailuresOf([&] { ExpectConsistent(s); });
    EXPECT_TRUE(Contains(failures, "a journal holds a commit")) << failures;
  }
}

// What only the judge of one run finds: a report that does not match the
// files, an exit code that does not match the report, and outputs that
// hold the run's areas in another order, or only some of them after a
// stop.
TEST(Consistency, EveryReportAndFileThatDisagreeIsFound) {
  struct Case {
    const char* what;
    std::function<void(const Scenario&, CapturedRun*)> make;
    const char* found;
  };
  const Case cases[] = {
      {"an area reported that the table lacks",
       [](const Scenario&, CapturedRun* r) {
         r->console.insert(r->console.rfind("Done"), "New area: GHOST, used as Area 7\n");
       },
       "reported, and not in the table: GHOST"},
      {"an area number reported twice",
       [](const Scenario&, CapturedRun* r) {
         r->console.insert(r->console.rfind("Done"), "New area: NEWONE, used as Area 2\n");
       },
       "reported Area 2 twice"},
      {"an area made and not reported",
       [](const Scenario&, CapturedRun* r) {
         const std::size_t at = r->console.find("New area: NEWTWO");
         r->console.erase(at, r->console.find('\n', at) + 1 - at);
       },
       "the table holds an area the run did not report: NEWTWO"},
      {"exit code 0 for a run that made areas",
       [](const Scenario&, CapturedRun* r) { r->code = 0; }, "exit code 0 for the areas reported"},
      {"a stop in two lines",
       [](const Scenario&, CapturedRun* r) {
         r->code = 5;
         r->errors = "echoforge: run-time error 5 writing `x`\nmore\n";
       },
       "a stop in one line"},
      {"folder records in another order than reported",
       [](const Scenario& s, CapturedRun*) {
         const std::string f = s.dir.Read("folder.fd");
         Patch(s, "folder.fd", kFolder,
               f.substr(2 * kFolder, kFolder) + f.substr(kFolder, kFolder));
       },
       "folder.fd holds them in another order than reported"},
      {"a stop that left some of the folder records",
       [](const Scenario& s, CapturedRun* r) {
         Cut(s, "folder.fd", kFolder);
         r->code = 5;
         r->errors = "echoforge: run-time error 5 writing `x`\n";
       },
       "folder.fd holds 2 of 3"},
  };
  for (const ScenarioKind kind : AllKinds()) {
    SCOPED_TRACE(Named(kind));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Scenario s(kind);
      CapturedRun run = RunIn(s.dir);
      c.make(s, &run);
      const std::string failures = FailuresOf([&] { ExpectRunConsistent(s, run); });
      EXPECT_TRUE(Contains(failures, c.found)) << "wanted: " << c.found << "\ngot:\n" << failures;
    }
  }
}

// A stop is judged by the fault that made it: its exit code, the error
// number and the file its line names.
TEST(Consistency, AStopThatDoesNotNameItsFaultIsFound) {
  const struct {
    const char* what;
    std::function<void(CapturedRun*)> make;
    const char* found;  // nullptr: as the run ended, nothing to find
  } cases[] = {
      {"as it ended", [](CapturedRun*) {}, nullptr},
      {"error 1 as exit code 1", [](CapturedRun* r) { r->code = 1; }, "the exit code of error 1"},
      {"another error",
       [](CapturedRun* r) { r->errors.replace(r->errors.find("error 1 "), 8, "error 5 "); },
       "the stop names another error than 1"},
      {"another file",
       [](CapturedRun* r) { r->errors.replace(r->errors.find("areas.lst"), 9, "other.lst"); },
       "the stop names another file than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scenario s(kMessagesToQbbs);
    const std::string call = "write " + s.dir.Path("areas.lst");
    const Fault fault = Fault::Named(call, EPERM);
    CapturedRun run = RunIn(s.dir.dir(), {}, fault);
    ASSERT_EQ(run.code, 201) << run.errors;
    c.make(&run);
    const std::string failures = FailuresOf([&] { ExpectRunConsistent(s, run, call, fault); });
    if (c.found == nullptr) {
      EXPECT_EQ(failures, "");
    } else {
      EXPECT_TRUE(Contains(failures, c.found)) << "wanted: " << c.found << "\ngot:\n" << failures;
    }
  }
}

}  // namespace
}  // namespace echoforge::testing
