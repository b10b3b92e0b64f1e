// A repair is made as a run's commit: whatever ends it (a kill, a torn
// write, a failing call, a power cut), the next run finishes what its
// journal holds, and a repair after that finds nothing doubled and only
// what is still missing.

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "commit/journal.h"
#include "control/journal_version.h"
#include "control/run.h"
#include "support/agreeing_bbs.h"
#include "support/capture_platform.h"
#include "support/power_cut_platform.h"

namespace echoforge::testing {
namespace {

using Files = std::map<std::string, std::string>;

enum class End {
  kError,
  kShortCount,
  kCrash,
  kTornCrash,
  kPowerCutNothing,
  kPowerCutEverything,
  kPowerCutSome
};

const char* Named(End end) {
  switch (end) {
    case End::kError: return "an error";
    case End::kShortCount: return "a short count";
    case End::kCrash: return "a kill";
    case End::kTornCrash: return "a kill that tears the write";
    case End::kPowerCutNothing: return "a power cut keeping nothing unsynced";
    case End::kPowerCutEverything: return "a power cut keeping everything";
    case End::kPowerCutSome: return "a power cut keeping some";
  }
  return "";
}

// What a sweep repairs: one change in every output, or Tosscan files that
// a run refuses until they are mended (then the next run, when nothing of
// the repair was recorded yet, refuses too).
enum class Damage { kEveryOutput, kTosscan };

Files Make(const AgreeingBbs& b, Damage damage) {
  return damage == Damage::kEveryOutput ? b.DamageEveryOutput() : b.DamageTosscan();
}

void RepairSweep(BbsTable table, End end, Damage damage = Damage::kEveryOutput) {
  RunOptions repair;
  repair.repair = true;
  std::size_t calls = 0;
  {
    AgreeingBbs b(table);
    const Files want = Make(b, damage);
    CapturePlatform base;
    FaultyPlatform counting(base, Fault{});
    repair.directory = b.dir.dir();
    EXPECT_EQ(RunEchoforge(counting, repair), 1) << base.console << base.errors;
    b.ExpectRepaired(want);
    calls = counting.calls().size();
  }
  int finished = 0;
  for (std::size_t k = 1; k <= calls; ++k) {
    AgreeingBbs b(table);
    const Files want = Make(b, damage);
    CapturePlatform base;
    std::unique_ptr<FaultyPlatform> platform;
    const bool power = end == End::kPowerCutNothing || end == End::kPowerCutEverything ||
                       end == End::kPowerCutSome;
    if (power) {
      platform = std::make_unique<PowerCutPlatform>(base, int(k));
    } else {
      const Fault::Kind kind = end == End::kError        ? Fault::Kind::kError
                               : end == End::kShortCount ? Fault::Kind::kShort
                               : end == End::kCrash      ? Fault::Kind::kCrash
                                                         : Fault::Kind::kTornCrash;
      platform = std::make_unique<FaultyPlatform>(base, Fault(int(k), kind, EIO));
    }
    repair.directory = b.dir.dir();
    (void)RunEchoforge(*platform, repair);
    if (power) {
      static_cast<PowerCutPlatform&>(*platform).Cut(
          end == End::kPowerCutNothing      ? PowerCutPlatform::Keep::kNothingUnsynced
          : end == End::kPowerCutEverything ? PowerCutPlatform::Keep::kEverything
                                            : PowerCutPlatform::Keep::kSome,
          unsigned(k));
    }
    SCOPED_TRACE(platform->FailedCallName());
    // A commit left behind is named by the check as the next run's.
    Commit left;
    if (DecodeJournal(b.dir.ReadBytes(b.table + "-journal"), &left, nullptr, JournalVersion()) ==
        JournalContent::kCommit) {
      EXPECT_TRUE(left.IsRepair());
      const auto check = b.Check();
      EXPECT_EQ(check.code, 1);
      EXPECT_NE(check.console.find("the next run finishes the repair of area"), std::string::npos)
          << check.console;
    }
    // The next run, a plain one, finishes it and makes no area.
    const auto next = b.Run();
    const bool finishes = next.console.find("Finished the repair of area") != std::string::npos;
    // Where nothing was left to finish, a run goes through on files the
    // repair mended and refuses Tosscan files it did not get to.
    const bool refused =
        damage == Damage::kTosscan && (b.dir.Read("ts/areafile.fd") != want.at("ts/areafile.fd") ||
                                       b.dir.Read("ts/areafile.fdx") != want.at("ts/areafile.fdx"));
    EXPECT_EQ(next.code, finishes ? 1 : refused ? 2 : 0) << next.console << next.errors;
    EXPECT_EQ(next.console.find("New area"), std::string::npos) << next.console;
    finished += finishes;
    // What is still missing, the next repair writes; nothing is doubled.
    const auto again = b.Repair();
    EXPECT_TRUE(again.code == 0 || again.code == 1) << again.console << again.errors;
    b.ExpectRepaired(want);
    if (::testing::Test::HasFailure()) return;
  }
  // Some ends left the commit for the next run to finish.
  if (end != End::kError && end != End::kShortCount) {
    EXPECT_GT(finished, 0);
  }
  std::printf("%zu platform calls each ended by %s; %d repairs finished by the next run\n", calls,
              Named(end), finished);
}

TEST(RepairSweep, KilledAtEveryCall) { RepairSweep(BbsTable::kQbbs, End::kCrash); }
TEST(RepairSweep, KilledAtEveryCallWithTheWriteTorn) {
  RepairSweep(BbsTable::kQbbs, End::kTornCrash);
}
TEST(RepairSweep, EveryCallFailsOnce) { RepairSweep(BbsTable::kQbbs, End::kError); }
TEST(RepairSweep, EveryCallMovesHalfItsBytes) { RepairSweep(BbsTable::kQbbs, End::kShortCount); }
// One test per kind of cut, so that each has a timeout of its own: under
// wine on a loaded machine the three together took nearly all of one.
TEST(RepairSweep, APowerCutAtEveryCallKeepingNothingUnsynced) {
  RepairSweep(BbsTable::kQbbs, End::kPowerCutNothing);
}
TEST(RepairSweep, APowerCutAtEveryCallKeepingEverything) {
  RepairSweep(BbsTable::kQbbs, End::kPowerCutEverything);
}
TEST(RepairSweep, APowerCutAtEveryCallKeepingSome) {
  RepairSweep(BbsTable::kQbbs, End::kPowerCutSome);
}
TEST(RepairSweep, KilledAtEveryCallOfARemoteAccessRepair) {
  RepairSweep(BbsTable::kRa, End::kCrash);
}
TEST(RepairSweep, KilledAtEveryCallOfARemoteAccess25Repair) {
  RepairSweep(BbsTable::kRa25, End::kCrash);
}
TEST(RepairSweep, APowerCutAtEveryCallOfARemoteAccess20RepairKeepingSome) {
  RepairSweep(BbsTable::kRa20, End::kPowerCutSome);
}
// The rebuilt index and the record made whole, as one commit.
TEST(RepairSweep, ATosscanRebuildKilledAtEveryCall) {
  RepairSweep(BbsTable::kQbbs, End::kCrash, Damage::kTosscan);
}
TEST(RepairSweep, ATosscanRebuildKilledAtEveryCallWithTheWriteTorn) {
  RepairSweep(BbsTable::kQbbs, End::kTornCrash, Damage::kTosscan);
}
TEST(RepairSweep, ATosscanRebuildWhoseCallsFailOnce) {
  RepairSweep(BbsTable::kQbbs, End::kError, Damage::kTosscan);
}
TEST(RepairSweep, ATosscanRebuildWhoseCallsMoveHalfTheirBytes) {
  RepairSweep(BbsTable::kQbbs, End::kShortCount, Damage::kTosscan);
}
TEST(RepairSweep, ATosscanRebuildCutByAPowerCutKeepingNothingUnsynced) {
  RepairSweep(BbsTable::kQbbs, End::kPowerCutNothing, Damage::kTosscan);
}
TEST(RepairSweep, ATosscanRebuildCutByAPowerCutKeepingSome) {
  RepairSweep(BbsTable::kQbbs, End::kPowerCutSome, Damage::kTosscan);
}

}  // namespace
}  // namespace echoforge::testing
