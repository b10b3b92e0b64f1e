// Real processes on real file systems: runs killed at a chosen system call,
// interrupted at random moments, started two at a time, and run on a disk
// that is full. After each, a normal run must leave every file consistent.
// Every wait is bounded; what the machine does not allow is skipped with
// the reason.
#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/consistency.h"
#include "support/process.h"
#include "support/scenario.h"
#include "support/scratch.h"

namespace echoforge::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A run killed with SIGKILL at the nth call of a system call, for every n
// it makes of each call that changes a file; then a normal run.
TEST(Killed, AtEveryWriteSyncTruncateAndMkdir) {
  if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
  int kills = 0;
  std::optional<Scenario> s;
  const std::string why = KillAtEveryCallThatChangesAFile(
      {},
      [&]() -> const ScratchDir& {
        s.emplace(kMessagesToQbbs);
        return s->dir;
      },
      [&](const Process& killed, int) {
        ExpectNextRunConsistent(*s, RunBinary(s->dir), killed.Out());
      },
      &kills);
  if (!why.empty()) GTEST_SKIP() << why;
  std::printf("%d runs killed, every next run consistent\n", kills);
  ::testing::Test::RecordProperty("kills", kills);
}

// SIGINT and SIGTERM at random moments of a run that creates 150 areas
// among 6000 messages of an existing one: the run ends at the next tag
// with 130 or 143 and says so, having made the areas before it, or it was
// done.
TEST(Interrupted, AtRandomMomentsOfALongRun) {
  ScratchDir out;
  Scenario timed(kMessagesToQbbs, 150, "", 40);
  const auto start = Clock::now();
  Process whole({ECHOFORGE_BINARY, "-j", "1"}, timed.dir.dir(), out, "whole");
  ASSERT_EQ(whole.Wait(), 1);
  const auto length = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  std::mt19937 rng(42);
  int interrupted = 0;
  for (int trial = 0; trial < 20; ++trial) {
    const int signal = trial % 2 == 0 ? SIGINT : SIGTERM;
    SCOPED_TRACE("trial " + std::to_string(trial));
    Scenario s(kMessagesToQbbs, 150, "", 40);
    Process run({ECHOFORGE_BINARY, "-j", "1"}, s.dir.dir(), out, "run");
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % length.count()));
    run.Signal(signal);
    const int code = run.Wait();
    if (code == 128 + signal) {
      ++interrupted;
      EXPECT_TRUE(
          run.Out().ends_with("\nInterrupted: the remaining tags are left for the next run.\n"))
          << run.Out();
    } else {
      // Done before the signal came, or the signal came before the watch.
      EXPECT_TRUE(code == 1 || code == kKilled) << code << " " << run.Err();
    }
    ExpectNextRunConsistent(s, RunBinary(s.dir), run.Out());
    if (::testing::Test::HasFailure()) return;
  }
  std::printf("%d of 20 runs interrupted, every next run consistent\n", interrupted);
  EXPECT_GT(interrupted, 0);
}

// A BBS whose source offers 50 000 candidates of ten tags its table
// holds, so that whatever an interrupted run offered, it makes nothing:
// tiny messages in mail/, or the records of a D'Bridge list.
constexpr int kLarge = 50000;
void MakeLargeBbs(const ScratchDir& dir, bool dbridge) {
  std::vector<std::string> tags;
  for (int t = 0; t < 10; ++t) tags.push_back("LARGE.ECHO." + std::to_string(t));
  dir.Write("config.bbs", QbbsFile(tags));
  if (dbridge) {
    Bytes list;
    for (int i = 0; i < kLarge; ++i) {
      const Bytes record = DbridgeRecord(tags[std::size_t(i % 10)]);
      list.insert(list.end(), record.begin(), record.end());
    }
    dir.Write("dbridge.aa1", list);
    dir.Write("echoforg.ctl", ControlFile({"Dbridge: " + dir.dir(), "Qbbs: config.bbs"}));
    return;
  }
  std::filesystem::create_directory(dir.Path("mail"));
  for (int i = 1; i <= kLarge; ++i) {
    dir.Write("mail/" + std::to_string(i) + ".msg",
              Message("AREA:" + tags[std::size_t(i % 10)] + "\r"));
  }
  dir.Write("echoforg.ctl", ControlFile({"Mail: " + dir.Path("mail/"), "Qbbs: config.bbs"}));
}

// What a trace of openat and rt_sigreturn (strace -f) shows of the message
// files' opens: how many came before the first interrupt's handler had
// returned, and how many each thread made after that. A thread that
// looked for the interrupt just before the handler noted it may still
// make a batch of opens; none may make more.
struct OpensAroundTheSignal {
  bool signalled = false;
  int before = 0;
  std::map<std::string, int> after;  // by thread
  int All() const {
    int all = before;
    for (const auto& [thread, opens] : after) all += opens;
    return all;
  }
};
OpensAroundTheSignal CountOpens(const std::string& trace) {
  OpensAroundTheSignal opens;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (Contains(line, "rt_sigreturn(")) {
      opens.signalled = true;
    } else if (Contains(line, "openat(") && Contains(line, ".msg\"")) {
      if (opens.signalled) {
        ++opens.after[line.substr(0, line.find(' '))];
      } else {
        ++opens.before;
      }
    }
  }
  return opens;
}

// Drops the page cache, with the files in `dir`; why it cannot, or "".
std::string DropPageCache(const std::string& dir) {
  struct statfs fs;
  if (::statfs(dir.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC) {
    return "the scratch directory is on a tmpfs, which has no cache to drop";
  }
  ::sync();
  const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  const bool dropped = fd >= 0 && ::write(fd, "3\n", 2) == 2;
  const std::string why = std::strerror(errno);
  if (fd >= 0) ::close(fd);
  return dropped ? "" : "the page cache cannot be dropped here: " + why;
}

// SIGINT early in a run over 50 000 messages, sent by strace at a reading
// thread's 230th open (with one worker, amid a batch), with -j 1 and the
// default, the cache warm or cold (dropped before each run): the run ends
// as interrupted (130), the run's thread stops listing and each thread
// reading within a batch (64 messages) of the signal, and nothing changes.
// The threads make plain calls here (io_uring refused), so that strace sees
// every open; how long it takes is the benchmark's business, not a test's.
void InterruptEarly(const ScratchDir& dir, bool cold) {
  constexpr int kSignalAt = 230;
  const std::string table = dir.Read("config.bbs");
  for (const bool one_worker : {true, false}) {
    SCOPED_TRACE(std::string(one_worker ? "-j 1" : "the default -j") +
                 (cold ? ", cold" : ", warm"));
    if (cold) {
      const std::string why = DropPageCache(dir.dir());
      ASSERT_EQ(why, "");
    }
    ScratchDir out;
    std::vector<std::string> argv = {
        "strace", "-f", "-o", out.Path("trace"), "-e", "trace=openat,rt_sigreturn,io_uring_setup",
        "-e", "inject=io_uring_setup:error=ENOSYS", "-e",
        "inject=openat:signal=SIGINT:when=" + std::to_string(kSignalAt), ECHOFORGE_BINARY,
        // Read while listed: with the record of the messages read, the
        // listing is looked at, and read once it is sorted.
        "--no-cache"};
    if (one_worker) argv.insert(argv.end(), {"-j", "1"});
    Process run(argv, dir.dir(), out, "run");
    const int code = run.Wait();
    if (code != 130 && Contains(run.Err(), "strace:")) {
      GTEST_SKIP() << "strace cannot trace or inject here: " << run.Err();
    }
    EXPECT_EQ(code, 130) << run.Err();
    EXPECT_TRUE(
        run.Out().ends_with("\nInterrupted: the remaining tags are left for the next run.\n"))
        << run.Out().substr(run.Out().size() - std::min<std::size_t>(run.Out().size(), 300));
    EXPECT_FALSE(Contains(run.Out(), "New area"));
    const OpensAroundTheSignal opens = CountOpens(out.Read("trace"));
    ASSERT_TRUE(opens.signalled);
    EXPECT_GT(opens.before, 100);
    for (const auto& [thread, count] : opens.after) EXPECT_LE(count, 64) << "thread " << thread;
    if (one_worker) {
      // The batch the signal came in is read whole, and no other begun.
      EXPECT_LE(opens.All(), kSignalAt + 64);
      EXPECT_EQ(opens.All() % 64, 0) << opens.All();
    }
    EXPECT_LT(opens.All(), kLarge / 5);  // the rest is never read
    EXPECT_EQ(dir.Read("config.bbs"), table);
    EXPECT_TRUE(HoldsNoCommit(dir, "config.bbs-journal"));
    std::printf("%s, %s: %d messages opened before the signal, %d after it by %zu threads\n",
                one_worker ? "-j 1" : "default -j", cold ? "cold" : "warm", opens.before,
                opens.All() - opens.before, opens.after.size());
  }
}

TEST(Interrupted, EarlyInALargeRunWithinABatch) {
  if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
  ScratchDir dir;
  MakeLargeBbs(dir, false);
  InterruptEarly(dir, false);
}

TEST(Interrupted, EarlyInALargeRunWithinABatchWithACacheCold) {
  if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
  ScratchDir dir;
  MakeLargeBbs(dir, false);
  if (const std::string why = DropPageCache(dir.dir()); !why.empty()) GTEST_SKIP() << why;
  InterruptEarly(dir, true);
}

// D'Bridge's list is read a record at a time, each a tag boundary: a run
// over 50 000 records interrupted at its 20th read of the list reads no
// more of it and ends as interrupted.
TEST(Interrupted, EarlyInAHugeDbridgeList) {
  if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
  ScratchDir dir;
  MakeLargeBbs(dir, true);
  const std::string table = dir.Read("config.bbs");
  ScratchDir out;
  const std::string list = dir.Path("dbridge.aa1");
  Process run({"strace", "-f", "-o", out.Path("trace"), "-P", list, "-e", "trace=read", "-e",
               "inject=read:signal=SIGINT:when=20", ECHOFORGE_BINARY},
              dir.dir(), out, "run");
  const int code = run.Wait();
  if (code != 130 && Contains(run.Err(), "strace:")) {
    GTEST_SKIP() << "strace cannot trace or inject here: " << run.Err();
  }
  EXPECT_EQ(code, 130) << run.Err();
  EXPECT_TRUE(
      run.Out().ends_with("\nInterrupted: the remaining tags are left for the next run.\n"));
  const std::string trace = out.Read("trace");
  const std::size_t signal = trace.find("--- SIGINT");
  ASSERT_NE(signal, std::string::npos) << trace;
  EXPECT_FALSE(Contains(trace.substr(signal), "read(")) << trace.substr(signal);
  EXPECT_EQ(dir.Read("config.bbs"), table);
}

// Two runs at once over one table and its lists, twenty times: with one
// control file, and with a message source and a D'Bridge source.
TEST(TwoRunsAtOnce, OverOneTableAndItsLists) {
  int waited = 0;
  for (const bool two_sources : {false, true}) {
    for (int trial = 0; trial < 20; ++trial) {
      SCOPED_TRACE(std::string(two_sources ? "two sources" : "one control file") + ", trial " +
                   std::to_string(trial));
      Scenario s(kMessagesToQbbs, 40);
      if (two_sources) s.AddDbridgeRun();
      ScratchDir out;
      Process a({ECHOFORGE_BINARY}, s.dir.dir(), out, "a");
      Process b({ECHOFORGE_BINARY}, two_sources ? s.other_dir() : s.dir.dir(), out, "b");
      const int code_a = a.Wait(), code_b = b.Wait();
      EXPECT_TRUE(code_a == 0 || code_a == 1) << code_a << " " << a.Err();
      EXPECT_TRUE(code_b == 0 || code_b == 1) << code_b << " " << b.Err();
      const std::vector<CreatedArea> areas = ExpectConsistent(s);
      for (const Process* p : {&a, &b}) {
        if (p->Out().find("Waiting for another run to finish") != std::string::npos) ++waited;
        for (const CreatedArea& created : ReportedAreas(p->Out())) {
          EXPECT_NE(std::find(areas.begin(), areas.end(), created), areas.end()) << created.tag;
        }
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::printf("40 pairs of runs, %d runs waited for the other, all consistent\n", waited);
}

// A small tmpfs, filled to several levels, then freed step by step: each
// run that stops for the full disk leaves what the next one finishes.
TEST(FullDisk, FilledToSeveralLevelsThenFreedInSteps) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  ScratchDir mount_point;
  const std::string disk = mount_point.Path("disk");
  std::filesystem::create_directory(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m") != 0) {
    GTEST_SKIP() << "this machine does not allow mounting a tmpfs: " << std::strerror(errno);
  }
  int stops = 0;
  for (const std::size_t level : {0, 4096, 8192, 16384, 32768}) {
    SCOPED_TRACE("free " + std::to_string(level));
    {
      Scenario s(kMessagesToQbbs, 12, disk);
      struct statvfs v;
      ASSERT_EQ(::statvfs(disk.c_str(), &v), 0);
      const std::size_t avail = std::size_t(v.f_bavail) * v.f_bsize;
      std::size_t filler = avail > level ? avail - level : 0;
      s.dir.Write("filler", std::string(filler, '\0'));
      const FullDiskRuns runs = RunUntilThrough(s, 200, [&] {
        filler = filler > 4096 ? filler - 4096 : 0;  // free one page more
        s.dir.Write("filler", std::string(filler, '\0'));
        return true;
      });
      stops += runs.stops;
      if (runs.through) ExpectConsistentAfter(s, runs.reports);
    }
    if (::testing::Test::HasFailure()) break;
  }
  ::umount(disk.c_str());
  std::printf("%d runs stopped by the full disk, every later normal run consistent\n", stops);
  EXPECT_GT(stops, 0);
}

// A closed pipe on the report is a write error, a stop reported on standard
// error before any file changes; the report never blocks on a FIFO table.
TEST(Binary, AClosedPipeStopsTheRunBeforeAnyChange) {
  Scenario s(kMessagesToQbbs);
  s.dir.Write("areas.lst", "");  // no end mark to cut
  const auto before = s.dir.Snapshot();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // nobody reads the report
  ScratchDir out;
  Process run({ECHOFORGE_BINARY}, s.dir.dir(), out, "piped", fds[1]);
  ::close(fds[1]);
  EXPECT_EQ(run.Wait(), 32);
  EXPECT_NE(run.Err().find("run-time error 32 writing `the console`"), std::string::npos)
      << run.Err();
  // Nothing changed, but for the run's own log, which has the stop.
  auto after = s.dir.Snapshot();
  const auto log =
      std::find_if(after.begin(), after.end(), [](const auto& f) { return f.first == "run.log"; });
  ASSERT_NE(log, after.end());
  EXPECT_NE(log->second.find("EFRG echoforge: run-time error 32"), std::string::npos)
      << log->second;
  after.erase(log);
  EXPECT_TRUE(after == before) << "a file changed";
}

TEST(Binary, AFifoAsTheTableNeverBlocksTheRun) {
  Scenario s(kMessagesToQbbs);
  std::filesystem::remove(s.dir.Path("config.bbs"));
  ASSERT_EQ(::mkfifo(s.dir.Path("config.bbs").c_str(), 0600), 0);
  ScratchDir out;
  Process run({ECHOFORGE_BINARY}, s.dir.dir(), out, "fifo");
  EXPECT_EQ(run.Wait(10000), 2);
  EXPECT_NE(run.Out().find("is not a regular file"), std::string::npos) << run.Out();
}

// The sample BBS right after its first run: the check finds every area of
// the run's agreeing and leaves the sample's own areas (whose Areas lines
// look like a run's) to the sysop, as the record of echoforge's areas has
// them; a second run makes nothing.
TEST(Sample, TheCheckAgreesRightAfterTheFirstRun) {
  if (!Have("python3")) GTEST_SKIP() << "python3 is not installed";
  ScratchDir scratch, out;
  Process made({"python3", std::string(ECHOFORGE_SOURCE_DIR) + "/examples/make_sample.py",
                scratch.Path("bbs")},
               scratch.dir(), out, "make");
  ASSERT_EQ(made.Wait(), 0) << made.Err();
  const std::string bbs = scratch.Path("bbs");
  Process run({ECHOFORGE_BINARY}, bbs, out, "run");
  ASSERT_EQ(run.Wait(), 1) << run.Out() << run.Err();
  Process check({ECHOFORGE_BINARY, "--check"}, bbs, out, "check");
  EXPECT_EQ(check.Wait(), 0) << check.Out();
  EXPECT_TRUE(Contains(check.Out(), " the sysop's, 0 entries naming no area, 0 doubled"))
      << check.Out();
  Process again({ECHOFORGE_BINARY}, bbs, out, "again");
  EXPECT_EQ(again.Wait(), 0) << again.Out();
}

}  // namespace
}  // namespace echoforge::testing
