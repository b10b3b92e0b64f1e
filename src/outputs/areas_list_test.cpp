#include "outputs/areas_list.h"

#include <gtest/gtest.h>

#include "support/faulty_platform.h"
#include "support/scratch.h"

namespace echoforge {
namespace {

using testing::Fault;
using testing::FaultyPlatform;
using testing::ScratchDir;

TEST(AreasListLine, Columns) {
  const struct { AreaNumber n; std::string tag; FeedNode feed; std::string want; } kCases[] = {
      {7, "FIDONEWS", {500, 12}, "  7   FIDONEWS           500/12\r\n"},
      {42, "A", {0, 0}, " 42   A                  0/0\r\n"},
      {123, "FIDONEWS", {-1, -2}, "123   FIDONEWS           -1/-2\r\n"},
      {1, "ABCDEFGHIJKLMNOPQRS", {1, 2}, "  1   ABCDEFGHIJKLMNOPQRS1/2\r\n"},
      {1, "ABCDEFGHIJKLMNOPQRSTUV", {1, 2}, "  1   ABCDEFGHIJKLMNOPQRS1/2\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(AreasListLine(c.n, c.tag, c.feed), c.want);
  }
}

struct ListRun {
  ListRun(Platform& platform, const ScratchDir& dir) : platform(platform) {
    std::unique_ptr<File> file;
    EXPECT_TRUE(platform.OpenForAppend(dir.Path("areas.lst"), &file).ok());
    output = std::make_unique<AreasListOutput>(platform, OpenedFile{std::move(file), dir.Path("areas.lst")});
  }
  // Plans the area's line and makes it, as a run does.
  Status Append(std::string_view tag, AreaNumber n, FeedNode feed) {
    const AreaTag t(tag);
    std::vector<FileChange> changes;
    EF_TRY(output->Plan(NewArea{t, n, feed}, &changes, &lost));
    return testing::MakeChanges(platform, changes);
  }
  Platform& platform;
  LostEntries lost;
  std::unique_ptr<AreasListOutput> output;
};

TEST(AreasListOutput, AppendsBehindTheOldLinesAndTheEndMark) {
  ScratchDir dir;
  dir.Write("areas.lst", std::string("  1   OLD                1/1\r\n\x1a", 31));
  NativePlatform platform;
  ListRun run(platform, dir);
  ASSERT_TRUE(run.Append("FIDONEWS", 7, {500, 12}).ok());
  ASSERT_TRUE(run.Append("OLD", 8, {0, 0}).ok());  // the list's content is not looked at
  ASSERT_TRUE(run.output->Close().ok());
  EXPECT_EQ(dir.Read("areas.lst"),
            "  1   OLD                1/1\r\n"
            "  7   FIDONEWS           500/12\r\n"
            "  8   OLD                0/0\r\n");
  EXPECT_TRUE(run.lost.empty());
}

TEST(AreasListOutput, FailedReopenLosesOnlyThatLine) {
  ScratchDir dir;
  dir.Write("areas.lst", "");
  NativePlatform base;
  // The first open is the run's; the second, the reopen for the first line.
  FaultyPlatform platform(base, Fault::Named("open for append " + dir.Path("areas.lst"), 13, 2));
  ListRun run(platform, dir);
  ASSERT_TRUE(run.Append("LOST", 1, {1, 1}).ok());
  ASSERT_EQ(run.lost.size(), 1u);
  EXPECT_EQ(run.lost[0].code, 13);
  EXPECT_EQ(run.lost[0].file, dir.Path("areas.lst"));
  ASSERT_TRUE(run.Append("KEPT", 2, {1, 1}).ok());  // the next append opens it again
  ASSERT_TRUE(run.output->Close().ok());
  EXPECT_EQ(dir.Read("areas.lst"), "  2   KEPT               1/1\r\n");
}

TEST(AreasListOutput, FailedWriteStopsAndLeavesNoTornLine) {
  for (const Fault::Kind kind : {Fault::Kind::kShort, Fault::Kind::kError}) {
    ScratchDir dir;
    dir.Write("areas.lst", "OLD\r\n");
    NativePlatform base;
    Fault fault = Fault::Named("write " + dir.Path("areas.lst"), 28);
    fault.kind = kind;
    FaultyPlatform platform(base, fault);
    ListRun run(platform, dir);
    const Status s = run.Append("FIDONEWS", 7, {500, 12});
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(platform.FailedCallName().ends_with(": write " + dir.Path("areas.lst")));
    EXPECT_EQ(s.failure().code, kind == Fault::Kind::kShort ? 101 : 28);
    EXPECT_EQ(dir.Read("areas.lst"), "OLD\r\n");
  }
}

}  // namespace
}  // namespace echoforge
