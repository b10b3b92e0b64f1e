#include "outputs/areas_list.h"

#include <gtest/gtest.h>

#include "support/commit_helper.h"
#include "support/faulty_platform.h"
#include "support/scratch.h"

namespace echoforge {
namespace {

using testing::Fault;
using testing::FaultyPlatform;
using testing::ScratchDir;

TEST(AreasListLine, Columns) {
  const struct {
    AreaNumber n;
    std::string tag;
    FeedNode feed;
    std::string want;
  } kCases[] = {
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

// The Areas list areas.lst of a scratch directory, opened as the run opens
// its data files, and the areas of a commit made on it.
struct ListRun {
  ListRun(Platform& platform, const ScratchDir& dir) : platform(platform), dir(dir) {
    std::unique_ptr<File> file;
    EXPECT_TRUE(platform.OpenExisting(dir.Path("areas.lst"), OpenMode::kReadWrite, &file).ok());
    output = std::make_unique<AreasListOutput>(
        platform, OpenedFile{std::move(file), dir.Path("areas.lst")}, OpenMode::kReadWrite);
  }
  testing::Made Commit(const std::vector<CommitArea>& areas) {
    return testing::PlanAndMake(platform, dir, *output, areas);
  }
  Platform& platform;
  const ScratchDir& dir;
  std::unique_ptr<AreasListOutput> output;
};

TEST(AreasListOutput, AppendsBehindTheOldLinesInPlaceOfTheEndMark) {
  ScratchDir dir;
  dir.Write("areas.lst", std::string("  1   OLD                1/1\r\n\x1a", 31));
  NativePlatform platform;
  ListRun run(platform, dir);
  // The list's content is not looked at: OLD is appended again.
  const testing::Made made = run.Commit({{"FIDONEWS", 7, {500, 12}}, {"OLD", 8, {0, 0}}});
  ASSERT_TRUE(made.status.ok());
  ASSERT_TRUE(run.output->Close().ok());
  EXPECT_EQ(dir.Read("areas.lst"),
            "  1   OLD                1/1\r\n"
            "  7   FIDONEWS           500/12\r\n"
            "  8   OLD                0/0\r\n");
  EXPECT_TRUE(made.planned.empty() && made.lost.empty());
}

// The end-of-file mark goes with the first line appended, never before.
TEST(AreasListOutput, AListThatGetsNoLineKeepsItsEndMark) {
  ScratchDir dir;
  const std::string list("  1   OLD                1/1\r\n\x1a\x1a", 32);
  dir.Write("areas.lst", list);
  NativePlatform platform;
  ListRun run(platform, dir);
  ASSERT_TRUE(run.Commit({}).status.ok());
  ASSERT_TRUE(run.output->Close().ok());
  EXPECT_EQ(dir.Read("areas.lst"), list);
}

TEST(AreasListOutput, AListThatCannotBeOpenedAgainLosesItsLines) {
  ScratchDir dir;
  dir.Write("areas.lst", "OLD\r\n");
  NativePlatform base;
  // The first open is the run's; the second, the one that works the lines out.
  FaultyPlatform platform(base, Fault::Named("open " + dir.Path("areas.lst"), 13, 2));
  ListRun run(platform, dir);
  const testing::Made made = run.Commit({{"LOST", 1, {1, 1}}, {"ALSO", 2, {1, 1}}});
  ASSERT_TRUE(made.status.ok());
  ASSERT_EQ(made.planned.size(), 2u);
  EXPECT_EQ(made.planned[1].area, 1);
  EXPECT_EQ(made.planned[0].file, dir.Path("areas.lst"));
  EXPECT_EQ(made.planned[0].why, "it could not be opened (Permission denied)");
  ASSERT_TRUE(run.output->Close().ok());
  EXPECT_EQ(dir.Read("areas.lst"), "OLD\r\n");
}

TEST(AreasListOutput, FailedWriteStopsAndLeavesNoTornLine) {
  for (const Fault::Kind kind : {Fault::Kind::kShort, Fault::Kind::kError}) {
    ScratchDir dir;
    dir.Write("areas.lst", std::string("OLD\r\n\x1a", 6));
    NativePlatform base;
    Fault fault = Fault::Named("write " + dir.Path("areas.lst"), 28);
    fault.kind = kind;
    FaultyPlatform platform(base, fault);
    ListRun run(platform, dir);
    const testing::Made made = run.Commit({{"FIDONEWS", 7, {500, 12}}});
    ASSERT_FALSE(made.status.ok());
    EXPECT_TRUE(platform.FailedCallName().ends_with(": write " + dir.Path("areas.lst")));
    EXPECT_EQ(made.status.exit_code(), kind == Fault::Kind::kShort ? 101 : 28);
    EXPECT_EQ(dir.Read("areas.lst"), std::string("OLD\r\n\x1a", 6));
  }
}

// Ours: byte for byte what a run writes; anything else that is an entry at
// all is the sysop's, with AREAS.BBS's second word as its tag.
TEST(AreasListReading, LinesOfOursAndHandMadeOnes) {
  const std::string tag19 = "ABCDEFGHIJKLMNOPQRS";
  const struct {
    const char* name;
    std::string line;
    bool entry, ours;
    int number;
    std::string tag;
    bool cut;
  } kCases[] = {
      {"a run's line", "  7   FIDONEWS           500/12", true, true, 7, "FIDONEWS", false},
      {"three digits", "123   FIDONEWS           500/12", true, true, 123, "FIDONEWS", false},
      {"a negative net", "  7   FIDONEWS           -1/7", true, true, 7, "FIDONEWS", false},
      {"a tag of 19 characters runs into the node", "  7" + ("   " + tag19) + "0/0", true, true, 7,
       tag19, true},
      {"a blank too many", "  7    FIDONEWS          500/12", true, false, 0, "FIDONEWS", false},
      {"a zone in the node", "  7   FIDONEWS           2:500/12", true, false, 0, "FIDONEWS",
       false},
      {"a leading zero", "007   FIDONEWS           500/12", true, false, 0, "FIDONEWS", false},
      {"a blank at the end", "  7   FIDONEWS           500/12 ", true, false, 0, "FIDONEWS", false},
      {"area 0", "  0   FIDONEWS           500/12", true, false, 0, "FIDONEWS", false},
      {"AREAS.BBS with a path", "C:\\MSG\\FIDO FIDONEWS 2:500/1 2:500/2", true, false, 0,
       "FIDONEWS", false},
      {"one word", "FIDONEWS", true, false, 0, "", false},
      {"a comment", "; 7   FIDONEWS           500/12", false, false, 0, "", false},
      {"blanks", "   \t ", false, false, 0, "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<ListEntry> entries = ReadAreasList(c.line + "\r\n");
    ASSERT_EQ(entries.size(), c.entry ? 1u : 0u);
    if (!c.entry) continue;
    EXPECT_EQ(entries[0].place, 1u);
    EXPECT_EQ(entries[0].ours, c.ours);
    EXPECT_EQ(entries[0].number, c.number);
    EXPECT_EQ(entries[0].tag, c.tag);
    EXPECT_EQ(entries[0].cut, c.cut);
  }
}

}  // namespace
}  // namespace echoforge
