// Makes every platform call of a full run fail in turn, with every kind of
// failure that fits the call, and checks after each run that no file is
// half-written: the table and every output hold their old content and whole
// entries of exactly the areas the report names (and after a stop, of the
// one area it was making). Then a normal run follows on what is on disk, and
// it must leave every file consistent. The crash sweep does the same with
// runs abandoned at any call, as a kill or a power loss leaves them.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "common/area_types.h"
#include "control/run.h"
#include "support/captured_run.h"
#include "support/consistency.h"
#include "support/faulty_platform.h"
#include "support/fixtures.h"
#include "support/power_cut_platform.h"
#include "support/scenario.h"
#include "support/scratch.h"

namespace echoforge::testing {
namespace {

std::vector<Fault> FaultsFor(int call, CallKind kind) {
  using K = Fault::Kind;
  switch (kind) {
    case CallKind::kOpen:
      return {{call, K::kError, EACCES}, {call, K::kError, ENOENT}, {call, K::kError, EIO}};
    case CallKind::kRead: return {{call, K::kError, EIO}, {call, K::kShort, 0}};
    case CallKind::kWrite:
      return {{call, K::kError, ENOSPC}, {call, K::kError, EIO}, {call, K::kShort, 0}};
    case CallKind::kConsole: return {{call, K::kError, EIO}, {call, K::kError, EPIPE}};
    case CallKind::kOther: return {{call, K::kError, EIO}};
  }
  return {};
}

std::string KindName(const Fault& f) {
  return f.kind == Fault::Kind::kShort ? "short count" : "error " + std::to_string(f.error);
}

// The calls of a run that nothing disturbs.
std::vector<CallRecord> CallsOf(ScenarioKind kind) {
  Scenario s(kind);
  CapturePlatform base;
  FaultyPlatform counting(base, Fault{});
  EXPECT_EQ(RunEchoforge(counting, {s.dir.dir()}), 1);
  ExpectRunConsistent(s, {1, base.console, base.errors});
  return counting.calls();
}

void Sweep(ScenarioKind kind) {
  const std::vector<CallRecord> calls = CallsOf(kind);
  int runs = 0;
  for (std::size_t k = 1; k <= calls.size(); ++k) {
    for (const Fault& fault : FaultsFor(int(k), calls[k - 1].kind)) {
      Scenario s(kind);
      CapturePlatform base;
      FaultyPlatform platform(base, fault);
      const int code = RunEchoforge(platform, {s.dir.dir()});
      SCOPED_TRACE(platform.FailedCallName() + ", " + KindName(fault) + "\n" + base.console +
                   base.errors);
      ASSERT_TRUE(platform.fault_hit());
      const std::string& failed = platform.calls()[k - 1].name;
      ExpectRunConsistent(s, {code, base.console, base.errors}, failed, fault);
      ExpectNextRunConsistent(s, RunIn(s.dir), base.console);
      ++runs;
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::printf("%zu platform calls, %d fault runs, every invariant held\n", calls.size(), runs);
  ::testing::Test::RecordProperty("fault_runs", runs);
}

// At every call in turn the run is abandoned (a write cut in half, too),
// and, with or without other messages in the mail directory by then, the
// next run must finish what it left and leave every file consistent.
void CrashSweep(ScenarioKind kind, bool change_sources) {
  const std::vector<CallRecord> calls = CallsOf(kind);
  int runs = 0;
  for (std::size_t k = 1; k <= calls.size(); ++k) {
    std::vector<Fault::Kind> crashes = {Fault::Kind::kCrash};
    if (calls[k - 1].kind == CallKind::kWrite) crashes.push_back(Fault::Kind::kTornCrash);
    for (const Fault::Kind crash : crashes) {
      Scenario s(kind);
      CapturePlatform base;
      FaultyPlatform platform(base, Fault(int(k), crash));
      (void)RunEchoforge(platform, {s.dir.dir()});
      SCOPED_TRACE(platform.FailedCallName() +
                   (crash == Fault::Kind::kTornCrash ? ", torn" : ", abandoned"));
      // Its commit is durable once the journal's record is synced.
      const std::size_t synced = JournalSynced(platform.calls());
      const bool committed = synced != 0 && synced < k;
      if (change_sources) s.ChangeSources();
      ExpectNextRunConsistent(s, RunIn(s.dir), base.console, committed);
      ++runs;
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::printf("%zu platform calls, %d crash runs, every next run consistent\n", calls.size(), runs);
  ::testing::Test::RecordProperty("crash_runs", runs);
}

// A power cut at every call in turn, the disk keeping what fsync promises:
// nothing more, everything, or some of it; with and without other mail and
// an edit of another slot before the next run. The next run must finish
// the commit, leave every file consistent, and hold every area of a commit
// that was durable.
void PowerCutSweep(ScenarioKind kind, bool change_sources) {
  using Keep = PowerCutPlatform::Keep;
  const std::vector<CallRecord> calls = CallsOf(kind);
  int runs = 0;
  for (std::size_t k = 1; k <= calls.size(); ++k) {
    for (const Keep keep : {Keep::kNothingUnsynced, Keep::kEverything, Keep::kSome}) {
      Scenario s(kind);
      CapturePlatform base;
      PowerCutPlatform platform(base, int(k));
      (void)RunEchoforge(platform, {s.dir.dir()});
      platform.Cut(keep, unsigned(k));
      SCOPED_TRACE(platform.FailedCallName() + ", keeping " +
                   (keep == Keep::kNothingUnsynced ? "nothing unsynced"
                    : keep == Keep::kEverything    ? "everything"
                                                   : "some"));
      const std::size_t synced = JournalSynced(platform.calls());
      const bool committed = synced != 0 && synced < k;
      if (change_sources) {
        s.ChangeSources();
        s.EditAnotherSlot();
      }
      ExpectNextRunConsistent(s, RunIn(s.dir), base.console, committed);
      ++runs;
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::printf("%zu platform calls, %d power cuts, every next run consistent\n", calls.size(), runs);
  ::testing::Test::RecordProperty("power_cuts", runs);
}

// A sync that fails proves nothing about the disk: the kernel may drop the
// pages it could not write and mark them clean, so that the file reads as
// written while the disk has none of it and a later sync writes nothing.
// The run stops with its commit in the journal; the next run writes every
// place of the commit again before its own sync, and after a power cut that
// keeps only what the syncs made durable, every file is consistent and holds
// the run's areas.
TEST(FailedSync, TheNextRunWritesEveryPlaceAgain) {
  for (const ScenarioKind kind : {kMessagesToQbbs, kDbridgeToRa, kMessagesToRa25}) {
    std::vector<std::string> commit_files = Scenario(kind).OutputFiles();
    commit_files.insert(commit_files.begin(), Layout(kind.table).file);
    if (const char* index = Layout(kind.table).index; index != nullptr) {
      commit_files.insert(commit_files.begin(), index);
    }
    for (const std::string& name : commit_files) {
      Scenario s(kind);
      const std::string file = s.dir.Path(name);
      SCOPED_TRACE(file);
      CapturePlatform base;
      PowerCutPlatform platform(base, Fault::Named("sync " + file, EIO));
      EXPECT_EQ(RunEchoforge(platform, {s.dir.dir()}), EIO) << base.console << base.errors;
      ASSERT_TRUE(platform.fault_hit()) << "the run never synced " << file;
      const std::string first = base.console;
      base.console.clear();
      // Finished (1), or all of it read as made already (0): it is written
      // again either way.
      const int code = RunEchoforge(platform, {s.dir.dir()});
      EXPECT_TRUE(code == 0 || code == 1) << base.console << base.errors;
      platform.Cut(PowerCutPlatform::Keep::kNothingUnsynced);
      const std::vector<CreatedArea> areas = ExpectConsistent(s, ReportedLost(s, first));
      EXPECT_EQ(areas, ReportedAreas(first));
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// A commit left in the journal by a run killed right after it made and
// synced the table (the new areas' slots filled, none of their entries
// made yet), one of those slots then rewritten by the sysop's editor, and
// the run that finishes the commit (which works it out again without that
// area and records it again, behind the first) ended at each of its calls:
// killed,
// killed with the write torn, and cut off by a power loss that keeps
// nothing unsynced, everything or some of it. The run after that ends in
// order, never refusing the journal it finds, and leaves every file
// consistent, the edited slot the sysop's.
void ReplanSweep(ScenarioKind kind) {
  using Keep = PowerCutPlatform::Keep;
  const std::vector<CallRecord> clean = CallsOf(kind);
  std::size_t synced = 0;  // the call that syncs the table in the commit
  int slot = 0;
  {
    Scenario s(kind);
    for (std::size_t i = 0; i < clean.size() && synced == 0; ++i) {
      const std::string& name = clean[i].name;
      if (name.starts_with("sync ") && name.ends_with("/" + s.table)) synced = i + 1;
    }
    const CapturedRun run = RunIn(s.dir);
    ASSERT_FALSE(ReportedAreas(run.console).empty());
    slot = ReportedAreas(run.console).front().number;
  }
  ASSERT_GT(synced, 0u);
  const auto left = [&](Scenario& s) {
    CapturePlatform base;
    FaultyPlatform killed(base, Fault(int(synced) + 1, Fault::Kind::kCrash));
    (void)RunEchoforge(killed, {s.dir.dir()});
    // The editor saves the whole record, as it stands, under a name of the
    // sysop's: the slot is theirs now.
    s.EditSlot(std::size_t(slot), "EDITED.BY.SYSOP");
    s.TakeSlotAsOld(std::size_t(slot));
  };
  std::vector<CallRecord> finishing;
  {
    Scenario s(kind);
    left(s);
    CapturePlatform base;
    FaultyPlatform counting(base, Fault{});
    EXPECT_EQ(RunEchoforge(counting, {s.dir.dir()}), 1) << base.console << base.errors;
    ASSERT_NE(base.console.find("changed since the run that was interrupted"), std::string::npos)
        << base.console;
    finishing = counting.calls();
    ExpectConsistent(s, ReportedLost(s, base.console));
  }
  int runs = 0;
  for (std::size_t k = 1; k <= finishing.size(); ++k) {
    enum class End { kKill, kTorn, kNothing, kEverything, kSome };
    std::vector<End> ends = {End::kKill, End::kNothing, End::kEverything, End::kSome};
    if (finishing[k - 1].kind == CallKind::kWrite) ends.push_back(End::kTorn);
    for (const End end : ends) {
      Scenario s(kind);
      left(s);
      CapturePlatform base;
      std::unique_ptr<FaultyPlatform> platform;
      if (end == End::kKill || end == End::kTorn) {
        platform = std::make_unique<FaultyPlatform>(
            base, Fault(int(k), end == End::kKill ? Fault::Kind::kCrash : Fault::Kind::kTornCrash));
      } else {
        platform = std::make_unique<PowerCutPlatform>(base, int(k));
      }
      (void)RunEchoforge(*platform, {s.dir.dir()});
      if (end != End::kKill && end != End::kTorn) {
        static_cast<PowerCutPlatform&>(*platform).Cut(end == End::kNothing ? Keep::kNothingUnsynced
                                                      : end == End::kEverything ? Keep::kEverything
                                                                                : Keep::kSome,
                                                      unsigned(k));
      }
      SCOPED_TRACE(platform->FailedCallName() + ", " + std::to_string(int(end)));
      ExpectNextRunConsistent(s, RunIn(s.dir), base.console, false);
      ++runs;
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::printf("%zu calls of the finishing run, %d ends, every next run consistent\n",
              finishing.size(), runs);
}

TEST(ReplanSweep, MessageFilesIntoQuickBbs) { ReplanSweep(kMessagesToQbbs); }
TEST(ReplanSweep, DbridgeListIntoRemoteAccess) { ReplanSweep(kDbridgeToRa); }
TEST(ReplanSweep, MessageFilesIntoRemoteAccess25) { ReplanSweep(kMessagesToRa25); }

TEST(FaultMatrix, MessageFilesIntoQuickBbsWithEveryOutput) { Sweep(kMessagesToQbbs); }

TEST(FaultMatrix, DbridgeListIntoRemoteAccessWithEveryOutput) { Sweep(kDbridgeToRa); }

TEST(FaultMatrix, MessageFilesIntoRemoteAccess25WithEveryOutput) { Sweep(kMessagesToRa25); }

TEST(FaultMatrix, DbridgeListIntoRemoteAccess20WithEveryOutput) { Sweep(kDbridgeToRa20); }

TEST(CrashSweep, MessageFilesIntoQuickBbs) { CrashSweep(kMessagesToQbbs, false); }

TEST(CrashSweep, DbridgeListIntoRemoteAccess) { CrashSweep(kDbridgeToRa, false); }

TEST(CrashSweep, MessageFilesIntoRemoteAccess25) { CrashSweep(kMessagesToRa25, false); }

TEST(CrashSweep, DbridgeListIntoRemoteAccess20) { CrashSweep(kDbridgeToRa20, false); }

TEST(CrashSweep, MessageFilesIntoQuickBbsWithOtherMailBeforeTheNextRun) {
  CrashSweep(kMessagesToQbbs, true);
}

TEST(CrashSweep, DbridgeListIntoRemoteAccessWithOtherRecordsBeforeTheNextRun) {
  CrashSweep(kDbridgeToRa, true);
}

TEST(PowerCutSweep, MessageFilesIntoQuickBbs) { PowerCutSweep(kMessagesToQbbs, false); }

TEST(PowerCutSweep, DbridgeListIntoRemoteAccess) { PowerCutSweep(kDbridgeToRa, false); }

TEST(PowerCutSweep, MessageFilesIntoRemoteAccess25) { PowerCutSweep(kMessagesToRa25, false); }

TEST(PowerCutSweep, DbridgeListIntoRemoteAccess20) { PowerCutSweep(kDbridgeToRa20, false); }

TEST(PowerCutSweep, MessageFilesIntoRemoteAccess25WithOtherMailAndAnEditBeforeTheNextRun) {
  PowerCutSweep(kMessagesToRa25, true);
}

TEST(PowerCutSweep, MessageFilesIntoQuickBbsWithOtherMailAndAnEditBeforeTheNextRun) {
  PowerCutSweep(kMessagesToQbbs, true);
}

TEST(PowerCutSweep, DbridgeListIntoRemoteAccessWithOtherRecordsAndAnEditBeforeTheNextRun) {
  PowerCutSweep(kDbridgeToRa, true);
}

}  // namespace
}  // namespace echoforge::testing
