#include "control/control_file.h"

#include <cctype>

#include "common/file_helpers.h"
#include "common/line_reader.h"
#include "sources/dbridge_list_source.h"

namespace echoforge {
namespace {

using TextEffect = void (*)(Settings&, std::string_view value);
using NumberEffect = void (*)(Settings&, int32_t value);
using Applies = bool (*)(const Settings&);

struct Key {
  std::string_view name;
  Applies applies;  // null: always; otherwise the line has no effect when false
  TextEffect text;
  NumberEffect number;
};

uint8_t Low8(int32_t v) { return static_cast<uint8_t>(static_cast<uint32_t>(v)); }
uint16_t Low16(int32_t v) { return static_cast<uint16_t>(static_cast<uint32_t>(v)); }
int16_t DayCount(int32_t v) {
  const auto n = static_cast<int16_t>(Low16(v));
  return n > 255 ? int16_t{14} : n;
}

void Name(Settings& s, NamedFile::Kind kind, std::string_view value) {
  s.named_files.push_back({kind, std::string(value)});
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

void SetAreas(Settings& s, std::string_view v) {
  s.areas_active = true;
  Name(s, NamedFile::Kind::kAreasList, v);
}

void SetDutchie(Settings& s, std::string_view v) {
  s.dutchie_active = true;
  Name(s, NamedFile::Kind::kDutchieList, v);
}

void SetTosscan(Settings& s, std::string_view v) {
  s.tosscan_dir.Assign(v);
  s.tosscan_active = true;
  Name(s, NamedFile::Kind::kTosscan, s.tosscan_dir.view());
}

void SetFdVersion(Settings& s, std::string_view v) { s.fd_version.Assign(v); }

void SetFroDo(Settings& s, std::string_view v) {
  if (s.fd_version.view() == "1.99c") s.fd_version.Assign("1.99b");
  if (s.fd_version.view() == "1.99") {
    s.frontdoor_layout = FrontDoorLayout::k199;
  } else if (s.fd_version.view() == "1.99b") {
    s.frontdoor_layout = FrontDoorLayout::k199b;
  } else {
    return;  // without a version it knows, the line names no file
  }
  Name(s, NamedFile::Kind::kFolders, v);
}

void SetQbbs(Settings& s, std::string_view v) {
  s.bbs_table = BbsKind::kQuickBbs;
  Name(s, NamedFile::Kind::kTable, v);
}

void SetRa(Settings& s, std::string_view v) {
  s.bbs_table = BbsKind::kRemoteAccess;
  Name(s, NamedFile::Kind::kTable, v);
}

void SetDutPath(Settings& s, std::string_view v) { s.dut_path.Assign(v); }

void SetDutCommand(Settings& s, std::string_view v) { s.dut_command.Assign(v); }

void SetEchoList(Settings& s, std::string_view v) { Name(s, NamedFile::Kind::kEchoList, v); }

void SetLog(Settings& s, std::string_view v) { s.log.assign(v.substr(0, kMaxFileName)); }

// "C: /srv/dosemu/c": a letter, a colon, blanks, a directory.
void SetDrive(Settings& s, std::string_view v) {
  std::string_view dir = v.size() > 2 ? v.substr(2) : std::string_view();
  const std::size_t start = dir.find_first_not_of(" \t");
  const bool blank = !dir.empty() && (dir.front() == ' ' || dir.front() == '\t');
  dir = start == std::string_view::npos ? std::string_view() : dir.substr(start);
  while (!dir.empty() && (dir.back() == ' ' || dir.back() == '\t')) dir.remove_suffix(1);
  const bool letter = v.size() >= 2 && v[1] == ':' && std::isalpha(static_cast<unsigned char>(v[0]));
  if (!letter || !blank || dir.empty()) {
    s.drive_problems.push_back("Drive: `" + std::string(v) +
                               "` names no drive letter and directory. Nothing is changed.");
    return;
  }
  s.drives[static_cast<char>(std::toupper(static_cast<unsigned char>(v[0])))] = std::string(dir);
}

// In the order in which they are tested. The first seven are tried on
// every line; the comment rule guards the rest.
constexpr std::size_t kAlwaysTested = 7;
constexpr Key kKeys[] = {
    {"Mail:", [](const Settings& s) { return s.source != SourceKind::kDbridgeList; }, SetMail,
     nullptr},
    {"Dbridge:", [](const Settings& s) { return s.source != SourceKind::kMessageFiles; },
     SetDbridge, nullptr},
    {"Areas:", nullptr, SetAreas, nullptr},
    {"Dutchie:", nullptr, SetDutchie, nullptr},
    {"Tosscan:", nullptr, SetTosscan, nullptr},
    {"Fd-Version:", nullptr, SetFdVersion, nullptr},
    {"FroDo:", nullptr, SetFroDo, nullptr},
    {"Qbbs:", [](const Settings& s) { return s.bbs_table != BbsKind::kRemoteAccess; }, SetQbbs,
     nullptr},
    {"Dutpath:", nullptr, SetDutPath, nullptr},
    {"Dutcommand:", nullptr, SetDutCommand, nullptr},
    {"RA:", [](const Settings& s) { return s.bbs_table != BbsKind::kQuickBbs; }, SetRa, nullptr},
    {"Days:", nullptr, nullptr, [](Settings& s, int32_t v) { s.profile.days = DayCount(v); }},
    {"Recv:", nullptr, nullptr, [](Settings& s, int32_t v) { s.profile.recv = DayCount(v); }},
    {"Maxi:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.maxi = static_cast<int16_t>(Low16(v)); }},
    {"Origin:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.origin = Low8(v) > 9 ? 0 : Low8(v); }},
    {"Type:", nullptr, nullptr, [](Settings& s, int32_t v) { s.profile.type = Low8(v); }},
    {"Kinds:", nullptr, nullptr, [](Settings& s, int32_t v) { s.profile.kinds = Low8(v); }},
    // Once cleared, never set again; once set, never cleared again.
    {"Combined:", nullptr, nullptr,
     [](Settings& s, int32_t v) { if (Low8(v) == 0) s.profile.combined = false; }},
    {"Aliases:", nullptr, nullptr,
     [](Settings& s, int32_t v) { if (Low8(v) == 1) s.profile.aliases = true; }},
    {"Readlevel:", nullptr, nullptr, [](Settings& s, int32_t v) { s.profile.readlevel = Low16(v); }},
    {"Read A:", nullptr, nullptr, [](Settings& s, int32_t v) { s.profile.read_flags[0] = Low8(v); }},
    {"Read B:", nullptr, nullptr, [](Settings& s, int32_t v) { s.profile.read_flags[1] = Low8(v); }},
    {"Read C:", nullptr, nullptr, [](Settings& s, int32_t v) { s.profile.read_flags[2] = Low8(v); }},
    {"Read D:", nullptr, nullptr, [](Settings& s, int32_t v) { s.profile.read_flags[3] = Low8(v); }},
    {"Writelevel:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.writelevel = Low16(v); }},
    {"Write A:", nullptr, nullptr, [](Settings& s, int32_t v) { s.profile.write_flags[0] = Low8(v); }},
    {"Write B:", nullptr, nullptr, [](Settings& s, int32_t v) { s.profile.write_flags[1] = Low8(v); }},
    {"Write C:", nullptr, nullptr, [](Settings& s, int32_t v) { s.profile.write_flags[2] = Low8(v); }},
    {"Write D:", nullptr, nullptr, [](Settings& s, int32_t v) { s.profile.write_flags[3] = Low8(v); }},
    {"Sysoplevel:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.profile.sysoplevel = Low16(v); }},
    {"Sysop A:", nullptr, nullptr, [](Settings& s, int32_t v) { s.profile.sysop_flags[0] = Low8(v); }},
    {"Sysop B:", nullptr, nullptr, [](Settings& s, int32_t v) { s.profile.sysop_flags[1] = Low8(v); }},
    {"Sysop C:", nullptr, nullptr, [](Settings& s, int32_t v) { s.profile.sysop_flags[2] = Low8(v); }},
    {"Sysop D:", nullptr, nullptr, [](Settings& s, int32_t v) { s.profile.sysop_flags[3] = Low8(v); }},
    // Keys of our own, behind the DOS program's.
    {"Drive:", nullptr, SetDrive, nullptr},
    {"Echolist:", nullptr, SetEchoList, nullptr},
    // 0 or less: no limit; a table holds 200 areas.
    {"Maxnew:", nullptr, nullptr,
     [](Settings& s, int32_t v) { s.maxnew = v <= 0 ? 0 : v > 200 ? 200 : int(v); }},
    {"Log:", nullptr, SetLog, nullptr},
};

// "Readlevel: `50x` is not a number, 0 is used": the value as the line has
// it, without the blanks around it.
std::string NotANumber(std::string_view key, std::string_view value) {
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  return std::string(key) + " `" + std::string(value) + "` is not a number, 0 is used";
}

bool IsComment(std::string_view text) {
  return text.empty() || text.front() == ';' || text.front() == ' ';
}

}  // namespace

std::vector<std::string_view> ControlKeys() {
  std::vector<std::string_view> keys;
  for (const Key& key : kKeys) keys.push_back(key.name);
  return keys;
}

void ProcessControlLine(std::string_view line, Settings* settings) {
  std::string text(line);
  for (std::size_t i = 0; i < std::size(kKeys); ++i) {
    if (i == kAlwaysTested && IsComment(text)) break;
    const Key& key = kKeys[i];
    if (text.compare(0, key.name.size(), key.name) != 0) continue;
    if (key.applies != nullptr && !key.applies(*settings)) continue;
    if (key.text != nullptr) {
      // The character behind the key is the separator, whatever it is.
      text.erase(0, std::min(text.size(), key.name.size() + 1));
      key.text(*settings, text);
    } else {
      text.erase(0, key.name.size());
      const std::optional<int32_t> number = ParseNumber(text);
      if (!number) settings->notes.push_back(NotANumber(key.name, text));
      key.number(*settings, number.value_or(0));
    }
  }
}

Status ReadControlFile(Platform& platform, Settings* settings) {
  *settings = Settings();
  std::unique_ptr<File> file;
  std::string found;
  const IoResult opened =
      OpenExistingAnyCase(platform, "", kControlFileName, OpenMode::kReadOnly, &file, &found);
  if (opened.Is(IoResult::Own::kNotRegular)) {
    return Status::Refuse("I can`t use `" + found + "`: it is not a regular file.");
  }
  if (!opened.ok()) {
    // A missing configuration is a configuration error: the batch file
    // must not take it for a run that found nothing to do.
    std::string here;
    if (!platform.CurrentDirectory(&here).ok()) here.assign(1, '.');
    return Status::Refuse("Without the control-file I cannot work!\n(" +
                          std::string(kControlFileName) + ", in any letter case, in " + here + ")");
  }
  LineReader lines(*file);
  std::string line;
  for (bool end = false; !end;) {
    EF_TRY(Status::Check(lines.ReadLine(&line), "reading", kControlFileName));
    ProcessControlLine(line, settings);
    EF_TRY(Status::Check(lines.AtEnd(&end), "reading", kControlFileName));
  }
  return Status::Check(file->Close(), "closing", kControlFileName);
}

}  // namespace echoforge
