#include "commit/commit.h"

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "support/faulty_platform.h"
#include "support/fixtures.h"
#include "support/scratch.h"

namespace echoforge {
namespace {

using testing::B;
using testing::Bytes;
using testing::Fault;
using testing::FaultyPlatform;
using testing::ScratchDir;

// The commit knows no product: these roles stand for any list and any
// directory an output names.
constexpr FileRole kList = FileRole(5);
constexpr FileRole kLines = FileRole(6);  // lines that name directories made in kDirs
constexpr FileRole kDirs = FileRole(7);
constexpr FileRole kUnnamed = FileRole(2);

struct Allow : ChangeRules {
  std::string CheckChange(const Change&, const Commit&) const override { return ""; }
};
const Allow kAllow;

Change Append(uint64_t offset, uint64_t size_before, std::string prior, std::string ours) {
  Change c;
  c.kind = Change::Kind::kAppend;
  c.file = kList;
  c.offset = offset;
  c.size_before = size_before;
  c.prior = B(prior);
  c.pieces.push_back({0, B(ours)});
  return c;
}

// A prior shorter than ours stands for a patch that reaches past the end of the file.
// ClassifyPlace does not read size_before for a patch; Restore does, to cut the file back to
// length.
Change Patch(FileRole role, uint64_t offset, std::string prior, std::string ours,
             uint64_t size_before = 100) {
  Change c;
  c.kind = Change::Kind::kPatch;
  c.file = role;
  c.offset = offset;
  c.size_before = size_before;
  c.prior = B(prior);
  c.pieces.push_back({0, B(ours)});
  return c;
}

// What a list's place can hold when the append of "LINE\r\n" at offset 4
// (the file then 4 bytes of old text and a mark "\x1a!") is made, or made
// again by the next run: every state a kill or a power cut can leave, and
// the ones another program leaves.
TEST(ClassifyPlace, AnAppend) {
  const Change c = Append(4, 6, "\x1a!", "LINE\r\n");
  // "LI" makes the file 6 bytes long, just as before the change, so only the bytes that ours alone
  // explains tell it from kAsBefore. In the zeros case, index 2 onward lies past the two prior
  // bytes, where 0 counts as old. "OTHER\r\n" fails on length alone: 7 bytes, where ours and the
  // prior allow 6 at most.
  const struct {
    const char* name;
    std::string held;
    PlaceState want;
  } kCases[] = {
      {"as before", "\x1a!", PlaceState::kAsBefore},
      {"made", "LINE\r\n", PlaceState::kMade},
      {"cut to the offset", "", PlaceState::kPartly},
      {"cut off half-way", "LI", PlaceState::kPartly},
      {"a length kept without its bytes", std::string("LI\0\0\0\0", 6), PlaceState::kPartly},
      {"another line there", "OTHER\r\n", PlaceState::kChanged},
      {"more behind ours", "LINE\r\nNEXT\r\n", PlaceState::kChanged},
      {"a byte of neither", "LXNE\r\n", PlaceState::kChanged},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    // The size must be the offset plus the bytes held: an append whose bytes do not run to the end
    // of the file is classified as kChanged.
    EXPECT_EQ(ClassifyPlace(c, c.Bytes(), 4 + k.held.size(), B(k.held)), k.want);
  }
  EXPECT_EQ(ClassifyPlace(c, c.Bytes(), 3, {}), PlaceState::kChanged);  // shorter than the offset
  // The tail was cut but not yet written over: what stood there is gone.
  const Change mark_only = Append(4, 5, "\x1a", "LINE\r\n");
  // No byte is left to compare, so the lengths decide: 0 held is not the 6 of ours, and size 4 is
  // not the 5 from before.
  EXPECT_EQ(ClassifyPlace(mark_only, mark_only.Bytes(), 4, {}), PlaceState::kPartly);
  // Written over a longer tail, not yet cut where it ends.
  const Change long_tail = Append(4, 12,
                                  "\x1a"
                                  "ABCDEFG",
                                  "X\r\n");
  // Index 0 to 2 are ours and 3 to 7 still match the prior. The size is 12 as before, yet ours
  // shows, hence kPartly. The mark is a literal of its own above because \x1a would otherwise take
  // A to F as further hex digits.
  EXPECT_EQ(ClassifyPlace(long_tail, long_tail.Bytes(), 12, B("X\r\nCDEFG")), PlaceState::kPartly);
  const Change at_end = Append(4, 4, "", "LINE\r\n");
  EXPECT_EQ(ClassifyPlace(at_end, at_end.Bytes(), 4, {}), PlaceState::kAsBefore);
}

TEST(ClassifyPlace, APatch) {
  const Change c = Patch(FileRole::kTable, 10, "abcd", "WXYZ");
  const struct {
    const char* name;
    std::string held;
    PlaceState want;
  } kCases[] = {
      {"as before", "abcd", PlaceState::kAsBefore},
      {"made", "WXYZ", PlaceState::kMade},
      {"torn across a sector", "WXcd", PlaceState::kPartly},
      {"someone else's bytes", "SYSO", PlaceState::kChanged},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(ClassifyPlace(c, c.Bytes(), 100, B(k.held)), k.want);
  }
  // Entries behind the end of an index: nothing there yet, or zeros of a
  // length the file kept without them.
  const Change beyond = Patch(kList, 10, "ab", "WXYZ", 12);
  EXPECT_EQ(ClassifyPlace(beyond, beyond.Bytes(), 12, B("ab")), PlaceState::kAsBefore);
  EXPECT_EQ(ClassifyPlace(beyond, beyond.Bytes(), 14, B(std::string("ab\0\0", 4))),
            PlaceState::kAsBefore);
  EXPECT_EQ(ClassifyPlace(beyond, beyond.Bytes(), 13, B("WXY")), PlaceState::kPartly);
}

// A commit of a table slot, a list line and a Dutchie directory in a
// scratch directory.
struct CommitOnDisk {
  CommitOnDisk() {
    dir.Write("table", "0123456789");
    dir.Write("areas.lst", std::string("OLD\r\n\x1a", 6));
    dir.MakeDir("dut");
    commit.table = dir.Path("table");
    commit.areas = {{"NEWECHO", 1, {}}};
    commit.files = {{FileRole::kTable, dir.Path("table"), {}},
                    {kList, dir.Path("areas.lst"), {}},
                    {kDirs, dir.Path("dut/"), {}}};
    commit.changes = {Patch(FileRole::kTable, 2, "23", "NE", 10),
                      Append(5, 6, "\x1a", "  1   NEWECHO\r\n")};
    Change d;
    d.kind = Change::Kind::kMakeDirectory;
    d.file = kDirs;
    d.pieces.push_back({0, B("NEWECHO")});
    commit.changes.push_back(d);
    files = {PlainFile(FileRole::kTable, dir.Path("table"), &kAllow, Change::Kind::kPatch),
             PlainFile(kList, dir.Path("areas.lst"), &kAllow, Change::Kind::kAppend),
             PlainFile(kDirs, dir.Path("dut/"), &kAllow, Change::Kind::kMakeDirectory)};
  }
  // The list becomes lines that name the directories: each goes with its
  // area's directory, and is made behind it.
  void NameDirectories() {
    commit.files[1].role = kLines;
    commit.changes[1].file = kLines;
    std::swap(commit.changes[1], commit.changes[2]);
    files[1] = {kLines,
                dir.Path("areas.lst"),
                &kAllow,
                Change::Kind::kAppend,
                RunFile::Needs::kEachArea,
                kDirs,
                kLines};
    files[2].told_as = kLines;
  }
  Status Make(Platform& platform, Outcome* outcome) {
    Journal journal(platform, dir.Path("journal"));
    EF_TRY(journal.Open(true));
    EF_TRY(journal.Write(commit));
    return MakeCommit(platform, journal, commit, files, outcome);
  }
  ScratchDir dir;
  Commit commit;
  std::vector<RunFile> files;
  NativePlatform native;
};

TEST(MakeCommit, MakesWhatIsNotMadeLeavesWhatIsAndEmptiesTheJournal) {
  const struct {
    const char* name;
    std::string table, list;
    bool dir;
    std::vector<bool> written;
  } kCases[] = {
      {"nothing made yet", "0123456789", std::string("OLD\r\n\x1a", 6), false, {true}},
      {"killed after the table", "01NE456789", std::string("OLD\r\n\x1a", 6), false, {true}},
      {"killed half-way through the line", "01NE456789", "OLD\r\n  1   NEW", false, {true}},
      {"killed before the journal was emptied",
       "01NE456789",
       "OLD\r\n  1   NEWECHO\r\n",
       true,
       {false}},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    CommitOnDisk c;
    c.dir.Write("table", k.table);
    c.dir.Write("areas.lst", k.list);
    if (k.dir) c.dir.MakeDir("dut/NEWECHO");
    Outcome outcome;
    ASSERT_TRUE(c.Make(c.native, &outcome).ok());
    EXPECT_TRUE(outcome.lost.empty() && outcome.slot_taken.empty());
    EXPECT_EQ(outcome.written, k.written);
    EXPECT_EQ(c.dir.Read("table"), "01NE456789");
    EXPECT_EQ(c.dir.Read("areas.lst"), "OLD\r\n  1   NEWECHO\r\n");
    EXPECT_TRUE(std::filesystem::is_directory(c.dir.Path("dut/NEWECHO")));
    EXPECT_TRUE(testing::HoldsNoCommit(c.dir, "journal"));
    // Made again, it writes nothing.
    ASSERT_TRUE(c.Make(c.native, &outcome).ok());
    EXPECT_EQ(outcome.written, std::vector<bool>{false});
    EXPECT_EQ(c.dir.Read("areas.lst"), "OLD\r\n  1   NEWECHO\r\n");
  }
}

TEST(MakeCommit, WritesNothingWhereAnotherProgramWroteSince) {
  CommitOnDisk c;
  c.dir.Write("areas.lst", "OLD\r\n  2   SYSOP.ADDED\r\n");
  Outcome outcome;
  ASSERT_TRUE(c.Make(c.native, &outcome).ok());
  ASSERT_EQ(outcome.lost.size(), 1u);
  EXPECT_EQ(outcome.lost[0].file, kList);
  EXPECT_EQ(outcome.lost[0].why, Outcome::Lost::Why::kChanged);
  EXPECT_EQ(c.dir.Read("areas.lst"), "OLD\r\n  2   SYSOP.ADDED\r\n");
  EXPECT_EQ(c.dir.Read("table"), "01NE456789");  // the area is there, without its line
}

// Another program filled the recorded slot since: nothing of the commit is
// made, and the journal stays for the commit to be worked out again.
TEST(MakeCommit, ATakenSlotStopsTheCommitBeforeAnyWrite) {
  CommitOnDisk c;
  c.dir.Write("table", "01SY456789");
  Outcome outcome;
  ASSERT_TRUE(c.Make(c.native, &outcome).ok());
  // This is the area's index in commit.areas, not its number, which is 1.
  EXPECT_EQ(outcome.slot_taken, std::vector<uint16_t>{0});
  EXPECT_EQ(c.dir.Read("table"), "01SY456789");
  EXPECT_EQ(c.dir.Read("areas.lst"), std::string("OLD\r\n\x1a", 6));
  EXPECT_FALSE(c.dir.Exists("dut/NEWECHO"));
  // MakeCommit returns ok here too, but before it reaches journal.Clear().
  EXPECT_NE(c.dir.Read("journal"), "");
}

TEST(MakeCommit, ADirectoryThatCannotBeMadeLosesItsEntryAndItsLine) {
  const struct {
    const char* name;
    std::function<void(const ScratchDir&)> plant;
    bool stop;
  } kCases[] = {
      {"a file in its place", [](const ScratchDir& d) { d.Write("dut/NEWECHO", "x"); }, false},
#ifndef _WIN32
      {"a link in its place",
       [](const ScratchDir& d) {
         d.MakeDir("elsewhere");
         std::filesystem::create_directory_symlink(d.Path("elsewhere"), d.Path("dut/NEWECHO"));
       },
       false},
#endif
      {"Dutpath gone", [](const ScratchDir& d) { std::filesystem::remove_all(d.Path("dut")); },
       false},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    CommitOnDisk c;
    c.NameDirectories();
    k.plant(c.dir);
    Outcome outcome;
    ASSERT_TRUE(c.Make(c.native, &outcome).ok());
    ASSERT_EQ(outcome.lost.size(), 1u);  // told once, as the line's
    EXPECT_EQ(outcome.lost[0].why, Outcome::Lost::Why::kNoDirectory);
    EXPECT_EQ(outcome.lost[0].file, kLines);
    EXPECT_EQ(c.dir.Read("areas.lst"), std::string("OLD\r\n\x1a", 6));
    EXPECT_EQ(c.dir.Read("table"), "01NE456789");
  }
  // No room for the directory is no reason to lose it: the run stops, and
  // the journal has the next run make it.
  CommitOnDisk c;
  FaultyPlatform full(c.native,
                      Fault::Named("make directory " + c.dir.Path("dut/NEWECHO"), ENOSPC));
  Outcome outcome;
  const Status s = c.Make(full, &outcome);
  EXPECT_EQ(s.exit_code(), ENOSPC);
  EXPECT_NE(c.dir.Read("journal"), "");
}

// Records and the index that points at them: whole or not at all. The
// index's losses are told as the records'.
TEST(MakeCommit, AFileThatNeedsEveryChangeOfAnotherGoesWithIt) {
  constexpr FileRole kRecords = FileRole(3), kIndex = FileRole(4);
  const struct {
    const char* name;
    std::string records, index;  // as another program left them
    std::string records_after, index_after;
  } kCases[] = {
      {"both as before", "HEAD", "0000", "HEADREC1", "0001"},
      {"the index changed: the records are taken back", "HEAD", "0900", "HEAD", "0900"},
      {"the records changed: the index is not written", "HEADSYSO", "0000", "HEADSYSO", "0000"},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    CommitOnDisk c;
    c.dir.Write("records", k.records);
    c.dir.Write("index", k.index);
    Change records = Append(4, 4, "", "REC1");
    records.file = kRecords;
    c.commit.files = {c.commit.files[0],
                      {kRecords, c.dir.Path("records"), {}},
                      {kIndex, c.dir.Path("index"), {}}};
    c.commit.changes = {c.commit.changes[0], records, Patch(kIndex, 0, "0000", "0001", 4)};
    c.files = {c.files[0],
               PlainFile(kRecords, c.dir.Path("records"), &kAllow, Change::Kind::kAppend),
               {kIndex, c.dir.Path("index"), &kAllow, Change::Kind::kPatch,
                RunFile::Needs::kEveryChange, kRecords, kRecords}};
    Outcome outcome;
    ASSERT_TRUE(c.Make(c.native, &outcome).ok());
    EXPECT_EQ(c.dir.Read("records"), k.records_after);
    EXPECT_EQ(c.dir.Read("index"), k.index_after);
    const bool whole = k.records_after.ends_with("REC1");
    ASSERT_EQ(outcome.lost.size(), whole ? 0u : 1u);
    if (!whole) {
      EXPECT_EQ(outcome.lost[0].file, kRecords);
    }
  }
}

// An index a table kind keeps beside the table: its entry is part of the
// area's slot, made before the table's record, and one another program
// changed meanwhile is a slot taken: nothing of the commit is made.
struct SlotIndexOnDisk : CommitOnDisk {
  static constexpr FileRole kIndex = FileRole(9);
  SlotIndexOnDisk() {
    dir.Write("index", "0000");
    commit.files.push_back({kIndex, dir.Path("index"), {}});
    commit.changes.insert(commit.changes.begin(), Patch(kIndex, 2, "00", "01", 4));
    RunFile index = PlainFile(kIndex, dir.Path("index"), &kAllow, Change::Kind::kPatch);
    index.of_slots = true;
    files.push_back(index);
  }
};

TEST(MakeCommit, AnIndexOfTheSlotsIsPartOfThem) {
  const struct {
    const char* name;
    std::string index, table;  // as a cut or another program left them
    bool taken;
  } kCases[] = {
      {"both as before", "0000", "0123456789", false},
      {"cut after the index", "0001", "0123456789", false},
      {"cut after both", "0001", "01NE456789", false},
      {"the entry changed", "0007", "0123456789", true},
      {"the entry changed after both", "0007", "01NE456789", true},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    SlotIndexOnDisk c;
    c.dir.Write("index", k.index);
    c.dir.Write("table", k.table);
    Outcome outcome;
    ASSERT_TRUE(c.Make(c.native, &outcome).ok());
    EXPECT_EQ(outcome.slot_taken, k.taken ? std::vector<uint16_t>{0} : std::vector<uint16_t>{});
    EXPECT_EQ(c.dir.Read("index"), k.taken ? k.index : "0001");
    EXPECT_EQ(c.dir.Read("table"), k.taken ? k.table : "01NE456789");
    EXPECT_EQ(c.dir.Read("areas.lst"),
              k.taken ? std::string("OLD\r\n\x1a", 6) : "OLD\r\n  1   NEWECHO\r\n");
    EXPECT_EQ(testing::HoldsNoCommit(c.dir, "journal"), !k.taken);
  }
  // An index entry behind the record it names would leave the record, once
  // made, without it: the commit is refused.
  SlotIndexOnDisk c;
  std::string why;
  Commit in_order = c.commit;
  EXPECT_TRUE(FitCommit(c.native, c.dir.Path("table"), 200, c.files, &in_order, &why)) << why;
  Commit index_last = c.commit;
  std::swap(index_last.changes[0], index_last.changes[1]);
  EXPECT_FALSE(FitCommit(c.native, c.dir.Path("table"), 200, c.files, &index_last, &why));
  EXPECT_EQ(why, "a change of `" + c.dir.Path("index") + "` comes behind the table's changes");
}

TEST(FitCommit, OnlyTheRunsOwnFilesAndTable) {
  CommitOnDisk c;
  const std::vector<RunFile>& files = c.files;
  std::string why;
  Commit fits = c.commit;
  EXPECT_TRUE(FitCommit(c.native, c.dir.Path("table"), 200, files, &fits, &why)) << why;
  Commit other_table = c.commit;
  EXPECT_FALSE(FitCommit(c.native, c.dir.Path("other"), 200, files, &other_table, &why));
  EXPECT_EQ(why, "it was written for the table `" + c.dir.Path("table") + "`");
  c.dir.Write("victim", "x");
  Commit elsewhere = c.commit;
  elsewhere.files[1].path = c.dir.Path("victim");
  EXPECT_FALSE(FitCommit(c.native, c.dir.Path("table"), 200, files, &elsewhere, &why));
  EXPECT_EQ(why, "it changes `" + c.dir.Path("victim") +
                     "`, which this run's control file does not name");
  // Its areas are the table's: none beyond its slots.
  Commit beyond = c.commit;
  EXPECT_FALSE(FitCommit(c.native, c.dir.Path("table"), 0, files, &beyond, &why));
  EXPECT_EQ(why, "it names an area that no run makes");
  Commit unnamed = c.commit;
  unnamed.changes[1].file = kUnnamed;
  EXPECT_FALSE(FitCommit(c.native, c.dir.Path("table"), 200, files, &unnamed, &why));
  // Each file takes its one kind of change, behind those it needs.
  Commit other_kind = c.commit;
  other_kind.changes[1].kind = Change::Kind::kPatch;
  EXPECT_FALSE(FitCommit(c.native, c.dir.Path("table"), 200, files, &other_kind, &why));
  EXPECT_EQ(why,
            "a change of `" + c.dir.Path("areas.lst") + "` is of a kind that file never takes");
  c.NameDirectories();
  Commit in_order = c.commit;
  EXPECT_TRUE(FitCommit(c.native, c.dir.Path("table"), 200, c.files, &in_order, &why)) << why;
  Commit line_first = c.commit;
  std::swap(line_first.changes[1], line_first.changes[2]);
  EXPECT_FALSE(FitCommit(c.native, c.dir.Path("table"), 200, c.files, &line_first, &why));
  EXPECT_EQ(why, "a change of `" + c.dir.Path("areas.lst") + "` comes before a change it needs");
}

}  // namespace
}  // namespace echoforge
