#include "support/scenario.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include <gtest/gtest.h>

#include "commit/journal.h"
#include "common/ascii.h"

namespace echoforge::testing {
namespace {

std::string Feed(FeedNode f) { return std::to_string(f.net) + "/" + std::to_string(f.node); }

std::string Padded(const std::string& tag) {
  std::string field = "   " + tag + std::string(18, ' ');
  return field.substr(0, 22);
}

std::string CString(const std::string& bytes, std::size_t at, std::size_t max) {
  std::string s = bytes.substr(at, max);
  return s.substr(0, s.find('\0'));
}

// Free slots in both halves of the table, so that a write that lands in the
// wrong place shows; with extra tags, room for all of them.
std::vector<std::string> Names(int extra_tags) {
  std::vector<std::string> names = extra_tags == 0 ? FullNames({2, 180, 190}) : FullNames();
  if (extra_tags > 0) {
    for (std::size_t slot = 4; slot <= 200; ++slot) names[slot - 1].clear();
    names[1].clear();
  }
  names[0] = "FIDONEWS";
  names[2] = "LOCAL";
  return names;
}

std::string ExtraTag(int i) {
  char name[24];
  std::snprintf(name, sizeof name, "NEW.ECHO.%03d", i);
  return name;
}

bool IsSource(const std::string& name) {
  return name.starts_with("mail/") || name == "dbridge.aa1" || name == "echoforg.ctl" ||
         name.starts_with("other/");
}

void WriteDbridgeList(Scenario& s, const std::vector<std::string>& tags) {
  Bytes list;
  for (const std::string& tag : tags) {
    Bytes r = DbridgeRecord(tag);
    if (tag == "DELETED") r[0] = 0;  // not allocated: no tag
    list.insert(list.end(), r.begin(), r.end());
    s.feeds[tag].insert("0/0");
  }
  s.dir.Write("dbridge.aa1", list);
}

void WriteMessages(Scenario& s, const std::vector<std::pair<std::string, FeedNode>>& mail,
                   const std::string& first_name = "") {
  int n = 0;
  for (const auto& [line, feed] : mail) {
    const std::string name =
        first_name.empty() ? std::to_string(++n) : first_name + std::to_string(n++);
    s.dir.Write("mail/" + name + ".msg", Message(line + "\rbody\r", feed.net, feed.node));
    if (line.starts_with("AREA:")) s.feeds[line.substr(5)].insert(Feed(feed));
  }
}

void Resnapshot(Scenario& s) {
  std::vector<std::pair<std::string, std::string>> kept;
  for (const auto& entry : s.before) {
    if (!IsSource(entry.first)) kept.push_back(entry);
  }
  for (const auto& entry : s.dir.Snapshot()) {
    if (IsSource(entry.first)) kept.push_back(entry);
  }
  s.before = kept;
}

// Splits what follows the old content into records of `size` bytes.
std::vector<std::string> Records(const Scenario& s, const std::string& name, std::size_t size) {
  const std::string old = s.Original(name), now = s.dir.Read(name);
  std::vector<std::string> records;
  if (!now.starts_with(old)) {
    ADD_FAILURE() << name << " lost some of its old content";
    return records;
  }
  const std::string added = now.substr(old.size());
  EXPECT_EQ(added.size() % size, 0u) << "a torn record in " << name;
  for (std::size_t at = 0; at + size <= added.size(); at += size) {
    records.push_back(added.substr(at, size));
  }
  return records;
}

// The lines behind the old content; an end-of-file mark in it went with
// the first line appended.
std::vector<std::string> Lines(const Scenario& s, const std::string& name) {
  std::string old = s.Original(name);
  const std::string now = s.dir.Read(name);
  std::vector<std::string> lines;
  if (now == old) return lines;
  old = old.substr(0, old.find('\x1a'));
  if (!now.starts_with(old)) {
    ADD_FAILURE() << name << " lost some of its old content";
    return lines;
  }
  const std::string added = now.substr(old.size());
  EXPECT_TRUE(added.empty() || added.ends_with("\r\n")) << "a torn line in " << name;
  for (std::size_t at = 0, end; (end = added.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(added.substr(at, end - at));
  }
  return lines;
}

std::vector<CreatedArea> Sorted(std::vector<CreatedArea> areas) {
  std::sort(areas.begin(), areas.end());
  return areas;
}

}  // namespace

Scenario::Scenario(Kind k, int extra_tags, const std::string& parent, int filler)
    : dir(parent), kind(k) {
  dir.MakeDir("mail");
  if (kind == Kind::kMessagesToQbbs) {
    // Refused tags in between, a tag again in other letter case, and a
    // message only its owner may write.
    std::vector<std::pair<std::string, FeedNode>> mail = {
        {"AREA:FIDONEWS", {500, 1}}, {"AREA:NEWONE", {500, 12}}, {"AREA:LOCAL", {500, 1}},
        {"AREA:CON", {500, 2}},      {"AREA:NEWTWO", {2500, 3}}, {"no tag here", {1, 1}},
        {"AREA:TWO WORDS", {1, 1}},  {"AREA:NEWTHREE", {-1, 7}}, {"AREA:newone", {500, 12}},
    };
    for (int i = 0; i < extra_tags; ++i) {
      mail.push_back({"AREA:" + ExtraTag(i), {500, int16_t(100 + i)}});
      for (int f = 0; f < filler; ++f) mail.push_back({"AREA:FIDONEWS", {500, 1}});
    }
    WriteMessages(*this, mail);
    std::filesystem::permissions(dir.Path("mail/2.msg"), std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::group_read |
                                                             std::filesystem::perms::others_read);
    dir.Write("config.bbs", QbbsFile(Names(extra_tags)));
    table = "config.bbs";
  } else {
    std::vector<std::string> tags = {"FIDONEWS", "NEWONE",  "",      "NUL",
                                     "NEWTWO",   "DELETED", "LOCAL", "NEWTHREE"};
    for (int i = 0; i < extra_tags; ++i) tags.push_back(ExtraTag(i));
    WriteDbridgeList(*this, tags);
    dir.Write("messages.ra", RaFile(Names(extra_tags)));
    table = "messages.ra";
  }
  dir.Write("folder.fd", Bytes(122, 0x5A));
  dir.MakeDir("ts");
  dir.Write("ts/areafile.fd", OldTosscanAreas());
  dir.Write("ts/areafile.fdx", OldTosscanIndex());
  dir.Write("areas.lst", std::string("  1   FIDONEWS           500/1\r\n\x1a", 33));
  dir.Write("dutchie.lst", "old line\r\n");
  dir.MakeDir("dut");
  const std::string source =
      kind == Kind::kMessagesToQbbs ? "Mail: " + dir.Path("mail/") : "Dbridge: " + dir.dir();
  const std::string bbs = kind == Kind::kMessagesToQbbs ? "Qbbs: " + dir.Path("config.bbs")
                                                        : "RA: " + dir.Path("messages.ra");
  dir.Write(
      "echoforg.ctl",
      ControlFile({source, bbs, "Fd-Version: 1.99b", "FroDo: " + dir.Path("folder.fd"),
                   "Tosscan: " + dir.Path("ts/"), "Areas: " + dir.Path("areas.lst"),
                   "Dutchie: " + dir.Path("dutchie.lst"), "Dutpath: " + dir.Path("dut/"),
                   std::string("Dutcommand: ") + kDutCommand, "Log: " + dir.Path("run.log")}));
  before = dir.Snapshot();
}

void Scenario::AddDbridgeRun() {
  std::vector<std::string> tags = {"DB.ONLY.1", "NEWTWO", "NEWONE", "DB.ONLY.2", "NEWTHREE"};
  for (int i = 0; i < 40; ++i) tags.push_back("DB.EXTRA." + std::to_string(i));
  WriteDbridgeList(*this, tags);
  dir.MakeDir("other");
  std::string text = dir.Read("echoforg.ctl");
  const std::string mail = "Mail: " + dir.Path("mail/");
  text.replace(text.find(mail), mail.size(), "Dbridge: " + dir.dir());
  dir.Write("other/echoforg.ctl", text);
  Resnapshot(*this);
}

void Scenario::ChangeSources() {
  if (kind == Kind::kMessagesToQbbs) {
    namespace fs = std::filesystem;
    for (const auto& entry : fs::directory_iterator(dir.Path("mail"))) {
      // Windows removes no read-only file.
      fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
      fs::remove(entry.path());
    }
    // Numbered in front of the old ones: 0, 00, 000.
    WriteMessages(
        *this,
        {{"AREA:LATE.ONE", {700, 1}}, {"AREA:LATE.TWO", {700, 2}}, {"AREA:NEWTWO", {2500, 3}}},
        "0");
  } else {
    WriteDbridgeList(*this, {"LATE.ONE", "LATE.TWO", "NEWTWO"});
  }
  Resnapshot(*this);
}

void Scenario::EditAnotherSlot() { EditSlot(10, "EDITED.10"); }

void Scenario::EditSlot(std::size_t slot, const std::string& name) {
  const std::size_t at = kind == Kind::kMessagesToQbbs ? kQbbsEntry(slot) : kRaRecord(slot);
  const std::string field = char(name.size()) + name;
  {
    std::fstream file(dir.Path(table), std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(std::streamoff(at));
    file.write(field.data(), std::streamsize(field.size()));
    if (!file) ADD_FAILURE() << "cannot edit " << table;
  }
  for (auto& [file, content] : before) {
    if (file == table) content.replace(at, field.size(), field);
  }
}

void Scenario::SetMail(const std::vector<std::string>& tags) {
  namespace fs = std::filesystem;
  for (const auto& entry : fs::directory_iterator(dir.Path("mail"))) {
    fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add);
    fs::remove(entry.path());
  }
  std::vector<std::pair<std::string, FeedNode>> mail;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    mail.push_back({"AREA:" + tags[i], {600, int16_t(1 + i)}});
  }
  WriteMessages(*this, mail);
  Resnapshot(*this);
}

std::string Scenario::Original(const std::string& name) const {
  for (const auto& [file, content] : before) {
    if (file == name) return content;
  }
  return "<none>";
}

std::vector<std::string> ConsoleLines(const std::string& console) {
  std::vector<std::string> lines(1);
  for (char c : console) {
    if (c == '\n' || c == '\r') {
      lines.emplace_back();
    } else {
      lines.back() += c;
    }
  }
  return lines;
}

std::vector<CreatedArea> ReportedAreas(const std::string& console) {
  static const std::regex kNew("New area: (.*), used as Area ([0-9]+)");
  static const std::regex kFinished(
      "Finished area (.*) as Area ([0-9]+), which an earlier run left unfinished");
  std::vector<CreatedArea> areas;
  for (const std::string& line : ConsoleLines(console)) {
    std::smatch m;
    if (std::regex_match(line, m, kNew) || std::regex_match(line, m, kFinished)) {
      areas.push_back({m[1], std::stoi(m[2])});
    }
  }
  return areas;
}

LostSet ReportedLost(const Scenario& s, const std::string& console) {
  static const std::regex kLost("No entry for (.*) in `(.*)`: .*");
  LostSet lost;
  for (const std::string& line : ConsoleLines(console)) {
    std::smatch m;
    if (std::regex_match(line, m, kLost)) {
      std::string file = m[2];
      if (file.starts_with(s.dir.dir())) file.erase(0, s.dir.dir().size());
      lost.insert({file, m[1]});
    }
  }
  return lost;
}

std::vector<CreatedArea> ExpectConsistent(const Scenario& s, const LostSet& lost) {
  // The areas a file must hold: all, but those it lost by report.
  const auto want_in = [&](const std::string& file, const std::vector<CreatedArea>& all) {
    std::vector<CreatedArea> want;
    for (const CreatedArea& a : all) {
      if (!lost.count({file, a.tag})) want.push_back(a);
    }
    return want;
  };
  const bool qbbs = s.kind == Scenario::Kind::kMessagesToQbbs;
  // The table: its old slots, and whole new areas in slots that were free.
  const Bytes original = B(s.Original(s.table)), now = s.dir.ReadBytes(s.table);
  std::vector<CreatedArea> areas;
  Bytes want = original;
  if (now.size() != original.size()) {
    ADD_FAILURE() << "the table changed its length";
    return areas;
  }
  for (int slot = 1; slot <= 200; ++slot) {
    const std::size_t at = qbbs ? kQbbsEntry(slot) : kRaRecord(slot);
    if (original[at] != 0 || now[at] == 0) continue;
    const std::string tag(now.begin() + std::ptrdiff_t(at + 1),
                          now.begin() + std::ptrdiff_t(at + 1 + now[at]));
    areas.push_back({tag, slot});
    if (qbbs) {
      want = ExpectedQbbsFile(want, std::size_t(slot), tag, NewAreaProfile());
    } else {
      std::array<uint8_t, 128> r;
      std::copy_n(want.begin() + std::ptrdiff_t(at), 128, r.begin());
      r = ExpectedRaRecord(r, tag, 2, NewAreaProfile());
      std::copy(r.begin(), r.end(), want.begin() + std::ptrdiff_t(at));
    }
  }
  EXPECT_TRUE(now == want) << "the table holds more than its old slots and whole new areas";
  for (std::size_t i = 0; i < areas.size(); ++i) {
    EXPECT_TRUE(s.feeds.count(areas[i].tag)) << "an area nobody asked for: " << areas[i].tag;
    for (std::size_t j = 0; j < i; ++j) {
      EXPECT_FALSE(EqualsIgnoringCase(areas[i].tag, areas[j].tag)) << "twice: " << areas[i].tag;
    }
    for (const char* old : {"FIDONEWS", "LOCAL"}) {
      EXPECT_FALSE(EqualsIgnoringCase(areas[i].tag, old)) << "again: " << old;
    }
  }
  const std::vector<CreatedArea> want_areas = Sorted(areas);

  std::vector<CreatedArea> folders;
  for (const std::string& r : Records(s, "folder.fd", 122)) {
    CreatedArea a{CString(r, 65, 41), uint8_t(r[120]) | (uint8_t(r[121]) << 8)};
    EXPECT_EQ(B(r), ExpectedFolderRecord(122, a.tag, uint16_t(a.number), 1, {0x06, 0, 0, 0x90}));
    folders.push_back(a);
  }
  EXPECT_EQ(Sorted(folders), want_in("folder.fd", want_areas)) << "folder.fd";

  // Tosscan: the records, and an index whose entries each point at the
  // record of their tag and whose length covers them exactly.
  const std::string fd = s.dir.Read("ts/areafile.fd");
  std::vector<CreatedArea> records;
  for (const std::string& r : Records(s, "ts/areafile.fd", 650)) {
    CreatedArea a{CString(r, 0, 102), uint8_t(r[589])};
    EXPECT_EQ(B(r), ExpectedTosscanRecord(a.tag, uint16_t(a.number), NewAreaProfile()));
    records.push_back(a);
  }
  EXPECT_EQ(Sorted(records), want_in("ts/areafile.fd", want_areas)) << "areafile.fd";
  const std::string oldx = s.Original("ts/areafile.fdx"), index = s.dir.Read("ts/areafile.fdx");
  EXPECT_EQ(index.substr(0, 4), oldx.substr(0, 4));
  EXPECT_EQ(index.substr(6, 16), oldx.substr(6, 16));
  const std::size_t length = uint8_t(index[4]) | (uint8_t(index[5]) << 8);
  std::vector<CreatedArea> entries;
  std::size_t at = 22;
  while (at < 10 + length && at + 9 <= index.size()) {
    EXPECT_EQ(index.substr(at, 4), std::string(4, '\xFF'));
    const uint32_t pos = uint32_t(uint8_t(index[at + 4])) | uint32_t(uint8_t(index[at + 5])) << 8 |
                         uint32_t(uint8_t(index[at + 6])) << 16 |
                         uint32_t(uint8_t(index[at + 7])) << 24;
    const std::string tag = CString(index, at + 8, 23);
    EXPECT_TRUE(pos + 650 <= fd.size() && CString(fd, pos, 102) == tag)
        << "the index entry of " << tag << " points at no record of it";
    const int number = pos + 650 <= fd.size() ? uint8_t(fd[pos + 589]) : -1;
    entries.push_back({tag, number});
    at += 9 + tag.size();
  }
  EXPECT_EQ(at, 10 + length) << "the index length does not end at an entry";
  EXPECT_EQ(Sorted(entries), want_in("ts/areafile.fd", want_areas)) << "areafile.fdx";

  std::vector<CreatedArea> listed;
  for (const std::string& line : Lines(s, "areas.lst")) {
    CreatedArea a{line.substr(6, line.find(' ', 6) - 6), std::stoi(line.substr(0, 3))};
    const std::string number = std::to_string(a.number);
    const std::string feed = line.substr(std::min(line.size(), std::size_t(25)));
    const bool known = s.feeds.count(a.tag) && s.feeds.at(a.tag).count(feed);
    EXPECT_TRUE(known &&
                line == std::string(3 - number.size(), ' ') + number + Padded(a.tag) + feed)
        << "areas.lst: " << line;
    listed.push_back(a);
  }
  EXPECT_EQ(Sorted(listed), want_in("areas.lst", want_areas)) << "areas.lst";

  const std::string path = s.dir.Path("dut/");
  std::vector<std::string> dutchie;
  for (const std::string& line : Lines(s, "dutchie.lst")) {
    const std::size_t tag_at = path.size() + 14;
    const std::string tag = line.substr(tag_at, line.find("_defined_by_") - tag_at);
    const std::string dir_name =
        line.substr(path.size(), line.find(' ', path.size()) - path.size());
    EXPECT_TRUE(line.starts_with(path) &&
                line.find("_defined_by_Echoforge_1.6    " + std::string(kDutCommand) + "  " +
                          Padded(tag)) != std::string::npos)
        << "dutchie.lst: " << line;
    EXPECT_TRUE(std::filesystem::is_directory(path + dir_name)) << dir_name;
    dutchie.push_back(tag);
  }
  std::vector<std::string> want_tags;
  for (const CreatedArea& a : want_in("dutchie.lst", want_areas)) want_tags.push_back(a.tag);
  std::sort(dutchie.begin(), dutchie.end());
  std::sort(want_tags.begin(), want_tags.end());
  EXPECT_EQ(dutchie, want_tags) << "dutchie.lst";

  EXPECT_TRUE(HoldsNoCommit(s.dir, s.table + "-journal")) << "a journal holds a commit";
  // Every area made is in the record of echoforge's areas, which the
  // journal keeps from the tree's first run on; the sysop's are not.
  if (s.dir.Exists(s.table + "-journal")) {
    std::optional<AreasRecord> record;
    Commit unused;
    std::size_t end = 0;
    (void)DecodeJournalFile(s.dir.ReadBytes(s.table + "-journal"), &record, &unused, &end);
    EXPECT_TRUE(record.has_value()) << "the journal keeps no record of echoforge's areas";
    if (record) {
      for (const CreatedArea& a : areas) {
        EXPECT_TRUE(record->At(AreaNumber(a.number), a.tag, Whose::kEchoforge))
            << a.tag << " is not recorded as echoforge's";
      }
      for (const char* old : {"FIDONEWS", "LOCAL"}) {
        EXPECT_NE(record->Of(old == std::string("FIDONEWS") ? 1 : 3, old), Whose::kEchoforge)
            << old << " is recorded as echoforge's";
      }
    }
  }
  for (const auto& [name, content] : s.before) {
    if (IsSource(name)) {
      EXPECT_EQ(s.dir.Read(name), content) << name;
    }
  }
  return areas;
}

}  // namespace echoforge::testing
