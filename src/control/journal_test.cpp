#include "control/journal.h"

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace echoforge {
namespace {

using testing::B;
using testing::Bytes;
using testing::Hex;
using testing::ScratchDir;

JournalRecord Sample() {
  JournalRecord r;
  r.tag = "AB";
  r.number = 5;
  r.groups.push_back({"t", {FileChange::Patch("/t", 0x0102, {0xAA}, {0x00}, 9711)}});
  r.groups.push_back({"l", {FileChange::MakeDirectory("/d"),
                            FileChange::Append("/l", 7, 7, {'x', '\r', '\n'})}});
  return r;
}

TEST(JournalRecord, BytesAsWritten) {
  // "EFJ1", the body's length, its CRC-32, then the body field by field.
  const std::string body =
      std::string("\x02\x00" "AB" "\x05\x00" "\x02\x00", 8) +
      std::string("\x01\x00" "t" "\x01\x00", 5) +
      std::string("\x01" "\x02\x00" "/t", 5) + std::string("\x02\x01\0\0\0\0\0\0", 8) +
      std::string("\xEF\x25\0\0\0\0\0\0", 8) + std::string("\x01\0\0\0\xAA\x01\0\0\0\x00", 10) +
      std::string("\x01\x00" "l" "\x02\x00", 5) +
      std::string("\x03" "\x02\x00" "/d", 5) + std::string(16, '\0') + std::string(8, '\0') +
      std::string("\x02" "\x02\x00" "/l", 5) + std::string("\x07\0\0\0\0\0\0\0", 8) +
      std::string("\x07\0\0\0\0\0\0\0", 8) + std::string("\x03\0\0\0x\r\n\0\0\0\0", 11);
  const Bytes encoded = EncodeJournalRecord(Sample());
  ASSERT_EQ(encoded.size(), 12 + body.size());
  EXPECT_EQ(Hex(encoded.data(), 8), "45 46 4A 31 " + Hex(B(std::string(1, char(body.size()))).data(), 1) +
                                        " 00 00 00");
  EXPECT_EQ(Hex(encoded.data() + 12, body.size()), Hex(B(body)));
}

TEST(JournalRecord, OnlyAWholeRecordDecodes) {
  const Bytes whole = EncodeJournalRecord(Sample());
  JournalRecord r;
  ASSERT_TRUE(DecodeJournalRecord(whole, &r));
  EXPECT_EQ(EncodeJournalRecord(r), whole);
  EXPECT_EQ(r.groups[1].changes[1].bytes, B("x\r\n"));
  // Torn at any byte: a record being written when its run ended.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    EXPECT_FALSE(DecodeJournalRecord(std::span(whole.data(), size), &r)) << size;
  }
  // Damaged anywhere: the checksum or a field does not hold.
  for (std::size_t at = 0; at < whole.size(); ++at) {
    Bytes damaged = whole;
    damaged[at] ^= 0x10;
    EXPECT_FALSE(DecodeJournalRecord(damaged, &r)) << at;
  }
  // Behind it, the rest of a longer record written before: still whole.
  Bytes longer = whole;
  longer.insert(longer.end(), 20, 0x77);
  EXPECT_TRUE(DecodeJournalRecord(longer, &r));
}

TEST(Journal, WrittenReadAndRemoved) {
  ScratchDir dir;
  NativePlatform platform;
  const std::string path = JournalPath(dir.Path("config.bbs"));
  EXPECT_EQ(path, dir.Path("config.bbs-journal"));
  Journal journal(platform, path);
  std::optional<JournalRecord> left;
  ASSERT_TRUE(journal.Read(&left).ok());
  EXPECT_FALSE(left);
  ASSERT_TRUE(journal.Write(Sample()).ok());
  JournalRecord shorter = Sample();
  shorter.groups.pop_back();
  ASSERT_TRUE(journal.Write(shorter).ok());  // over the first, cut to its length
  EXPECT_EQ(dir.ReadBytes("config.bbs-journal"), EncodeJournalRecord(shorter));
  ASSERT_TRUE(Journal(platform, path).Read(&left).ok());
  ASSERT_TRUE(left);
  EXPECT_EQ(EncodeJournalRecord(*left), EncodeJournalRecord(shorter));
  ASSERT_TRUE(journal.Remove().ok());
  EXPECT_FALSE(dir.Exists("config.bbs-journal"));

  // A torn record is no record: nothing of its area was made yet.
  const Bytes whole = EncodeJournalRecord(Sample());
  dir.Write("config.bbs-journal", Bytes(whole.begin(), whole.end() - 3));
  Journal torn(platform, path);
  ASSERT_TRUE(torn.Read(&left).ok());
  EXPECT_FALSE(left);
  ASSERT_TRUE(torn.Remove().ok());  // and it goes at the end of the run
  EXPECT_FALSE(dir.Exists("config.bbs-journal"));
}

}  // namespace
}  // namespace echoforge
