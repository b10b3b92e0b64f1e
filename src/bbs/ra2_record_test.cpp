/*
 * Checks the record filler and reader, the slot test and the index functions against bytes spelled
 * out here. The record tests start from a buffer of known bytes, have FillRa2Record or direct
 * writes change it, and compare offsets given as plain numbers instead of the constants of
 * Ra2AreaRecord, so a constant moved by mistake shows. The background bytes count too: they show
 * what the filler must leave alone. The index tests build small tables and indexes in memory, and
 * the last one joins both halves, setting the entry first and filling the record after it. The
 * tests share helpers but no state.
 */
#include "bbs/ra2_record.h"

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace echoforge {
namespace {

using testing::Bytes;
using testing::Hex;
using Record = std::array<uint8_t, 224>;

// `count` times the byte `hex`, as Hex writes bytes.
std::string Rep(std::size_t count, const char* hex) {
  std::string s;
  // The space goes between bytes and not at the ends, so that the result can be a part of Join,
  // which adds its own.
  for (std::size_t i = 0; i < count; ++i) s += (i ? " " : "") + std::string(hex);
  return s;
}

std::string Join(std::initializer_list<std::string> parts) {
  std::string s;
  // Parts should not be empty: an empty one behind other text would still add its space, and the
  // comparison with Hex would fail.
  for (const std::string& p : parts) s += (s.empty() ? "" : " ") + p;
  return s;
}

void Put16(uint8_t* p, uint16_t v) {
  // Low byte first, written out here without PutLe16, so that a wrong byte order there cannot
  // cancel out in the comparison.
  p[0] = uint8_t(v & 0xFF);
  p[1] = uint8_t(v >> 8);
}

void PutText(uint8_t* field, const std::string& text) {
  // The length byte comes first, then the characters. Nothing is padded or cut: bytes behind the
  // text keep their content, and a text longer than its field would run into the next one.
  field[0] = uint8_t(text.size());
  std::copy(text.begin(), text.end(), field + 1);
}

// A new Hudson area's record as the layout table gives it, offset by offset.
Record Expected(Record r, const std::string& tag, uint8_t stored_type, const NewAreaProfile& p,
                const Ra2Extras& x, uint16_t area_number) {
  // r came in by value with its old content, so whatever is not assigned below stays as the caller
  // had it: bytes 2 and 3, the rest behind name and origin line, and 217 to 223.
  Put16(&r[0], area_number);
  PutText(&r[4], tag);
  r[45] = stored_type;
  r[46] = p.kinds;
  r[47] = p.aliases ? 1 : 0;
  r[48] = uint8_t(p.days);
  r[49] = uint8_t(p.recv);
  Put16(&r[50], uint16_t(p.maxi));
  Put16(&r[52], p.readlevel);
  std::copy(p.read_flags.begin(), p.read_flags.end(), &r[54]);
  std::copy(x.read_not_flags.begin(), x.read_not_flags.end(), &r[58]);
  Put16(&r[62], p.writelevel);
  std::copy(p.write_flags.begin(), p.write_flags.end(), &r[64]);
  std::copy(x.write_not_flags.begin(), x.write_not_flags.end(), &r[68]);
  Put16(&r[72], p.sysoplevel);
  std::copy(p.sysop_flags.begin(), p.sysop_flags.end(), &r[74]);
  std::copy(x.sysop_not_flags.begin(), x.sysop_not_flags.end(), &r[78]);
  PutText(&r[82], "I`ve a new area: " + tag);
  r[143] = 0;
  r[144] = x.age;
  // The end is exclusive: offsets 145 to 205 are the length byte and 60 characters of the JAM
  // base, and the group at 206 is left out.
  std::fill(&r[145], &r[206], 0);
  Put16(&r[206], x.group);
  Put16(&r[208], x.alt_groups[0]);
  Put16(&r[210], x.alt_groups[1]);
  Put16(&r[212], x.alt_groups[2]);
  r[214] = x.all_groups ? 1 : 0;
  Put16(&r[215], 0);
  return r;
}

// A file of records with the given names (empty: free) and area numbers,
// other bytes a pattern.
Bytes Table(const std::vector<std::pair<std::string, uint16_t>>& records) {
  Bytes table(224 * records.size());
  // Neighbouring bytes differ, so leftovers stand where a field is not set. A record with an empty
  // name still has pattern bytes behind its length of 0.
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = uint8_t(i * 7 + 3);
  for (std::size_t n = 0; n < records.size(); ++n) {
    // n counts from 0 here, while area and record numbers count from 1: the first pair given
    // becomes record 1.
    uint8_t* r = &table[224 * n];
    Put16(r, records[n].second);
    PutText(r + 4, records[n].first);
  }
  return table;
}

// The first value is the entry of area 1, the second that of area 2, and so on; no values give an
// empty index.
Bytes Index(std::initializer_list<uint16_t> entries) {
  Bytes index;
  for (uint16_t e : entries) {
    index.push_back(uint8_t(e & 0xFF));
    index.push_back(uint8_t(e >> 8));
  }
  return index;
}

std::span<const uint8_t, 224> RecordOf(const Bytes& table, std::size_t n) {
  // The span borrows the table's bytes, so the table must outlive it. n counts from 1: record 5
  // begins at 224 * 4 = 896.
  return std::span<const uint8_t, 224>(table.data() + 224 * (n - 1), 224);
}

TEST(Ra2Record, DefaultProfileByteForByte) {
  for (const auto& [version, number] :
       {std::pair{Ra2Version::k20, "00 00"}, std::pair{Ra2Version::k25, "07 00"}}) {
    SCOPED_TRACE(number);
    Record r;
    // 0xEE is no value the filler writes here, so an EE in the results below marks a byte it left
    // alone.
    r.fill(0xEE);
    FillRa2Record(r, "NEWECHO", NewAreaProfile(), Ra2Extras(), version, 7);
    // Offsets 0 to 81, number to sysop flags. The default type 3 is stored as 2, and the low byte
    // comes first: D0 07 is 2000 messages, 10 27 is level 10000. The name takes 7 of its 40
    // characters, so 33 keep EE.
    EXPECT_EQ(Hex(r.data(), 82),
              Join({number, "EE EE", "07 4E 45 57 45 43 48 4F", Rep(33, "EE"),
                    "02 01 00 0E 0E D0 07", "05 00 00 00 00 00 00 00 00 00",
                    "14 00 00 00 00 00 00 00 00 00", "10 27 00 00 00 00 00 00 00 00"}));
    // The origin line's length is 0x18 = 24: 17 characters of fixed text and 7 of the tag. The
    // other 36 of its 60 keep EE.
    EXPECT_EQ(Hex(r.data() + 82, 61),
              Join({"18 49 60 76 65 20 61 20 6E 65 77 20 61 72 65 61 3A 20 4E 45 57 45 43 48 4F",
                    Rep(36, "EE")}));
    EXPECT_EQ(Hex(r.data() + 143, 81),
              Join({"00 00", Rep(61, "00"), "00 00", Rep(6, "00"), "00 00 00", Rep(7, "EE")}));
  }
}

TEST(Ra2Record, EveryFieldFromProfileAndExtras) {
  NewAreaProfile p;
  p.type = 1;
  p.kinds = 4;  // 2.x's "no reply"
  p.aliases = true;
  // The next three do not fit their fields as they stand and are cut to the low bits: -5 is stored
  // as FB, 300 as 2C (300 - 256 = 44), and -25536 as 40 9C, the same 16 bits as 40000.
  p.days = -5;
  p.recv = 300;
  p.maxi = -25536;
  p.readlevel = 0x1234;
  p.read_flags = {1, 2, 3, 4};
  p.writelevel = 0xFEDC;
  p.write_flags = {5, 6, 7, 8};
  p.sysoplevel = 0x8001;
  p.sysop_flags = {9, 10, 11, 12};
  Ra2Extras x;
  x.read_not_flags = {0x11, 0x12, 0x13, 0x14};
  x.write_not_flags = {0x21, 0x22, 0x23, 0x24};
  x.sysop_not_flags = {0x31, 0x32, 0x33, 0x34};
  x.age = 18;
  x.group = 0x0203;
  x.alt_groups = {0x0405, 0x0607, 0xFFFF};
  x.all_groups = true;
  const std::string tag = "ABCDEFGHIJKLMNOPQRSTUV";  // 22: the text has 39 characters
  Record r;
  // 224 offsets give 224 different bytes, so a byte left untouched or copied to the wrong place
  // can be told from its neighbours.
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = uint8_t(i + 0x80);
  // Must come before the fill: Expected takes the old content from r, and once r is filled, a
  // stray write into a kept byte would be in both and go unseen.
  const Record want = Expected(r, tag, 1, p, x, 200);
  FillRa2Record(r, tag, p, x, Ra2Version::k25, 200);
  EXPECT_EQ(Hex(r), Hex(want));
  EXPECT_EQ(r[82], 39);
  // Spot checks against the table itself, in case Expected were wrong too.
  EXPECT_EQ(Hex(r.data() + 58, 4), "11 12 13 14");
  EXPECT_EQ(Hex(r.data() + 206, 9), "03 02 05 04 07 06 FF FF 01");
}

TEST(Ra2Record, TypeLimitAndAttributeBits) {
  const struct {
    uint8_t type, stored;
    bool aliases;
    uint8_t attribute;
  } kCases[] = {
      {0, 0, false, 0},
      {1, 1, true, 1},
      {2, 2, false, 0},
      // 3 is QuickBBS's echomail and the default; in 2.x it would be Internet.
      {3, 2, true, 1},
      {4, 2, false, 0},
      {255, 2, false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(int(c.type));
    NewAreaProfile p;
    p.type = c.type;
    p.aliases = c.aliases;
    Record r;
    r.fill(0xFF);  // a JAM area was here: bit 7 set, a JAM base
    FillRa2Record(r, "ECHO", p, Ra2Extras(), Ra2Version::k20, 1);
    // The stored type is the smaller of the given one and 2, so 255 ends as 2 just as 3 does.
    EXPECT_EQ(r[45], c.stored);
    EXPECT_EQ(r[47], c.attribute);  // bit 7 clear: Hudson
    EXPECT_EQ(Hex(r.data() + 145, 61), Rep(61, "00"));
    // The netmail area is cleared in 2.0x too, although the free space right behind it keeps its
    // FF.
    EXPECT_EQ(Hex(r.data() + 215, 2), "00 00");
    EXPECT_EQ(Hex(r.data() + 217, 7), Rep(7, "FF"));
    EXPECT_EQ(Hex(r.data() + 2, 2), "FF FF");
  }
}

TEST(Ra2Record, CombinedHasNoEffect) {
  NewAreaProfile on, off;
  off.combined = false;
  // Both start from zeros and get the same tag, version and board, so a difference could come from
  // the profiles alone.
  Record a{}, b{};
  FillRa2Record(a, "TAG", on, Ra2Extras(), Ra2Version::k25, 3);
  FillRa2Record(b, "TAG", off, Ra2Extras(), Ra2Version::k25, 3);
  EXPECT_EQ(a, b);
}

TEST(Ra2Record, ReadsBackWhatItFills) {
  Record r;
  // 0x41 is the letter A, so more letters follow the stored name directly: a reader that ignored
  // the length would return FIDONEWSAAA and on.
  r.fill(0x41);
  FillRa2Record(r, "FIDONEWS", NewAreaProfile(), Ra2Extras(), Ra2Version::k25, 12);
  const Ra2RecordView v = ReadRa2Record(r);
  EXPECT_TRUE(v.used);
  EXPECT_EQ(v.name, "FIDONEWS");
  EXPECT_EQ(v.area_number, 12);
  EXPECT_FALSE(v.jam);
}

TEST(Ra2Record, ReadsUsedFreeNameNumberAndJam) {
  Record r{};
  EXPECT_FALSE(ReadRa2Record(r).used);
  r[4] = 0;
  r[5] = 'X';  // characters behind a length of 0: still free
  EXPECT_FALSE(ReadRa2Record(r).used);
  EXPECT_EQ(ReadRa2Record(r).name, "");

  r[0] = 0x34;
  r[1] = 0x12;
  r[4] = 1;
  r[47] = 0x80;
  Ra2RecordView v = ReadRa2Record(r);
  EXPECT_TRUE(v.used);
  EXPECT_EQ(v.name, "X");
  EXPECT_EQ(v.area_number, 0x1234);
  EXPECT_TRUE(v.jam);

  r[4] = 0xFF;  // no name of this layout: in use, the name cut to its field
  for (std::size_t i = 5; i < 45; ++i) r[i] = 'N';
  // The name in v points into r, while its length and the other members are copies from the
  // earlier call, so the view has to be taken again after the bytes change.
  v = ReadRa2Record(r);
  EXPECT_TRUE(v.used);
  EXPECT_EQ(v.name_length, 0xFF);
  EXPECT_EQ(v.name, std::string(40, 'N'));
}

TEST(Ra2Record, FreeSlots) {
  const struct {
    const char* name;
    std::string record_name;
    uint16_t area_number;
    Bytes index;
    bool free20, free25;
  } kCases[] = {
      {"free, numbered as its board", "", 5, Index({1, 2, 3, 4, 0}), true, true},
      {"free, no number", "", 0, Index({1, 2, 3, 4, 0}), true, true},
      {"free, the index names it", "", 5, Index({1, 2, 3, 4, 5}), true, true},
      {"free, the index too short", "", 5, Index({1, 2}), true, true},
      {"free, no index at all", "", 5, Bytes(), true, true},
      {"free, a half entry", "", 5, Bytes{1, 0, 2, 0, 3, 0, 4, 0, 5}, true, true},
      {"free, carries area 9", "", 9, Index({1, 2, 3, 4, 0}), true, false},
      {"free, area 5 is in record 8", "", 5, Index({1, 2, 3, 4, 8}), true, false},
      {"in use", "SOMEECHO", 5, Index({1, 2, 3, 4, 5}), false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Board 5 is the one asked about; the four records before it put it in its place.
    const Bytes table =
        Table({{"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}, {c.record_name, c.area_number}});
    EXPECT_EQ(IsFreeRa2Slot(RecordOf(table, 5), 5, Ra2Version::k20, c.index), c.free20);
    // 2.5x also looks at the number and the index. A half entry counts as 0: entry 5 would need
    // bytes 8 and 9, and an index of 9 bytes has just the first. 2.0x above stops at the empty
    // name.
    EXPECT_EQ(IsFreeRa2Slot(RecordOf(table, 5), 5, Ra2Version::k25, c.index), c.free25);
  }
}

TEST(Ra2Index, EntriesReadAndWritten) {
  const Bytes index = {0x01, 0x00, 0x00, 0x00, 0x34, 0x12, 0xC8};
  EXPECT_EQ(RdxRecordOf(index, 1), 1);
  EXPECT_EQ(RdxRecordOf(index, 2), 0);
  EXPECT_EQ(RdxRecordOf(index, 3), 0x1234);
  EXPECT_EQ(RdxRecordOf(index, 4), 0);  // a half entry
  EXPECT_EQ(RdxRecordOf(index, 200), 0);
  // Area 0 has no entry. It is answered before the offset is taken, since area - 1 would wrap
  // around to a huge one.
  EXPECT_EQ(RdxRecordOf(index, 0), 0);
  EXPECT_EQ(RdxEntryOffset(1), 0u);
  EXPECT_EQ(RdxEntryOffset(200), 398u);

  Bytes grown = index;
  // Entry 2 lies at offset 2, inside the index, so its two bytes change in place and the half
  // entry at the end stays half.
  SetRdxRecord(&grown, 2, 0x0102);
  EXPECT_EQ(Hex(grown), "01 00 02 01 34 12 C8");
  // Entry 6 lies at offset 10, so the index grows from 7 bytes to 12. Bytes already there stay: C8
  // gains a 00 and now reads as 200 for area 4, and entry 5 is 0.
  SetRdxRecord(&grown, 6, 200);  // the half entry becomes a whole one of 0
  EXPECT_EQ(Hex(grown), "01 00 02 01 34 12 C8 00 00 00 C8 00");
  Bytes none;
  SetRdxRecord(&none, 1, 1);
  EXPECT_EQ(Hex(none), "01 00");
}

TEST(Ra2Index, AgreementWithTheFile) {
  const struct {
    const char* name;
    Bytes table, index;
    std::string want;
  } kCases[] = {
      {"both empty", Bytes(), Bytes(), ""},
      // FMail: every record numbered as its place, 0 for the free ones.
      {"numbered in place, free ones 0", Table({{"A", 1}, {"", 2}, {"C", 3}}), Index({1, 0, 3}),
       ""},
      // EleBBS: an entry for every record with a number, free or not.
      {"free ones indexed", Table({{"A", 1}, {"", 2}, {"C", 3}}), Index({1, 2, 3}), ""},
      {"areas moved", Table({{"A", 3}, {"B", 1}, {"", 0}}), Index({2, 0, 1}), ""},
      {"index longer, zeros", Table({{"A", 1}}), Index({1, 0, 0}), ""},
      {"index of free records only", Table({{"", 0}, {"", 0}}), Bytes(), ""},
      {"used record without a number", Table({{"A", 1}, {"B", 0}}), Index({1}),
       "record 2 is in use but has no area number"},
      {"index names another record", Table({{"A", 1}, {"B", 2}}), Index({1, 1}),
       "area 2 is in record 2, but the index names record 1"},
      {"index lacks an area", Table({{"A", 1}, {"B", 2}}), Index({1}),
       "area 2 is in record 2, but the index names no record"},
      {"two records, one number", Table({{"A", 1}, {"B", 1}}), Index({1}),
       "area 1 is in record 2, but the index names record 1"},
      {"index names a record behind the file", Table({{"A", 1}}), Index({1, 5}),
       "the index names record 5 for area 2, but the file ends with record 1"},
      {"index names a record of an empty file", Bytes(), Index({0, 1}),
       "the index names record 1 for area 2, but the file has no records"},
      {"index names a free record of another number", Table({{"A", 1}, {"", 7}}), Index({1, 2}),
       "the index names record 2 for area 2, which carries area number 7"},
      {"index of half an entry", Table({{"A", 1}}), Bytes{1, 0, 0},
       "the index has 3 bytes, not whole entries"},
      {"not whole records", Bytes(225), Bytes(), "the file is not made of whole records"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // An empty text means agreement; otherwise the first disagreement is told, records before
    // entries. With two records numbered 1, record 1 matches its entry and record 2 is the one
    // reported.
    EXPECT_EQ(RdxDisagreement(c.table, c.index), c.want);
  }
}

TEST(Ra2Index, FilledRecordAndItsEntryAgree) {
  // The two changes a new area makes in 2.5x, as a commit would make them.
  Bytes table = Table({{"A", 1}, {"", 2}, {"C", 3}});
  Bytes index = Index({1, 0, 3});
  ASSERT_TRUE(IsFreeRa2Slot(RecordOf(table, 2), 2, Ra2Version::k25, index));
  // The entry alone, as a cut between the two leaves it: still free, still
  // agreeing, so the next run finds the slot as before.
  SetRdxRecord(&index, 2, 2);
  // Record 2 has no name, so it needs no entry, but it carries number 2, so an entry naming it is
  // allowed as well.
  EXPECT_EQ(RdxDisagreement(table, index), "");
  EXPECT_TRUE(IsFreeRa2Slot(RecordOf(table, 2), 2, Ra2Version::k25, index));
  // Record 2 begins at offset 224. The span writes straight into the table, so the checks below
  // see the filled record.
  FillRa2Record(std::span<uint8_t, 224>(table.data() + 224, 224), "NEWECHO", NewAreaProfile(),
                Ra2Extras(), Ra2Version::k25, 2);
  EXPECT_EQ(RdxDisagreement(table, index), "");
  // The name alone now makes the slot taken; number and index still fit board 2.
  EXPECT_FALSE(IsFreeRa2Slot(RecordOf(table, 2), 2, Ra2Version::k25, index));
}

}  // namespace
}  // namespace echoforge
