#include "support/fixtures.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>

#include "commit/journal.h"
#include "control/journal_version.h"

namespace echoforge::testing {
namespace {

void Put16(Bytes& b, std::size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

Bytes Pattern(std::size_t size) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = uint8_t((i * 7 + 3) % 251);
  return b;
}

void PutName(Bytes& b, std::size_t at, std::string_view name) {
  b[at] = uint8_t(name.size());
  std::copy(name.begin(), name.end(), b.begin() + std::ptrdiff_t(at + 1));
}

// A level (u16) and its four flag bytes behind it, for reading, writing
// and the sysop, each at its offset in the record.
void PutAccess(uint8_t* r, std::array<std::size_t, 3> at, const NewAreaProfile& p) {
  const uint16_t levels[] = {p.readlevel, p.writelevel, p.sysoplevel};
  const std::array<uint8_t, 4>* flags[] = {&p.read_flags, &p.write_flags, &p.sysop_flags};
  for (std::size_t i = 0; i < 3; ++i) {
    r[at[i]] = uint8_t(levels[i]);
    r[at[i] + 1] = uint8_t(levels[i] >> 8);
    std::copy(flags[i]->begin(), flags[i]->end(), r + at[i] + 2);
  }
}

// The JAM areas behind the Hudson boards of a 2.x table: never written.
const std::vector<std::string> kJamAreas = {"JAM.AREA.ONE", "JAM.AREA.TWO"};

template <bool kNumbered>
Bytes MakeRa2(const std::vector<std::string>& names, std::size_t extra) {
  Bytes b = Ra2File(names, kNumbered, kJamAreas);
  const Bytes more = Pattern(extra);
  b.insert(b.end(), more.begin(), more.end());
  return b;
}

template <bool kNumbered>
Bytes FilledRa2(Bytes file, std::size_t slot, const std::string& tag, const NewAreaProfile& p) {
  return ExpectedRa2File(std::move(file), slot, tag, p, kNumbered);
}

}  // namespace

std::vector<std::string> EveryOutputLines(const ScratchDir& dir, const std::string& source,
                                          const TableLayout& layout, const std::string& table,
                                          const std::string& dutcommand) {
  std::vector<std::string> lines = {source,
                                    std::string(layout.key) + " " + dir.Path(table),
                                    "Fd-Version: 1.99b",
                                    "FroDo: " + dir.Path("folder.fd"),
                                    "Tosscan: " + dir.Path("ts/"),
                                    "Areas: " + dir.Path("areas.lst"),
                                    "Dutchie: " + dir.Path("dutchie.lst"),
                                    "Dutpath: " + dir.Path("dut/"),
                                    "Dutcommand: " + dutcommand,
                                    "Log: " + dir.Path("run.log")};
  if (*layout.version_line != '\0') lines.insert(lines.begin() + 2, layout.version_line);
  return lines;
}

const TableLayout& Layout(BbsTable kind) {
  const auto none = [](std::size_t) { return std::string::npos; };
  static const TableLayout kQbbs = {.kind = BbsTable::kQbbs,
                                    .name = "QuickBBS",
                                    .file = "config.bbs",
                                    .key = "Qbbs:",
                                    .version_line = "",
                                    .record = 39,
                                    .slot_at = [](std::size_t slot) { return kQbbsEntry(slot); },
                                    .name_at = 0,
                                    .make = QbbsFile,
                                    .filled = ExpectedQbbsFile,
                                    // The board's network address, in the table of 200 at 1090.
                                    .beside = [](std::size_t slot) { return 1089 + slot; }};
  static const TableLayout kRa = {.kind = BbsTable::kRa,
                                  .name = "RemoteAccess",
                                  .file = "messages.ra",
                                  .key = "RA:",
                                  .version_line = "",
                                  .record = 128,
                                  .slot_at = [](std::size_t slot) { return kRaRecord(slot); },
                                  .name_at = 0,
                                  .make = RaFile,
                                  .filled = ExpectedRaFile,
                                  .beside = none};
  static const TableLayout kRa20 = {.kind = BbsTable::kRa20,
                                    .name = "RemoteAccess 2.0x",
                                    .file = "messages.ra",
                                    .key = "RA:",
                                    .version_line = "RA-Version: 2",
                                    .record = 224,
                                    .slot_at = [](std::size_t slot) { return kRa2Record(slot); },
                                    .name_at = 4,
                                    .make = MakeRa2<false>,
                                    .filled = FilledRa2<false>,
                                    .beside = none};
  static const TableLayout kRa25 = {.kind = BbsTable::kRa25,
                                    .name = "RemoteAccess 2.5x",
                                    .file = "messages.ra",
                                    .key = "RA:",
                                    .version_line = "RA-Version: 2.5",
                                    .record = 224,
                                    .slot_at = [](std::size_t slot) { return kRa2Record(slot); },
                                    .name_at = 4,
                                    .make = MakeRa2<true>,
                                    .filled = FilledRa2<true>,
                                    .beside = none,
                                    // As RemoteAccess names it: a case-blind file
                                    // system gives the run this name too.
                                    .index = "MESSAGES.RDX",
                                    .index_of = Ra2Index,
                                    .index_filled = ExpectedRa2Index};
  switch (kind) {
    case BbsTable::kQbbs: return kQbbs;
    case BbsTable::kRa: return kRa;
    case BbsTable::kRa20: return kRa20;
    case BbsTable::kRa25: return kRa25;
  }
  std::abort();
}

Bytes Message(std::string_view text, int16_t net, int16_t node, uint16_t attribute) {
  Bytes b(190 + text.size(), 0);
  Put16(b, 168, uint16_t(node));
  Put16(b, 172, uint16_t(net));
  Put16(b, 186, attribute);
  std::copy(text.begin(), text.end(), b.begin() + 190);
  return b;
}

Bytes QbbsFile(const std::vector<std::string>& names, std::size_t extra) {
  Bytes b = Pattern(9711 + extra);
  for (std::size_t slot = 1; slot <= 200; ++slot) {
    PutName(b, kQbbsEntry(slot), slot <= names.size() ? names[slot - 1] : "");
  }
  return b;
}

Bytes RaFile(const std::vector<std::string>& names, std::size_t extra) {
  Bytes b = Pattern(25600 + extra);
  for (std::size_t slot = 1; slot <= 200; ++slot) {
    PutName(b, kRaRecord(slot), slot <= names.size() ? names[slot - 1] : "");
  }
  return b;
}

Bytes Ra2File(const std::vector<std::string>& names, bool numbered,
              const std::vector<std::string>& jam, std::size_t boards) {
  const std::size_t records = boards + jam.size();
  Bytes b = Pattern(224 * records);
  for (std::size_t n = 1; n <= records; ++n) {
    const std::size_t at = kRa2Record(n);
    if (numbered) Put16(b, at, uint16_t(n));
    if (n > boards) {
      const std::string& name = jam[n - boards - 1];
      PutName(b, at + 4, name);
      b[at + 47] |= 0x80;  // Attribute bit 7: a JAM area
      PutName(b, at + 145, "C:\\JAM\\" + name);
      continue;
    }
    PutName(b, at + 4, n <= names.size() ? names[n - 1] : "");
    b[at + 47] &= 0x7F;  // a Hudson board, in use or free
  }
  return b;
}

Bytes Ra2Index(const Bytes& table) {
  Bytes index;
  for (std::size_t n = 1; 224 * n <= table.size(); ++n) {
    const uint16_t entry = table[kRa2Record(n) + 4] != 0 ? uint16_t(n) : 0;
    index.push_back(uint8_t(entry));
    index.push_back(uint8_t(entry >> 8));
  }
  return index;
}

Bytes DbridgeRecord(std::string_view tag, int length) {
  Bytes b = Pattern(75);
  b[1] = uint8_t(length < 0 ? int(tag.size()) : length);
  std::copy(tag.begin(), tag.end(), b.begin() + 2);
  return b;
}

std::vector<std::string> FullNames(std::initializer_list<int> free_slots) {
  std::vector<std::string> names;
  for (int slot = 1; slot <= 200; ++slot) {
    const bool free = std::find(free_slots.begin(), free_slots.end(), slot) != free_slots.end();
    names.push_back(free ? "" : "AREA" + std::to_string(slot));
  }
  return names;
}

// A QuickBBS entry as fill slot must leave it, built from the record table.
std::array<uint8_t, 39> ExpectedQbbsEntry(std::array<uint8_t, 39> e, const std::string& tag,
                                          const NewAreaProfile& p) {
  const std::size_t n = std::min<std::size_t>(tag.size(), 16);
  e[0] = uint8_t(n);
  std::copy_n(tag.begin(), n, e.begin() + 1);
  e[17] = p.type;
  e[18] = p.kinds;
  e[19] = p.combined;
  e[20] = p.aliases;
  PutAccess(e.data(), {21, 27, 33}, p);
  return e;
}

Bytes ExpectedQbbsFile(Bytes file, std::size_t slot, const std::string& tag,
                       const NewAreaProfile& p) {
  std::array<uint8_t, 39> e;
  std::copy_n(file.begin() + std::ptrdiff_t(kQbbsEntry(slot)), 39, e.begin());
  e = ExpectedQbbsEntry(e, tag, p);
  std::copy(e.begin(), e.end(), file.begin() + std::ptrdiff_t(kQbbsEntry(slot)));
  file[1089 + slot] = 0;
  return file;
}

// The record that fill slot must give, built from the record table.
std::array<uint8_t, 128> ExpectedRaRecord(std::array<uint8_t, 128> r, const std::string& tag,
                                          uint8_t type, const NewAreaProfile& p) {
  r[0] = uint8_t(tag.size());
  std::copy(tag.begin(), tag.end(), r.begin() + 1);
  r[41] = type;
  r[42] = p.kinds;
  r[43] = p.aliases;
  r[44] = uint8_t(p.days);
  r[45] = uint8_t(p.recv);
  r[46] = uint8_t(p.maxi);
  r[47] = uint8_t(uint16_t(p.maxi) >> 8);
  PutAccess(r.data(), {48, 54, 60}, p);
  const std::string text = "I`ve a new area: " + tag;
  r[66] = uint8_t(text.size());
  std::copy(text.begin(), text.end(), r.begin() + 67);
  r[127] = 0;
  return r;
}

Bytes ExpectedRaFile(Bytes file, std::size_t slot, const std::string& tag,
                     const NewAreaProfile& p) {
  std::array<uint8_t, 128> r;
  std::copy_n(file.begin() + std::ptrdiff_t(kRaRecord(slot)), 128, r.begin());
  r = ExpectedRaRecord(r, tag, std::min<uint8_t>(p.type, 2), p);
  std::copy(r.begin(), r.end(), file.begin() + std::ptrdiff_t(kRaRecord(slot)));
  return file;
}

// The record that fill slot must give a new Hudson area, from the 2.x
// record table.
std::array<uint8_t, 224> ExpectedRa2Record(std::array<uint8_t, 224> r, const std::string& tag,
                                           const NewAreaProfile& p, bool numbered, uint16_t board) {
  const auto put16 = [&](std::size_t at, uint16_t v) {
    r[at] = uint8_t(v);
    r[at + 1] = uint8_t(v >> 8);
  };
  put16(0, numbered ? board : 0);  // AreaNum; bytes 2 and 3 stay
  r[4] = uint8_t(tag.size());
  std::copy(tag.begin(), tag.end(), r.begin() + 5);
  r[45] = std::min<uint8_t>(p.type, 2);
  r[46] = p.kinds;
  r[47] = p.aliases ? 1 : 0;
  r[48] = uint8_t(p.days);
  r[49] = uint8_t(p.recv);
  put16(50, uint16_t(p.maxi));
  const uint16_t levels[] = {p.readlevel, p.writelevel, p.sysoplevel};
  const std::array<uint8_t, 4>* flags[] = {&p.read_flags, &p.write_flags, &p.sysop_flags};
  const std::array<uint8_t, 4>* nots[] = {&p.ra2.read_not_flags, &p.ra2.write_not_flags,
                                          &p.ra2.sysop_not_flags};
  for (std::size_t i = 0; i < 3; ++i) {
    put16(52 + 10 * i, levels[i]);
    std::copy(flags[i]->begin(), flags[i]->end(), r.begin() + std::ptrdiff_t(54 + 10 * i));
    std::copy(nots[i]->begin(), nots[i]->end(), r.begin() + std::ptrdiff_t(58 + 10 * i));
  }
  const std::string text = "I`ve a new area: " + tag;
  r[82] = uint8_t(text.size());
  std::copy(text.begin(), text.end(), r.begin() + 83);
  r[143] = 0;  // AkaAddress: the main address
  r[144] = p.ra2.age;
  std::fill(r.begin() + 145, r.begin() + 206, 0);  // the JAM base, length and all
  put16(206, p.ra2.group);
  for (std::size_t i = 0; i < 3; ++i) put16(208 + 2 * i, p.ra2.alt_groups[i]);
  r[214] = p.ra2.all_groups ? 1 : 0;
  put16(215, 0);  // NetmailArea (2.5x), free space in 2.0x; 217 to 223 stay
  return r;
}

Bytes ExpectedRa2File(Bytes file, std::size_t slot, const std::string& tag, const NewAreaProfile& p,
                      bool numbered) {
  std::array<uint8_t, 224> r;
  std::copy_n(file.begin() + std::ptrdiff_t(kRa2Record(slot)), 224, r.begin());
  r = ExpectedRa2Record(r, tag, p, numbered, uint16_t(slot));
  std::copy(r.begin(), r.end(), file.begin() + std::ptrdiff_t(kRa2Record(slot)));
  return file;
}

Bytes ExpectedRa2Index(Bytes index, std::size_t slot) {
  if (index.size() < 2 * slot) index.resize(2 * slot, 0);
  Put16(index, 2 * (slot - 1), uint16_t(slot));
  return index;
}

std::string Padded(const std::string& tag) {
  return ("   " + tag + std::string(18, ' ')).substr(0, 22);
}

std::string ExpectedAreasLine(int number, const std::string& tag, const std::string& feed) {
  const std::string n = std::to_string(number);
  return std::string(3 - std::min<std::size_t>(n.size(), 3), ' ') + n + Padded(tag) + feed;
}

std::string ExpectedDutchieLine(const std::string& dutpath, const std::string& directory,
                                const std::string& tag, const std::string& command,
                                const std::string& feed, const std::string& version) {
  std::string column = directory;
  column.resize(12, ' ');
  return dutpath + column + "  " + tag + "_defined_by_Echoforge_" + version + "    " + command +
         "  " + Padded(tag) + "  " + feed;
}

// The record built field by field from the layout tables.
Bytes ExpectedFolderRecord(std::size_t size, const std::string& tag, uint16_t n, uint8_t origin,
                           std::array<uint8_t, 4> flags) {
  Bytes r(size, 0);
  std::copy(tag.begin(), tag.end(), r.begin() + 65);
  r[106] = origin;
  std::copy(flags.begin(), flags.end(), r.begin() + 107);
  const std::size_t tail = size == 135 ? 128 : 115;
  if (size == 122) std::fill_n(r.begin() + 111, 4, 0xFF);
  r[tail] = 1;
  r[tail + 5] = uint8_t(n);
  r[tail + 6] = uint8_t(n >> 8);
  return r;
}

Bytes ExpectedTosscanRecord(const std::string& tag, uint16_t n, const NewAreaProfile& p) {
  Bytes r(650, 0);
  std::copy(tag.begin(), tag.end(), r.begin());
  r[102] = 2;
  r[103] = p.origin;
  r[588] = 0x41;
  r[589] = uint8_t(n);
  r[592] = uint8_t(p.maxi);
  r[593] = uint8_t(uint16_t(p.maxi) >> 8);
  r[594] = uint8_t(p.days);
  r[595] = uint8_t(uint16_t(p.days) >> 8);
  const std::string d = "Area_generated_by_Echoforge_1.6";
  std::copy(d.begin(), d.end(), r.begin() + 600);
  return r;
}

Bytes ExpectedTosscanIndexEntry(const std::string& tag, uint32_t record) {
  Bytes e = {0xFF, 0xFF, 0xFF, 0xFF};
  for (int b = 0; b < 4; ++b) e.push_back(uint8_t(record >> (8 * b)));
  e.insert(e.end(), tag.begin(), tag.end());
  e.push_back(0);
  return e;
}

Bytes WholeTosscanIndex(uint16_t length, uint8_t fill) {
  Bytes index(10, fill);
  index[4] = uint8_t(length);
  index[5] = uint8_t(length >> 8);
  // Entries of 31 bytes (22-character tags), the rest in one or two more
  // of 9 to 31 bytes.
  std::size_t left = length;
  const auto add = [&](std::size_t size) {
    const Bytes e = ExpectedTosscanIndexEntry(std::string(size - 9, 'T'), 4);
    index.insert(index.end(), e.begin(), e.end());
    left -= size;
  };
  while (left > 31 + 31) add(31);
  if (left > 31) add(left / 2);
  if (left > 0) add(left);
  return index;
}

Bytes OldTosscanAreas() {
  Bytes fd(4 + 650, 0x33);
  std::copy_n("OLD", 4, fd.begin() + 4);
  fd[4 + 102] = 0x02;                       // not deleted: its flag is clear,
  std::fill_n(fd.begin() + 4 + 596, 4, 0);  // and so is the field the mail processor reads
  return fd;
}

Bytes OldTosscanIndex() {
  Bytes fdx(10, 0x44);
  fdx[4] = 12;
  fdx[5] = 0;
  const Bytes entry = ExpectedTosscanIndexEntry("OLD", 4);
  fdx.insert(fdx.end(), entry.begin(), entry.end());
  return fdx;
}

bool HoldsNoCommit(const ScratchDir& dir, const std::string& name) {
  const auto status = std::filesystem::symlink_status(dir.Path(name));
  if (!std::filesystem::exists(status)) return true;
  // A link, a device or a FIFO at the name is read by no run: something
  // else than a journal.
  if (!std::filesystem::is_regular_file(status)) return false;
  Commit unused;
  return DecodeJournal(dir.ReadBytes(name), &unused, nullptr, JournalVersion()) ==
         JournalContent::kEmpty;
}

}  // namespace echoforge::testing
