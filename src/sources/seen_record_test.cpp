// The record of the messages read: its bytes as the layout lays them out,
// a round trip of many blocks, and what a record cut off, damaged, of
// another program or of a later version reads as.
#include "sources/seen_record.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cstring>

namespace echoforge {
namespace {

using Bytes = std::vector<uint8_t>;
using Verdict = SeenRecordReader::Verdict;

// The check of the layout, as seen_record.h names it: eight bytes at a
// time multiplied into a 64-bit sum, the tail last.
uint64_t Check(const Bytes& b) {
  constexpr uint64_t kOdd = 0x9E3779B97F4A7C15u, kMix = 0xC2B2AE3D27D4EB4Fu;
  uint64_t h = b.size() * kOdd;
  std::size_t i = 0;
  for (; i + 8 <= b.size(); i += 8) {
    uint64_t w = 0;
    for (int k = 0; k < 8; ++k) w |= uint64_t(b[i + k]) << (8 * k);
    h = (h ^ w * kMix) * kOdd;
    h ^= h >> 29;
  }
  uint64_t tail = 0;
  for (std::size_t k = 0; i + k < b.size(); ++k) tail |= uint64_t(b[i + k]) << (8 * k);
  h = (h ^ tail * kMix) * kOdd;
  return h ^ (h >> 32);
}

void Le(Bytes* out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out->push_back(uint8_t(v >> (8 * i)));
}
void Text(Bytes* out, const std::string& s) {
  Le(out, s.size(), 2);
  out->insert(out->end(), s.begin(), s.end());
}
void Raw(Bytes* out, std::initializer_list<int> bytes) {
  for (int b : bytes) out->push_back(uint8_t(b));
}

// A record file held in memory: what the writer and the reader need;
// `at` reads at a place too, a few bytes at a time.
class StringFile : public File {
 public:
  explicit StringFile(std::string* data, bool at = false) : data_(data), at_(at) {}
  IoResult Read(uint8_t* buffer, std::size_t size, std::size_t* got) override {
    *got = pos_ < data_->size() ? std::min(size, data_->size() - pos_) : 0;
    if (*got > 0) std::memcpy(buffer, data_->data() + pos_, *got);
    pos_ += *got;
    return IoResult::Ok();
  }
  IoResult ReadAt(uint64_t offset, uint8_t* buffer, std::size_t size, std::size_t* got) override {
    if (!at_) return File::ReadAt(offset, buffer, size, got);
    *got = offset < data_->size() ? std::min({size, data_->size() - offset, std::size_t(999)}) : 0;
    if (*got > 0) std::memcpy(buffer, data_->data() + offset, *got);
    return IoResult::Ok();
  }
  IoResult Write(const uint8_t* data, std::size_t size) override {
    data_->append(reinterpret_cast<const char*>(data), size);
    return IoResult::Ok();
  }
  IoResult Seek(uint64_t offset) override {
    pos_ = offset;
    return IoResult::Ok();
  }
  IoResult Size(uint64_t* size) override {
    *size = data_->size();
    return IoResult::Ok();
  }
  IoResult Truncate(uint64_t) override { return IoResult::OsError(ENOSYS); }
  IoResult Sync() override { return IoResult::Ok(); }
  IoResult Facts(FileFacts*) override { return IoResult::OsError(ENOSYS); }
  IoResult Lock() override { return IoResult::Ok(); }
  IoResult Close() override { return IoResult::Ok(); }

 private:
  std::string* data_;
  std::size_t pos_ = 0;
  bool at_;
};

struct MemoryRecord {
  std::string data;
  std::unique_ptr<File> Open(bool at = false) { return std::make_unique<StringFile>(&data, at); }
  Bytes bytes() const { return Bytes(data.begin(), data.end()); }
};

SeenHead TinyHead(uint64_t entries) {
  SeenHead head;
  head.owner = {"T", "M/", {5, 6}, "r"};
  head.began = 7;
  head.entries = entries;
  return head;
}

TEST(SeenRecord, IsWrittenByteForByteAsTheLayoutSays) {
  MemoryRecord record;
  {
    std::unique_ptr<File> file = record.Open();
    SeenRecordWriter writer(*file, TinyHead(2));
    SeenEntry tagged;
    tagged.kind = SeenEntry::Kind::kTagged;
    tagged.name = "1.msg";
    tagged.inode = 100;
    tagged.size = 300;
    tagged.changed = 1000;
    tagged.modified = 1000;
    tagged.feed = {500, 12};
    tagged.tag = "ABCD";
    SeenEntry short_one;
    short_one.name = "10.msg";
    short_one.inode = 101;
    short_one.size = 100;
    short_one.changed = 1500;
    short_one.modified = 1400;
    ASSERT_TRUE(writer.Add(tagged).ok());
    ASSERT_TRUE(writer.Add(short_one).ok());
    ASSERT_TRUE(writer.Finish().ok());
  }
  Bytes head;
  Text(&head, "T");
  Text(&head, "M/");
  Le(&head, 5, 8);
  Le(&head, 6, 8);
  Text(&head, "r");
  Le(&head, 7, 8);
  Le(&head, 2, 8);
  Bytes entries;
  // 2: read, with a tag; the name shares nothing with none before it.
  Raw(&entries, {2, 0, 5, '1', '.', 'm', 's', 'g'});
  Raw(&entries, {0xC8, 0x01});                   // inode 100, zigzagged: 200
  Raw(&entries, {0xAC, 0x02});                   // size 300
  Raw(&entries, {0xD0, 0x0F});                   // change time 1000: 2000
  Raw(&entries, {0x00});                         // modification time - change time
  Raw(&entries, {0xE8, 0x07});                   // net 500: 1000
  Raw(&entries, {0x18});                         // node 12: 24
  Raw(&entries, {0x00, 4, 'A', 'B', 'C', 'D'});  // tag 0, new: its length and bytes
  // 0: shorter than a header; "10.msg" shares "1" with "1.msg".
  Raw(&entries, {0, 1, 5, '0', '.', 'm', 's', 'g'});
  Raw(&entries, {0x02});        // inode + 1
  Raw(&entries, {0x64});        // size 100
  Raw(&entries, {0xE8, 0x07});  // change time + 500
  Raw(&entries, {0xC7, 0x01});  // modification time - change time: -100
  Bytes want = {'E', 'F', 'S', 'R', 1, 0, 0, 0};
  Le(&want, head.size(), 4);
  Le(&want, Check(head), 8);
  want.insert(want.end(), head.begin(), head.end());
  Le(&want, entries.size(), 4);
  Le(&want, 2, 4);
  Le(&want, Check(entries), 8);
  want.insert(want.end(), entries.begin(), entries.end());
  EXPECT_EQ(record.bytes(), want);

  SeenRecordReader reader(record.Open());
  SeenHead read;
  ASSERT_EQ(reader.Check(&read), Verdict::kWhole);
  EXPECT_EQ(read.owner, TinyHead(2).owner);
  EXPECT_EQ(read.began, 7);
  ASSERT_TRUE(reader.Rewind());
  SeenEntry e;
  ASSERT_TRUE(reader.Next(&e));
  EXPECT_EQ(e.kind, SeenEntry::Kind::kTagged);
  EXPECT_EQ(e.name, "1.msg");
  EXPECT_EQ(e.tag, "ABCD");
  EXPECT_EQ(e.feed, (FeedNode{500, 12}));
  ASSERT_TRUE(reader.Next(&e));
  EXPECT_EQ(e.kind, SeenEntry::Kind::kShort);
  EXPECT_EQ(e.name, "10.msg");
  EXPECT_EQ(e.inode, 101u);
  EXPECT_EQ(e.changed, 1500);
  EXPECT_EQ(e.modified, 1400);
  EXPECT_FALSE(reader.Next(&e));
}

// Many entries over several blocks, each field at its extremes somewhere,
// read back as written.
// Every entry read back, in order; and each block read again apart, in
// any order, gives the same entries, with the tags earlier blocks named,
// by a file that reads at a place and by one that only seeks; a block
// changed since is not read again.
TEST(SeenRecord, ReadsBackEveryEntryOfManyBlocks) {
  constexpr int kCount = 20000;
  std::vector<std::string> names, tags;
  for (int i = 0; i < kCount; ++i) names.push_back(std::to_string(i * 7) + ".MsG");
  for (int i = 0; i < 40; ++i)
    tags.push_back("ECHO." + std::to_string(i) + std::string(i % 12, 'X'));
  const auto entry = [&](int i) {
    SeenEntry e;
    e.kind = SeenEntry::Kind(i % 3);
    e.name = names[std::size_t(i)];
    e.inode = i % 97 == 0 ? ~uint64_t(0) - uint64_t(i) : uint64_t(1000000 + i * 3);
    e.size = i % 89 == 0 ? uint64_t(1) << 40 : uint64_t(i % 3000);
    e.changed = i % 83 == 0 ? -int64_t(i) * 1000000007 : int64_t(1) << 60 | int64_t(i) * 999;
    e.modified = i % 5 == 0 ? e.changed : e.changed - int64_t(i) * 31;
    if (e.kind != SeenEntry::Kind::kShort) e.feed = {int16_t(i % 2 ? -32768 : 32767), int16_t(i)};
    // Half the tags are first named in the second half, blocks after the first.
    if (e.kind == SeenEntry::Kind::kTagged)
      e.tag = tags[std::size_t(i % (i < kCount / 2 ? 20 : 40))];
    return e;
  };
  const auto expect_entry = [&](const SeenEntry& got, int i) {
    const SeenEntry want = entry(i);
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.inode, want.inode);
    EXPECT_EQ(got.size, want.size);
    EXPECT_EQ(got.changed, want.changed);
    EXPECT_EQ(got.modified, want.modified);
    EXPECT_EQ(got.feed, want.feed);
    EXPECT_EQ(got.tag, want.tag);
  };
  MemoryRecord record;
  {
    std::unique_ptr<File> file = record.Open();
    SeenRecordWriter writer(*file, TinyHead(kCount));
    for (int i = 0; i < kCount; ++i) ASSERT_TRUE(writer.Add(entry(i)).ok());
    ASSERT_TRUE(writer.Finish().ok());
  }
  EXPECT_GT(record.data.size(), 4u * 60 * 1024) << "too few blocks to test";
  for (const bool at : {false, true}) {
    SCOPED_TRACE(at ? "reads at a place" : "seeks");
    SeenRecordReader reader(record.Open(at));
    SeenHead head;
    ASSERT_EQ(reader.Check(&head), Verdict::kWhole);
    ASSERT_TRUE(reader.Rewind());
    std::vector<std::pair<SeenRecordReader::BlockPlace, int>> blocks;  // and its first entry
    for (int i = 0; i < kCount; ++i) {
      SCOPED_TRACE(i);
      SeenEntry got;
      ASSERT_TRUE(reader.Next(&got));
      expect_entry(got, i);
      if (blocks.empty() || !(blocks.back().first == reader.Block())) {
        blocks.push_back({reader.Block(), i});
      }
    }
    SeenEntry none;
    EXPECT_FALSE(reader.Next(&none));
    ASSERT_GT(blocks.size(), 4u);
    EXPECT_EQ(reader.Tags(), 40u);
    for (std::size_t b = blocks.size(); b-- > 0;) {
      SCOPED_TRACE("block " + std::to_string(b));
      const auto& [place, first] = blocks[b];
      const int end = b + 1 < blocks.size() ? blocks[b + 1].second : kCount;
      EXPECT_EQ(place.entries, uint32_t(end - first));
      std::vector<uint8_t> bytes;
      ASSERT_TRUE(reader.ReadBlock(place, &bytes));
      SeenRecordReader::BlockEntries entries(reader, place, bytes);
      for (int i = first; i < end; ++i) {
        SeenEntry got;
        ASSERT_TRUE(entries.Next(&got)) << i;
        expect_entry(got, i);
      }
      EXPECT_FALSE(entries.Next(&none));
    }
    // A byte of the second block's entries changed, or its head: not as it was.
    for (const std::size_t at_byte : {std::size_t(40), std::size_t(4)}) {
      std::vector<uint8_t> bytes;
      const std::size_t where = std::size_t(blocks[1].first.offset) + at_byte;
      record.data[where] = char(record.data[where] ^ 1);
      EXPECT_FALSE(reader.ReadBlock(blocks[1].first, &bytes));
      record.data[where] = char(record.data[where] ^ 1);
      EXPECT_TRUE(reader.ReadBlock(blocks[1].first, &bytes));
    }
  }
}

std::string Written(int entries) {
  MemoryRecord record;
  std::unique_ptr<File> file = record.Open();
  SeenRecordWriter writer(*file, TinyHead(uint64_t(entries)));
  for (int i = 0; i < entries; ++i) {
    SeenEntry e;
    e.kind = SeenEntry::Kind::kTagged;
    const std::string name = std::to_string(i + 1) + ".msg";
    e.name = name;
    e.inode = uint64_t(i + 10);
    e.size = 400;
    e.tag = "FIDONEWS";
    EXPECT_TRUE(writer.Add(e).ok());
  }
  EXPECT_TRUE(writer.Finish().ok());
  return record.data;
}

Verdict VerdictOf(std::string data) {
  MemoryRecord record{std::move(data)};
  SeenRecordReader reader(record.Open());
  SeenHead head;
  return reader.Check(&head);
}

// A record cut off anywhere (a power cut the syncs did not cover), or with
// any one byte changed, is never taken as whole.
TEST(SeenRecord, ACutOrAChangedByteIsNeverWhole) {
  const std::string whole = Written(3);
  ASSERT_EQ(VerdictOf(whole), Verdict::kWhole);
  for (std::size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    EXPECT_EQ(VerdictOf(whole.substr(0, cut)), Verdict::kCutOff);
  }
  for (std::size_t at = 0; at < whole.size(); ++at) {
    for (const uint8_t flip : {0x01, 0x80, 0xFF}) {
      SCOPED_TRACE("byte " + std::to_string(at) + " ^ " + std::to_string(flip));
      std::string changed = whole;
      changed[at] = char(uint8_t(changed[at]) ^ flip);
      EXPECT_NE(VerdictOf(changed), Verdict::kWhole);
    }
  }
  // Zeros where a cut lost the bytes, and bytes behind the last block.
  std::string zeroed = whole;
  std::fill(zeroed.begin() + 40, zeroed.end(), '\0');
  EXPECT_NE(VerdictOf(zeroed), Verdict::kWhole);
  EXPECT_NE(VerdictOf(whole + std::string(1, '\0')), Verdict::kWhole);
}

TEST(SeenRecord, AnotherProgramsFileOrALaterVersionIsNotRead) {
  const std::string whole = Written(1);
  std::string later = whole;
  later[4] = 2;
  EXPECT_EQ(VerdictOf(later), Verdict::kNewer);
  EXPECT_EQ(VerdictOf("EFRJ" + whole.substr(4)), Verdict::kForeign);  // a journal
  EXPECT_EQ(VerdictOf(std::string(200, 'x')), Verdict::kForeign);
  std::string older = whole;
  older[4] = 0;
  EXPECT_EQ(VerdictOf(older), Verdict::kForeign);
}

TEST(SeenRecord, LiesBesideTheJournal) {
  EXPECT_EQ(SeenRecordPath("/bbs/config.bbs-journal"), "/bbs/config.bbs-seen");
  EXPECT_EQ(SeenRecordPath("C:\\QBBS\\MSGAREAS.RA-journal"), "C:\\QBBS\\MSGAREAS.RA-seen");
}

}  // namespace
}  // namespace echoforge
