#include "bbs/ra_table.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/scratch.h"
#include "support/table_fixture.h"

namespace echoforge {
namespace {

using testing::Bytes;
using testing::ExpectedRaRecord;
using testing::Hex;
using testing::kRaRecord;
using testing::RaFile;
using testing::ScratchDir;

TEST(RaRecord, DefaultProfileByteForByte) {
  std::array<uint8_t, 128> r;
  r.fill(0xEE);
  FillRaRecord(r, "NEWECHO", NewAreaProfile());
  EXPECT_EQ(Hex(r.data(), 66),
            "07 4E 45 57 45 43 48 4F EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE EE"
            " EE EE EE EE EE EE EE EE EE EE EE EE EE"
            " 02 01 00 0E 0E D0 07 05 00 00 00 00 00 14 00 00 00 00 00 10 27 00 00 00 00");
  EXPECT_EQ(Hex(r.data() + 66, 26),
            "18 49 60 76 65 20 61 20 6E 65 77 20 61 72 65 61 3A 20 4E 45 57 45 43 48 4F EE");
  EXPECT_EQ(r[127], 0);
}

TEST(RaRecord, TypeLimitTagLengthsAndStaleBytes) {
  const struct {
    uint8_t type, stored;
    std::string tag;
  } kCases[] = {
      {0, 0, "A"}, {1, 1, "LOCAL"}, {2, 2, "ECHO"}, {3, 2, "ABCDEFGHIJKLMNOPQRSTUV"}, {255, 2, "X"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(int(c.type));
    NewAreaProfile p;
    p.type = c.type;
    p.aliases = true;
    p.days = -5;
    p.maxi = -25536;
    p.read_flags = {1, 2, 3, 4};
    std::array<uint8_t, 128> r;
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = uint8_t(i + 0x80);
    const auto want = ExpectedRaRecord(r, c.tag, c.stored, p);
    FillRaRecord(r, c.tag, p);
    EXPECT_EQ(Hex(r), Hex(want));
  }
  std::array<uint8_t, 128> r{};
  FillRaRecord(r, "ABCDEFGHIJKLMNOPQRSTUV", NewAreaProfile());
  EXPECT_EQ(r[66], 39);  // "I`ve a new area: " and the whole 22-character tag
}

TEST(RaRecord, CombinedHasNoEffect) {
  NewAreaProfile on, off;
  off.combined = false;
  std::array<uint8_t, 128> a{}, b{};
  FillRaRecord(a, "TAG", on);
  FillRaRecord(b, "TAG", off);
  EXPECT_EQ(a, b);
}

TEST(RaAreaTable, SlotsLoadAndSave) {
  Bytes original = RaFile({"A1", "", "A3"});
  testing::TableOnDisk t(RaKind(), original);
  AreaTable& table = *t.table;
  ASSERT_TRUE(table.Load().ok());
  const std::string tag = "ABCDEFGHIJKLMNOPQRSTUV";
  SlotAnswer a = table.FindSlot(AreaTag(tag));
  ASSERT_EQ(a.kind, SlotAnswer::Kind::kFree);
  ASSERT_EQ(a.slot, 2);
  t.Fill(2, tag);
  EXPECT_EQ(table.FindSlot(AreaTag(tag)).kind, SlotAnswer::Kind::kDefined);  // 22 fit whole
  EXPECT_EQ(table.FindSlot(AreaTag(tag.substr(0, 16))).slot, 4);
  ASSERT_TRUE(table.Close().ok());

  std::array<uint8_t, 128> record;
  std::copy_n(original.begin() + kRaRecord(2), 128, record.begin());
  const auto want = ExpectedRaRecord(record, tag, 2, NewAreaProfile());
  std::copy(want.begin(), want.end(), original.begin() + kRaRecord(2));
  EXPECT_EQ(t.content(), original);
}

TEST(RaAreaTable, FullTablesAndRefusedFiles) {
  const struct {
    const char* name;
    Bytes content;
    SlotAnswer::Kind kind;
    AreaNumber slot;
    std::string reason;
  } kCases[] = {
      {"199 in use", RaFile(testing::FullNames({200})), SlotAnswer::Kind::kFree, 200, ""},
      {"200 in use", RaFile(testing::FullNames()), SlotAnswer::Kind::kFull, 0, ""},
      {"short", Bytes(25599, 0), SlotAnswer::Kind::kFull, 0,
       "it holds 25599 bytes where 25600 are needed"},
      {"longer", RaFile({}, 128), SlotAnswer::Kind::kFull, 0,
       "it holds 25728 bytes where 25600 are needed"},
      {"RemoteAccess 2.x", Bytes(200 * 224, 0), SlotAnswer::Kind::kFull, 0,
       "it holds 44800 bytes where 25600 are needed (records of 224 bytes: for RemoteAccess "
       "2.0x or 2.5x, add `RA-Version: 2` or `RA-Version: 2.5`)"},
      {"a QuickBBS file", testing::QbbsFile({}), SlotAnswer::Kind::kFull, 0,
       "it holds 9711 bytes where 25600 are needed"},
      {"name length 41",
       [] {
         Bytes b = RaFile({});
         b[kRaRecord(3)] = 41;
         return b;
       }(),
       SlotAnswer::Kind::kFull, 0, "area 3 has a name length of 41 (at most 40)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::TableOnDisk t(RaKind(), c.content);
    AreaTable& table = *t.table;
    const Status loaded = table.Load();
    EXPECT_EQ(loaded.ok() ? "" : loaded.line(),
              c.reason.empty() ? ""
                               : "I can`t read `" + t.path() + "` as a RemoteAccess area table: " +
                                     c.reason + ". Nothing is changed.");
    if (loaded.ok()) {
      const SlotAnswer a = table.FindSlot(AreaTag("NEW"));
      EXPECT_EQ(a.kind, c.kind);
      EXPECT_EQ(a.slot, c.slot);
    }
    EXPECT_TRUE(table.Close().ok());
    EXPECT_EQ(t.content(), c.content);
  }
}

}  // namespace
}  // namespace echoforge
