#include "sources/dbridge_list_source.h"

#include <set>

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/growing_file.h"
#include "support/scratch.h"

namespace echoforge {
namespace {

using testing::Bytes;
using testing::DbridgeRecord;
using testing::GrowingFile;
using testing::ScratchDir;

// What the source offers from here on, in order.
std::vector<std::string> Rest(TagSource& source) {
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
  return tags;
}

std::vector<std::string> Offered(const Bytes& list) {
  ScratchDir dir;
  dir.Write("dbridge.aa1", list);
  NativePlatform platform;
  std::unique_ptr<File> file;
  EXPECT_TRUE(platform.OpenExisting(dir.Path("dbridge.aa1"), OpenMode::kReadWrite, &file).ok());
  uint64_t size = 0;
  EXPECT_TRUE(MeasureDbridgeList(*file, dir.Path("dbridge.aa1"), &size).ok());
  EXPECT_EQ(size, list.size());
  DBridgeListSource source(std::move(file), dir.Path("dbridge.aa1"), size);
  const std::vector<std::string> tags = Rest(source);
  EXPECT_TRUE(source.Close().ok());
  EXPECT_EQ(dir.ReadBytes("dbridge.aa1"), list);  // never written
  return tags;
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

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

// Records that a writer adds while the list is read are not read: a list
// that never stops growing does not hold the run.
TEST(DBridgeListSource, IsReadToItsLengthWhenOpened) {
  const Bytes two = Concat({DbridgeRecord("A"), DbridgeRecord("B")});
  auto file = std::make_unique<GrowingFile>(Text(two), 4096, Text(DbridgeRecord("GROWN")));
  GrowingFile* const reads = file.get();
  uint64_t size = 0;
  ASSERT_TRUE(MeasureDbridgeList(*file, "dbridge.aa1", &size).ok());
  DBridgeListSource source(std::move(file), "dbridge.aa1", size);
  EXPECT_EQ(Rest(source), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(reads->read(), two.size());
  EXPECT_EQ(reads->reads(), 2);  // one per record, none behind the length
}

// The most areas are read; a list one byte longer is refused with its
// length, before a record of it is read.
TEST(DBridgeListSource, AListLongerThanTheMostIsRefused) {
  EXPECT_EQ(kMaxDbridgeList, 4915125u);
  for (const uint64_t size : {kMaxDbridgeList, kMaxDbridgeList + 1}) {
    SCOPED_TRACE(size);
    GrowingFile file(std::string(std::size_t(size), '\0'), 4096);
    uint64_t measured = 0;
    const Status s = MeasureDbridgeList(file, "/bbs/DBRIDGE.AA1", &measured);
    EXPECT_EQ(file.reads(), 0);
    if (size == kMaxDbridgeList) {
      EXPECT_TRUE(s.ok());
      EXPECT_EQ(measured, size);
      continue;
    }
    EXPECT_EQ(s.kind(), Status::Kind::kRefusal);
    EXPECT_EQ(s.line(),
              "I can`t read `/bbs/DBRIDGE.AA1` as a D'Bridge area list: it holds 4915126 bytes, "
              "more than a list of 65535 areas (4915125 bytes). Nothing is changed.");
  }
}

// Read ahead at any record, the tags ahead are named (deleted areas give
// none) and the records are offered afterwards as they would have been.
TEST(DBridgeListSource, TagsAheadLeaveTheOffersAsTheyWere) {
  Bytes deleted = DbridgeRecord("GONE");
  deleted[0] = 0;
  const Bytes list = Concat({DbridgeRecord("ONE"), deleted, DbridgeRecord("TWO"),
                             DbridgeRecord("ONE"), DbridgeRecord("THREE")});
  const std::vector<std::string> all = {"ONE", "", "TWO", "ONE", "THREE"};
  for (std::size_t before = 0; before <= all.size(); ++before) {
    SCOPED_TRACE(before);
    DBridgeListSource source(std::make_unique<GrowingFile>(Text(list) + "short", 4096),
                             "dbridge.aa1", list.size() + 5);
    std::vector<std::string> offered;
    for (std::size_t i = 0; i < before; ++i) {
      AreaTag tag;
      FeedNode feed;
      bool more = false;
      ASSERT_TRUE(source.Next(&tag, &feed, &more).ok());
      ASSERT_TRUE(more);
      offered.push_back(tag.str());
    }
    std::multiset<std::string> named, want;
    ASSERT_TRUE(source.TagsAhead([&](std::string_view t) { named.emplace(t); }).ok());
    for (std::size_t i = before; i < all.size(); ++i) {
      if (!all[i].empty()) want.insert(all[i]);
    }
    EXPECT_EQ(named, want);
    for (const std::string& t : Rest(source)) offered.push_back(t);
    EXPECT_EQ(offered, all);
  }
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
