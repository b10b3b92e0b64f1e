/*
 * Builds a complete BBS tree in a scratch directory and keeps the test's idea of it in step with
 * later edits. The constructor writes source, table, old outputs and control file, then stores the
 * whole tree in `before`, the baseline that checks compare with. Methods that change the sources
 * refresh only the source entries of `before`, and the slot methods patch only the table and its
 * index there, so what a run wrote still shows as a difference. `feeds` gathers the nodes seen for
 * each tag and is never cleared. The file lists are read back from the control file on disk.
 */
#include "support/scenario.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace echoforge::testing {
namespace {

// A net of -1 and node 7 give "-1/7"; the sign is kept.
std::string Feed(FeedNode f) { return std::to_string(f.net) + "/" + std::to_string(f.node); }

// Free slots in both halves of the table, so that a write that lands in the
// wrong place shows; with extra tags, room for all of them.
std::vector<std::string> Names(int extra_tags) {
  std::vector<std::string> names = extra_tags == 0 ? FullNames({2, 180, 190}) : FullNames();
  if (extra_tags > 0) {
    // Slots count from 1 and the vector from 0. With slot 2 cleared below, slots 2 and 4 to 200
    // are free, 198 in all, and only 1 and 3 hold names.
    for (std::size_t slot = 4; slot <= 200; ++slot) names[slot - 1].clear();
    names[1].clear();
  }
  names[0] = "FIDONEWS";
  names[2] = "LOCAL";
  return names;
}

std::string ExtraTag(int i) {
  char name[24];
  // Padded to three digits: 7 gives "NEW.ECHO.007". The buffer has room for any int.
  std::snprintf(name, sizeof name, "NEW.ECHO.%03d", i);
  return name;
}

void WriteDbridgeList(Scenario& s, const std::vector<std::string>& tags) {
  Bytes list;
  for (const std::string& tag : tags) {
    Bytes r = DbridgeRecord(tag);
    if (tag == "DELETED") r[0] = 0;  // not allocated: no tag
    list.insert(list.end(), r.begin(), r.end());
    // Records carry no node here, so each tag is entered under "0/0", the empty and the deleted
    // one included.
    s.feeds[tag].insert("0/0");
  }
  s.dir.Write("dbridge.aa1", list);
}

void WriteMessages(Scenario& s, const std::vector<std::pair<std::string, FeedNode>>& mail,
                   const std::string& first_name = "") {
  int n = 0;
  for (const auto& [line, feed] : mail) {
    // Without first_name the files are 1.msg, 2.msg and so on; with "0" they are 00.msg, 01.msg,
    // 02.msg.
    const std::string name =
        first_name.empty() ? std::to_string(++n) : first_name + std::to_string(n++);
    s.dir.Write("mail/" + name + ".msg", Message(line + "\rbody\r", feed.net, feed.node));
    // The tag is entered as spelt, so "NEWONE" and "newone" have separate entries. A line without
    // "AREA:" adds none.
    if (line.starts_with("AREA:")) s.feeds[line.substr(5)].insert(Feed(feed));
  }
}

// Table and outputs keep their old content even if a run has changed them since; sources that are
// gone drop out and new ones come in. The result is no longer sorted by name as a whole.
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

}  // namespace

std::string Named(ScenarioKind kind) {
  return std::string(kind.source == Source::kMessages ? "messages" : "D'Bridge list") + " into " +
         Layout(kind.table).name;
}

bool IsSource(const std::string& name) {
  // The slash matters: the directory's own entry, "mail", does not count as a source.
  return name.starts_with("mail/") || name == "dbridge.aa1" || name == "echoforg.ctl" ||
         name.starts_with("other/");
}

Scenario::Scenario(ScenarioKind chosen, int extra_tags, const std::string& parent, int filler)
    : dir(parent), kind(chosen), layout(Layout(chosen.table)), table(layout.file) {
  dir.MakeDir("mail");
  if (kind.source == Source::kMessages) {
    // Refused tags in between, a tag again in other letter case, and a
    // message only its owner may write.
    std::vector<std::pair<std::string, FeedNode>> mail = {
        {"AREA:FIDONEWS", {500, 1}}, {"AREA:NEWONE", {500, 12}}, {"AREA:LOCAL", {500, 1}},
        {"AREA:CON", {500, 2}},      {"AREA:NEWTWO", {2500, 3}}, {"no tag here", {1, 1}},
        {"AREA:TWO WORDS", {1, 1}},  {"AREA:NEWTHREE", {-1, 7}}, {"AREA:newone", {500, 12}},
    };
    for (int i = 0; i < extra_tags; ++i) {
      // Three extra tags with a filler of 2 add 3 * (1 + 2) = 9 messages to the nine fixed ones.
      // The filler has no effect on a D'Bridge list.
      mail.push_back({"AREA:" + ExtraTag(i), {500, int16_t(100 + i)}});
      for (int f = 0; f < filler; ++f) mail.push_back({"AREA:FIDONEWS", {500, 1}});
    }
    WriteMessages(*this, mail);
    // 2.msg is the second of the list, NEWONE. This leaves it without write permission for anyone,
    // which is why the methods that empty mail/ add it back before removing.
    std::filesystem::permissions(dir.Path("mail/2.msg"), std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::group_read |
                                                             std::filesystem::perms::others_read);
  } else {
    std::vector<std::string> tags = {"FIDONEWS", "NEWONE",  "",      "NUL",
                                     "NEWTWO",   "DELETED", "LOCAL", "NEWTHREE"};
    for (int i = 0; i < extra_tags; ++i) tags.push_back(ExtraTag(i));
    WriteDbridgeList(*this, tags);
  }
  dir.Write(table, layout.make(Names(extra_tags), 0));
  // The index is worked out from the table's bytes, so the table has to be written first.
  if (layout.index != nullptr) dir.Write(layout.index, layout.index_of(dir.ReadBytes(table)));
  dir.Write("folder.fd", Bytes(122, 0x5A));
  dir.MakeDir("ts");
  dir.Write("ts/areafile.fd", OldTosscanAreas());
  dir.Write("ts/areafile.fdx", OldTosscanIndex());
  // The length takes in the 30 characters of the line, CR LF and the closing 0x1A, the DOS
  // end-of-file character.
  dir.Write("areas.lst", std::string("  1   FIDONEWS           500/1\r\n\x1a", 33));
  dir.Write("dutchie.lst", "old line\r\n");
  dir.MakeDir("dut");
  const std::string source =
      kind.source == Source::kMessages ? "Mail: " + dir.Path("mail/") : "Dbridge: " + dir.dir();
  std::vector<std::string> lines = EveryOutputLines(dir, source, layout, table, kDutCommand);
  dir.Write("echoforg.ctl", ControlFile(lines));
  // Taken last, so that the baseline holds every file written above.
  before = dir.Snapshot();
}

void Scenario::AddDbridgeRun() {
  std::vector<std::string> tags = {"DB.ONLY.1", "NEWTWO", "NEWONE", "DB.ONLY.2", "NEWTHREE"};
  for (int i = 0; i < 40; ++i) tags.push_back("DB.EXTRA." + std::to_string(i));
  // Tags that the mail has too now have two nodes: NEWONE has "500/12" and "0/0".
  WriteDbridgeList(*this, tags);
  dir.MakeDir("other");
  std::string text = dir.Read("echoforg.ctl");
  const std::string mail = "Mail: " + dir.Path("mail/");
  // Needs a message scenario: without the Mail line find gives npos and replace throws.
  text.replace(text.find(mail), mail.size(), "Dbridge: " + dir.dir());
  dir.Write("other/echoforg.ctl", text);
  Resnapshot(*this);
}

void Scenario::ChangeSources() {
  if (kind.source == Source::kMessages) {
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
    // The new list replaces the old file whole, while the earlier tags stay in `feeds`.
    WriteDbridgeList(*this, {"LATE.ONE", "LATE.TWO", "NEWTWO"});
  }
  Resnapshot(*this);
}

void Scenario::EditAnotherSlot() { EditSlot(10, "EDITED.10"); }

void Scenario::EditSlot(std::size_t slot, const std::string& name) {
  const std::size_t at = layout.slot_at(slot) + layout.name_at;
  // The name field starts with a length byte: "EDITED.10" is written as 9 and then its nine
  // characters, ten bytes in all. The rest of the field keeps its old bytes, and the name's length
  // is not checked against the field.
  const std::string field = char(name.size()) + name;
  {
    // Opening for both reading and writing keeps the rest of the table; output alone would
    // truncate it.
    std::fstream file(dir.Path(table), std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(std::streamoff(at));
    file.write(field.data(), std::streamsize(field.size()));
    if (!file) ADD_FAILURE() << "cannot edit " << table;
  }
  for (auto& [file, content] : before) {
    // The same bytes go into the baseline, or the checks would take the editor's change for the
    // run's.
    if (file == table) content.replace(at, field.size(), field);
  }
}

void Scenario::TakeSlotAsOld(std::size_t slot) {
  const std::string now = dir.Read(table);
  for (auto& [file, content] : before) {
    if (file != table) continue;
    const std::size_t at = layout.slot_at(slot);
    content.replace(at, layout.record, now.substr(at, layout.record));
    // Some layouts keep one more byte for a slot outside its record; npos means there is none.
    if (const std::size_t beside = layout.beside(slot); beside != std::string::npos) {
      content[beside] = now[beside];
    }
  }
  if (layout.index == nullptr) return;
  // The index entry the slot's area has now, which the commit made first.
  const std::string index = dir.Read(layout.index);
  for (auto& [file, content] : before) {
    // Two bytes per slot: slot 10 has its entry at 18 and 19. An index on disk too short to reach
    // it leaves the baseline alone.
    const std::size_t at = 2 * (slot - 1);
    if (file != layout.index || index.size() < at + 2) continue;
    // The old index may end before this slot, so it is filled up with zeros first.
    if (content.size() < at + 2) content.resize(at + 2, '\0');
    content.replace(at, 2, index.substr(at, 2));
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
    // Each tag gets a node of its own, by position: 600/1, 600/2 and so on.
    mail.push_back({"AREA:" + tags[i], {600, int16_t(1 + i)}});
  }
  WriteMessages(*this, mail);
  Resnapshot(*this);
}

std::string Scenario::Original(const std::string& name) const {
  for (const auto& [file, content] : before) {
    if (file == name) return content;
  }
  // Keeps a file that was not there apart from one that was empty.
  return "<none>";
}

std::string Scenario::ControlValue(const std::string& key) const {
  std::istringstream lines(dir.Read("echoforg.ctl"));
  for (std::string line; std::getline(lines, line);) {
    // getline leaves the CR of the CR LF, which would otherwise end up in the file name.
    if (line.ends_with('\r')) line.pop_back();
    if (!line.starts_with(key + " ")) continue;
    std::string value = line.substr(key.size() + 1);
    // A full path to folder.fd comes back as "folder.fd". A value that is the scratch directory
    // itself becomes "", the same as a missing line.
    if (value.starts_with(dir.dir())) value.erase(0, dir.dir().size());
    return value;
  }
  return "";
}

std::vector<std::string> Scenario::OutputFiles() const {
  std::vector<std::string> files;
  for (const char* key : {"FroDo:", "Tosscan:", "Areas:", "Dutchie:"}) {
    const std::string value = ControlValue(key);
    if (value.empty()) continue;
    // Made a string because comparing two char pointers would compare addresses. The value is a
    // directory ending in its slash, so "ts/" gives "ts/areafile.fd".
    if (key == std::string("Tosscan:")) {
      files.push_back(value + "areafile.fd");
      files.push_back(value + "areafile.fdx");
    } else {
      files.push_back(value);
    }
  }
  return files;
}

std::vector<std::string> Scenario::WrittenFiles() const {
  std::vector<std::string> files = OutputFiles();
  // The table goes in front first, since the index is then placed at position 1, right behind it;
  // the journal comes last.
  files.insert(files.begin(), ControlValue(layout.key));
  if (layout.index != nullptr) files.insert(files.begin() + 1, layout.index);
  if (const std::string log = ControlValue("Log:"); !log.empty()) files.push_back(log);
  files.push_back(journal());
  return files;
}

}  // namespace echoforge::testing
