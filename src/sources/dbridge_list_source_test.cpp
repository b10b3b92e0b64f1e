#include "sources/dbridge_list_source.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/scratch.h"

namespace echoforge {
namespace {

using testing::Bytes;
using testing::DbridgeRecord;
using testing::ScratchDir;

std::vector<std::string> Offered(const Bytes& list) {
  ScratchDir dir;
  dir.Write("dbridge.aa1", list);
  NativePlatform platform;
  std::unique_ptr<File> file;
  EXPECT_TRUE(platform.OpenExisting(dir.Path("dbridge.aa1"), OpenMode::kReadWrite, &file).ok());
  DBridgeListSource source(std::move(file), dir.Path("dbridge.aa1"));
  std::vector<std::string> tags;
  for (;;) {
    AreaTag tag("stale");
    FeedNode feed{7, 7};
    bool more = false;
    EXPECT_TRUE(source.Next(&tag, &feed, &more).ok());
    if (!more) break;
    EXPECT_EQ(feed.net, 0);
    EXPECT_EQ(feed.node, 0);
    tags.push_back(tag.str());
  }
  EXPECT_TRUE(source.Close().ok());
  EXPECT_EQ(dir.ReadBytes("dbridge.aa1"), list);  // never written
  return tags;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

TEST(DBridgeListSource, RecordsOneAfterTheOther) {
  EXPECT_TRUE(Offered({}).empty());
  const std::string t22 = "ABCDEFGHIJKLMNOPQRSTUV";
  EXPECT_EQ(Offered(Concat({DbridgeRecord("ONE"), DbridgeRecord(""), DbridgeRecord(" LEAD"),
                            DbridgeRecord(t22), DbridgeRecord(t22 + "WXYZ1234")})),
            (std::vector<std::string>{"ONE", "", " LEAD", t22, t22}));
}

TEST(DBridgeListSource, ARecordThatIsNotAllocatedIsADeletedArea) {
  Bytes deleted = DbridgeRecord("GONE");
  deleted[0] = 0;
  Bytes allocated = DbridgeRecord("HERE");
  allocated[0] = 1;
  EXPECT_EQ(Offered(Concat({deleted, allocated})), (std::vector<std::string>{"", "HERE"}));
}

TEST(DBridgeListSource, ShortLastRecordIsNeverOffered) {
  const Bytes three = Concat({DbridgeRecord("A"), DbridgeRecord("B"), DbridgeRecord("C")});
  EXPECT_EQ(Offered(Bytes(three.begin(), three.begin() + 160)),
            (std::vector<std::string>{"A", "B"}));
}

TEST(DBridgeListSource, TagBytesAreTakenAsTheyAre) {
  Bytes r = DbridgeRecord("a\r\nb", 4);
  EXPECT_EQ(TagFromDBridgeRecord(std::span<const uint8_t, 75>(r.data(), 75)), "a\r\nb");
  for (int length = 0; length <= 255; ++length) {
    r = DbridgeRecord("", length);
    const std::string tag = TagFromDBridgeRecord(std::span<const uint8_t, 75>(r.data(), 75));
    EXPECT_EQ(tag.size(), std::size_t(std::min(length, 22)));
    EXPECT_EQ(Bytes(tag.begin(), tag.end()), Bytes(r.begin() + 2, r.begin() + 2 + tag.size()));
  }
}

}  // namespace
}  // namespace echoforge
