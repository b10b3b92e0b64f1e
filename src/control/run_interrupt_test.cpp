// Interrupts: a signal, or a console lost to a hang-up, ends a run at the
// next tag.
#include "control/run.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/captured_run.h"
#include "support/consistency.h"
#include "support/fixtures.h"
#include "support/launch.h"
#include "support/run_fixture.h"
#include "support/scenario.h"
#include "support/scratch.h"

namespace echoforge::testing {
namespace {

// The interrupts' numbers as the run reports them, on every system.
constexpr int kHangUp = 1, kInterrupt = 2, kTerminate = 15;
constexpr char kInterrupted[] = "Interrupted: the remaining tags are left for the next run.";

// The log's lines without their date and time: "! Interrupted: ...".
std::vector<std::string> Events(const std::string& log) {
  std::vector<std::string> events;
  for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = log.substr(at, end - at);
    if (line.ends_with('\r')) line.pop_back();  // Windows ends lines in CR LF
    const std::size_t text = line.find(" EFRG ");
    events.push_back(text == std::string::npos ? line : line.substr(0, 1) + line.substr(text + 5));
  }
  return events;
}

// Interrupts noted by the platform from the nth look on; the reading
// threads look too.
class InterruptedPlatform : public CapturePlatform {
 public:
  InterruptedPlatform(int after, int signal) : after_(after), signal_(signal) {}
  int Interruption() override { return ++looks_ > after_ ? signal_ : 0; }

 private:
  const int after_, signal_;
  std::atomic<int> looks_{0};
};

// An interrupt ends the run at the next tag: the areas made so far are
// whole, every file is closed, the last line says so, and the exit code is
// 128 and the signal's number; the next run makes the rest.
TEST(Run, AnInterruptEndsTheRunAtTheNextTag) {
  const struct {
    int signal, code;
  } kCases[] = {{kInterrupt, 130}, {kTerminate, 143}, {kHangUp, 129}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.signal);
    ListsRun run({"ONE", "TWO", "THREE"});
    InterruptedPlatform platform(2, c.signal);  // after two tags
    EXPECT_EQ(RunEchoforge(platform, {run.dir.dir()}), c.code);
    EXPECT_EQ(platform.console,
              kStart + "New area: ONE, used as Area 1\nNew area: TWO, used as Area 2\n" +
                  std::string(52, ' ') +
                  "\nInterrupted: the remaining tags are left for the next run.\n");
    EXPECT_EQ(run.dir.Read("areas.lst"),
              "  1   ONE                0/0\r\n  2   TWO                0/0\r\n");
    EXPECT_TRUE(testing::HoldsNoCommit(run.dir, "config.bbs-journal"));
    const CapturedRun next = RunIn(run.dir);
    EXPECT_EQ(next.code, 1);
    EXPECT_NE(next.console.find("New area: THREE, used as Area 3\n"), std::string::npos);
  }
  // With -q the summary stands where the log has it: behind the
  // interruption.
  ListsRun quiet({"ONE", "TWO", "THREE"});
  AddLines(quiet, {"Log: run.log"});
  InterruptedPlatform stopped(2, kInterrupt);
  RunOptions options{quiet.dir.dir()};
  options.quiet = true;
  EXPECT_EQ(RunEchoforge(stopped, options), 130);
  const std::string summary = "2 new areas, 0 tags of existing areas, 0 refused, 0 without a slot";
  EXPECT_EQ(stopped.console,
            kStart + "New area: ONE, used as Area 1\nNew area: TWO, used as Area 2\n" +
                std::string(52, ' ') + "\n" + kInterrupted + "\n" + summary + "\n");
  const std::vector<std::string> events = Events(quiet.dir.Read("run.log"));
  ASSERT_GE(events.size(), std::size_t(2));
  EXPECT_EQ(events[events.size() - 2], std::string("! ") + kInterrupted);
  EXPECT_EQ(events.back(), "+ " + summary);
  // While it waits for the table, an interrupt ends the run at once, and
  // the log says so.
  DbridgeRun run({"ONE"}, {});
  AddLines(run, {"Log: run.log"});
  NativePlatform other;
  std::unique_ptr<File> held;
  ASSERT_TRUE(HoldTable(other, run.dir, &held));
  InterruptedPlatform platform(3, kTerminate);
  EXPECT_EQ(RunEchoforge(platform, {run.dir.dir()}), 143);
  EXPECT_TRUE(
      platform.console.ends_with("Interrupted: the remaining tags are left for the next run.\n"));
  EXPECT_EQ(Events(run.dir.Read("run.log")).back(), std::string("! ") + kInterrupted);
  EXPECT_EQ(run.dir.ReadBytes("config.bbs"), QbbsFile({}));
}

// A terminal that closes under a run: SIGHUP, and then every console write
// fails. That is the interruption, not a stop: the areas worked out are
// made, the log says so, and the exit code is 129.
TEST(Run, AConsoleLostToAHangUpIsTheInterruption) {
  class HungUp : public CapturePlatform {
   public:
    int Interruption() override { return ++looks_ > 2 ? kHangUp : 0; }
    IoResult WriteConsole(std::string_view text) override {
      if (looks_ > 2) return IoResult::OsError(EIO);
      return CapturePlatform::WriteConsole(text);
    }
    IoResult FlushConsole() override {
      return looks_ > 2 ? IoResult::OsError(EIO) : IoResult::Ok();
    }

   private:
    int looks_ = 0;
  };
  ListsRun run({"ONE", "TWO", "THREE"});
  run.dir.Write("echoforg.ctl",
                run.dir.Read("echoforg.ctl") + "Log: " + run.dir.Path("run.log") + "\r\n");
  HungUp platform;
  EXPECT_EQ(RunEchoforge(platform, {run.dir.dir()}), 129);
  EXPECT_EQ(platform.errors, "");
  EXPECT_EQ(run.dir.Read("areas.lst"),
            "  1   ONE                0/0\r\n  2   TWO                0/0\r\n");
  const std::string log = run.dir.Read("run.log");
  EXPECT_NE(log.find("Interrupted: the remaining tags are left for the next run."),
            std::string::npos)
      << log;
}

TEST(Run, AnInterruptWithThreadsReadingAheadJoinsThemAndClosesEveryFile) {
  testing::Scenario s(testing::kMessagesToQbbs, 150);
  const int fds = testing::OpenHandles();
  InterruptedPlatform platform(20, kInterrupt);
  RunOptions options{s.dir.dir()};
  options.jobs = 8;
  EXPECT_EQ(RunEchoforge(platform, options), 130);
  EXPECT_EQ(testing::OpenHandles(), fds);
  const CapturedRun next = RunIn(s.dir);  // the rest, with what the first made
  EXPECT_EQ(next.code, 1);
  testing::ExpectConsistent(s);
}

// An interrupt while the mail is still listed and read, seen through the
// platform when the tenth message is opened: with one worker no tag is
// offered, since only the whole listing gives their order (and the areas'
// numbers), and the run ends as an interrupted run ends, with nothing to
// make; with threads it ends so, or at the first tag boundary after the
// listing. Every file is closed, and the next run makes everything.
TEST(Run, AnInterruptWithTheMailHalfReadEndsTheRun) {
  class InterruptedAtTheTenthMessage : public CapturePlatform {
   public:
    int Interruption() override { return opened_ >= 10 ? kInterrupt : 0; }
    testing::Interception Intercept(const std::string& call, testing::CallKind kind) override {
      if (call.starts_with("open ") && call.ends_with(".msg")) ++opened_;
      return CapturePlatform::Intercept(call, kind);
    }

   private:
    std::atomic<int> opened_{0};
  };
  for (const int jobs : {1, 8}) {
    SCOPED_TRACE(std::to_string(jobs) + " workers");
    testing::Scenario s(testing::kMessagesToQbbs, 20, "", 100);
    const int fds = testing::OpenHandles();
    InterruptedAtTheTenthMessage platform;
    RunOptions options{s.dir.dir()};
    options.jobs = jobs;
    // Reading while the listing grows: with the record of the messages
    // read, nothing is read before the listing is whole.
    options.no_cache = true;
    EXPECT_EQ(RunEchoforge(platform, options), 130);
    EXPECT_TRUE(platform.console.ends_with(
        "\nInterrupted: the remaining tags are left for the next run.\n"))
        << platform.console;
    EXPECT_EQ(testing::OpenHandles(), fds);
    if (jobs == 1) {
      EXPECT_EQ(platform.console, kStart + std::string(52, ' ') +
                                      "\nInterrupted: the remaining tags are left for the next "
                                      "run.\n");
      EXPECT_EQ(s.dir.Read("config.bbs"), s.Original("config.bbs"));
    }
    const CapturedRun next = RunIn(s.dir);
    EXPECT_EQ(next.code, 1);
    testing::ExpectConsistent(s);
  }
}

}  // namespace
}  // namespace echoforge::testing
