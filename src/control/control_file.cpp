// echoforg.ctl read line by line into Settings, with the notes a sysop
// should see about lines that do nothing.
#include "control/control_file.h"

#include <algorithm>

#include "bbs/table_kinds.h"
#include "common/ascii.h"
#include "common/file_helpers.h"
#include "common/line_reader.h"
#include "control/dos_paths.h"
#include "outputs/registry.h"
#include "sources/dbridge_list_source.h"

namespace echoforge {
namespace {

using TextEffect = void (*)(Settings&, std::string_view value);
using NumberEffect = void (*)(Settings&, int32_t value);
using Applies = bool (*)(const Settings&);
using DirectoryOf = std::string_view (*)(const Settings&);
using Consequence = std::string (*)(const std::string& dir);

struct Key {
  // Tried on comment lines too (a line that starts with ';' or a blank),
  // as the DOS program tried the keys it tested first.
  bool on_comments;
  std::string_view name;
  Applies applies;  // null: always; otherwise the line has no effect when false
  TextEffect text;
  NumberEffect number;
  // For a directory value: the directory as it was kept, which file names
  // are joined straight to; and what follows when it has no closing
  // separator (none: the directory is used as it is named).
  DirectoryOf directory = nullptr;
  Consequence unclosed = nullptr;
  // An output's key: the output's place in the registry and the key's
  // among its kind's keys; its settings take the value (OutputConfig).
  int output = -1;
  std::size_t output_key = 0;
  // A table kind's key: the first kind of that key (bbs/table_kinds.h);
  // or the version key of the kinds of `version_of`'s key.
  const TableKind* table = nullptr;
  const TableKind* version_of = nullptr;
  // Its value names a file or a directory (a table's, an output's named
  // file and a directory value are so without saying).
  bool path = false;
};

uint8_t Low8(int32_t v) { return static_cast<uint8_t>(static_cast<uint32_t>(v)); }
uint16_t Low16(int32_t v) { return static_cast<uint16_t>(static_cast<uint32_t>(v)); }
int16_t DayCount(int32_t v) {
  const auto n = static_cast<int16_t>(Low16(v));
  return n > 255 ? int16_t{14} : n;
}

void Name(Settings& s, NamedFile::Kind kind, std::string_view value) {
  s.named_files.push_back({kind, 0, std::string(value)});
}

// The first source a control file names wins: a line of another kind is
// passed over, a line of the same kind names its file again.
template <SourceKind kind>
bool SourceOpen(const Settings& s) {
  return s.source == SourceKind::kNone || s.source == kind;
}

void SetMail(Settings& s, std::string_view v) {
  s.mail_dir.Assign(v);
  s.source = SourceKind::kMessageFiles;
}

void SetDbridge(Settings& s, std::string_view v) {
  s.dbridge_dir.Assign(v);
  s.dbridge_list.Assign(s.dbridge_dir.str() + kDbridgeListName);
  s.source = SourceKind::kDbridgeList;
}

void SetEchoList(Settings& s, std::string_view v) { Name(s, NamedFile::Kind::kEchoList, v); }

void SetLog(Settings& s, std::string_view v) { s.log.assign(v.substr(0, kMaxNamedPath)); }

// "C: /srv/dosemu/c": a letter, a colon, blanks, a directory.
void SetDrive(Settings& s, std::string_view v) {
  std::string_view dir = v.size() > 2 ? v.substr(2) : std::string_view();
  const std::size_t start = dir.find_first_not_of(" \t");
  const bool blank = !dir.empty() && (dir.front() == ' ' || dir.front() == '\t');
  dir = start == std::string_view::npos ? std::string_view() : dir.substr(start);
  while (!dir.empty() && (dir.back() == ' ' || dir.back() == '\t')) dir.remove_suffix(1);
  if (!HasDriveLetter(v) || !blank || dir.empty()) {
    s.drive_problems.push_back("Drive: " + Quoted(v) +
                               " names no drive letter and directory. Nothing is changed.");
    return;
  }
  s.drives[AsciiUpper(v[0])] = std::string(dir);
}

// What a directory value without its closing separator makes of the names
// joined to it: they stand beside the directory, run together with it.
std::string ListBeside(const std::string& dir) {
  return "the list is looked for as " + Quoted(dir + kDbridgeListName);
}

// The kind of table the control file names: that of the first table line's
// key with the version its kind's version key gives, or without one.
void ResolveTable(Settings& s) {
  s.table_kind = nullptr;
  for (const TableKind* kind : TableKinds()) {
    if (kind->key != s.table_key) continue;
    const auto version = s.table_versions.find(kind->version_key);
    const std::string_view value =
        version == s.table_versions.end() ? std::string_view() : std::string_view(version->second);
    s.table_kind = FindTableKind(kind->key, value);
    // A version no kind has is noted at its line; the table is read as
    // the kind without one.
    if (s.table_kind == nullptr) s.table_kind = FindTableKind(kind->key, "");
    return;
  }
}

// "RA-Version: `3` is no version I know (2 or 2.5); the table is read as
// RemoteAccess 1.x". Blanks and tabs around the value are what an editor
// leaves there.
void SetTableVersion(Settings& s, const Key& key, std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  s.table_versions[key.name] = std::string(value);
  std::string known;
  const TableKind* without = nullptr;
  bool found = false;
  for (const TableKind* kind : TableKinds()) {
    if (kind->version_key != key.name) continue;
    if (kind->version.empty()) {
      without = kind;
      continue;
    }
    found = found || kind->version == value;
    known += (known.empty() ? "" : " or ") + std::string(kind->version);
  }
  if (!found) {
    s.notes.push_back(std::string(key.name) + " " + Quoted(value) + " is no version I know (" +
                      known + "); the table is read as " +
                      (without != nullptr ? std::string(without->name) : "none"));
  }
  ResolveTable(s);
}

// The keys of the program itself; the outputs' and the tables' follow the
// sources', the outputs' tried on comment lines first, as the DOS program
// tested them (AllKeys).
constexpr Key kKeys[] = {
    // The mail directory is listed as it is named, with or without its
    // closing separator.
    {true, "Mail:", SourceOpen<SourceKind::kMessageFiles>, SetMail, nullptr,
     [](const Settings& s) { return s.mail_dir.view(); }, nullptr},
    {true, "Dbridge:", SourceOpen<SourceKind::kDbridgeList>, SetDbridge, nullptr,
     [](const Settings& s) { return s.dbridge_dir.view(); }, ListBeside},
    {false, "Days:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.days = DayCount(v); }},
    {false, "Recv:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.recv = DayCount(v); }},
    {false, "Maxi:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.maxi = static_cast<int16_t>(Low16(v)); }},
    {false, "Origin:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.origin = Low8(v) > 9 ? 0 : Low8(v); }},
    {false, "Type:", nullptr, nullptr, [](Settings& s, int32_t v) { s.profile.type = Low8(v); }},
    {false, "Kinds:", nullptr, nullptr, [](Settings& s, int32_t v) { s.profile.kinds = Low8(v); }},
    // Once cleared, never set again; once set, never cleared again.
    {false, "Combined:", nullptr, nullptr,
     [](Settings& s, int32_t v) {
       if (Low8(v) == 0) s.profile.combined = false;
     }},
    {false, "Aliases:", nullptr, nullptr,
     [](Settings& s, int32_t v) {
       if (Low8(v) == 1) s.profile.aliases = true;
     }},
    {false, "Readlevel:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.readlevel = Low16(v); }},
    {false, "Read A:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.read_flags[0] = Low8(v); }},
    {false, "Read B:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.read_flags[1] = Low8(v); }},
    {false, "Read C:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.read_flags[2] = Low8(v); }},
    {false, "Read D:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.read_flags[3] = Low8(v); }},
    {false, "Writelevel:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.writelevel = Low16(v); }},
    {false, "Write A:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.write_flags[0] = Low8(v); }},
    {false, "Write B:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.write_flags[1] = Low8(v); }},
    {false, "Write C:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.write_flags[2] = Low8(v); }},
    {false, "Write D:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.write_flags[3] = Low8(v); }},
    {false, "Sysoplevel:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.sysoplevel = Low16(v); }},
    {false, "Sysop A:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.sysop_flags[0] = Low8(v); }},
    {false, "Sysop B:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.sysop_flags[1] = Low8(v); }},
    {false, "Sysop C:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.sysop_flags[2] = Low8(v); }},
    {false, "Sysop D:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.sysop_flags[3] = Low8(v); }},
    // RemoteAccess 2.x's own fields of a new area, behind the DOS program's
    // keys; the other tables keep none of them.
    {false, "Readnot A:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.ra2.read_not_flags[0] = Low8(v); }},
    {false, "Readnot B:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.ra2.read_not_flags[1] = Low8(v); }},
    {false, "Readnot C:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.ra2.read_not_flags[2] = Low8(v); }},
    {false, "Readnot D:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.ra2.read_not_flags[3] = Low8(v); }},
    {false, "Writenot A:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.ra2.write_not_flags[0] = Low8(v); }},
    {false, "Writenot B:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.ra2.write_not_flags[1] = Low8(v); }},
    {false, "Writenot C:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.ra2.write_not_flags[2] = Low8(v); }},
    {false, "Writenot D:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.ra2.write_not_flags[3] = Low8(v); }},
    {false, "Sysopnot A:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.ra2.sysop_not_flags[0] = Low8(v); }},
    {false, "Sysopnot B:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.ra2.sysop_not_flags[1] = Low8(v); }},
    {false, "Sysopnot C:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.ra2.sysop_not_flags[2] = Low8(v); }},
    {false, "Sysopnot D:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.ra2.sysop_not_flags[3] = Low8(v); }},
    {false, "Age:", nullptr, nullptr, [](Settings& s, int32_t v) { s.profile.ra2.age = Low8(v); }},
    {false, "Group:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.ra2.group = Low16(v); }},
    {false, "Altgroup 1:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.ra2.alt_groups[0] = Low16(v); }},
    {false, "Altgroup 2:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.ra2.alt_groups[1] = Low16(v); }},
    {false, "Altgroup 3:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.ra2.alt_groups[2] = Low16(v); }},
    {false, "Allgroups:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.ra2.all_groups = Low8(v) != 0; }},
    // Keys of our own, behind the DOS program's.
    {false, "Drive:", nullptr, SetDrive, nullptr},
    {false, "Echolist:", nullptr, SetEchoList, nullptr, nullptr, nullptr, -1, 0, nullptr, nullptr,
     true},
    // 0 or less: no limit; no table holds more than kAreaSlots areas.
    {false, "Maxnew:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.maxnew = v <= 0 ? 0 : int(std::min<int32_t>(v, kAreaSlots)); }},
    {false, "Log:", nullptr, SetLog, nullptr, nullptr, nullptr, -1, 0, nullptr, nullptr, true},
};

// Every key, in the order in which they are tested.
const std::vector<Key>& AllKeys() {
  static const std::vector<Key> keys = [] {
    std::vector<Key> all;
    const auto outputs = [&](bool on_comments) {
      for (std::size_t o = 0; o < Outputs().size(); ++o) {
        const OutputKind& kind = Outputs()[o].kind;
        for (std::size_t k = 0; k < kind.keys.size(); ++k) {
          const OutputKey& key = kind.keys[k];
          if (key.on_comments != on_comments) continue;
          Key line{key.on_comments, key.name, nullptr, nullptr, nullptr};
          line.unclosed = key.unclosed;
          line.output = int(o);
          line.output_key = k;
          all.push_back(line);
        }
      }
    };
    for (const Key& key : kKeys) {
      if (!key.on_comments && all.back().on_comments) {
        outputs(true);
        // A key of several kinds (their versions apart) is one key.
        const auto named = [&](std::string_view name) {
          return std::any_of(all.begin(), all.end(), [&](const Key& k) { return k.name == name; });
        };
        for (const TableKind* kind : TableKinds()) {
          if (!named(kind->key)) {
            Key line{false, kind->key, nullptr, nullptr, nullptr};
            line.table = kind;
            all.push_back(line);
          }
          if (!kind->version_key.empty() && !named(kind->version_key)) {
            Key line{false, kind->version_key, nullptr, nullptr, nullptr};
            line.version_of = kind;
            all.push_back(line);
          }
        }
        outputs(false);
      }
      all.push_back(key);
    }
    return all;
  }();
  return keys;
}

// "Readlevel: `50x` is not a number, 0 is used": the value as the line has
// it, without the blanks around it.
std::string NotANumber(std::string_view key, std::string_view value) {
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return std::string(key) + " " + Quoted(value) + " is not a number, 0 is used";
}

bool IsComment(std::string_view text) {
  return text.empty() || text.front() == ';' || text.front() == ' ';
}

// "Dutpath: `D:\DUTCHIE` has no closing `\`; directories are made as
// `D:\DUTCHIETAG` beside `D:\DUTCHIE`": the names joined to it stand beside
// the directory. A DOS path closes with either slash, as DOS and the drive
// mapping take both; a host path with `/`, and on Windows with either.
std::optional<std::string> UnclosedDirectory(const Key& key, const std::string& dir,
                                             bool windows_paths) {
  if (dir.empty()) return std::nullopt;  // the current directory
  const bool backslash = windows_paths || HasDriveLetter(dir);
  if (dir.back() == '/' || (backslash && dir.back() == '\\')) return std::nullopt;
  return std::string(key.name) + " " + Quoted(dir) + " has no closing `" +
         (backslash ? "\\" : "/") + "`; " + key.unclosed(std::string(dir));
}

// "`Log:echoforg.log` has no blank after the colon; the value read is
// `choforg.log`": the character behind a text key is its separator,
// whatever it is. A tab separates as a blank does.
std::optional<std::string> NoBlankBehindKey(std::string_view line, std::string_view key,
                                            std::string_view value) {
  if (line.size() <= key.size() || line[key.size()] == ' ' || line[key.size()] == '\t') {
    return std::nullopt;
  }
  return Quoted(line) + " has no blank after the colon; the value read is " +
         (value.empty() ? std::string("empty") : Quoted(value));
}

// What a line seems to name as its key: its first word when that ends in a
// colon, or its first two words when the second does ("Read A:"); empty
// when it names none.
std::string_view KeyLike(std::string_view line) {
  constexpr std::string_view kBlanks = " \t";
  const std::size_t first_end = std::min(line.find_first_of(kBlanks), line.size());
  if (line.substr(0, first_end).ends_with(':')) return line.substr(0, first_end);
  const std::size_t second = line.find_first_not_of(kBlanks, first_end);
  if (second == std::string_view::npos) return {};
  const std::size_t second_end = std::min(line.find_first_of(kBlanks, second), line.size());
  if (line.substr(second, second_end - second).ends_with(':')) return line.substr(0, second_end);
  return {};
}

// How many single-character edits (an insertion, a deletion, a change or
// two neighbours swapped) turn a into b, in any ASCII letter case.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const bool same = AsciiLower(a[i - 1]) == AsciiLower(b[j - 1]);
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (same ? 0 : 1)});
      if (i > 1 && j > 1 && AsciiLower(a[i - 1]) == AsciiLower(b[j - 2]) &&
          AsciiLower(a[i - 2]) == AsciiLower(b[j - 1])) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// "`Kind:` is no key; did you mean `Kinds:`?" for a line that no key
// matches and that seems to name one; nothing for any other line. A key
// is suggested when it is at most two edits away and fewer than the word
// has characters before its colon, so that "To:" is not taken for "RA:".
std::optional<std::string> NoKey(std::string_view line) {
  if (IsComment(line)) return std::nullopt;
  for (const Key& key : AllKeys()) {
    if (line.starts_with(key.name)) return std::nullopt;
  }
  const std::string_view word = KeyLike(line);
  if (word.empty()) return std::nullopt;
  std::string note = Quoted(word) + " is no key";
  const Key* nearest = nullptr;
  std::size_t distance = 0;
  for (const Key& key : AllKeys()) {
    const std::size_t d = EditDistance(word, key.name);
    if (nearest == nullptr || d < distance) nearest = &key, distance = d;
  }
  if (distance == 0) {
    note += "; the key is `" + std::string(nearest->name) + "`";
  } else if (distance <= 2 && distance + 1 < word.size()) {
    note += "; did you mean `" + std::string(nearest->name) + "`?";
  }
  return note;
}

}  // namespace

std::vector<std::string_view> ControlKeys() {
  std::vector<std::string_view> keys;
  for (const Key& key : AllKeys()) keys.push_back(key.name);
  return keys;
}

void ProcessControlLine(std::string_view line, Settings* settings, bool windows_paths) {
  if (std::optional<std::string> note = NoKey(line)) {
    settings->notes.push_back(std::move(*note));
    return;
  }
  std::string text(line);
  for (const Key& key : AllKeys()) {
    if (!key.on_comments && IsComment(text)) continue;
    if (text.compare(0, key.name.size(), key.name) != 0) continue;
    if (key.applies != nullptr && !key.applies(*settings)) continue;
    // The first table a control file names wins: a line of another key
    // is passed over, one of the same key names its file again.
    if (key.table != nullptr && !settings->table_key.empty() && settings->table_key != key.name) {
      continue;
    }
    if (key.text != nullptr || key.output >= 0 || key.table != nullptr ||
        key.version_of != nullptr) {
      // The character behind the key is the separator, whatever it is.
      const std::string as_read = text;
      text.erase(0, std::min(text.size(), key.name.size() + 1));
      // A directory as it was kept, which file names are joined straight to.
      std::string kept;
      bool path =
          key.path || key.table != nullptr || key.directory != nullptr || key.unclosed != nullptr;
      if (key.output >= 0) {
        OutputConfig& config = *settings->outputs[std::size_t(key.output)];
        std::string named;
        if (config.Take(key.output_key, text, &named)) {
          settings->named_files.push_back(
              {NamedFile::Kind::kOutput, std::size_t(key.output), std::move(named)});
          path = true;
        }
        kept = config.Kept(key.output_key);
      } else if (key.table != nullptr) {
        settings->table_key = key.name;
        ResolveTable(*settings);
        Name(*settings, NamedFile::Kind::kTable, text);
      } else if (key.version_of != nullptr) {
        SetTableVersion(*settings, key, text);
      } else {
        key.text(*settings, text);
        if (key.directory != nullptr) kept = key.directory(*settings);
      }
      const bool directory = key.directory != nullptr || key.unclosed != nullptr;
      settings->value_lines.push_back(
          {0, key.name, directory ? kept : text.substr(0, kMaxNamedPath), path});
      if (auto note = NoBlankBehindKey(as_read, key.name, text)) {
        settings->notes.push_back(std::move(*note));
      }
      if (key.unclosed != nullptr) {
        if (auto note = UnclosedDirectory(key, kept, windows_paths)) {
          settings->notes.push_back(std::move(*note));
        }
      }
    } else {
      text.erase(0, key.name.size());
      const std::optional<int32_t> number = ParseNumber(text);
      if (!number) settings->notes.push_back(NotANumber(key.name, text));
      key.number(*settings, number.value_or(0));
    }
  }
}

namespace {

// "`echoforg.ctl` is used; `ECHOFORG.CTL` is not read": on a system that
// tells letter cases apart, a copy from the DOS machine beside the file the
// sysop edits would otherwise go unseen. Where the name used is not listed
// as it is spelt, the file system found it in any letter case, and the
// spelling listed is that same file. A listing that fails says nothing.
void NoteOtherSpellings(Platform& platform, const std::string& used, Settings* settings) {
  std::unique_ptr<Directory> listing;
  if (!platform.OpenDirectory("", &listing).ok()) return;
  std::vector<std::string> others;
  bool listed = false;
  DirEntry entry;
  bool found = false;
  while (listing->Next(&entry, &found).ok() && found) {
    if (entry.type == EntryType::kDirectory || !EqualsIgnoringCase(entry.name, kControlFileName)) {
      continue;
    }
    if (entry.name == used) {
      listed = true;
    } else {
      others.push_back(entry.name);
    }
  }
  if (!listed) return;
  std::sort(others.begin(), others.end());
  for (const std::string& other : others) {
    settings->notes.push_back(Quoted(used) + " is used; " + Quoted(other) + " is not read");
  }
}

// The sample as the Windows ZIP has it, when the run was started in the
// directory of the program itself, as a first try in the unpacked folder
// is: its name as found there, or empty.
std::string SampleBesideProgram(Platform& platform) {
  std::string program;
  FileFacts here, there;
  if (!platform.ProgramDirectory(&program).ok() || !platform.Examine(".", true, &here).ok() ||
      !platform.Examine(program, true, &there).ok() || here.identity != there.identity) {
    return "";
  }
  const std::string sample = FindInAnyCase(platform, "", kSampleName);
  FileFacts facts;
  if (sample.empty() || !platform.Examine(sample, true, &facts).ok() ||
      facts.type != EntryType::kRegular) {
    return "";
  }
  return sample;
}

}  // namespace

Status ReadControlFile(Platform& platform, Settings* settings) {
  *settings = Settings();
  std::unique_ptr<File> file;
  std::string found;
  const IoResult opened =
      OpenExistingAnyCase(platform, "", kControlFileName, OpenMode::kReadOnly, &file, &found);
  if (opened.Is(IoResult::Own::kNotRegular)) {
    return Status::Refuse("I can`t use " + Quoted(found) + ": it is not a regular file.");
  }
  if (opened.own != IoResult::Own::kNone) {  // another user's link or second name
    return Status::Refuse("I can`t use " + Quoted(found) + ": " + ErrorText(opened) + ".");
  }
  if (!opened.ok()) {
    // A missing configuration is a configuration error: the batch file
    // must not take it for a run that found nothing to do.
    std::string here;
    if (!platform.CurrentDirectory(&here).ok()) here.assign(1, '.');
    std::string refusal = "Without the control-file I cannot work!\n(" +
                          std::string(kControlFileName) + ", in any letter case, in " + here + ")";
    if (const std::string sample = SampleBesideProgram(platform); !sample.empty()) {
      refusal += "\n" + Quoted(sample) +
                 " here is the sample control file: copy it to `ECHOFORG.CTL` in the directory "
                 "the run starts in (the BBS's; see README.TXT) and edit it there";
    }
    return Status::Refuse(refusal);
  }
  settings->control_name = found;
  EF_TRY(Status::Check(file->Facts(&settings->control_facts), "looking at", found));
  // Read no further than its length now: a file that another program keeps
  // writing to would otherwise hold the run, and with it every later one.
  uint64_t size = 0;
  EF_TRY(Status::Check(file->Size(&size), "reading the length of", kControlFileName));
  if (size > kMaxControlFile) {
    return Status::Refuse("I can`t read " + Quoted(found) + " as a control file: it holds " +
                          std::to_string(size) + " bytes, more than the " +
                          std::to_string(kMaxControlFile) + " a control file may have.");
  }
  NoteOtherSpellings(platform, found, settings);
  // A host whose paths begin with drive letters separates with `\` too.
  const bool windows_paths = platform.DriveLettersAreNative();
  LineReader lines(*file, size);
  std::string line;
  int number = 0;
  for (bool end = false; !end;) {
    EF_TRY(Status::Check(lines.ReadLine(&line), "reading", kControlFileName));
    ++number;
    // The line processor says what is wrong with a line; which line it is,
    // only the file knows.
    const std::size_t noted = settings->notes.size();
    const std::size_t named = settings->named_files.size();
    const std::size_t valued = settings->value_lines.size();
    ProcessControlLine(line, settings, windows_paths);
    for (std::size_t i = noted; i < settings->notes.size(); ++i) {
      settings->notes[i].insert(0, "Line " + std::to_string(number) + ": ");
    }
    for (std::size_t i = named; i < settings->named_files.size(); ++i) {
      settings->named_files[i].line = number;
    }
    for (std::size_t i = valued; i < settings->value_lines.size(); ++i) {
      settings->value_lines[i].line = number;
    }
    EF_TRY(Status::Check(lines.AtEnd(&end), "reading", kControlFileName));
  }
  // The mark is invisible in most editors: its line is named too.
  if (lines.TextBehindEndMark()) {
    const int mark_line = lines.line_ended() ? number + 1 : number;
    settings->notes.push_back("Lines after the end-of-file mark (^Z) in " + Quoted(found) +
                              " are not read (the mark is in line " + std::to_string(mark_line) +
                              ")");
  }
  return Status::Check(file->Close(), "closing", kControlFileName);
}

}  // namespace echoforge
