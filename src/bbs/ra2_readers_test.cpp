// What the peers read of an area a run creates in a RemoteAccess 2.x file,
// as their readers take its bytes: FMail's record of the file
// (messageRa2Type in its msgra.h), field by field in the order and widths
// it declares; GoldED+'s reader of the file (goldlib's RemoteAccess area
// reader: whole records in turn, a named one an area, bit 7 of Attribute a
// JAM area, the board by CONFIG.RA's VersionID, the record's place below
// 0x210 and its AreaNum from there); EleBBS's look-up of a 2.5x area
// (MESSAGES.RDX's entry of the board, or without the index the record that
// carries its number) and OLMS's check of the index's length. Each model is
// built here from the readers' layouts and what they do with the fields;
// none of their code is in it.
#include <map>
#include <optional>

#include <gtest/gtest.h>

#include "bbs/ra2_table.h"
#include "support/fixtures.h"
#include "support/scratch.h"
#include "support/table_fixture.h"

namespace echoforge {
namespace {

using testing::Bytes;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

std::string Pascal(const uint8_t* p, std::size_t capacity) {
  return std::string(reinterpret_cast<const char*>(p + 1), std::min<std::size_t>(p[0], capacity));
}

// FMail's messageRa2Type: its fields in the order it declares them, with
// their widths; each one's offset is the sum of the widths before it.
struct FmailField {
  const char* name;
  std::size_t width;
};
constexpr FmailField kFmailRa2[] = {
    {"areanum", 2},       {"unused", 2},        {"nameLength", 1},    {"name", 40},
    {"typ", 1},           {"msgKinds", 1},      {"attribute", 1},     {"daysKill", 1},
    {"rcvdKill", 1},      {"countKill", 2},     {"readSecurity", 2},  {"readFlags", 4},
    {"readNotFlags", 4},  {"writeSecurity", 2}, {"writeFlags", 4},    {"writeNotFlags", 4},
    {"sysopSecurity", 2}, {"sysopFlags", 4},    {"sysopNotFlags", 4}, {"originLength", 1},
    {"origin", 60},       {"akaAddress", 1},    {"age", 1},           {"JAMbaseLength", 1},
    {"JAMbase", 60},      {"group", 2},         {"altGroup", 6},      {"attribute2", 1},
    {"netReply", 2},      {"freeSpace", 7},
};

// A record as FMail's structure holds it: each field's bytes by its name.
std::map<std::string, Bytes> ReadAsFmail(const uint8_t* record) {
  std::map<std::string, Bytes> fields;
  std::size_t at = 0;
  for (const FmailField& f : kFmailRa2) {
    fields[f.name] = Bytes(record + at, record + at + f.width);
    at += f.width;
  }
  EXPECT_EQ(at, 224u);  // sizeof(messageRa2Type)
  return fields;
}

Bytes Le(std::initializer_list<uint16_t> values) {
  Bytes b;
  for (uint16_t v : values) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  }
  return b;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An area as GoldED+'s reader makes it of a record.
struct GoldedArea {
  std::string base;  // "HUDSON" or "JAM"
  int board = 0;     // Hudson
  std::string path;  // JAM
  char type = 0;     // 'l'ocal, 'n'et, 'e'cho
  std::optional<bool> private_messages;
  bool read_only = false;
  char group = 0;  // 0: none
  std::string description, origin;
  int aka = 0;  // the index into CONFIG.RA's addresses
  friend bool operator==(const GoldedArea&, const GoldedArea&) = default;
};

std::vector<GoldedArea> ReadAsGolded(const Bytes& file, uint16_t version_id) {
  std::vector<GoldedArea> areas;
  for (std::size_t n = 1; 224 * n <= file.size(); ++n) {
    const uint8_t* r = file.data() + 224 * (n - 1);
    if (r[4] == 0) continue;  // no name: no area
    GoldedArea a;
    a.aka = r[143];
    a.type = r[45] == 0 ? 'l' : r[45] == 1 ? 'n' : 'e';
    switch (r[46]) {
      case 0:
      case 1: a.private_messages = true; break;
      case 2: a.private_messages = false; break;
      case 3: a.read_only = true; break;
    }
    if (const uint16_t group = Le16(r + 206); group != 0) a.group = char(group + 'A' - 1);
    a.description = Pascal(r + 4, 40);
    a.origin = Pascal(r + 82, 60);
    for (char& c : a.origin) c = c == '@' ? '0' : c;
    if (r[47] & 0x80) {
      a.base = "JAM";
      a.path = Pascal(r + 145, 60);
    } else {
      a.base = "HUDSON";
      a.board = version_id >= 0x210 ? Le16(r) : int(n);
    }
    areas.push_back(a);
  }
  return areas;
}

// EleBBS's record (from 1) of a 2.5x area: the index's entry of the board,
// 0 where it has none; without an index, the first record that carries the
// board's number.
uint16_t EleBbsRecordOf(const Bytes& file, const std::optional<Bytes>& index, uint16_t board) {
  if (index) {
    const std::size_t at = 2 * (board - 1u);
    return at + 2 <= index->size() ? Le16(index->data() + at) : 0;
  }
  for (std::size_t n = 1; 224 * n <= file.size(); ++n) {
    if (Le16(file.data() + 224 * (n - 1)) == board) return uint16_t(n);
  }
  return 0;
}

// A BBS's areas: FIDONEWS, LOCAL and NETMAIL on boards 1, 2 and 4, boards 3
// and 5 free, a JAM area behind them; the run gives NEWECHO board 3 with
// every field set and SECOND board 5 with the defaults.
struct Created {
  Bytes file;
  std::optional<Bytes> index;
};

NewAreaProfile EveryField() {
  NewAreaProfile p;
  p.type = 1;
  p.kinds = 3;
  p.aliases = true;
  p.days = 30;
  p.recv = 7;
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
  p.ra2.alt_groups = {8, 9, 10};
  p.ra2.all_groups = true;
  return p;
}

Created Create(bool v25) {
  const Bytes table =
      testing::Ra2File({"FIDONEWS", "LOCAL", "", "NETMAIL", ""}, v25, {"JAM.ONE"}, 5);
  testing::TableOnDisk t(v25 ? Ra25Kind() : Ra20Kind(), table,
                         v25 ? std::vector<Bytes>{testing::Ra2Index(table)} : std::vector<Bytes>{});
  EXPECT_TRUE(t.table->Load().ok());
  EXPECT_EQ(t.table->FindSlot(AreaTag("NEWECHO")).slot, 3);
  t.Fill(3, "NEWECHO", EveryField());
  EXPECT_EQ(t.table->FindSlot(AreaTag("SECOND")).slot, 5);
  t.Fill(5, "SECOND");
  EXPECT_TRUE(t.table->Close().ok());
  return {t.content(), v25 ? std::optional<Bytes>(t.beside()) : std::nullopt};
}

TEST(Ra2Readers, FmailReadsEveryFieldOfANewAreaAsWritten) {
  for (const bool v25 : {false, true}) {
    SCOPED_TRACE(v25 ? "2.5x" : "2.0x");
    const Created c = Create(v25);
    const std::map<std::string, Bytes> f = ReadAsFmail(c.file.data() + 224 * 2);
    EXPECT_EQ(f.at("areanum"), Le({uint16_t(v25 ? 3 : 0)}));
    EXPECT_EQ(f.at("nameLength"), Bytes{7});
    EXPECT_EQ(Bytes(f.at("name").begin(), f.at("name").begin() + 7), Text("NEWECHO"));
    EXPECT_EQ(f.at("typ"), Bytes{1});
    EXPECT_EQ(f.at("msgKinds"), Bytes{3});
    EXPECT_EQ(f.at("attribute"), Bytes{0x01});  // as 1.x: the Aliases: byte, bit 7 clear
    EXPECT_EQ(f.at("daysKill"), Bytes{30});
    EXPECT_EQ(f.at("rcvdKill"), Bytes{7});
    EXPECT_EQ(f.at("countKill"), Le({500}));
    EXPECT_EQ(f.at("readSecurity"), Le({0x0102}));
    EXPECT_EQ(f.at("readFlags"), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(f.at("readNotFlags"), (Bytes{0x11, 0x12, 0x13, 0x14}));
    EXPECT_EQ(f.at("writeSecurity"), Le({0x0304}));
    EXPECT_EQ(f.at("writeFlags"), (Bytes{5, 6, 7, 8}));
    EXPECT_EQ(f.at("writeNotFlags"), (Bytes{0x21, 0x22, 0x23, 0x24}));
    EXPECT_EQ(f.at("sysopSecurity"), Le({0x0506}));
    EXPECT_EQ(f.at("sysopFlags"), (Bytes{9, 10, 11, 12}));
    EXPECT_EQ(f.at("sysopNotFlags"), (Bytes{0x31, 0x32, 0x33, 0x34}));
    const std::string origin = "I`ve a new area: NEWECHO";
    EXPECT_EQ(f.at("originLength"), Bytes{uint8_t(origin.size())});
    EXPECT_EQ(Bytes(f.at("origin").begin(), f.at("origin").begin() + 24), Text(origin));
    EXPECT_EQ(f.at("akaAddress"), Bytes{0});
    EXPECT_EQ(f.at("age"), Bytes{16});
    EXPECT_EQ(f.at("JAMbaseLength"), Bytes{0});
    EXPECT_EQ(f.at("JAMbase"), Bytes(60, 0));
    EXPECT_EQ(f.at("group"), Le({7}));
    EXPECT_EQ(f.at("altGroup"), Le({8, 9, 10}));
    EXPECT_EQ(f.at("attribute2"), Bytes{0x01});  // in all groups
    EXPECT_EQ(f.at("netReply"), Le({0}));
    // The default profile's area: 1.x's values, 2.x's own fields 0.
    const std::map<std::string, Bytes> d = ReadAsFmail(c.file.data() + 224 * 4);
    EXPECT_EQ(d.at("areanum"), Le({uint16_t(v25 ? 5 : 0)}));
    EXPECT_EQ(d.at("typ"), Bytes{2});
    EXPECT_EQ(d.at("msgKinds"), Bytes{1});
    EXPECT_EQ(d.at("attribute"), Bytes{0});
    EXPECT_EQ(d.at("readSecurity"), Le({5}));
    EXPECT_EQ(d.at("writeSecurity"), Le({20}));
    EXPECT_EQ(d.at("sysopSecurity"), Le({10000}));
    for (const char* zero : {"readNotFlags", "writeNotFlags", "sysopNotFlags", "age", "group",
                             "altGroup", "attribute2", "netReply"}) {
      EXPECT_EQ(d.at(zero), Bytes(d.at(zero).size(), 0)) << zero;
    }
  }
}

TEST(Ra2Readers, GoldedListsTheNewAreasOnTheirBoards) {
  for (const bool v25 : {false, true}) {
    SCOPED_TRACE(v25 ? "2.5x" : "2.0x");
    const Created c = Create(v25);
    const auto hudson = [](int board, std::string name, char type, std::optional<bool> pvt) {
      GoldedArea a;
      a.base = "HUDSON";
      a.board = board;
      a.type = type;
      a.private_messages = pvt;
      a.description = std::move(name);
      return a;
    };
    // What the fixture's untouched records read as.
    std::vector<GoldedArea> before = ReadAsGolded(
        testing::Ra2File({"FIDONEWS", "LOCAL", "", "NETMAIL", ""}, v25, {"JAM.ONE"}, 5),
        v25 ? 0x210 : 0x200);
    GoldedArea newecho = hudson(3, "NEWECHO", 'n', std::nullopt);
    newecho.read_only = true;
    newecho.group = 'G';
    newecho.origin = "I`ve a new area: NEWECHO";
    GoldedArea second = hudson(5, "SECOND", 'e', true);
    second.origin = "I`ve a new area: SECOND";
    std::vector<GoldedArea> want = before;
    want.insert(want.begin() + 2, newecho);
    want.insert(want.begin() + 4, second);
    // 2.5x's boards from AreaNum (VersionID 0x210 and up), 2.0x's from the
    // record's place: a 2.5x file read by a reader that takes it for 2.0x
    // finds the same boards.
    for (const uint16_t version_id : {uint16_t(0x200), uint16_t(0x210)}) {
      if (!v25 && version_id >= 0x210) continue;
      SCOPED_TRACE(version_id);
      const std::vector<GoldedArea> areas = ReadAsGolded(c.file, version_id);
      EXPECT_EQ(areas, want);
    }
    ASSERT_EQ(want.size(), 6u);
    EXPECT_EQ(want[5].base, "JAM");
    EXPECT_EQ(want[5].path, "C:\\JAM\\JAM.ONE");
  }
}

TEST(Ra2Readers, EleBbsFindsA25AreaByItsIndexAndWithoutIt) {
  const Created c = Create(true);
  ASSERT_TRUE(c.index.has_value());
  for (const uint16_t board : {1, 2, 3, 4, 5, 6}) {
    SCOPED_TRACE(board);
    const bool named = board != 0 && c.file[224 * (board - 1u) + 4] != 0;
    const uint16_t record = EleBbsRecordOf(c.file, c.index, board);
    // Every area of the file is found where it stands, by either way.
    EXPECT_EQ(record, named ? board : 0);
    EXPECT_EQ(EleBbsRecordOf(c.file, std::nullopt, board), board);
  }
  // OLMS: as many entries as the highest area number the file's records
  // carry.
  uint16_t highest = 0;
  for (std::size_t n = 1; 224 * n <= c.file.size(); ++n) {
    highest = std::max(highest, Le16(c.file.data() + 224 * (n - 1)));
  }
  EXPECT_EQ(c.index->size() / 2, highest);
}

}  // namespace
}  // namespace echoforge
