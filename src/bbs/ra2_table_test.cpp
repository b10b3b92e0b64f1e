#include "bbs/ra2_table.h"

#include <gtest/gtest.h>

#include "bbs/ra_table.h"
#include "support/fixtures.h"
#include "support/power_cut_platform.h"
#include "support/scratch.h"
#include "support/table_fixture.h"

namespace echoforge {
namespace {

using testing::Bytes;
using testing::ExpectedRa2File;
using testing::ExpectedRa2Index;
using testing::FullNames;
using testing::Hex;
using testing::kRa2Record;
using testing::Ra2File;
using testing::Ra2Index;

constexpr bool kNumbered = true;

// The two versions, each with what its table is made of.
struct Version {
  const char* name;
  const TableKind& kind;
  bool numbered;  // 2.5x: area numbers, and the index beside the file
};
const Version kVersions[] = {{"2.0x", Ra20Kind(), false}, {"2.5x", Ra25Kind(), true}};

// The table on disk, with its index where the version keeps one (built as
// FMail writes it, unless given).
testing::TableOnDisk OnDisk(const Version& v, const Bytes& table,
                            std::optional<Bytes> index = std::nullopt) {
  if (!v.numbered) return testing::TableOnDisk(v.kind, table);
  return testing::TableOnDisk(v.kind, table, {index ? *index : Ra2Index(table)});
}

void Put16(Bytes& b, std::size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

Bytes Entries(std::initializer_list<uint16_t> entries) {
  Bytes index;
  for (uint16_t e : entries) {
    index.push_back(uint8_t(e));
    index.push_back(uint8_t(e >> 8));
  }
  return index;
}

// A profile that sets every field, 2.x's own ones too.
NewAreaProfile EveryField() {
  NewAreaProfile p;
  p.type = 1;
  p.kinds = 4;
  p.aliases = true;
  p.days = 30;
  p.recv = -2;
  p.maxi = 500;
  p.readlevel = 0x0102;
  p.read_flags = {1, 2, 3, 4};
  p.writelevel = 0x0304;
  p.write_flags = {5, 6, 7, 8};
  p.sysoplevel = 0x0506;
  p.sysop_flags = {9, 10, 11, 12};
  p.ra2.read_not_flags = {0x11, 0x12, 0x13, 0x14};
  p.ra2.write_not_flags = {0x21, 0x22, 0x23, 0x24};
  p.ra2.sysop_not_flags = {0x31, 0x32, 0x33, 0x34};
  p.ra2.age = 16;
  p.ra2.group = 7;
  p.ra2.alt_groups = {8, 9, 0x1234};
  p.ra2.all_groups = true;
  return p;
}

// Where a new area goes, and the bytes of the file and the index once it
// is made, built from the record table; JAM areas behind the boards, and
// records behind a short file's last, are never written.
TEST(Ra2AreaTable, NewAreasByteForByte) {
  const std::vector<std::string> kJam = {"JAM.ONE", "JAM.TWO"};
  const struct {
    const char* name;
    Bytes table;
    SlotAnswer::Kind kind;
    AreaNumber slot;
    NewAreaProfile profile;
  } kCases[] = {
      {"an empty file", Bytes(), SlotAnswer::Kind::kFull, 0, {}},
      {"the middle of used records", Ra2File({"A1", "", "A3", "", ""}, false, {}, 5),
       SlotAnswer::Kind::kFree, 2, EveryField()},
      {"the 200th board", Ra2File(FullNames({200}), false), SlotAnswer::Kind::kFree, 200, {}},
      {"a full table", Ra2File(FullNames(), false), SlotAnswer::Kind::kFull, 0, {}},
      {"JAM areas behind the boards", Ra2File(FullNames({200}), false, kJam),
       SlotAnswer::Kind::kFree, 200, EveryField()},
      {"a short file in use to its end",
       Ra2File(FullNames(), false, kJam, 150),
       SlotAnswer::Kind::kFull,
       0,
       {}},
  };
  for (const Version& v : kVersions) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(v.name) + ", " + c.name);
      Bytes original = c.table;
      // The numbers as 2.5x keeps them: each record its own place.
      for (std::size_t n = 1; v.numbered && 224 * n <= original.size(); ++n) {
        Put16(original, kRa2Record(n), uint16_t(n));
      }
      const Bytes index = Ra2Index(original);
      testing::TableOnDisk t = OnDisk(v, original, index);
      AreaTable& table = *t.table;
      ASSERT_TRUE(table.Load().ok());
      const SlotAnswer a = table.FindSlot(AreaTag("NEWECHO"));
      EXPECT_EQ(a.kind, c.kind);
      EXPECT_EQ(a.slot, c.slot);
      if (original.size() > 224 * 200) {
        // A JAM area's name is a defined tag, in any letter case.
        EXPECT_EQ(table.FindSlot(AreaTag("jam.two")).kind, SlotAnswer::Kind::kDefined);
      }
      Bytes want = original, want_index = index;
      if (a.kind == SlotAnswer::Kind::kFree) {
        t.Fill(a.slot, "NEWECHO", c.profile);
        EXPECT_EQ(table.FindSlot(AreaTag("newecho")).kind, SlotAnswer::Kind::kDefined);
        want = ExpectedRa2File(want, a.slot, "NEWECHO", c.profile, v.numbered);
        if (v.numbered) want_index = ExpectedRa2Index(want_index, a.slot);
      }
      ASSERT_TRUE(table.Close().ok());
      EXPECT_EQ(Hex(t.content()), Hex(want));
      if (v.numbered) {
        EXPECT_EQ(Hex(t.beside()), Hex(want_index));
      }
    }
  }
}

// A filled record's fields, at their offsets in the record table, for a
// reader that takes them one by one.
TEST(Ra2AreaTable, TheFieldsOfANewRecord) {
  for (const Version& v : kVersions) {
    SCOPED_TRACE(v.name);
    Bytes original = Ra2File({"A1"}, v.numbered, {}, 3);
    original[kRa2Record(2) + 47] = 0xFF;  // a JAM area was there: bit 7, its base
    original[kRa2Record(2) + 145] = 10;
    original[kRa2Record(2) + 4] = 0;
    testing::TableOnDisk t = OnDisk(v, original);
    ASSERT_TRUE(t.table->Load().ok());
    ASSERT_EQ(t.table->FindSlot(AreaTag("ECHO")).slot, 2);
    t.Fill(2, "ECHO", EveryField());
    const Bytes file = t.content();
    const Bytes r(file.begin() + 224, file.begin() + 448);
    EXPECT_EQ(Hex(r.data(), 2), v.numbered ? "02 00" : "00 00");         // AreaNum
    EXPECT_EQ(Hex(r.data() + 2, 2), Hex(original.data() + 224 + 2, 2));  // unused, kept
    EXPECT_EQ(Hex(r.data() + 4, 5), "04 45 43 48 4F");
    EXPECT_EQ(Hex(r.data() + 45, 7), "01 04 01 1E FE F4 01");  // Typ to CountKill
    EXPECT_EQ(Hex(r.data() + 52, 10), "02 01 01 02 03 04 11 12 13 14");
    EXPECT_EQ(Hex(r.data() + 62, 10), "04 03 05 06 07 08 21 22 23 24");
    EXPECT_EQ(Hex(r.data() + 72, 10), "06 05 09 0A 0B 0C 31 32 33 34");
    EXPECT_EQ(r[82], 21);                        // "I`ve a new area: ECHO"
    EXPECT_EQ(Hex(r.data() + 143, 2), "00 10");  // AkaAddress, Age
    EXPECT_EQ(Hex(r.data() + 145, 61), Hex(Bytes(61, 0).data(), 61));
    EXPECT_EQ(Hex(r.data() + 206, 11), "07 00 08 00 09 00 34 12 01 00 00");
    EXPECT_EQ(Hex(r.data() + 217, 7), Hex(original.data() + 224 + 217, 7));  // free space, kept
  }
}

// In 2.5x a board is free only where no other area can come to be found
// there: its record carries no other number, the index names no other
// record for it, and no other record carries its number (a rebuilt index
// might name that one). 2.0x looks at the name alone.
TEST(Ra2AreaTable, A25BoardIsFreeWhereNoOtherAreaCanBeFoundThere) {
  Bytes table = Ra2File({"A", "", "", "", "", "", "", ""}, kNumbered, {}, 8);
  Put16(table, kRa2Record(2), 7);  // record 2 carries area 7, which the index names it for
  Put16(table, kRa2Record(5), 3);  // record 5 carries area 3, which the index names it for
  Put16(table, kRa2Record(4), 0);  // board 4: record 6 carries its number, unindexed
  Put16(table, kRa2Record(6), 4);
  const Bytes index = Entries({1, 0, 5, 0, 0, 0, 2, 0});
  for (const Version& v : kVersions) {
    SCOPED_TRACE(v.name);
    testing::TableOnDisk t = OnDisk(v, table, index);
    ASSERT_TRUE(t.table->Load().ok());
    EXPECT_EQ(t.table->FindSlot(AreaTag("NEW")).slot, v.numbered ? 8 : 2);
    EXPECT_EQ(t.table->FreeSlots(), v.numbered ? 1 : 7);
    EXPECT_EQ(t.table->Slots(), 8);
  }
}

TEST(Ra2AreaTable, RefusedFiles) {
  Bytes long_name = Ra2File({"A"}, kNumbered, {"JAM"});
  long_name[kRa2Record(201) + 4] = 41;
  const Bytes unindexed = Ra2File({"A", "B"}, kNumbered, {}, 2);
  const struct {
    const char* name;
    const Version& version;
    Bytes table;
    std::optional<Bytes> index;
    std::string reason;  // %s: the directory
  } kCases[] = {
      {"not whole records", kVersions[0], Bytes(225, 0), std::nullopt,
       "it holds 225 bytes, no whole number of records of 224 bytes"},
      {"a 1.x file", kVersions[1], testing::RaFile({"A"}), std::nullopt,
       "it holds 25600 bytes, no whole number of records of 224 bytes (as many as a "
       "RemoteAccess 1.x file has: without `RA-Version:` the table is read as one)"},
      {"a name too long behind the boards", kVersions[0], long_name, std::nullopt,
       "record 201 has a name length of 41 (at most 40)"},
      {"an index that lacks an area", kVersions[1], unindexed, Entries({1}),
       "its index `%sMESSAGES.RDX` does not agree with it: area 2 is in record 2, but the "
       "index names no record"},
      {"an index of half an entry", kVersions[1], unindexed, Bytes{1, 0, 2, 0, 0},
       "its index `%sMESSAGES.RDX` does not agree with it: the index has 5 bytes, not whole "
       "entries"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::TableOnDisk t = OnDisk(c.version, c.table, c.index);
    std::string reason = c.reason;
    if (const std::size_t at = reason.find("%s"); at != std::string::npos) {
      reason.replace(at, 2, t.dir.Path(""));
    }
    const Status loaded = t.table->Load();
    EXPECT_EQ(loaded.ok() ? "" : loaded.line(),
              "I can`t read `" + t.path() + "` as a RemoteAccess " + c.version.name +
                  " area table: " + reason + ". Nothing is changed.");
    EXPECT_TRUE(t.table->Close().ok());
    EXPECT_EQ(t.content(), c.table);
  }
  // 2.0x beside an index, which 2.5x keeps and EleBBS and the doors take for
  // 2.5x: an area it cannot name would be out of their reach.
  testing::TableOnDisk t(Ra20Kind(), unindexed);
  t.dir.Write("messages.rdx", Entries({1, 2}));
  const Status loaded = t.table->Load();
  EXPECT_EQ(loaded.line(),
            "I can`t read `" + t.path() + "` as a RemoteAccess 2.0x area table: `" +
                // As a case-blind file system finds it: as asked.
                t.dir.Path(testing::kCaseBlindNames ? "MESSAGES.RDX" : "messages.rdx") +
                "` stands beside it, the area index of RemoteAccess 2.5x, which "
                "`RA-Version: 2.5` names. Nothing is changed.");
}

// The index entries of the new areas come before their records in the
// commit, in place or growing the index from its end; a cut between the
// two files leaves a file and an index that agree, with the boards free as
// before, and the commit made again gives the areas.
TEST(Ra2AreaTable, TheIndexEntryComesBeforeItsRecord) {
  const Bytes table = Ra2File({"A", "", "C"}, kNumbered, {}, 7);
  const Bytes index = Entries({1, 0, 3});  // as far as the highest area EleBBS indexed
  testing::TableOnDisk t(Ra25Kind(), table, {index});
  ASSERT_TRUE(t.table->Load().ok());
  Commit commit;
  commit.table = t.path();
  ASSERT_TRUE(t.Plan({{2, "TWO"}, {5, "FIVE"}, {7, "SEVEN"}}, &commit).ok());
  ASSERT_EQ(commit.changes.size(), 6u);
  const struct {
    FileRole file;
    uint64_t offset;
    std::string bytes, prior;
  } kWant[] = {
      {kRdxFile, 2, "02 00", "00 00"},
      {kRdxFile, 6, "00 00 05 00", ""},  // entry 4 of 0, then 5
      {kRdxFile, 10, "00 00 07 00", ""},
      {FileRole::kTable, 224, "", ""},
      {FileRole::kTable, 4 * 224, "", ""},
      {FileRole::kTable, 6 * 224, "", ""},
  };
  for (std::size_t i = 0; i < commit.changes.size(); ++i) {
    SCOPED_TRACE(i);
    const Change& c = commit.changes[i];
    EXPECT_EQ(c.file, kWant[i].file);
    EXPECT_EQ(c.offset, kWant[i].offset);
    EXPECT_EQ(c.size_before, c.file == kRdxFile ? 6u : table.size());
    if (c.file == kRdxFile) {
      EXPECT_EQ(Hex(c.Bytes()), kWant[i].bytes);
      EXPECT_EQ(Hex(c.prior), kWant[i].prior);
    }
    EXPECT_EQ(t.table->CheckChange(c, commit), "");
  }
  // What no run works out for these areas.
  const struct {
    const char* name;
    std::size_t change;
    void (*edit)(Change*);
    const char* why;
  } kForged[] = {
      {"another record named", 0, [](Change* c) { c->pieces[0].bytes[0] = 3; },
       "names another record than its area's"},
      {"a stray entry grown in", 1, [](Change* c) { c->pieces[0].bytes[0] = 9; },
       "names another record than its area's"},
      {"the next entry", 0, [](Change* c) { c->offset = 4; }, "is not the index entry of its area"},
      {"grown over the index", 1,
       [](Change* c) {
         c->offset = 4;
         c->pieces[0].bytes.insert(c->pieces[0].bytes.begin(), {0, 0});
       },
       "is not the index entry of its area"},
      {"a record beyond its slot", 3, [](Change* c) { c->offset += 1; },
       "reaches beyond the slot of its area"},
  };
  for (const auto& f : kForged) {
    SCOPED_TRACE(f.name);
    Change c = commit.changes[f.change];
    f.edit(&c);
    EXPECT_EQ(t.table->CheckChange(c, commit), f.why);
  }
  // A cut after the index was made and synced, before the file.
  {
    Bytes cut = index;
    for (const Change& c : commit.changes) {
      if (c.file != kRdxFile) continue;
      const Bytes bytes = c.Bytes();
      if (cut.size() < c.offset + bytes.size()) cut.resize(c.offset + bytes.size());
      std::copy(bytes.begin(), bytes.end(), cut.begin() + std::ptrdiff_t(c.offset));
    }
    EXPECT_EQ(RdxDisagreement(table, cut), "");
    testing::TableOnDisk after(Ra25Kind(), table, {cut});
    ASSERT_TRUE(after.table->Load().ok());
    EXPECT_EQ(after.table->FindSlot(AreaTag("TWO")).slot, 2);
    EXPECT_EQ(after.table->FreeSlots(), 5);
  }
  ASSERT_TRUE(t.Make(commit).ok());
  Bytes want = table, want_index = index;
  for (AreaNumber board : {2, 5, 7}) want_index = ExpectedRa2Index(want_index, board);
  want = ExpectedRa2File(want, 2, "TWO", {}, kNumbered);
  want = ExpectedRa2File(want, 5, "FIVE", {}, kNumbered);
  want = ExpectedRa2File(want, 7, "SEVEN", {}, kNumbered);
  EXPECT_EQ(Hex(t.content()), Hex(want));
  EXPECT_EQ(Hex(t.beside()), "01 00 02 00 03 00 00 00 05 00 00 00 07 00");
  EXPECT_EQ(Hex(t.beside()), Hex(want_index));
  EXPECT_EQ(RdxDisagreement(t.content(), t.beside()), "");
}

// An index that grows with the commit, cut by a power loss at every call
// of its making, whatever the disk keeps of the writes not synced: the file
// and its index agree, each new area's record is as before or whole, and
// the commit the journal holds, made again, gives every area.
TEST(Ra2AreaTable, AGrowingIndexCutAtEveryCallStillAgreesWithTheFile) {
  using Keep = testing::PowerCutPlatform::Keep;
  const Bytes table = Ra2File({"A", "", "C"}, kNumbered, {}, 7);
  const Bytes index = Entries({1, 0, 3});
  const std::vector<std::pair<AreaNumber, std::string>> areas = {
      {2, "TWO"}, {5, "FIVE"}, {7, "SEVEN"}};
  Bytes want = table, want_index = index;
  for (const auto& [board, tag] : areas) {
    want = ExpectedRa2File(want, board, tag, {}, kNumbered);
    want_index = ExpectedRa2Index(want_index, board);
  }
  std::size_t calls = 0;
  {
    testing::TableOnDisk t(Ra25Kind(), table, {index});
    ASSERT_TRUE(t.table->Load().ok());
    Commit commit;
    commit.table = t.path();
    ASSERT_TRUE(t.Plan(areas, &commit).ok());
    testing::FaultyPlatform counting(t.platform, testing::Fault{});
    ASSERT_TRUE(t.Make(commit, &counting).ok());
    calls = counting.calls().size();
  }
  for (std::size_t k = 1; k <= calls; ++k) {
    for (const Keep keep : {Keep::kNothingUnsynced, Keep::kEverything, Keep::kSome}) {
      testing::TableOnDisk t(Ra25Kind(), table, {index});
      ASSERT_TRUE(t.table->Load().ok());
      Commit commit;
      commit.table = t.path();
      ASSERT_TRUE(t.Plan(areas, &commit).ok());
      testing::PowerCutPlatform cut(t.platform, int(k));
      (void)t.Make(commit, &cut);
      cut.Cut(keep, unsigned(k));
      SCOPED_TRACE(cut.FailedCallName() + ", keeping " + std::to_string(int(keep)));
      const Bytes file = t.content(), rdx = t.beside();
      EXPECT_EQ(RdxDisagreement(file, rdx), "");
      for (const auto& [board, tag] : areas) {
        const auto record = [&](const Bytes& b) { return Hex(b.data() + kRa2Record(board), 224); };
        EXPECT_TRUE(record(file) == record(table) || record(file) == record(want)) << board;
      }
      Journal journal(t.platform, t.dir.Path("journal"));
      ASSERT_TRUE(journal.Open(true).ok());
      std::optional<Commit> left;
      JournalContent content;
      ASSERT_TRUE(journal.Read(&left, &content).ok());
      if (!left) {
        // Nothing was written before the commit was durable, or all of it
        // was before the journal was emptied.
        EXPECT_TRUE((file == table && rdx == index) || (file == want && rdx == want_index));
        continue;
      }
      std::vector<RunFile> files;
      t.table->Files(&files);
      Outcome outcome;
      ASSERT_TRUE(MakeCommit(t.platform, journal, *left, files, &outcome, true).ok());
      EXPECT_TRUE(outcome.slot_taken.empty() && outcome.lost.empty());
      EXPECT_EQ(Hex(t.content()), Hex(want));
      EXPECT_EQ(Hex(t.beside()), Hex(want_index));
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The commit is worked out on the files as they are now: an entry of a new
// area that another program wrote meanwhile, or an index of another
// length, refuses it, as a slot of the file does.
TEST(Ra2AreaTable, AnIndexChangedMeanwhileRefusesTheCommit) {
  const Bytes table = Ra2File({"A", "", "C"}, kNumbered, {}, 3);
  const struct {
    const char* name;
    Bytes index_now;
    bool refused;
  } kCases[] = {
      {"as loaded", Entries({1, 0, 3}), false},
      {"another area's entry", Entries({0, 0, 3}), false},
      {"the new area's entry", Entries({1, 2, 3}), true},
      {"grown", Entries({1, 0, 3, 0}), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::TableOnDisk t(Ra25Kind(), table, {Entries({1, 0, 3})});
    ASSERT_TRUE(t.table->Load().ok());
    t.dir.Write("MESSAGES.RDX", c.index_now);
    Commit commit;
    const Status planned = t.Plan({{2, "TWO"}}, &commit);
    EXPECT_EQ(planned.ok() ? "" : planned.line(),
              c.refused ? "The table `" + t.dir.Path("MESSAGES.RDX") +
                              "` was changed while this run worked; nothing is changed. Run again."
                        : "");
  }
}

// What a dry run takes into memory of an earlier run's commit: the entry
// and the record, as if made.
TEST(Ra2AreaTable, AdoptsTheIndexEntryAndTheRecord) {
  const Bytes table = Ra2File({"A", "", ""}, kNumbered, {}, 3);
  testing::TableOnDisk made(Ra25Kind(), table, {Entries({1})});
  ASSERT_TRUE(made.table->Load().ok());
  Commit commit;
  ASSERT_TRUE(made.Plan({{2, "TWO"}}, &commit).ok());
  testing::TableOnDisk t(Ra25Kind(), table, {Entries({1})});
  ASSERT_TRUE(t.table->Load().ok());
  for (const Change& c : commit.changes) t.table->Adopt(c);
  EXPECT_EQ(t.table->FindSlot(AreaTag("two")).kind, SlotAnswer::Kind::kDefined);
  EXPECT_EQ(t.table->FindSlot(AreaTag("NEW")).slot, 3);
  const std::vector<SlotInfo> used = t.table->UsedSlots();
  ASSERT_EQ(used.size(), 2u);
  EXPECT_EQ(used[1].number, 2);
  EXPECT_EQ(used[1].name, "TWO");
  EXPECT_EQ(used[1].type, 2);
  EXPECT_EQ(used[1].control_type, 3);
  EXPECT_EQ(used[1].days, 14);
  EXPECT_EQ(used[1].maxi, 2000);
  EXPECT_EQ(t.content(), table);  // nothing written
}

}  // namespace
}  // namespace echoforge
