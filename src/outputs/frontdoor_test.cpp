#include "outputs/frontdoor.h"

#include <gtest/gtest.h>

#include "support/commit_helper.h"
#include "support/fixtures.h"
#include "support/scratch.h"

namespace echoforge {
namespace {

using testing::Bytes;
using testing::ExpectedFolderRecord;
using testing::Hex;
using testing::ScratchDir;

TEST(FolderRecord, BothLayoutsEveryType) {
  const struct {
    uint8_t type;
    std::array<uint8_t, 4> flags;
  } kTypes[] = {
      {0, {0x04, 0, 0, 0x50}}, {2, {0x14, 0, 0, 0x50}},   {3, {0x06, 0, 0, 0x90}},
      {1, {0x14, 0, 0, 0x18}},  // netmail: message base, netmail, private, export
      {4, {0x06, 0, 0, 0x90}}, {255, {0x06, 0, 0, 0x90}},  // echomail, as the tables take it
  };
  for (FrontDoorLayout layout : {FrontDoorLayout::k199, FrontDoorLayout::k199b}) {
    for (const auto& t : kTypes) {
      for (const std::string tag : {"A", "ABCDEFGHIJKLMNOPQRSTUV"}) {
        SCOPED_TRACE(std::to_string(int(layout)) + " type " + std::to_string(t.type) + " " + tag);
        EXPECT_EQ(Hex(BuildFolderRecord(layout, tag, 7, t.type, 9)),
                  Hex(ExpectedFolderRecord(FolderRecordSize(layout), tag, 7, 9, t.flags)));
      }
    }
  }
}

TEST(FolderRecord, TailBytesAsPinned) {
  const Bytes b = BuildFolderRecord(FrontDoorLayout::k199b, "X", 7, 3, 1);
  EXPECT_EQ(Hex(b.data() + 106, 16), "01 06 00 00 90 FF FF FF FF 01 00 00 00 00 07 00");
  const Bytes a = BuildFolderRecord(FrontDoorLayout::k199, "X", 300, 0, 1);
  EXPECT_EQ(Hex(a.data() + 106, 5), "01 04 00 00 50");
  EXPECT_EQ(Hex(a.data() + 128, 7), "01 00 00 00 00 2C 01");
}

TEST(FrontDoorOutput, AppendsBehindTheLastWholeRecord) {
  const struct {
    FrontDoorLayout layout;
    std::size_t before;
    std::size_t at;
  } kCases[] = {
      {FrontDoorLayout::k199, 0, 0},
      {FrontDoorLayout::k199, 300, 270},  // two whole records and a torn tail
      {FrontDoorLayout::k199b, 244, 244},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.before);
    ScratchDir dir;
    const Bytes old(c.before, 0xAB);
    dir.Write("folder.fd", old);
    NativePlatform platform;
    std::unique_ptr<File> file;
    ASSERT_TRUE(platform.OpenExisting(dir.Path("folder.fd"), OpenMode::kReadWrite, &file).ok());
    const NewAreaProfile defaults;
    FrontDoorOutput output(platform, OpenedFile{std::move(file), dir.Path("folder.fd")},
                           FolderSettings{c.layout, defaults.type, defaults.origin},
                           OpenMode::kReadWrite);
    const testing::Made made = testing::PlanAndMake(
        platform, dir, output, {{"FIRST", 1, {}}, {"SECOND", 2, {}}, {"THIRD", 3, {}}});
    ASSERT_TRUE(made.status.ok());
    ASSERT_TRUE(output.Close().ok());
    Bytes want(old.begin(), old.begin() + std::ptrdiff_t(c.at));
    for (const auto& [tag, n] : {std::pair{"FIRST", 1}, {"SECOND", 2}, {"THIRD", 3}}) {
      const Bytes r = ExpectedFolderRecord(FolderRecordSize(c.layout), tag, AreaNumber(n), 1,
                                           {0x06, 0, 0, 0x90});
      want.insert(want.end(), r.begin(), r.end());
    }
    EXPECT_EQ(dir.ReadBytes("folder.fd"), want);
    EXPECT_TRUE(made.planned.empty() && made.lost.empty());
  }
}

std::string Record(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(FolderRecordReading, RecordsOfOursAndHandMadeOnes) {
  using testing::ExpectedFolderRecord;
  // The flags of Types 0 to 3, little-endian.
  const std::array<std::array<uint8_t, 4>, 4> kFlags = {
      {{0x04, 0, 0, 0x50}, {0x14, 0, 0, 0x18}, {0x14, 0, 0, 0x50}, {0x06, 0, 0, 0x90}}};
  for (const auto& [size, layout] : {std::pair{std::size_t(122), FrontDoorLayout::k199b},
                                     std::pair{std::size_t(135), FrontDoorLayout::k199}}) {
    SCOPED_TRACE(size);
    std::string file;
    for (int type = 0; type < 4; ++type) {
      file += Record(ExpectedFolderRecord(size, "TYPE" + std::to_string(type), uint16_t(10 + type),
                                          uint8_t(type * 3), kFlags[std::size_t(type)]));
    }
    Bytes everyone = ExpectedFolderRecord(size, "EVERYONE", 20, 1, kFlags[3]);
    everyone[size == 122 ? 115 : 128] = 0xFF;  // all users: FrontDoor's setup
    file += Record(everyone);
    file += Record(ExpectedFolderRecord(size, "NOFLAGS", 21, 1, {0, 0, 0, 0}));
    file += Record(ExpectedFolderRecord(size, "ORIGIN10", 22, 10, kFlags[3]));
    file += Record(ExpectedFolderRecord(size, "", 23, 1, kFlags[3]));  // no title: no entry
    file += Record(ExpectedFolderRecord(size, "TORN", 24, 1, kFlags[3])).substr(0, size - 1);
    const std::vector<ListEntry> entries = ReadFolderRecords(testing::B(file), layout);
    ASSERT_EQ(entries.size(), 7u);
    for (int type = 0; type < 4; ++type) {
      EXPECT_TRUE(entries[std::size_t(type)].ours) << type;
      EXPECT_EQ(entries[std::size_t(type)].number, 10 + type);
      EXPECT_EQ(entries[std::size_t(type)].tag, "TYPE" + std::to_string(type));
      EXPECT_EQ(entries[std::size_t(type)].place, std::size_t(type + 1));
    }
    for (std::size_t i = 4; i < 7; ++i) {
      EXPECT_FALSE(entries[i].ours) << entries[i].tag;
      EXPECT_EQ(entries[i].number, 0);
    }
    EXPECT_EQ(entries[4].tag, "EVERYONE");
  }
}

}  // namespace
}  // namespace echoforge
