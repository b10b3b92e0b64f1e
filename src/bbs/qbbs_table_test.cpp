#include "bbs/qbbs_table.h"

#include <gtest/gtest.h>

#include "support/faulty_platform.h"
#include "support/fixtures.h"
#include "support/scratch.h"
#include "support/table_fixture.h"

namespace echoforge {
namespace {

using testing::Bytes;
using testing::Fault;
using testing::FaultyPlatform;
using testing::Hex;
using testing::kQbbsEntry;
using testing::QbbsFile;
using testing::ScratchDir;

TEST(QbbsEntry, FilledFieldByField) {
  std::array<uint8_t, 39> e;
  e.fill(0xEE);  // stale bytes behind the name survive
  FillQbbsEntry(e, "NEWECHO", NewAreaProfile());
  EXPECT_EQ(Hex(e),
            "07 4E 45 57 45 43 48 4F EE EE EE EE EE EE EE EE EE"  // name
            " 03 01 01 00"                                        // type kinds combined aliases
            " 05 00 00 00 00 00"                                  // read level, flags
            " 14 00 00 00 00 00"                                  // write level, flags
            " 10 27 00 00 00 00");                                // sysop level, flags

  NewAreaProfile p;
  p.type = 0;
  p.kinds = 0;
  p.combined = false;
  p.aliases = true;
  p.readlevel = 0x1234;
  p.read_flags = {1, 2, 3, 4};
  p.writelevel = 0xFFFF;
  p.write_flags = {5, 6, 7, 8};
  p.sysoplevel = 0x0102;
  p.sysop_flags = {9, 10, 11, 12};
  p.days = 99;  // not stored by QuickBBS
  e.fill(0xEE);
  FillQbbsEntry(e, "ABCDEFGHIJKLMNOPQRSTUV", p);
  EXPECT_EQ(Hex(e),
            "10 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50"
            " 00 00 00 01 34 12 01 02 03 04 FF FF 05 06 07 08 02 01 09 0A 0B 0C");
}

// A QuickBBS table on disk.
struct Table : testing::TableOnDisk {
  explicit Table(const Bytes& content) : TableOnDisk(QbbsKind(), content) {}
};

SlotAnswer Free(AreaNumber n) { return {SlotAnswer::Kind::kFree, n}; }
const SlotAnswer kDefined{SlotAnswer::Kind::kDefined, 0};
const SlotAnswer kFull{SlotAnswer::Kind::kFull, 0};

TEST(QbbsAreaTable, FindSlotRules) {
  std::vector<std::string> ten = {"A1", "A2", "A3", "A4", "", "A6", "A7", "A8", "A9", "A10"};
  const struct {
    const char* name;
    std::vector<std::string> names;
    std::string tag;
    SlotAnswer want;
  } kCases[] = {
      {"empty table", {}, "NEW", Free(1)},
      {"gap at 5", ten, "NEW", Free(5)},
      {"defined anywhere", ten, "A10", kDefined},
      {"case differs", ten, "a10", kDefined},
      {"trailing blank differs", ten, "A10 ", Free(5)},
      {"199 in use, 200 free", testing::FullNames({200}), "NEW", Free(200)},
      {"all 200 in use", testing::FullNames(), "NEW", kFull},
      {"full but defined", testing::FullNames(), "AREA77", kDefined},
      {"16 characters", {"ABCDEFGHIJKLMNOP"}, "ABCDEFGHIJKLMNOP", kDefined},
      {"long tag found by its first 16", {"ABCDEFGHIJKLMNOP"}, "ABCDEFGHIJKLMNOPQRSTUV", kDefined},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Table t(QbbsFile(c.names));
    ASSERT_TRUE(t.table->Load().ok());
    EXPECT_EQ(t.table->FindSlot(AreaTag(c.tag)), c.want);
  }
}

TEST(QbbsAreaTable, FillTouchesOnlyTheEntryAndItsAreaByte) {
  Bytes original = QbbsFile({"A1", "A2", "A3", "A4"});
  original[kQbbsEntry(5) + 1] = 'O';  // an old name behind a zero length
  original[kQbbsEntry(5) + 12] = 'Z';
  Table t(original);
  ASSERT_TRUE(t.table->Load().ok());
  ASSERT_EQ(t.table->FindSlot(AreaTag("NEWECHO")), Free(5));
  t.Fill(5, "NEWECHO");
  EXPECT_EQ(t.table->FindSlot(AreaTag("NEWECHO")), kDefined);  // seen in the same run
  EXPECT_EQ(t.table->FindSlot(AreaTag("OTHER")), Free(6));
  ASSERT_TRUE(t.table->Close().ok());

  const Bytes want = testing::ExpectedQbbsFile(original, 5, "NEWECHO", NewAreaProfile());
  EXPECT_EQ(t.content(), want);
  EXPECT_EQ(want[kQbbsEntry(5) + 12], 'Z');
}

// The table is written slot by slot, only where this run filled one: what
// another program (a sysop's editor) writes into other slots meanwhile stays.
TEST(QbbsAreaTable, OnlyTheFilledSlotIsWritten) {
  const Bytes original = QbbsFile({"A1", "A2", "A3", "A4"});
  Table t(original);
  ASSERT_TRUE(t.table->Load().ok());
  // An editor renames area 2 while the run works; the run keeps that.
  Bytes edited = original;
  edited[kQbbsEntry(2)] = 6;
  std::copy_n("EDITED", 6, edited.begin() + std::ptrdiff_t(kQbbsEntry(2) + 1));
  t.dir.Write("table", edited);
  Commit commit;
  ASSERT_TRUE(t.Plan({{5, "NEWECHO"}}, &commit).ok());
  ASSERT_EQ(commit.changes.size(), 2u);
  const Bytes want = testing::ExpectedQbbsFile(original, 5, "NEWECHO", NewAreaProfile());
  const struct { std::size_t offset, size; } kRanges[] = {{kQbbsEntry(5), 39}, {1089 + 5, 1}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const Change& c = commit.changes[i];
    EXPECT_EQ(c.kind, Change::Kind::kPatch);
    EXPECT_EQ(c.file, FileRole::kTable);
    EXPECT_EQ(c.offset, kRanges[i].offset);
    const auto at = want.begin() + std::ptrdiff_t(kRanges[i].offset);
    EXPECT_EQ(c.Bytes(), Bytes(at, at + std::ptrdiff_t(kRanges[i].size)));
    const auto old = original.begin() + std::ptrdiff_t(kRanges[i].offset);
    EXPECT_EQ(c.prior, Bytes(old, old + std::ptrdiff_t(kRanges[i].size)));
  }
  ASSERT_TRUE(t.Make(commit).ok());
  EXPECT_EQ(t.content(), testing::ExpectedQbbsFile(edited, 5, "NEWECHO", NewAreaProfile()));

  Table untouched(original);  // nothing filled, nothing written
  ASSERT_TRUE(untouched.table->Load().ok());
  ASSERT_TRUE(untouched.table->Close().ok());
  EXPECT_EQ(untouched.content(), original);
}

// Right before the commit the table is read again: a slot filled by
// another program meanwhile, or one of the run's tags added elsewhere,
// keeps the whole run from being committed.
TEST(QbbsAreaTable, ATableChangedWhileTheRunWorkedRefusesTheCommit) {
  const Bytes original = QbbsFile({"A1", "A2", "A3", "A4"});
  const auto named = [&](AreaNumber slot, const std::string& name) {
    Bytes b = original;
    b[kQbbsEntry(slot)] = uint8_t(name.size());
    std::copy(name.begin(), name.end(), b.begin() + std::ptrdiff_t(kQbbsEntry(slot) + 1));
    return b;
  };
  Bytes area_byte = original;
  area_byte[1089 + 6] = 3;
  const struct {
    const char* name;
    Bytes now;
    bool refused;
  } kCases[] = {
      {"the run's slot filled", named(5, "SYSOP.EDIT"), true},
      {"the run's area byte set", area_byte, true},
      {"the run's tag in another slot", named(7, "newecho"), true},
      {"another slot renamed", named(2, "EDITED"), false},
      {"the table cut short", Bytes(original.begin(), original.end() - 1), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Table t(original);
    ASSERT_TRUE(t.table->Load().ok());
    t.dir.Write("table", c.now);
    Commit commit;
    const Status s = t.Plan({{5, "NEWECHO"}, {6, "OTHER"}}, &commit);
    if (!c.refused) {
      EXPECT_TRUE(s.ok());
      continue;
    }
    EXPECT_EQ(s.line(), "The table `" + t.path() +
                            "` was changed while this run worked; nothing is changed. Run again.");
    EXPECT_EQ(t.content(), c.now);
  }
}

TEST(QbbsAreaTable, ShortOrForeignFileIsRefusedAndLeftAlone) {
  Bytes long_name = QbbsFile({"A1"});
  long_name[kQbbsEntry(200)] = 17;
  const struct {
    const char* name;
    Bytes content;
    std::string reason;
  } kCases[] = {
      {"short", Bytes(9710, 0), "it holds 9710 bytes where 9711 are needed"},
      {"empty", Bytes(), "it holds 0 bytes where 9711 are needed"},
      {"longer", QbbsFile({"A1"}, 1), "it holds 9712 bytes where 9711 are needed"},
      {"a RemoteAccess file", testing::RaFile({}), "it holds 25600 bytes where 9711 are needed"},
      {"name length above 16", long_name, "area 200 has a name length of 17 (at most 16)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Table t(c.content);
    EXPECT_EQ(t.table->Load().line(), "I can`t read `" + t.path() + "` as a QuickBBS area table: " +
                                          c.reason + ". Nothing is changed.");
    EXPECT_TRUE(t.table->Close().ok());
    EXPECT_EQ(t.content(), c.content);
  }
}

TEST(QbbsAreaTable, ASlotWriteThatBreaksOffPutsTheOldBytesBack) {
  const Bytes original = QbbsFile({"A1"});
  for (const Fault::Kind kind : {Fault::Kind::kShort, Fault::Kind::kError}) {
    Table t(original);
    ASSERT_TRUE(t.table->Load().ok());
    Commit commit;
    ASSERT_TRUE(t.Plan({{2, "NEW"}}, &commit).ok());
    Fault fault = Fault::Named("write " + t.path(), 28);
    fault.kind = kind;
    FaultyPlatform platform(t.platform, fault);
    const Status s = t.Make(commit, &platform);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.failure().error.code, kind == Fault::Kind::kShort ? 0 : 28);
    EXPECT_EQ(s.exit_code(), kind == Fault::Kind::kShort ? 101 : 28);
    EXPECT_TRUE(platform.fault_hit());
    EXPECT_EQ(t.content(), original);
  }
}

TEST(QbbsAreaTable, ATableThatCannotBeOpenedToWriteIsAStop) {
  Table t(QbbsFile({}));
  ASSERT_TRUE(t.table->Load().ok());
  Commit commit;
  ASSERT_TRUE(t.Plan({{1, "NEW"}}, &commit).ok());
  FaultyPlatform platform(t.platform, Fault::Named("open " + t.path(), 13));
  const Status s = t.Make(commit, &platform);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.failure().error.code, 13);
  EXPECT_EQ(s.failure().file, t.path());
  EXPECT_EQ(t.content(), QbbsFile({}));
}

}  // namespace
}  // namespace echoforge
