// The binary's repair, killed with SIGKILL at a system call (strace): the
// next run of the binary finishes what the journal holds, a repair after
// it writes only what is still missing, and the files end as a repair that
// was never killed leaves them.

#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/agreeing_bbs.h"
#include "support/process.h"

namespace echoforge::testing {
namespace {

TEST(KilledRepair, AtEveryWriteSyncTruncateAndMkdir) {
  if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
  int kills = 0, finished = 0;
  std::optional<AgreeingBbs> b;
  std::map<std::string, std::string> want;
  const std::string why = KillAtEveryCallThatChangesAFile(
      {"--repair"},
      [&]() -> const ScratchDir& {
        b.emplace();
        want = b->DamageEveryOutput();
        return b->dir;
      },
      [&](const Process& killed, int code) {
        EXPECT_EQ(code, kKilled) << killed.Err();
        ScratchDir out;
        Process next({ECHOFORGE_BINARY}, b->dir.dir(), out, "next");
        const int next_code = next.Wait();
        const bool finishes = next.Out().find("Finished the repair of area") != std::string::npos;
        EXPECT_EQ(next_code, finishes ? 1 : 0) << next.Out() << next.Err();
        finished += finishes;
        Process again({ECHOFORGE_BINARY, "--repair"}, b->dir.dir(), out, "again");
        const int again_code = again.Wait();
        EXPECT_TRUE(again_code == 0 || again_code == 1) << again.Out() << again.Err();
        b->ExpectRepaired(want);
      },
      &kills);
  if (!why.empty()) GTEST_SKIP() << why;
  if (::testing::Test::HasFailure()) return;
  EXPECT_GT(finished, 0);
  std::printf(
      "%d repairs killed, %d finished by the next run, every file as a whole repair leaves it\n",
      kills, finished);
}

}  // namespace
}  // namespace echoforge::testing
