// --check and --repair: the readers of every list, the comparison with the
// table, and the repair's entries worked out as a run works them out.
#include "control/check.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>

#include "common/ascii.h"
#include "common/bytes.h"
#include "common/end_mark.h"
#include "common/file_helpers.h"
#include "outputs/areas_list.h"
#include "outputs/dutchie_list.h"
#include "outputs/tosscan.h"

namespace echoforge {
namespace {

constexpr std::size_t kNumberColumn = 3;    // the Areas list's area number
constexpr std::size_t kTagField = 22;       // PaddedTagField
constexpr std::size_t kTagFieldKeeps = 19;  // of a tag, behind the field's three blanks
constexpr uint8_t kHighestOrigin = 9;       // "Origin:" above 9 becomes 0
constexpr std::size_t kTosscanDescriptionSize = 41;
// Far more than the lists of 200 areas ever hold, and the most read whole.
constexpr uint64_t kMostRead = 16 << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    std::size_t end = at;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// A blank line, or a comment: no entry at all.
bool IsNoEntry(std::string_view line) {
  const std::vector<std::string_view> words = Words(line);
  return words.empty() || words.front().front() == ';';
}

// A decimal number as FeedText writes one: no leading zeros, a minus sign
// when negative, 16 bits.
std::optional<int16_t> FeedNumber(std::string_view text) {
  const bool minus = text.starts_with('-');
  const std::string_view digits = text.substr(minus ? 1 : 0);
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (minus) value = -value;
  if (value < -32768 || value > 32767) return std::nullopt;
  return int16_t(value);
}

std::optional<FeedNode> ParseFeed(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto net = FeedNumber(text.substr(0, slash));
  const auto node = FeedNumber(text.substr(slash + 1));
  if (!net || !node) return std::nullopt;
  return FeedNode{*net, *node};
}

std::string FieldText(std::span<const uint8_t> record, std::size_t at, std::size_t size) {
  const auto field = record.subspan(at, size);
  const auto end = std::find(field.begin(), field.end(), uint8_t(0));
  return std::string(field.begin(), end);
}

bool AreasLineOfOurs(std::string_view line, ListEntry* e) {
  if (line.size() <= kNumberColumn + kTagField) return false;
  const std::string_view column = line.substr(0, kNumberColumn);
  const std::size_t first = column.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  int number = 0;
  for (char c : column.substr(first)) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  if (number == 0) return false;
  const std::string_view field = line.substr(kNumberColumn, kTagField);
  const std::string_view tag = field.substr(3, field.find(' ', 3) - 3);
  const auto feed = ParseFeed(line.substr(kNumberColumn + kTagField));
  if (tag.empty() || !feed) return false;
  // Byte for byte the line a run writes for them.
  std::string want = AreasListLine(AreaNumber(number), tag, *feed);
  want.resize(want.size() - 2);  // its CR LF
  if (want != line) return false;
  e->ours = true;
  e->number = AreaNumber(number);
  e->tag = tag;
  e->cut = tag.size() == kTagFieldKeeps;
  return true;
}

// The line DutchieLine writes, read from both of its ends: the tag stands
// in front of the note, the node behind the last blank.
bool DutchieLineOfOurs(std::string_view line, ListEntry* e) {
  const std::size_t note = line.find(kDutchieNote);
  if (note == std::string_view::npos || note == 0) return false;
  const std::size_t blank = line.rfind(' ', note - 1);
  if (blank == std::string_view::npos || blank == 0 || line[blank - 1] != ' ') return false;
  const std::string_view tag = line.substr(blank + 1, note - blank - 1);
  const std::string_view front = line.substr(0, blank - 1);
  if (tag.empty() || front.size() < kDutchieColumn) return false;
  const std::string_view column = front.substr(front.size() - kDutchieColumn);
  const std::string_view name = column.substr(0, column.find(' '));
  if (name.empty() || column.find_first_not_of(' ', name.size()) != std::string_view::npos) {
    return false;
  }
  std::string_view rest = line.substr(note + kDutchieNote.size());
  const std::string_view version = rest.substr(0, rest.find(' '));
  rest.remove_prefix(version.size());
  const std::size_t last = rest.rfind(' ');
  if (version.empty() || last == std::string_view::npos || !ParseFeed(rest.substr(last + 1))) {
    return false;
  }
  std::string_view body = rest.substr(0, last + 1);  // "    command  " + padded tag + "  "
  const std::string tail = "  " + PaddedTagField(tag) + "  ";
  if (!body.ends_with(tail)) return false;
  body.remove_suffix(tail.size());
  if (!body.starts_with("    ")) return false;
  e->ours = true;
  e->tag = tag;
  e->line_path = front.substr(0, front.size() - kDutchieColumn);
  e->directory = name;
  return true;
}

// "2 lines in `F` (lines 3 and 5)"
std::string Places(std::size_t n, const std::string& what, const std::string& file,
                   const std::string& place, const std::vector<std::string>& at) {
  std::string list;
  for (std::size_t i = 0; i < at.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == at.size() ? " and " : ", ") + at[i];
  }
  return std::to_string(n) + " " + what + " in " + Quoted(file) + " (" + place + " " + list + ")";
}

std::string Label(AreaNumber number, std::string_view tag) {
  return "Area " + std::to_string(number) + " " + VisibleTag(tag);
}

}  // namespace

bool NamesTag(const ListEntry& entry, std::string_view name) {
  if (entry.tag.empty()) return false;
  if (entry.cut) {
    return name.size() >= entry.tag.size() &&
           EqualsIgnoringCase(name.substr(0, entry.tag.size()), entry.tag);
  }
  return EqualsIgnoringCase(name, entry.tag);
}

std::vector<std::string_view> ListLines(std::string_view text) {
  // A run's append begins at the first end-of-file mark among the last
  // 128 bytes: what stands behind it is no line of the list.
  const std::size_t mark =
      text.find(char(kEndOfFileMark), text.size() - std::min(text.size(), kMarkWindow));
  if (mark != std::string_view::npos) text = text.substr(0, mark);
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<ListEntry> ReadAreasList(std::string_view text) {
  std::vector<ListEntry> entries;
  std::size_t place = 0;
  for (std::string_view line : ListLines(text)) {
    ListEntry e;
    e.place = ++place;
    if (!AreasLineOfOurs(line, &e)) {
      if (IsNoEntry(line)) continue;
      const std::vector<std::string_view> words = Words(line);
      if (words.size() >= 2) e.tag = words[1];
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

std::vector<ListEntry> ReadDutchieList(std::string_view text) {
  std::vector<ListEntry> entries;
  std::size_t place = 0;
  for (std::string_view line : ListLines(text)) {
    ListEntry e;
    e.place = ++place;
    if (!DutchieLineOfOurs(line, &e)) {
      if (IsNoEntry(line)) continue;
      const std::vector<std::string_view> words = Words(line);
      if (words.size() >= 4) e.tag = words[3];
      e.line_path = words.front();  // the directory a hand-made line names
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

std::vector<ListEntry> ReadFolderRecords(std::span<const uint8_t> bytes, FrontDoorLayout layout) {
  using R = FolderRecord;
  const std::size_t size = FolderRecordSize(layout);
  const R::Tail& tail = layout == FrontDoorLayout::k199 ? R::k199 : R::k199b;
  std::vector<ListEntry> entries;
  for (std::size_t i = 0; (i + 1) * size <= bytes.size(); ++i) {
    const std::span<const uint8_t> r = bytes.subspan(i * size, size);
    ListEntry e;
    e.place = i + 1;
    e.tag = FieldText(r, R::kTagBlock, R::kTagBlockSize);
    if (e.tag.empty()) continue;
    const uint16_t board = GetLe16(&r[tail.board]);
    if (e.tag.size() < R::kTagBlockSize && r[R::kOrigin] <= kHighestOrigin) {
      for (uint8_t type = 0; type <= 3 && !e.ours; ++type) {
        const std::vector<uint8_t> want =
            BuildFolderRecord(layout, e.tag, board, type, r[R::kOrigin]);
        e.ours = std::equal(want.begin(), want.end(), r.begin());
      }
    }
    if (e.ours) e.number = board;
    entries.push_back(std::move(e));
  }
  return entries;
}

TosscanContent ReadTosscan(std::span<const uint8_t> areas, std::span<const uint8_t> index) {
  using R = TosscanAreaRecord;
  TosscanContent t;
  if (areas.size() >= kTosscanAreaFileHead) {
    const uint64_t whole = TosscanWholeRecordsEnd(areas.size());
    for (uint64_t at = kTosscanAreaFileHead; at < whole; at += R::kSize) {
      const std::span<const uint8_t> r = areas.subspan(std::size_t(at), R::kSize);
      ListEntry e;
      e.place = std::size_t((at - kTosscanAreaFileHead) / R::kSize) + 1;
      e.offset = at;
      e.tag = TosscanRecordName(r);
      if (e.tag.empty()) continue;
      e.deleted = IsDeletedTosscanRecord(r);
      const std::string description = FieldText(r, R::kDescription, kTosscanDescriptionSize);
      e.ours = description.starts_with(kTosscanNote) && description.size() > kTosscanNote.size();
      if (e.ours) e.number = r[R::kBoard];
      t.records.push_back(std::move(e));
    }
    t.torn_at = whole;
    t.torn_tail = areas.size() - whole;
    t.torn_name = TosscanCutOffName(areas.subspan(std::size_t(whole)));
  }
  if (index.size() < TosscanIndexFile::kIndexLength + 2) return t;
  const TosscanIndexContent read = ReadTosscanIndex(index, index.size());
  t.length = read.length;
  if (!read.whole()) {
    t.broken_at = read.whole_to;
    t.not_whole = read.NotWhole();
  }
  for (const auto& e : read.entries) {
    TosscanContent::IndexEntry entry;
    entry.at = e.at;
    entry.record = e.record;
    entry.tag = e.tag;
    for (std::size_t k = 0; k < t.records.size(); ++k) {
      if (t.records[k].offset == entry.record && EqualsIgnoringCase(t.records[k].tag, entry.tag)) {
        entry.points_at = int(k);
      }
    }
    entry.points_at_torn = t.torn_tail != 0 && entry.record == t.torn_at && !t.torn_name.empty() &&
                           EqualsIgnoringCase(t.torn_name, entry.tag);
    t.entries.push_back(std::move(entry));
  }
  return t;
}

Status AreaCheck::ReadWhole(const std::string& path, std::vector<uint8_t>* bytes) const {
  std::unique_ptr<File> file;
  // The run has opened each file as its kind needs already; this is a
  // second look, reading only.
  EF_TRY(Status::Check(OpenDataFile(platform_, path, OpenMode::kReadOnly, &file), "opening", path));
  uint64_t size = 0;
  EF_TRY(Status::Check(file->Size(&size), "reading the length of", path));
  if (size > kMostRead) {
    return Status::Refuse("I can`t check " + Quoted(path) + ": it holds " + std::to_string(size) +
                          " bytes, more than its areas can need. Nothing is changed.");
  }
  bytes->assign(std::size_t(size), 0);
  EF_TRY(Status::Check(ReadFully(*file, bytes->data(), bytes->size()), "reading", path));
  return Status::Check(file->Close(), "closing", path);
}

const std::string& AreaCheck::FileOf(Output output) const {
  switch (output) {
    case kFolders: return setup_.folders;
    case kTosscan: return setup_.tosscan_areas;
    case kAreas: return setup_.areas_list;
    default: return setup_.dutchie_list;
  }
}

std::string AreaCheck::DirectoryOf(const ListEntry& line) {
  if (line.line_path == setup_.dut_path) return setup_.dut_host_path + line.directory;
  // A line written under another Dutpath: where that is, as a run maps it.
  std::string host;
  if (!mapper_.Map(line.line_path + line.directory, &host).ok()) return "";
  return host;
}

int AreaCheck::DirectoryAt(const std::string& path) {
  FileFacts facts;
  const IoResult r = platform_.Examine(path, true, &facts);
  if (r.code == ENOENT) return 0;
  if (!r.ok() || facts.type != EntryType::kDirectory) return -1;
  return 1;
}

bool AreaCheck::IsOurDirectory(const std::string& path) {
  FileFacts named;
  return platform_.Examine(path, false, &named).ok() && named.type == EntryType::kDirectory &&
         named.ours;
}

void AreaCheck::FindDutchieDirectories(const std::vector<std::size_t>& lost_lines,
                                       const std::set<std::string>& named) {
  // What the directory the names are made in holds, in a fixed order. One
  // that cannot be read shows none: the repair then gives the area a new
  // directory, as it would have without one.
  const std::string parent = DirectoryPart(platform_, setup_.dut_host_path);
  const std::string stem = setup_.dut_host_path.substr(parent.size());
  std::vector<std::string> entries;
  std::unique_ptr<Directory> listing;
  if (platform_.OpenDirectory(parent.empty() ? "./" : parent, &listing).ok()) {
    DirEntry entry;
    bool found = false;
    while (listing->Next(&entry, &found).ok() && found) {
      if (entry.name.starts_with(stem) && entry.name.size() > stem.size()) {
        entries.push_back(entry.name.substr(stem.size()));
      }
    }
  }
  std::sort(entries.begin(), entries.end());
  // A directory a run made for an area, which no line names: the line lost
  // was its line, and the area's messages are there. A name that is one of
  // two areas' (a tag with a tilde in it, an old variant that is another
  // tag's first choice) goes to the area whose nearer name it is, the
  // first choice before the variants.
  struct Candidate {
    int attempt;
    std::size_t need;
    std::string name;
  };
  std::vector<Candidate> candidates;
  for (std::size_t at : lost_lines) {
    for (const std::string& name : entries) {
      const int attempt = DutchieDirectoryAttempt(needs_[at].slot.name, name, setup_.dos_names);
      if (attempt < 0 || named.count(AsciiLowered(setup_.dut_path + name))) continue;
      candidates.push_back({attempt, at, name});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.attempt < b.attempt; });
  std::set<std::string> claimed;
  for (const Candidate& c : candidates) {
    RepairHint& hint = needs_[c.need].outputs[kDutchie].hint;
    if (hint.kind != RepairHint::Kind::kNone || claimed.count(AsciiLowered(c.name))) continue;
    if (!IsAcceptableTag(c.name) || !IsOurDirectory(setup_.dut_host_path + c.name)) continue;
    hint = {RepairHint::Kind::kDutchieDirectory, 0, c.name};
    claimed.insert(AsciiLowered(c.name));
  }
}

void AreaCheck::AreaLine(AreaNumber number, const std::string& tag, const std::string& text) {
  area_lines_[number].push_back(Label(number, tag) + ": " + text);
}

bool AreaCheck::IsOurs(const SlotInfo& slot, bool any_entry_of_ours, bool* recorded) const {
  *recorded = false;
  if (setup_.record == nullptr) return any_entry_of_ours;
  switch (setup_.record->Of(slot.number, slot.name)) {
    case Whose::kEchoforge:
      // Recorded in its own slot; one the editor moved is recorded again.
      *recorded = setup_.record->At(slot.number, slot.name, Whose::kEchoforge);
      return true;
    case Whose::kSysop: return false;
    case Whose::kNotKnown: break;
  }
  // A record kept since the tree's first run names every area of ours.
  return !setup_.record->complete() && any_entry_of_ours;
}

Status AreaCheck::Check(const std::vector<SlotInfo>& slots, const Commit* pending,
                        const std::string& journal) {
  const bool configured[kOutputs] = {!setup_.folders.empty(), !setup_.tosscan_areas.empty(),
                                     !setup_.areas_list.empty(), !setup_.dutchie_list.empty()};
  std::vector<ListEntry> lists[kOutputs];
  TosscanContent tosscan;
  std::vector<uint8_t> bytes, index;
  if (configured[kFolders]) {
    EF_TRY(ReadWhole(setup_.folders, &bytes));
    lists[kFolders] = ReadFolderRecords(bytes, setup_.layout);
  }
  if (configured[kTosscan]) {
    EF_TRY(ReadWhole(setup_.tosscan_areas, &bytes));
    EF_TRY(ReadWhole(setup_.tosscan_index, &index));
    tosscan = ReadTosscan(bytes, index);
    lists[kTosscan] = tosscan.records;
  }
  const auto text = [&] {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  };
  if (configured[kAreas]) {
    EF_TRY(ReadWhole(setup_.areas_list, &bytes));
    lists[kAreas] = ReadAreasList(text());
  }
  if (configured[kDutchie]) {
    EF_TRY(ReadWhole(setup_.dutchie_list, &bytes));
    lists[kDutchie] = ReadDutchieList(text());
  }

  counts_ = Counts{};
  counts_.areas = int(slots.size());
  for (const auto& list : lists) {
    counts_.hand_made +=
        int(std::count_if(list.begin(), list.end(), [](const ListEntry& e) { return !e.ours; }));
  }
  // An entry of ours names the area of its number and tag; the Dutchie
  // line has no number. A hand-made one names the area of its tag.
  const auto names = [](const ListEntry& e, const SlotInfo& s) {
    if (!e.ours) return NamesTag(e, s.name);
    return (e.number == 0 || e.number == s.number) && NamesTag(e, s.name);
  };
  const std::string& fdx = setup_.tosscan_index;
  // The index entries pointing at each Tosscan record.
  std::vector<int> indexed(tosscan.records.size(), 0);
  for (const auto& entry : tosscan.entries) {
    if (entry.points_at >= 0) ++indexed[std::size_t(entry.points_at)];
  }
  // The index is made anew by a repair when it is not whole or points
  // astray; it then serves every area of the table with a record in use.
  tosscan_rebuild_ =
      configured[kTosscan] &&
      (!tosscan.not_whole.empty() ||
       std::any_of(tosscan.entries.begin(), tosscan.entries.end(),
                   [](const auto& e) { return e.points_at < 0 && !e.points_at_torn; }));
  tosscan_served_.clear();
  bool torn_claimed = false;  // the record cut off is an area's, which a repair writes whole
  // The directories the Dutchie lines name, as they name them: another
  // area's, or the sysop's, are no area's to take.
  std::set<std::string> named;
  for (const ListEntry& e : lists[kDutchie]) named.insert(AsciiLowered(e.line_path + e.directory));
  std::vector<std::size_t> lost_lines;  // the needs_ of areas without a Dutchie line

  area_lines_.clear();
  file_lines_.clear();
  needs_.clear();
  reassigned_.clear();
  for (const SlotInfo& s : slots) {
    std::vector<const ListEntry*> ours[kOutputs], hand[kOutputs];
    bool any = false;
    for (int k = 0; k < kOutputs; ++k) {
      for (const ListEntry& e : lists[k]) {
        if (!names(e, s)) continue;
        (e.ours ? ours : hand)[k].push_back(&e);
        any = any || e.ours;
      }
    }
    if (tosscan_rebuild_) {
      for (const ListEntry& e : lists[kTosscan]) {
        if (names(e, s) && !e.deleted) {
          tosscan_served_.push_back({s, e.offset});
          break;
        }
      }
    }
    // Whose the area is: the record's word, the sysop's (--adopt,
    // --disown), or for an area the record says nothing of, its entries'.
    bool recorded = false;
    bool mine = IsOurs(s, any, &recorded);
    if (mine && setup_.disown.count(AsciiLowered(s.name)) == 1) {
      reassigned_.push_back({s, Whose::kSysop});
      mine = false;
    } else if (!recorded && setup_.adopt.count(AsciiLowered(s.name)) == 1) {
      reassigned_.push_back({s, Whose::kEchoforge});
      mine = recorded = true;
    }
    if (!mine) {
      ++counts_.sysops;
      continue;
    }
    Need need;
    need.slot = s;
    need.recorded = recorded;
    const auto missing = [&](Output k, const std::string& line) {
      Missing& m = need.outputs[k];
      if (!m.missing) {
        m.file = FileOf(k);
        // An entry of ours with the tag under another number: a second
        // would give the list's readers one tag twice. The old one is the
        // sysop's to mend first.
        for (const ListEntry& e : lists[k]) {
          if (!e.ours || e.number == 0 || e.number == s.number || !NamesTag(e, s.name)) continue;
          m.unmendable = std::string(k == kAreas ? "line " : "record ") + std::to_string(e.place) +
                         " there names it as Area " + std::to_string(e.number) +
                         "; that entry is the sysop's to mend first";
          break;
        }
      }
      m.missing = true;
      AreaLine(s.number, s.name, line);
    };
    const auto doubled = [&](Output k, const std::string& what, const std::string& place) {
      if (ours[k].size() < 2) return;
      std::vector<std::string> at;
      for (const ListEntry* e : ours[k]) at.push_back(std::to_string(e->place));
      AreaLine(s.number, s.name, Places(ours[k].size(), what, FileOf(k), place, at));
      counts_.doubled += int(ours[k].size()) - 1;
    };
    if (configured[kFolders]) {
      if (ours[kFolders].empty() && hand[kFolders].empty()) {
        missing(kFolders, "no folder record in " + Quoted(setup_.folders));
      }
      doubled(kFolders, "folder records", "records");
    }
    if (configured[kTosscan]) {
      const auto record_index = [&](const ListEntry* e) {
        return std::size_t(e - lists[kTosscan].data());
      };
      // Listed: a record of the area that the index points at, or one
      // Tosscan keeps for the area it deleted (the sysop's to bring back).
      // One of ours (its board the area's) that it does not point at gets
      // the entry; a record of the area cut off at the end of the file is
      // written whole.
      bool listed = false;
      const ListEntry* unindexed = nullptr;
      for (const auto* group : {&ours[kTosscan], &hand[kTosscan]}) {
        for (const ListEntry* e : *group) {
          if (e->deleted || indexed[record_index(e)] > 0) listed = true;
          if (!e->deleted && indexed[record_index(e)] == 0 && e->ours && unindexed == nullptr) {
            unindexed = e;
          }
        }
      }
      if (!listed) {
        Missing& m = need.outputs[kTosscan];
        if (unindexed != nullptr) {
          m.hint = {RepairHint::Kind::kTosscanRecord, unindexed->offset, {}};
          missing(kTosscan, "its record in " + Quoted(setup_.tosscan_areas) + " (record " +
                                std::to_string(unindexed->place) + ") has no index entry in " +
                                Quoted(fdx));
        } else if (tosscan.torn_tail != 0 && !torn_claimed &&
                   EqualsIgnoringCase(tosscan.torn_name, s.name)) {
          torn_claimed = true;
          m.hint = {RepairHint::Kind::kTosscanTorn, tosscan.torn_at, {}};
          missing(kTosscan,
                  "its record in " + Quoted(setup_.tosscan_areas) + " (record " +
                      std::to_string(
                          (tosscan.torn_at - kTosscanAreaFileHead) / TosscanAreaRecord::kSize + 1) +
                      ") is cut off after " + std::to_string(tosscan.torn_tail) + " of its " +
                      std::to_string(TosscanAreaRecord::kSize) + " bytes");
        } else {
          missing(kTosscan, "no record in " + Quoted(setup_.tosscan_areas) +
                                " and no index entry in " + Quoted(fdx));
        }
      }
      if (ours[kTosscan].size() > 1) {
        doubled(kTosscan, "records", "records");
      } else if (!ours[kTosscan].empty()) {
        std::vector<std::string> at;
        for (const auto& e : tosscan.entries) {
          if (e.points_at >= 0 && &lists[kTosscan][std::size_t(e.points_at)] == ours[kTosscan][0]) {
            at.push_back(std::to_string(e.at));
          }
        }
        if (at.size() > 1) {
          AreaLine(s.number, s.name, Places(at.size(), "index entries", fdx, "at offsets", at));
          counts_.doubled += int(at.size()) - 1;
        }
      }
    }
    if (configured[kAreas]) {
      if (ours[kAreas].empty() && hand[kAreas].empty()) {
        missing(kAreas, "no line in " + Quoted(setup_.areas_list));
      }
      doubled(kAreas, "lines", "lines");
    }
    if (configured[kDutchie]) {
      Missing& m = need.outputs[kDutchie];
      if (ours[kDutchie].empty() && hand[kDutchie].empty()) {
        missing(kDutchie, "no line in " + Quoted(setup_.dutchie_list));
        lost_lines.push_back(needs_.size());
      }
      for (const ListEntry* line : ours[kDutchie]) {
        const std::string host = DirectoryOf(*line);
        const int state = host.empty() ? -1 : DirectoryAt(host);
        if (state == 1) continue;
        const std::string shown = host.empty() ? line->line_path + line->directory : host;
        const bool first = !m.missing;
        missing(kDutchie, "its line in " + Quoted(setup_.dutchie_list) + " (line " +
                              std::to_string(line->place) + ") names the directory " +
                              Quoted(shown) +
                              (host.empty() ? ", which no Drive: line places"
                               : state == 0 ? ", which is missing"
                                            : ", which is no directory"));
        if (!first) continue;
        if (state != 0) {
          m.unmendable = "its directory " + Quoted(shown) + " cannot be made there";
        } else if (line->line_path != setup_.dut_path) {
          m.unmendable =
              "its line names the directory " + Quoted(shown) + ", which is not under Dutpath";
        } else {
          m.hint = {RepairHint::Kind::kDutchieLine, 0, line->directory};
        }
      }
      doubled(kDutchie, "lines", "lines");
    }
    bool lacks = false;
    for (Missing& m : need.outputs) {
      lacks = lacks || m.missing;
      // A name no run makes an area of makes no file name either.
      if (m.missing && m.unmendable.empty() && !IsAcceptableTag(s.name)) {
        m.unmendable = "its name is no area tag (" + TagRefusal(s.name) + ")";
      }
    }
    if (lacks) {
      ++counts_.missing;
      needs_.push_back(std::move(need));
    }
  }
  if (!lost_lines.empty()) FindDutchieDirectories(lost_lines, named);

  // Behind a record cut off that no area's repair writes whole, no record
  // can be written: no reader would find it there.
  if (tosscan.torn_tail != 0 && !torn_claimed) {
    for (Need& need : needs_) {
      Missing& m = need.outputs[kTosscan];
      if (!m.missing || m.hint.kind != RepairHint::Kind::kNone || !m.unmendable.empty()) continue;
      m.unmendable = "its last " + std::to_string(tosscan.torn_tail) +
                     " bytes are no whole record, behind which no reader would find one";
      m.file = setup_.tosscan_areas;
    }
  }

  // Entries of ours that name no area of the table.
  const char* const kPlace[kOutputs] = {"record", "record", "line", "line"};
  for (int k = 0; k < kOutputs; ++k) {
    for (const ListEntry& e : lists[k]) {
      if (!e.ours ||
          std::any_of(slots.begin(), slots.end(), [&](const SlotInfo& s) { return names(e, s); })) {
        continue;
      }
      ++counts_.no_area;
      std::string line = Quoted(FileOf(Output(k))) + " " + kPlace[k] + " " +
                         std::to_string(e.place) + ": " +
                         (e.number != 0 ? "Area " + std::to_string(e.number) + " " : "") +
                         VisibleTag(e.tag) + " is not in the table";
      std::vector<std::string> there;
      for (const SlotInfo& s : slots) {
        if (e.number != 0 && s.number == e.number) {
          there.push_back("its Area " + std::to_string(s.number) + " is " + VisibleTag(s.name));
        }
        if (NamesTag(e, s.name)) {
          there.push_back("it has " + VisibleTag(s.name) + " as Area " + std::to_string(s.number));
        }
      }
      for (std::size_t i = 0; i < there.size(); ++i) line += (i == 0 ? " (" : "; ") + there[i];
      if (!there.empty()) line += ")";
      FileLine(line);
    }
  }
  for (const auto& entry : tosscan.entries) {
    if (entry.points_at >= 0 || entry.points_at_torn) continue;
    ++counts_.not_whole;
    FileLine(Quoted(fdx) + ": the index entry of " + VisibleTag(entry.tag) + " at offset " +
             std::to_string(entry.at) + " points at no record of it in " +
             Quoted(setup_.tosscan_areas));
  }
  if (!tosscan.not_whole.empty()) {
    ++counts_.not_whole;
    FileLine(Quoted(fdx) + ": " + tosscan.not_whole);
  }
  if (tosscan.torn_tail != 0 && !torn_claimed) {
    ++counts_.not_whole;
    FileLine(Quoted(setup_.tosscan_areas) + ": its last " + std::to_string(tosscan.torn_tail) +
             " bytes are no whole record");
  }
  if (pending != nullptr) {
    const std::string what = pending->IsRepair() ? "the repair of area " : "area ";
    for (const CommitArea& a : pending->areas) {
      AreaLine(a.number, a.tag,
               "the next run finishes " + what + VisibleTag(a.tag) + ", which the journal " +
                   Quoted(journal) + " holds");
    }
  }

  lines_.clear();
  int disagreeing = 0;
  for (const auto& [number, lines] : area_lines_) {
    lines_.insert(lines_.end(), lines.begin(), lines.end());
    disagreeing += int(std::any_of(slots.begin(), slots.end(),
                                   [&, n = number](const SlotInfo& s) { return s.number == n; }));
  }
  lines_.insert(lines_.end(), file_lines_.begin(), file_lines_.end());
  counts_.agree = counts_.areas - disagreeing - counts_.sysops;
  return Status::Ok();
}

std::string AreaCheck::Summary() const {
  const auto count = [](int n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  std::string summary =
      count(counts_.areas, "area", "areas") + " checked: " + std::to_string(counts_.agree) +
      " agree, " + std::to_string(counts_.missing) + " with missing entries, " +
      (counts_.sysops > 0 ? std::to_string(counts_.sysops) + " the sysop's, " : std::string()) +
      count(counts_.no_area, "entry", "entries") + " naming no area, " +
      std::to_string(counts_.doubled) + " doubled";
  if (counts_.not_whole > 0) summary += ", " + std::to_string(counts_.not_whole) + " not whole";
  if (counts_.hand_made > 0) {
    summary += "; " + count(counts_.hand_made, "entry", "entries") + " not made by echoforge";
  }
  return summary;
}

Status AreaCheck::PlanRepair(AreaTable& table, const CheckOutputs& outputs,
                             const std::vector<AreaNumber>& leave, Commit* commit,
                             std::vector<RepairEntry>* entries, LostEntries* lost,
                             std::vector<std::string>* notes) const {
  AreaOutput* const output[kOutputs] = {outputs.frontdoor, outputs.tosscan, outputs.areas,
                                        outputs.dutchie};
  const FileRole role[kOutputs] = {kFolderFile, kTosscanAreaFile,
                                   kAreasListFile, kDutchieListFile};
  std::vector<const Need*> mended;
  for (const Need& need : needs_) {
    if (std::find(leave.begin(), leave.end(), need.slot.number) != leave.end()) continue;
    bool any = false;
    for (int k = 0; k < kOutputs; ++k) {
      const Missing& m = need.outputs[k];
      if (!m.missing || output[k] == nullptr) continue;
      if (m.unmendable.empty()) {
        any = true;
      } else {
        notes->push_back("No entry for " + VisibleTag(need.slot.name) + " in " + Quoted(m.file) +
                         ": " + m.unmendable);
      }
    }
    if (any) mended.push_back(&need);
  }
  // A rebuilt Tosscan index gives an entry to every area of the table with
  // a record in use: each is an area of the repair.
  std::vector<Need> served;
  if (tosscan_rebuild_ && output[kTosscan] != nullptr) {
    for (const auto& [slot, record] : tosscan_served_) {
      const auto same = [&, n = slot.number](const Need* m) { return m->slot.number == n; };
      if (std::find(leave.begin(), leave.end(), slot.number) != leave.end() ||
          std::any_of(mended.begin(), mended.end(), same)) {
        continue;
      }
      Need& need = served.emplace_back();
      need.slot = slot;
      need.outputs[kTosscan].missing = true;
      need.outputs[kTosscan].hint = {RepairHint::Kind::kTosscanRecord, record, {}};
    }
    if (mended.empty() && served.empty()) {
      notes->push_back("The index " + Quoted(setup_.tosscan_index) + " is not rebuilt: no " +
                       "area of the table has a record in " + Quoted(setup_.tosscan_areas) +
                       ", and it is the sysop's to mend");
    }
  }
  for (const Need& need : served) mended.push_back(&need);
  // Areas the sysop adopts or gives up: their record changes, with their
  // slots guarding it as a repair's do; an adopted one's entries are its
  // need's.
  std::vector<Need> reassigned;
  if (!setup_.record_file.empty()) {
    for (const auto& [slot, whose] : reassigned_) {
      if (std::find(leave.begin(), leave.end(), slot.number) != leave.end()) continue;
      const auto same = [&, n = slot.number](const Need* m) { return m->slot.number == n; };
      if (std::any_of(mended.begin(), mended.end(), same)) continue;
      reassigned.emplace_back().slot = slot;
    }
  }
  for (const Need& need : reassigned) mended.push_back(&need);
  std::stable_sort(mended.begin(), mended.end(),
                   [](const Need* a, const Need* b) { return a->slot.number < b->slot.number; });
  const auto serving = [&](const Need* need) {
    return need >= served.data() && need < served.data() + served.size();
  };
  if (mended.empty()) return Status::Ok();
  // The node that sent a tag is not kept anywhere but in the lists; the
  // D'Bridge list gives 0/0 as well.
  for (const Need* need : mended)
    commit->areas.push_back({need->slot.name, need->slot.number, FeedNode{}});
  // The slots as they are: the commit then finds one a sysop's editor
  // changes meanwhile, and makes nothing.
  EF_TRY(table.Plan(commit));
  const std::string dut_parent = DirectoryPart(platform_, setup_.dut_host_path);
  RepairEntry rebuilt_entry;
  for (int k = 0; k < kOutputs; ++k) {
    Commit fresh;
    fresh.table = commit->table;
    std::vector<uint16_t> index;  // fresh area -> commit area
    std::vector<RepairHint> hints;
    for (std::size_t a = 0; a < mended.size(); ++a) {
      const Missing& m = mended[a]->outputs[k];
      if (!m.missing || !m.unmendable.empty() || output[k] == nullptr) continue;
      index.push_back(uint16_t(a));
      fresh.areas.push_back(commit->areas[a]);
      RepairHint hint = m.hint;
      const SlotInfo& slot = mended[a]->slot;
      hint.type = slot.profile_type;
      hint.days = slot.days;
      hint.maxi = slot.maxi;
      hints.push_back(std::move(hint));
    }
    // A rebuild is planned also for none of the areas: its entries are of
    // every area.
    const bool rebuild = k == kTosscan && tosscan_rebuild_ && output[k] != nullptr;
    if (index.empty() && !rebuild) continue;
    LostEntries lost_here;
    EF_TRY(output[k]->PlanRepair(&fresh, hints, &lost_here));
    std::vector<bool> is_lost(index.size(), false);
    for (LostEntry& l : lost_here) {
      is_lost[l.area] = true;
      l.area = index[l.area];
      lost->push_back(std::move(l));
    }
    // The directory each Dutchie area is to get, shown as the check shows
    // them: in the directory Dutpath ends in, where the change names it.
    std::vector<std::string> directory(index.size());
    for (const Change& c : fresh.changes) {
      if (c.kind == Change::Kind::kMakeDirectory) {
        const std::vector<uint8_t>& name = c.pieces.front().bytes;
        directory[c.pieces.front().area] = dut_parent + std::string(name.begin(), name.end());
      }
    }
    // What the changes write of each area; an index made anew, of all.
    std::vector<bool> writes(index.size(), false), entry(index.size(), false);
    bool rebuilt = false;
    for (Change& c : fresh.changes) {
      for (Piece& p : c.pieces) {
        if (p.area == kEveryArea) {
          rebuilt = rebuilt ||
                    (c.file == kTosscanIndexFile && c.offset == TosscanIndexFile::kEntries);
          continue;
        }
        writes[p.area] = true;
        if (c.file == kTosscanIndexFile) entry[p.area] = true;
        p.area = index[p.area];
      }
      commit->changes.push_back(std::move(c));
    }
    for (CommitFile& f : fresh.files) commit->files.push_back(std::move(f));
    if (rebuilt) {
      const std::string what = " the index " + Quoted(setup_.tosscan_index) +
                               " from the records of " + Quoted(setup_.tosscan_areas);
      // Listed first; lost with the entries of the first area it serves.
      rebuilt_entry = {index.empty() ? uint16_t(0) : index.front(), role[k], "Rebuilt" + what,
                       "Would rebuild" + what};
    }
    const std::string file = Quoted(FileOf(Output(k)));
    for (std::size_t i = 0; i < index.size(); ++i) {
      // Of the Tosscan areas, those the rebuild serves and those whose
      // entry stands meanwhile have no line of their own.
      if (is_lost[i]) continue;
      if (k == kTosscan && (serving(mended[index[i]]) || !(writes[i] || rebuilt))) continue;
      const std::string label =
          Label(commit->areas[index[i]].number, commit->areas[index[i]].tag) + ": ";
      // What is written, and what is made: "wrote ..." and "would write ...".
      std::string written, made;
      switch (k) {
        case kFolders: written = "its folder record in " + file; break;
        case kTosscan:
          if (hints[i].kind == RepairHint::Kind::kTosscanRecord) {
            written = "the index entry of its record in " + Quoted(setup_.tosscan_index);
          } else if (hints[i].kind == RepairHint::Kind::kTosscanTorn) {
            written = "its record in " + file + " whole" +
                      (entry[i] ? " and its index entry in " + Quoted(setup_.tosscan_index) : "");
          } else {
            written =
                "its record in " + file + " and its index entry in " + Quoted(setup_.tosscan_index);
          }
          break;
        case kAreas: written = "its line in " + file; break;
        default:
          if (hints[i].kind == RepairHint::Kind::kDutchieDirectory) {
            written = "its line in " + file + ", naming its directory " +
                      Quoted(setup_.dut_host_path + hints[i].directory);
          } else if (hints[i].kind == RepairHint::Kind::kDutchieLine) {
            made =
                "its directory " + Quoted(directory[i]) + ", which its line in " + file + " names";
          } else {
            made = "its directory " + Quoted(directory[i]);
            written = "its line in " + file;
          }
          break;
      }
      std::string done, would;
      if (!made.empty()) {
        done = "made " + made;
        would = "would make " + made;
      }
      if (!written.empty()) {
        done += (done.empty() ? "wrote " : " and wrote ") + written;
        would += (would.empty() ? "would write " : " and write ") + written;
      }
      entries->push_back({index[i], role[k], label + done, label + would});
    }
  }
  // The record: an area the sysop adopts or gives up gets their word; one of
  // ours that it does not name yet (a tree older versions worked in) is
  // recorded as echoforge's with the entries the repair gives it.
  if (!setup_.record_file.empty()) {
    const AreasRecord none;
    const AreasRecord& now = setup_.record != nullptr ? *setup_.record : none;
    for (std::size_t a = 0; a < mended.size(); ++a) {
      const SlotInfo& slot = mended[a]->slot;
      Whose whose = Whose::kNotKnown;
      for (const auto& [s, w] : reassigned_) {
        if (s.number == slot.number) whose = w;
      }
      const bool asked = whose != Whose::kNotKnown;
      if (!asked && !serving(mended[a]) && !mended[a]->recorded) whose = Whose::kEchoforge;
      if (whose == Whose::kNotKnown || now.At(slot.number, slot.name, whose)) continue;
      PlanAreasRecord(now, setup_.record_file, whose, {uint16_t(a)}, commit);
      if (!asked) continue;
      const std::string label = Label(slot.number, slot.name) + ": ";
      const std::string as = whose == Whose::kEchoforge ? "echoforge's" : "the sysop's";
      entries->push_back({uint16_t(a), FileRole::kAreasRecord, label + "recorded as " + as,
                          label + "would be recorded as " + as, false});
    }
  }
  // Reported area by area, as the check's lines are.
  std::stable_sort(entries->begin(), entries->end(),
                   [](const RepairEntry& a, const RepairEntry& b) { return a.area < b.area; });
  if (!rebuilt_entry.done.empty()) entries->insert(entries->begin(), std::move(rebuilt_entry));
  return Status::Ok();
}

}  // namespace echoforge
