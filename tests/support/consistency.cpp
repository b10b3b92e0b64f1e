#include "support/consistency.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>

#include <gtest/gtest.h>

#include "commit/journal.h"
#include "control/journal_version.h"

namespace echoforge::testing {
namespace {

constexpr char kFolders[] = "folder.fd";
constexpr char kTosscanAreas[] = "ts/areafile.fd";
constexpr char kTosscanIndex[] = "ts/areafile.fdx";
constexpr char kAreasList[] = "areas.lst";
constexpr char kDutchieList[] = "dutchie.lst";
constexpr std::size_t kFolderRecord = 122, kTosscanRecord = 650;
// A Dutchie line names no area number.
constexpr int kNoNumber = -1;

constexpr char kTableChanged[] =
    "was changed while this run worked; nothing is changed. Run again.";

std::string CString(const std::string& bytes, std::size_t at, std::size_t max) {
  std::string s = at < bytes.size() ? bytes.substr(at, max) : "";
  return s.substr(0, s.find('\0'));
}

uint32_t Le(const std::string& bytes, std::size_t at, int size) {
  uint32_t v = 0;
  for (int b = 0; b < size; ++b) v |= uint32_t(uint8_t(bytes[at + std::size_t(b)])) << (8 * b);
  return v;
}

// A number of up to three digits, right-aligned; 0, which is no area,
// for anything else.
int Number(const std::string& column) {
  const std::size_t digits = column.find_first_not_of(' ');
  if (digits == std::string::npos ||
      column.find_first_not_of("0123456789", digits) != std::string::npos) {
    return 0;
  }
  return std::stoi(column.substr(digits));
}

std::string Lowered(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return s;
}

std::vector<CreatedArea> Sorted(std::vector<CreatedArea> areas) {
  std::sort(areas.begin(), areas.end());
  return areas;
}

bool KnownFeed(const Scenario& s, const std::string& tag, const std::string& feed) {
  return s.feeds.count(tag) && s.feeds.at(tag).count(feed);
}

// What the tree holds beyond the scenario's old content, each entry
// already checked against what a run writes for its area: the new areas
// of the table (slot order), each output's entries (file order), and the
// Tosscan index's new entries beside the records they must point at.
struct TreeView {
  bool table_read = false;  // the table kept its length
  std::vector<CreatedArea> table;
  std::map<std::string, std::vector<CreatedArea>> outputs;
  using IndexEntry = std::pair<std::string, uint32_t>;  // tag, record offset
  std::vector<IndexEntry> index, records;

  bool InTable(const std::string& tag) const {
    return std::any_of(table.begin(), table.end(),
                       [&](const CreatedArea& a) { return a.tag == tag; });
  }
};

bool KeptOldContent(const std::string& old, const std::string& now, const std::string& name) {
  const bool ok = now.starts_with(old);
  EXPECT_TRUE(ok) << name << " lost some of its old content";
  return ok;
}

// Splits what follows the old content into whole records of `size`
// bytes; `decode` names each record's area and rebuilds what it must hold.
template <typename Decode>
std::vector<CreatedArea> Records(const Scenario& s, const std::string& name, std::size_t size,
                                 Decode decode) {
  const std::string old = s.Original(name), now = s.dir.Read(name);
  std::vector<CreatedArea> entries;
  if (!KeptOldContent(old, now, name)) return entries;
  const std::string added = now.substr(old.size());
  EXPECT_EQ(added.size() % size, 0u) << "a torn record in " << name;
  for (std::size_t at = 0; at + size <= added.size(); at += size) {
    const std::string r = added.substr(at, size);
    CreatedArea a;
    EXPECT_EQ(B(r), decode(r, &a)) << name << ": the record of " << a.tag;
    entries.push_back(a);
  }
  return entries;
}

// The lines behind the old content (an end-of-file mark in it went with
// the first line appended); `parse` names each line's area and says
// whether the line is exactly what a run writes for it.
template <typename Parse>
std::vector<CreatedArea> Lines(const Scenario& s, const std::string& name, Parse parse) {
  std::string old = s.Original(name);
  const std::string now = s.dir.Read(name);
  std::vector<CreatedArea> entries;
  if (now == old) return entries;
  old = old.substr(0, old.find('\x1a'));
  if (!KeptOldContent(old, now, name)) return entries;
  const std::string added = now.substr(old.size());
  EXPECT_TRUE(added.empty() || added.ends_with("\r\n")) << "a torn line in " << name;
  for (std::size_t at = 0, end; (end = added.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::string line = added.substr(at, end - at);
    CreatedArea a{"", kNoNumber};
    EXPECT_TRUE(parse(line, &a)) << name << ": " << line;
    entries.push_back(a);
  }
  return entries;
}

// The index a table keeps beside it: its old entries, and for each new
// area an entry that names its record (made before the record, so never
// missing where the record stands). `ahead`: an entry may also name the
// record of a board that was free, not filled yet (a run that ended
// between the two).
void ReadIndex(const Scenario& s, const TreeView& tree, bool ahead) {
  const TableLayout& layout = s.layout;
  const Bytes original = B(s.Original(layout.index)), now = s.dir.ReadBytes(layout.index);
  Bytes want = original;
  for (const CreatedArea& a : tree.table) want = layout.index_filled(want, std::size_t(a.number));
  const std::string table = s.Original(s.table);
  EXPECT_EQ(now.size() % 2, 0u) << "the index holds half an entry";
  EXPECT_GE(now.size(), original.size()) << "the index lost entries";
  const auto entry = [](const Bytes& b, std::size_t e) {
    return 2 * e + 1 < b.size() ? uint16_t(b[2 * e] | (b[2 * e + 1] << 8)) : uint16_t(0);
  };
  for (std::size_t e = 0; e < std::max(now.size(), want.size()) / 2; ++e) {
    const uint16_t is = entry(now, e), wanted = entry(want, e);
    if (is == wanted) continue;
    const std::size_t board = e + 1;
    const bool was_free = board <= 200 && table[layout.slot_at(board) + layout.name_at] == 0;
    EXPECT_TRUE(ahead && was_free && is == board)
        << "the index entry of area " << board << " names record " << is << " where " << wanted
        << " belongs";
  }
}

// The table: its old bytes and whole new areas in slots that were free, of
// tags the sources offer, none twice, none the table held already (letter
// case aside); and its index.
void ReadTable(const Scenario& s, TreeView* tree, bool ahead) {
  const TableLayout& layout = s.layout;
  const Bytes original = B(s.Original(s.table)), now = s.dir.ReadBytes(s.table);
  if (now.size() != original.size()) {
    ADD_FAILURE() << "the table changed its length";
    return;
  }
  tree->table_read = true;
  std::vector<std::string> old_names;
  Bytes want = original;
  for (std::size_t slot = 1; slot <= 200; ++slot) {
    const std::size_t at = layout.slot_at(slot) + layout.name_at;
    if (original[at] != 0) {
      old_names.push_back(s.Original(s.table).substr(at + 1, original[at]));
      continue;
    }
    if (now[at] == 0) continue;
    const std::string tag(now.begin() + std::ptrdiff_t(at + 1),
                          now.begin() + std::ptrdiff_t(at + 1 + now[at]));
    tree->table.push_back({tag, int(slot)});
    want = layout.filled(want, slot, tag, NewAreaProfile());
  }
  EXPECT_TRUE(now == want) << "the table holds more than its old slots and whole new areas";
  if (layout.index != nullptr) ReadIndex(s, *tree, ahead);
  for (std::size_t i = 0; i < tree->table.size(); ++i) {
    const std::string& tag = tree->table[i].tag;
    EXPECT_TRUE(s.feeds.count(tag)) << "an area nobody asked for: " << tag;
    for (std::size_t j = 0; j < i; ++j) {
      EXPECT_NE(Lowered(tag), Lowered(tree->table[j].tag)) << "twice: " << tag;
    }
    for (const std::string& old : old_names) {
      EXPECT_NE(Lowered(tag), Lowered(old)) << "again: " << old;
    }
  }
}

// Tosscan: the records, and an index whose head is kept and whose new
// entries, up to the end its length gives, each point at a record of
// their tag.
void ReadTosscan(const Scenario& s, TreeView* tree) {
  tree->outputs[kTosscanAreas] =
      Records(s, kTosscanAreas, kTosscanRecord, [](const std::string& r, CreatedArea* a) {
        *a = {CString(r, 0, 102), uint8_t(r[589])};
        return ExpectedTosscanRecord(a->tag, uint16_t(a->number), NewAreaProfile());
      });
  const std::size_t old_size = s.Original(kTosscanAreas).size();
  for (std::size_t i = 0; i < tree->outputs[kTosscanAreas].size(); ++i) {
    tree->records.push_back(
        {tree->outputs[kTosscanAreas][i].tag, uint32_t(old_size + kTosscanRecord * i)});
  }
  const std::string fd = s.dir.Read(kTosscanAreas);
  const std::string oldx = s.Original(kTosscanIndex), index = s.dir.Read(kTosscanIndex);
  if (index.size() < 10 || oldx.size() < 10) {
    ADD_FAILURE() << "the index lost its head";
    return;
  }
  EXPECT_EQ(index.substr(0, 4), oldx.substr(0, 4)) << "the index's head changed";
  EXPECT_EQ(index.substr(6, oldx.size() - 6), oldx.substr(6)) << "the index lost old entries";
  const std::size_t length = Le(index, 4, 2);
  std::size_t at = 10 + Le(oldx, 4, 2);
  while (at < 10 + length && at + 9 <= index.size()) {
    EXPECT_EQ(index.substr(at, 4), std::string(4, '\xFF')) << "an index entry without its mark";
    const uint32_t pos = Le(index, at + 4, 4);
    const std::string tag = CString(index, at + 8, 23);
    EXPECT_TRUE(at + 8 + tag.size() < index.size() && index[at + 8 + tag.size()] == '\0')
        << "the index entry of " << tag << " has no end";
    EXPECT_TRUE(pos + kTosscanRecord <= fd.size() && CString(fd, pos, 102) == tag)
        << "the index entry of " << tag << " points at no record of it";
    tree->index.push_back({tag, pos});
    at += 9 + tag.size();
  }
  EXPECT_EQ(at, 10 + length) << "the index length does not end at an entry";
}

std::vector<CreatedArea> ReadFolders(const Scenario& s) {
  return Records(s, kFolders, kFolderRecord, [](const std::string& r, CreatedArea* a) {
    *a = {CString(r, 65, 41), uint8_t(r[120]) | (uint8_t(r[121]) << 8)};
    return ExpectedFolderRecord(kFolderRecord, a->tag, uint16_t(a->number), 1, {0x06, 0, 0, 0x90});
  });
}

// Areas lines: the number, the padded tag, a node the tag came from.
std::vector<CreatedArea> ReadAreasList(const Scenario& s) {
  return Lines(s, kAreasList, [&](const std::string& line, CreatedArea* a) {
    const std::size_t at = std::min<std::size_t>(line.size(), 6);
    *a = {line.substr(at, line.find(' ', at) - at), Number(line.substr(0, 3))};
    const std::string feed = line.substr(std::min<std::size_t>(line.size(), 25));
    return KnownFeed(s, a->tag, feed) && line == ExpectedAreasLine(a->number, a->tag, feed);
  });
}

// Dutchie lines: the directory of the tag's first 12 characters, the
// scenario's command, a node the tag came from.
std::vector<CreatedArea> ReadDutchieList(const Scenario& s) {
  const std::string dutpath = s.dir.Path("dut/");
  return Lines(s, kDutchieList, [&](const std::string& line, CreatedArea* a) {
    const std::size_t at = std::min(line.size(), dutpath.size() + 14);
    a->tag = line.substr(at, line.find("_defined_by_", at) - at);
    const std::string head =
        ExpectedDutchieLine(dutpath, a->tag.substr(0, 12), a->tag, kDutCommand, "");
    return line.starts_with(head) && KnownFeed(s, a->tag, line.substr(head.size()));
  });
}

// Reads the tree and checks what holds whatever ended the runs: old
// content kept, nothing torn, every entry exactly what a run writes for
// its area, the sources untouched. `ahead`: the run may have ended with
// an index entry made for an area whose record is not.
TreeView ReadTree(const Scenario& s, bool ahead) {
  TreeView tree;
  ReadTable(s, &tree, ahead);
  tree.outputs[kFolders] = ReadFolders(s);
  ReadTosscan(s, &tree);
  tree.outputs[kAreasList] = ReadAreasList(s);
  tree.outputs[kDutchieList] = ReadDutchieList(s);
  const std::string dutpath = s.dir.Path("dut/");
  for (const CreatedArea& a : tree.outputs[kDutchieList]) {
    EXPECT_TRUE(std::filesystem::is_directory(dutpath + a.tag.substr(0, 12)))
        << "no directory for " << a.tag;
  }
  // No output holds an area the table lacks, nor one under another number.
  for (const auto& [name, entries] : tree.outputs) {
    for (const CreatedArea& e : entries) {
      const bool held = std::any_of(tree.table.begin(), tree.table.end(), [&](const auto& a) {
        return a.tag == e.tag && (e.number == kNoNumber || a.number == e.number);
      });
      EXPECT_TRUE(held || !tree.table_read)
          << name << " holds an area the table lacks: " << e.tag << " as Area " << e.number;
    }
  }
  // Every file the control file names for an output is judged here.
  for (const std::string& name : s.OutputFiles()) {
    EXPECT_TRUE(tree.outputs.count(name) || name == kTosscanIndex) << "nothing judges " << name;
  }
  for (const auto& [name, content] : s.before) {
    if (IsSource(name)) {
      EXPECT_EQ(s.dir.Read(name), content) << "a source changed: " << name;
    }
  }
  return tree;
}

// The index holds an entry for each new record, in their order (after a
// stop, possibly none yet: the records come first).
void ExpectIndexOfRecords(const TreeView& tree, bool may_lack_all) {
  EXPECT_TRUE(tree.index == tree.records || (may_lack_all && tree.index.empty()))
      << "the index does not match the records";
}

bool Lost(const LostSet& lost, const std::string& file, const std::string& tag) {
  return lost.count({file, tag}) > 0;
}

// The stop's number is the fault's (a short count reports 100 or 101),
// and its line names the file of the failed call.
void ExpectStopNamesTheFault(const CapturedRun& run, const std::string& failed_call,
                             const Fault& fault) {
  if (fault.call == 0 && fault.name.empty()) return;  // no fault given
  const std::string& errors = run.errors;
  const bool is_short = fault.kind == Fault::Kind::kShort;
  const int number = is_short ? (failed_call.starts_with("read") ? 100 : 101) : fault.error;
  // The operating system's 1 and 2 would read as the run's own codes.
  const int exit_code = is_short || number > 2 ? number : 200 + number;
  EXPECT_EQ(run.code, exit_code) << "the exit code of error " << number << ": " << errors;
  EXPECT_NE(errors.find("run-time error " + std::to_string(number) + " "), std::string::npos)
      << "the stop names another error than " << number << ": " << errors;
  for (const char* console :
       {"console write", "console flush", "clear screen", "set colour", "reset colours"}) {
    if (failed_call == console) {
      EXPECT_NE(errors.find("`the console`"), std::string::npos)
          << "the stop names another file than the console: " << errors;
      return;
    }
  }
  // "write /path", "open for appending /path": the path follows the verb.
  std::string path = failed_call;
  for (const char* verb : {"open for appending ",
                           "open directory ",
                           "next entry of ",
                           "make directory ",
                           "change directory ",
                           "absolute path of ",
                           "real path of ",
                           "sync directory ",
                           "may create in ",
                           "examine ",
                           "facts of ",
                           "look for ",
                           "create ",
                           "lock ",
                           "open ",
                           "read ",
                           "write ",
                           "seek ",
                           "size ",
                           "truncate ",
                           "sync ",
                           "close "}) {
    if (path.starts_with(verb)) {
      path.erase(0, std::string_view(verb).size());
      break;
    }
  }
  EXPECT_NE(errors.find(std::string("`").append(path).append("`")), std::string::npos)
      << "the stop names another file than " << path << ": " << errors;
}

LostSet ReportedFiles(const Scenario& s, const std::string& console, const std::regex& line,
                      int file, int tag) {
  LostSet found;
  for (const std::string& l : ConsoleLines(console)) {
    std::smatch m;
    if (std::regex_match(l, m, line)) {
      std::string name = m[file];
      if (name.starts_with(s.dir.dir())) name.erase(0, s.dir.dir().size());
      found.insert({name, m[tag]});
    }
  }
  return found;
}

}  // namespace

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
  return ReportedFiles(s, console, kLost, 2, 1);
}

LostSet ReportedNotMade(const Scenario& s, const std::string& console) {
  static const std::regex kChanged("`(.*)` changed .*: the entry of (.*) is not made");
  return ReportedFiles(s, console, kChanged, 1, 2);
}

std::vector<CreatedArea> ExpectConsistent(const Scenario& s, const LostSet& lost) {
  const TreeView tree = ReadTree(s, false);
  if (!tree.table_read) return {};
  // Each output holds every new area but those it lost by report.
  const std::vector<CreatedArea> areas = Sorted(tree.table);
  for (const auto& [name, entries] : tree.outputs) {
    std::vector<CreatedArea> want;
    for (CreatedArea a : areas) {
      if (Lost(lost, name, a.tag)) continue;
      if (name == kDutchieList) a.number = kNoNumber;
      want.push_back(a);
    }
    EXPECT_EQ(Sorted(entries), Sorted(want)) << name << " does not hold each new area once";
  }
  ExpectIndexOfRecords(tree, false);

  EXPECT_TRUE(HoldsNoCommit(s.dir, s.journal())) << "a journal holds a commit";
  // Every area made is in the record of echoforge's areas, which the
  // journal keeps from the tree's first run on; the sysop's are not.
  if (s.dir.Exists(s.journal())) {
    std::optional<AreasRecord> record;
    Commit unused;
    std::size_t end = 0;
    (void)DecodeJournalFile(s.dir.ReadBytes(s.journal()), &record, &unused, &end, JournalVersion());
    EXPECT_TRUE(record.has_value()) << "the journal keeps no record of echoforge's areas";
    if (record) {
      for (const CreatedArea& a : tree.table) {
        EXPECT_TRUE(record->At(AreaNumber(a.number), a.tag, Whose::kEchoforge))
            << a.tag << " is not recorded as echoforge's";
      }
      const std::string original = s.Original(s.table);
      for (std::size_t slot = 1; slot <= 200; ++slot) {
        const std::size_t at = s.layout.slot_at(slot) + s.layout.name_at;
        if (original[at] == 0) continue;
        const std::string old = original.substr(at + 1, uint8_t(original[at]));
        EXPECT_NE(record->Of(AreaNumber(slot), old), Whose::kEchoforge)
            << old << " is recorded as echoforge's";
      }
    }
  }
  return tree.table;
}

std::vector<CreatedArea> ExpectConsistentAfter(const Scenario& s, const std::string& reports) {
  const std::vector<CreatedArea> areas = ExpectConsistent(s, ReportedLost(s, reports));
  for (const CreatedArea& a : ReportedAreas(reports)) {
    EXPECT_NE(std::find(areas.begin(), areas.end(), a), areas.end())
        << "reported, and not in the table: " << a.tag;
  }
  return areas;
}

std::vector<CreatedArea> ExpectNextRunConsistent(const Scenario& s, const CapturedRun& next,
                                                 const std::string& first_report, bool committed) {
  EXPECT_TRUE(next.code == 0 || next.code == 1) << next.code << " " << next.errors << next.console;
  EXPECT_TRUE(next.console.ends_with("Done ...\n")) << next.console;
  if (committed) return ExpectConsistentAfter(s, first_report);
  return ExpectConsistent(s, ReportedLost(s, first_report));
}

void ExpectRunConsistent(const Scenario& s, const CapturedRun& run, const std::string& failed_call,
                         const Fault& fault) {
  const int code = run.code;
  const std::string &console = run.console, &errors = run.errors;
  const bool stopped = errors.find("run-time error") != std::string::npos;
  if (!stopped && !errors.empty()) {
    EXPECT_EQ(code, 2) << errors;  // a usage error
  }
  if (stopped) {
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1)
        << "a stop in one line: " << errors;
    EXPECT_TRUE(code != 0 && code != 1 && code != 2) << code;
    ExpectStopNamesTheFault(run, failed_call, fault);
  } else {
    EXPECT_TRUE(code == 0 || code == 1 || code == 2) << code;
    // A run that goes on ends normally; one that cannot says why.
    const bool done = console.ends_with("Done ...\n");
    const bool explained =
        code == 2 && (!errors.empty() || console.find("I can`t") != std::string::npos ||
                      console.find("Without the control-file") != std::string::npos ||
                      console.find(kTableChanged) != std::string::npos);
    EXPECT_TRUE(done || explained) << console;
    // A refused run ends with its refusal, not with "Done ...".
    if (code == 2) {
      EXPECT_FALSE(done) << console;
    }
  }
  // A run refused after its tags (a table changed under it, a file gone)
  // commits nothing.
  const bool uncommitted = stopped || code == 2;
  const std::vector<CreatedArea> reported = ReportedAreas(console);
  LostSet lost = ReportedLost(s, console);
  lost.merge(ReportedNotMade(s, console));
  std::set<int> numbers;
  for (const CreatedArea& a : reported) {
    EXPECT_TRUE(s.feeds.count(a.tag)) << "reported an area nobody asked for: " << a.tag;
    EXPECT_TRUE(numbers.insert(a.number).second) << "reported Area " << a.number << " twice";
  }
  if (!uncommitted) {
    EXPECT_EQ(code == 1, !reported.empty()) << "exit code " << code << " for the areas reported";
  }

  const TreeView tree = ReadTree(s, true);
  if (!tree.table_read) return;
  for (const CreatedArea& a : tree.table) {
    EXPECT_NE(std::find(reported.begin(), reported.end(), a), reported.end())
        << "the table holds an area the run did not report: " << a.tag;
  }
  if (!uncommitted) {
    for (const CreatedArea& a : reported) {
      if (!Lost(lost, s.table, a.tag)) {
        EXPECT_TRUE(tree.InTable(a.tag)) << "reported, and not in the table: " << a.tag;
      }
    }
  }
  // An output holds, in the order they were reported, the areas the table
  // holds but those reported lost for it: all of them, or after a stop
  // none of them.
  for (const auto& [name, got] : tree.outputs) {
    std::vector<CreatedArea> want;
    for (const CreatedArea& a : reported) {
      if (tree.InTable(a.tag) && !Lost(lost, name, a.tag)) want.push_back(a);
    }
    if (uncommitted && got.empty()) continue;
    // A stop can come between a directory found missing and its report.
    if (stopped && name == kDutchieList && got.size() < want.size()) continue;
    EXPECT_EQ(got.size(), want.size()) << name << " holds " << got.size() << " of " << want.size();
    for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) {
      EXPECT_EQ(got[i].tag, want[i].tag) << name << " holds them in another order than reported";
      if (got[i].number != kNoNumber) {
        EXPECT_EQ(got[i].number, want[i].number) << name;
      }
    }
  }
  ExpectIndexOfRecords(tree, stopped);
}

}  // namespace echoforge::testing
