// Stops and crashes, the journal that carries a commit to the next run,
// the commit's order of writes and syncs, and one run at a time.
#include "control/run.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "commit/journal.h"
#include "control/journal_version.h"
#include "outputs/areas_list.h"
#include "outputs/dutchie_list.h"
#include "outputs/registry.h"
#include "support/captured_run.h"
#include "support/faulty_platform.h"
#include "support/fixtures.h"
#include "support/run_fixture.h"
#include "support/scratch.h"

namespace echoforge::testing {
namespace {

// The report of the run after one over the D'Bridge list ONE, TWO that left
// both areas unfinished in the journal.
const std::string kFinishedOneAndTwo =
    kStart +
    "Finished area ONE as Area 1, which an earlier run left unfinished\n"
    "Finished area TWO as Area 2, which an earlier run left unfinished\n"
    "Area ONE is existing!                \r"
    "Area TWO is existing!                \r" +
    kDone;

// A stop part-way through the commit leaves it in the journal; the next run
// finishes it before anything else, and nothing is lost or doubled.
TEST(Run, AStopLeavesItsCommitToTheNextRunAndMapsTheExitCode) {
  const struct {
    int error;
    int code;
  } kCases[] = {{28, 28}, {1, 201}, {2, 202}, {5, 5}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error);
    DbridgeRun run({"ONE", "TWO"}, {});
    CapturePlatform base;
    FaultyPlatform platform(base, Fault::Named("write " + run.dir.Path("areas.lst"), c.error));
    EXPECT_EQ(RunEchoforge(platform, {run.dir.dir()}), c.code);
    EXPECT_EQ(base.console, kStart +
                                "New area: ONE, used as Area 1\n"
                                "New area: TWO, used as Area 2\n");  // no "Done ..."
    EXPECT_EQ(base.errors, "echoforge: run-time error " + std::to_string(c.error) + " writing `" +
                               run.dir.Path("areas.lst") +
                               "`: " + ErrorText(IoResult::OsError(c.error)) +
                               "; stopped with exit code " + std::to_string(c.code) + "\n");
    EXPECT_EQ(run.dir.Read("areas.lst"), "");  // no torn line
    EXPECT_FALSE(testing::HoldsNoCommit(run.dir, "config.bbs-journal"));

    const CapturedRun next = RunIn(run.dir);
    EXPECT_EQ(next.code, 1);
    EXPECT_EQ(next.console, kFinishedOneAndTwo);
    Bytes want = testing::ExpectedQbbsFile(QbbsFile({}), 1, "ONE", NewAreaProfile());
    want = testing::ExpectedQbbsFile(want, 2, "TWO", NewAreaProfile());
    EXPECT_EQ(run.dir.ReadBytes("config.bbs"), want);
    EXPECT_EQ(run.dir.Read("areas.lst"),
              "  1   ONE                0/0\r\n"
              "  2   TWO                0/0\r\n");
    EXPECT_TRUE(testing::HoldsNoCommit(run.dir, "config.bbs-journal"));
  }
}

// A run's journal carries the version the registry gives (the highest its
// outputs' roles need): an echoforge that knows only an older one says the
// journal is a newer echoforge's, rather than take it for a foreign file.
TEST(Run, TheJournalCarriesTheVersionItsRolesNeed) {
  DbridgeRun run({"ONE"}, {});
  CapturePlatform base;
  FaultyPlatform platform(base, Fault::Named("write " + run.dir.Path("areas.lst"), 5));
  ASSERT_EQ(RunEchoforge(platform, {run.dir.dir()}), 5);
  Bytes journal = run.dir.ReadBytes("config.bbs-journal");
  const std::size_t commit = 16 + 200 * 24;  // behind the record of echoforge's areas
  ASSERT_GT(journal.size(), commit + 6);
  ASSERT_EQ(std::string(journal.begin() + commit, journal.begin() + commit + 4), "EFRJ");
  EXPECT_EQ(journal[commit + 4] | journal[commit + 5] << 8, JournalVersion());
  const uint16_t newer = JournalVersion() + 1;
  journal[commit + 4] = uint8_t(newer);
  journal[commit + 5] = uint8_t(newer >> 8);
  run.dir.Write("config.bbs-journal", journal);
  const CapturedRun next = RunIn(run.dir);
  EXPECT_EQ(next.code, 2);
  EXPECT_NE(next.console.find("it was written by a newer echoforge; finish it with that version"),
            std::string::npos)
      << next.console;
  EXPECT_EQ(run.dir.ReadBytes("config.bbs-journal"), journal);
}

// A journal asks for changes: only those a run of this control file could
// have worked out are made. Anything else refuses the journal whole, with
// what the sysop can do, and nothing is changed.
TEST(Run, AJournalIsMadeOnlyWhereThisRunsFilesAllowIt) {
  const auto change_of = [](Commit& c, FileRole role) -> Change& {
    return *std::find_if(c.changes.begin(), c.changes.end(),
                         [&](const Change& ch) { return ch.file == role; });
  };
  ListsRun base({"ONE", "TWO"});
  const Commit left = LeftInTheJournal(base.dir);
  ASSERT_EQ(left.areas.size(), 2u);
  const std::string fits =
      "Run again with the control file the interrupted run used, or remove the journal to give "
      "up the areas it holds. Nothing is changed.";
  const struct {
    const char* name;
    std::function<void(const ScratchDir&, Commit&)> edit;
    std::string why;
  } kCases[] = {
      {"a file the control file does not name",
       [](const ScratchDir& d, Commit& c) {
         d.Write("victim", "root:x:0:0:\n");
         for (CommitFile& f : c.files) {
           if (f.role == kAreasListFile) f.path = d.Path("victim");
         }
       },
       "it changes `VICTIM`, which this run's control file does not name"},
      {"a patch beyond its slot",
       [&](const ScratchDir&, Commit& c) { change_of(c, FileRole::kTable).offset -= 20; },
       "a change of `TABLE` reaches beyond the slot of its area"},
      {"an append that cuts the list",
       [&](const ScratchDir& d, Commit& c) {
         Change& ch = change_of(c, kAreasListFile);
         ch.prior = testing::B(d.Read("areas.lst"));
         ch.offset = 0;
       },
       "a change of `LIST` cuts more of the list than an end-of-file mark"},
      {"a directory not its area's",
       [&](const ScratchDir&, Commit& c) {
         change_of(c, kDutchieDirectories).pieces[0].bytes = testing::B("../../victim");
       },
       "a change of `DUT` makes a directory that is not its area's"},
      {"a line that is not its area's",
       [&](const ScratchDir&, Commit& c) {
         change_of(c, kAreasListFile).pieces[0].bytes = testing::B("* * * * * root evil\r\n");
       },
       "a change of `LIST` is not the line of its area"},
      {"a journal of another tree",
       [](const ScratchDir& d, Commit& c) { c.table = d.Path("other/config.bbs"); },
       "it was written for the table `OTHER`"},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    ListsRun run({"ONE", "TWO"});
    run.dir.Write("areas.lst", "  7   OLD                1/1\r\n");
    Commit commit = LeftInTheJournal(run.dir);
    k.edit(run.dir, commit);
    run.dir.Write("config.bbs-journal", EncodeJournal(commit));
    const auto before = run.dir.Snapshot();
    std::string why = k.why;
    for (const auto& [word, path] : {std::pair{"VICTIM", run.dir.Path("victim")},
                                     {"TABLE", RealPathOf(run.dir.Path("config.bbs"))},
                                     {"LIST", RealPathOf(run.dir.Path("areas.lst"))},
                                     {"DUT", run.dir.Path("dut/")},
                                     {"OTHER", run.dir.Path("other/config.bbs")}}) {
      if (const std::size_t at = why.find(word); at != std::string::npos)
        why.replace(at, std::strlen(word), path);
    }
    const CapturedRun r = RunIn(run.dir);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.console, kStart + "I can`t finish what the journal `" + JournalOf(run.dir) +
                             "` holds: " + why + ". " + fits + "\n");
    EXPECT_EQ(run.dir.Snapshot(), before);
  }
  // Untouched, the same journal is made, and the areas are there.
  ListsRun run({"ONE", "TWO"});
  (void)LeftInTheJournal(run.dir);
  const CapturedRun r = RunIn(run.dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.console, kFinishedOneAndTwo);
}

// Another program changed a place since the run that was interrupted: it
// keeps what it wrote. A slot taken keeps the area from being finished at
// all; the others are worked out again without it.
TEST(Run, WhatAnotherProgramWroteSinceAnInterruptedRunStays) {
  ListsRun run({"ONE", "TWO"});
  (void)LeftInTheJournal(run.dir);
  // The editor fills slot 1, which the journal gave ONE; a tosser adds an area line.
  Bytes table = run.dir.ReadBytes("config.bbs");
  table[testing::kQbbsEntry(1)] = 10;
  std::copy_n("SYSOP.EDIT", 10, table.begin() + std::ptrdiff_t(testing::kQbbsEntry(1) + 1));
  run.dir.Write("config.bbs", table);
  run.dir.Write("areas.lst", "  9   ADDED              1/1\r\n");
  const CapturedRun r = RunIn(run.dir);
  EXPECT_EQ(r.code, 1);
  const std::string table_path = RealPathOf(run.dir.Path("config.bbs"));
  const std::string list_path = RealPathOf(run.dir.Path("areas.lst"));
  EXPECT_EQ(r.console,
            kStart + "`" + table_path +
                "` changed since the run that was interrupted: the entry of ONE is not made\n"
                "`" +
                list_path +
                "` changed since the run that was interrupted: the entry of TWO is not made\n"
                "Finished area TWO as Area 2, which an earlier run left unfinished\n"
                "New area: ONE, used as Area 3\n" +
                "Area TWO is existing!                \r" + kDone);
  EXPECT_EQ(run.dir.Read("config.bbs").substr(testing::kQbbsEntry(1), 11),
            std::string("\x0aSYSOP.EDIT"));
  EXPECT_EQ(run.dir.Read("areas.lst"),
            "  9   ADDED              1/1\r\n"
            "  3   ONE                0/0\r\n");
  EXPECT_TRUE(testing::HoldsNoCommit(run.dir, "config.bbs-journal"));
}

TEST(Run, TosscanIndexFullStops) {
  DbridgeRun run({"ONE"}, {});
  ScratchDir& dir = run.dir;
  dir.Write("areafile.fd", "HEAD");
  const Bytes fdx = testing::WholeTosscanIndex(32760);
  dir.Write("areafile.fdx", fdx);
  dir.Write("echoforg.ctl",
            ControlFile({"Dbridge: " + dir.dir(), "Qbbs: " + dir.Path("config.bbs"),
                         "Tosscan: " + dir.dir(), "Areas: " + dir.Path("areas.lst")}));
  const CapturedRun r = RunIn(dir);
  EXPECT_EQ(r.code, kIndexFullStop);
  EXPECT_EQ(dir.ReadBytes("areafile.fdx"), fdx);
  EXPECT_EQ(dir.Read("areafile.fd"), "HEAD");
  EXPECT_NE(r.errors.find("the index is full"), std::string::npos) << r.errors;
  EXPECT_EQ(dir.ReadBytes("config.bbs"), QbbsFile({}));
}

// The whole run is recorded in the journal, and the journal brought to
// disk, before the first change; each file is written, then synced once,
// before the next; the table gets its slots' bytes, nothing else; and the
// journal, made once for good, is emptied at the end.
TEST(Run, OneCommitPerRunAndOneSyncPerFile) {
  ListsRun run({"ONE", "TWO"});
  CapturePlatform base;
  FaultyPlatform platform(base, Fault{});
  ASSERT_EQ(RunEchoforge(platform, {run.dir.dir()}), 1);
  const std::string journal = JournalOf(run.dir);
  std::vector<std::string> calls;
  for (const testing::CallRecord& c : platform.calls()) calls.push_back(c.name);
  const auto count = [&](const std::string& name) {
    return std::count(calls.begin(), calls.end(), name);
  };
  const auto first = [&](const std::string& name) {
    return std::size_t(std::find(calls.begin(), calls.end(), name) - calls.begin());
  };
  const auto last = [&](const std::string& name) {
    return calls.size() - 1 -
           std::size_t(std::find(calls.rbegin(), calls.rend(), name) - calls.rbegin());
  };
  // Made by this run: its record of areas, once; then the record with the
  // run's areas and the commit behind it, brought to disk together.
  EXPECT_EQ(count("write " + journal), 3);
  EXPECT_EQ(count("sync " + journal), 2);  // the commit, and the emptied journal
  const std::size_t recorded = first("sync " + journal);
  std::size_t previous = recorded;
  for (const char* file : {"config.bbs", "folder.fd", "areas.lst", "dutchie.lst"}) {
    SCOPED_TRACE(file);
    const std::string path = run.dir.Path(file);
    EXPECT_GT(first("write " + path), previous)
        << "written before the file in front of it was synced";
    EXPECT_EQ(count("sync " + path), 1);
    EXPECT_GT(first("sync " + path), last("write " + path));
    previous = first("sync " + path);
  }
  EXPECT_EQ(count("write " + run.dir.Path("config.bbs")), 4);  // per area: its entry and area byte
  EXPECT_EQ(count("sync directory " + run.dir.Path("dut/")), 1);
  EXPECT_LT(first("sync directory " + run.dir.Path("dut/")),
            first("write " + run.dir.Path("dutchie.lst")));
  EXPECT_GT(last("truncate " + journal), previous);
  EXPECT_TRUE(testing::HoldsNoCommit(run.dir, "config.bbs-journal"));

  // A run that creates nothing writes nothing, and syncs nothing.
  FaultyPlatform again(base, Fault{});
  ASSERT_EQ(RunEchoforge(again, {run.dir.dir()}), 0);
  for (const testing::CallRecord& c : again.calls()) {
    EXPECT_FALSE(c.name.starts_with("sync ") || c.name.starts_with("write ") ||
                 c.name.starts_with("truncate "))
        << c.name;
  }
}

// One run at a time: a second run over the same table waits for the first,
// and gives up, having changed nothing, when the first does not finish.
TEST(Run, ASecondRunWaitsForTheTableAndGivesUpInTime) {
  for (const bool dry : {false, true}) {
    SCOPED_TRACE(dry ? "dry run" : "run");
    DbridgeRun run({"ONE"}, {});
    const auto before = run.dir.Snapshot();
    NativePlatform other;  // the other run
    std::unique_ptr<File> held;
    ASSERT_TRUE(HoldTable(other, run.dir, &held));
    RunOptions options{run.dir.dir(), dry, 1000};
    CapturePlatform platform;
    EXPECT_EQ(RunEchoforge(platform, options), 2);
    EXPECT_EQ(platform.console, BannerLine() + "Waiting for another run to finish with `" +
                                    run.dir.Path("config.bbs") +
                                    "` ...\nAnother run still works with `" +
                                    run.dir.Path("config.bbs") +
                                    "` after 1 second; I give up. Nothing is changed.\n");
    EXPECT_EQ(run.dir.Snapshot(), before);
  }
}

TEST(Run, ASecondRunGoesOnWhenTheFirstIsDone) {
  DbridgeRun run({"ONE"}, {});
  NativePlatform other;
  std::unique_ptr<File> held;
  ASSERT_TRUE(HoldTable(other, run.dir, &held));
  std::thread first([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    held.reset();
  });
  const CapturedRun r = RunIn(run.dir);
  first.join();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.console, BannerLine() + "Waiting for another run to finish with `" +
                           run.dir.Path("config.bbs") + "` ...\n\n\n" +
                           "New area: ONE, used as Area 1\n" + kDone);
  // And the lock went with the run: another can take it now.
  EXPECT_TRUE(HoldTable(other, run.dir, &held));
}

}  // namespace
}  // namespace echoforge::testing
