// The binary's repair, killed with SIGKILL at a system call (strace): the
// next run of the binary finishes what the journal holds, a repair after
// it writes only what is still missing, and the files end as a repair that
// was never killed leaves them.

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "support/agreeing_bbs.h"
#include "support/process.h"

namespace echoforge::testing {
namespace {

TEST(KilledRepair, AtEveryWriteSyncTruncateAndMkdir) {
  if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
  int kills = 0, finished = 0;
  for (const char* call : {"write", "fsync", "ftruncate", "mkdirat"}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(std::string(call) + " " + std::to_string(n));
      AgreeingBbs b;
      const auto want = b.DamageEveryOutput();
      ScratchDir out;
      const std::string inject =
          "inject=" + std::string(call) + ":signal=SIGKILL:when=" + std::to_string(n);
      Process killed({"strace", "-f", "-o", "/dev/null", "-e", "trace=" + std::string(call), "-e",
                      inject, ECHOFORGE_BINARY, "--repair"},
                     b.dir.dir(), out, "killed");
      const int code = killed.Wait();
      if (code == 0 || code == 1) {
        EXPECT_GT(n, 1) << call << " is never called";
        break;  // the repair made fewer such calls than n
      }
      if (killed.Err().find("strace:") != std::string::npos &&
          killed.Err().find("inject") != std::string::npos && n == 1 && killed.Out().empty()) {
        GTEST_SKIP() << "strace cannot inject here: " << killed.Err();
      }
      EXPECT_EQ(code, kKilled) << killed.Err();
      Process next({ECHOFORGE_BINARY}, b.dir.dir(), out, "next");
      const int next_code = next.Wait();
      const bool finishes = next.Out().find("Finished the repair of area") != std::string::npos;
      EXPECT_EQ(next_code, finishes ? 1 : 0) << next.Out() << next.Err();
      finished += finishes;
      Process again({ECHOFORGE_BINARY, "--repair"}, b.dir.dir(), out, "again");
      const int again_code = again.Wait();
      EXPECT_TRUE(again_code == 0 || again_code == 1) << again.Out() << again.Err();
      b.ExpectRepaired(want);
      ++kills;
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GT(finished, 0);
  std::printf(
      "%d repairs killed, %d finished by the next run, every file as a whole repair leaves it\n",
      kills, finished);
}

}  // namespace
}  // namespace echoforge::testing
