#ifndef ECHOFORGE_TESTS_SUPPORT_FIXTURES_H_
#define ECHOFORGE_TESTS_SUPPORT_FIXTURES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "control/settings.h"
#include "support/scratch.h"

namespace echoforge::testing {

// A stored message (FTS-0001): a 190-byte header with the fields the
// scanner reads, then the text.
Bytes Message(std::string_view text, int16_t net = 500, int16_t node = 12, uint16_t attribute = 0);

// A QuickBBS configuration file of 9711 bytes (plus `extra` bytes behind
// it) whose unnamed bytes hold a pattern, with the given names in slots 1,
// 2, ...; an empty name leaves the slot free.
Bytes QbbsFile(const std::vector<std::string>& names, std::size_t extra = 0);
constexpr std::size_t kQbbsEntry(std::size_t slot) { return 1911 + 39 * (slot - 1); }

// A RemoteAccess message-area file of 25600 bytes (plus extra), pattern
// bytes and names as for QbbsFile.
Bytes RaFile(const std::vector<std::string>& names, std::size_t extra = 0);
constexpr std::size_t kRaRecord(std::size_t slot) { return 128 * (slot - 1); }

// A RemoteAccess 2.x message-area file: `boards` records of 224 bytes,
// pattern bytes and names as for QbbsFile, then a JAM area (Attribute bit
// 7, a JAM base) for each of `jam`. In 2.5x (`numbered`) every record
// carries its place as its area number, as FMail writes them; in 2.0x that
// field is pattern too.
Bytes Ra2File(const std::vector<std::string>& names, bool numbered,
              const std::vector<std::string>& jam = {}, std::size_t boards = 200);
constexpr std::size_t kRa2Record(std::size_t slot) { return 224 * (slot - 1); }
// The MESSAGES.RDX of a 2.5x file, as FMail writes it: an entry per record,
// its number from 1 where it has a name, 0 where it has none.
Bytes Ra2Index(const Bytes& table);

// One D'Bridge record of 75 bytes: the tag at offset 2 and its length at 1
// (or `length` when given), other bytes a pattern.
Bytes DbridgeRecord(std::string_view tag, int length = -1);

// The 200 names for a table whose slots are all in use but `free_slots`.
std::vector<std::string> FullNames(std::initializer_list<int> free_slots = {});

// The kinds of BBS table the tests build, each described by its layout
// below. A new kind is a value here and in kBbsTables, and its case in
// Layout(); the scenarios, the judge and AgreeingBbs take it from there.
enum class BbsTable { kQbbs, kRa, kRa20, kRa25 };

// What the tests know of a kind of table, from its record layout: enough to
// make one, to name it in a control file, and to build, field by field,
// what a run leaves in it.
struct TableLayout {
  BbsTable kind;
  const char* name;  // for traces: "QuickBBS"
  const char* file;  // its name in a scratch tree: "config.bbs"
  const char* key;   // the control file's key: "Qbbs:"
  // The line that says its version beside the key, or "": "RA-Version: 2".
  const char* version_line;
  std::size_t record;  // the bytes of one slot's record
  // Where slot n's record begins, and where in it its counted name lies.
  std::size_t (*slot_at)(std::size_t slot);
  std::size_t name_at;
  // The table with the names in slots 1, 2, ..., pattern bytes elsewhere,
  // `extra` bytes more behind it.
  Bytes (*make)(const std::vector<std::string>& names, std::size_t extra);
  // The file with the slot filled as a run fills it for the tag.
  Bytes (*filled)(Bytes file, std::size_t slot, const std::string& tag,
                  const NewAreaProfile& profile);
  // Where the file keeps more of slot n outside its record (QuickBBS: the
  // board's network address), or npos.
  std::size_t (*beside)(std::size_t slot);
  // The index the table keeps in a file beside it: its name in a scratch
  // tree (null: none), the index of a file `make` gave as the BBS builds
  // it, and the index with slot n's entry as a run leaves it for a new
  // area.
  const char* index = nullptr;
  Bytes (*index_of)(const Bytes& table) = nullptr;
  Bytes (*index_filled)(Bytes index, std::size_t slot) = nullptr;
};
const TableLayout& Layout(BbsTable kind);

// The control file of a tree with every output: the source's line, the
// table's (and its version's) and the outputs' under their usual names.
std::vector<std::string> EveryOutputLines(const ScratchDir& dir, const std::string& source,
                                          const TableLayout& layout, const std::string& table,
                                          const std::string& dutcommand);
inline constexpr BbsTable kBbsTables[] = {BbsTable::kQbbs, BbsTable::kRa, BbsTable::kRa20,
                                          BbsTable::kRa25};

// Records and lines as the writers must produce them, built field by field
// from the record layouts, independently of the code under test.

// PaddedTagField: three blanks, the tag and 18 blanks, cut to 22
// characters.
std::string Padded(const std::string& tag);
// An Areas list line, without its line end: the number right-aligned in
// three columns, the padded tag, the feed ("net/node").
std::string ExpectedAreasLine(int number, const std::string& tag, const std::string& feed);
// A Dutchie list line, without its line end: the Dutpath, the directory
// column (12 wide), the description, the command, the padded tag, the feed.
std::string ExpectedDutchieLine(const std::string& dutpath, const std::string& directory,
                                const std::string& tag, const std::string& command,
                                const std::string& feed, const std::string& version = "1.6");
std::array<uint8_t, 39> ExpectedQbbsEntry(std::array<uint8_t, 39> entry, const std::string& tag,
                                          const NewAreaProfile& profile);
// The file with slot filled and its area byte set to 0.
Bytes ExpectedQbbsFile(Bytes file, std::size_t slot, const std::string& tag,
                       const NewAreaProfile& profile);
std::array<uint8_t, 128> ExpectedRaRecord(std::array<uint8_t, 128> record, const std::string& tag,
                                          uint8_t stored_type, const NewAreaProfile& profile);
// The file with slot filled, its Type limited to 2 (echomail).
Bytes ExpectedRaFile(Bytes file, std::size_t slot, const std::string& tag,
                     const NewAreaProfile& profile);
// A RemoteAccess 2.x record as fill slot must leave it for a new Hudson
// area on `board`, built from the record table: the fields 1.x has, the
// 2.x ones from the profile's extras, the JAM bit, its base and the netmail
// area cleared; its area number `board` in 2.5x (`numbered`), 0 in 2.0x.
std::array<uint8_t, 224> ExpectedRa2Record(std::array<uint8_t, 224> record, const std::string& tag,
                                           const NewAreaProfile& profile, bool numbered,
                                           uint16_t board);
Bytes ExpectedRa2File(Bytes file, std::size_t slot, const std::string& tag,
                      const NewAreaProfile& profile, bool numbered);
// The index with the entry of area `slot` naming record `slot`, grown by
// entries of 0 to it where it is shorter.
Bytes ExpectedRa2Index(Bytes index, std::size_t slot);
// layout 135 or 122 bytes.
Bytes ExpectedFolderRecord(std::size_t size, const std::string& tag, uint16_t number,
                           uint8_t origin, std::array<uint8_t, 4> flags);
Bytes ExpectedTosscanRecord(const std::string& tag, uint16_t number, const NewAreaProfile& profile);
// FF FF FF FF, the record's offset, the tag, 0.
Bytes ExpectedTosscanIndexEntry(const std::string& tag, uint32_t record);
// A Tosscan index whose length field says `length` and whose entries (of
// tags of T, pointing at offset 4) fill exactly that many bytes behind its
// head; the head's other bytes are `fill`. `length` is 0, 9 or more.
Bytes WholeTosscanIndex(uint16_t length, uint8_t fill = 0);
// Whether the journal `name` in `dir` holds no commit: missing, empty, or
// only the record of echoforge's areas that a run keeps at its head. Not a
// regular file, it is no such journal.
bool HoldsNoCommit(const ScratchDir& dir, const std::string& name);

// Tosscan's own area OLD: areafile.fd with its head and one whole record,
// with bytes nobody names in it, and the index of its one entry of 12
// bytes.
Bytes OldTosscanAreas();
Bytes OldTosscanIndex();

}  // namespace echoforge::testing

#endif  // ECHOFORGE_TESTS_SUPPORT_FIXTURES_H_
