#include "control/control_file.h"

#include <cerrno>

#include "common/file_helpers.h"
#include "common/line_reader.h"

namespace echoforge {
namespace {

constexpr int kConfigError = 2;

// The state of reading one control file.
struct Reader {
  Platform& platform;
  const ControlOptions& options;
  Settings& s;
  ControlFiles& files;
  std::optional<int>& early_exit;

  OpenMode mode() const { return DataFileMode(options.read_only); }

  // Writes the access message and ends the run with exit code 2.
  Status Refuse(std::string_view shown) {
    early_exit = kConfigError;
    return Status::Check(platform.WriteConsole(AccessMessage(shown) + "\n"), "writing",
                         "the console");
  }

  Status OpenRecordFile(std::string_view value, OpenedFile* slot) {
    const std::string path(value.substr(0, kMaxFileName));
    std::unique_ptr<File> file;
    if (path.empty() || !platform.OpenExisting(path, mode(), &file).ok()) return Refuse(path);
    *slot = OpenedFile{std::move(file), path};
    return Status::Ok();
  }

  Status OpenListFile(std::string_view value, OpenedFile* slot) {
    const std::string path(value.substr(0, kMaxFileName));
    std::unique_ptr<File> file;
    const IoResult r = path.empty()            ? IoResult::OsError(ENOENT)
                       : options.read_only     ? platform.OpenExisting(path, mode(), &file)
                                               : platform.OpenForAppend(path, &file);
    if (!r.ok()) return Refuse(path);
    *slot = OpenedFile{std::move(file), path};
    return Status::Ok();
  }

  bool OpenInDirectory(const std::string& dir, const std::string& name, OpenedFile* slot) {
    std::string path;
    std::unique_ptr<File> file;
    if (!echoforge::OpenInDirectory(platform, dir, name, mode(), &file, &path).ok()) return false;
    *slot = OpenedFile{std::move(file), std::move(path)};
    return true;
  }
};

using TextEffect = Status (*)(Reader&, std::string_view value);
using NumberEffect = void (*)(NewAreaProfile&, int32_t value);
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

Status SetMail(Reader& r, std::string_view v) {
  r.s.mail_dir.Assign(v);
  r.s.message_mask.Assign(r.s.mail_dir.str() + "*.msg");
  r.s.source = SourceKind::kMessageFiles;
  return Status::Ok();
}

Status SetDbridge(Reader& r, std::string_view v) {
  r.s.dbridge_dir.Assign(v);
  r.s.dbridge_list.Assign(r.s.dbridge_dir.str() + "dbridge.aa1");
  r.s.source = SourceKind::kDbridgeList;
  return Status::Ok();
}

Status SetAreas(Reader& r, std::string_view v) {
  r.s.areas_active = true;
  return r.OpenListFile(v, &r.files.areas_list);
}

Status SetDutchie(Reader& r, std::string_view v) {
  r.s.dutchie_active = true;
  return r.OpenListFile(v, &r.files.dutchie_list);
}

Status SetTosscan(Reader& r, std::string_view v) {
  r.s.tosscan_dir.Assign(v);
  const std::string& dir = r.s.tosscan_dir.str();
  OpenedFile areas, index;
  const bool areas_open = r.OpenInDirectory(dir, "areafile.fd", &areas);
  const bool index_open = r.OpenInDirectory(dir, "areafile.fdx", &index);  // tried either way
  if (!areas_open || !index_open) return r.Refuse(dir + "areafile.*");
  r.files.tosscan_areas = std::move(areas);
  r.files.tosscan_index = std::move(index);
  r.s.tosscan_active = true;
  return Status::Ok();
}

Status SetFdVersion(Reader& r, std::string_view v) {
  r.s.fd_version.Assign(v);
  return Status::Ok();
}

Status SetFroDo(Reader& r, std::string_view v) {
  if (r.s.fd_version.view() == "1.99c") r.s.fd_version.Assign("1.99b");
  FrontDoorLayout layout;
  if (r.s.fd_version.view() == "1.99") {
    layout = FrontDoorLayout::k199;
  } else if (r.s.fd_version.view() == "1.99b") {
    layout = FrontDoorLayout::k199b;
  } else {
    return Status::Ok();
  }
  EF_TRY(r.OpenRecordFile(v, &r.files.frontdoor));
  if (!r.early_exit) r.s.frontdoor_layout = layout;
  return Status::Ok();
}

Status SetQbbs(Reader& r, std::string_view v) {
  r.s.bbs_table = BbsKind::kQuickBbs;
  return r.OpenRecordFile(v, &r.files.table);
}

Status SetRa(Reader& r, std::string_view v) {
  r.s.bbs_table = BbsKind::kRemoteAccess;
  return r.OpenRecordFile(v, &r.files.table);
}

Status SetDutPath(Reader& r, std::string_view v) {
  r.s.dut_path.Assign(v);
  return Status::Ok();
}

Status SetDutCommand(Reader& r, std::string_view v) {
  r.s.dut_command.Assign(v);
  return Status::Ok();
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
    {"Days:", nullptr, nullptr, [](NewAreaProfile& p, int32_t v) { p.days = DayCount(v); }},
    {"Recv:", nullptr, nullptr, [](NewAreaProfile& p, int32_t v) { p.recv = DayCount(v); }},
    {"Maxi:", nullptr, nullptr,
     [](NewAreaProfile& p, int32_t v) { p.maxi = static_cast<int16_t>(Low16(v)); }},
    {"Origin:", nullptr, nullptr,
     [](NewAreaProfile& p, int32_t v) { p.origin = Low8(v) > 9 ? 0 : Low8(v); }},
    {"Type:", nullptr, nullptr, [](NewAreaProfile& p, int32_t v) { p.type = Low8(v); }},
    {"Kinds:", nullptr, nullptr, [](NewAreaProfile& p, int32_t v) { p.kinds = Low8(v); }},
    // Once cleared, never set again; once set, never cleared again.
    {"Combined:", nullptr, nullptr,
     [](NewAreaProfile& p, int32_t v) { if (Low8(v) == 0) p.combined = false; }},
    {"Aliases:", nullptr, nullptr,
     [](NewAreaProfile& p, int32_t v) { if (Low8(v) == 1) p.aliases = true; }},
    {"Readlevel:", nullptr, nullptr, [](NewAreaProfile& p, int32_t v) { p.readlevel = Low16(v); }},
    {"Read A:", nullptr, nullptr, [](NewAreaProfile& p, int32_t v) { p.read_flags[0] = Low8(v); }},
    {"Read B:", nullptr, nullptr, [](NewAreaProfile& p, int32_t v) { p.read_flags[1] = Low8(v); }},
    {"Read C:", nullptr, nullptr, [](NewAreaProfile& p, int32_t v) { p.read_flags[2] = Low8(v); }},
    {"Read D:", nullptr, nullptr, [](NewAreaProfile& p, int32_t v) { p.read_flags[3] = Low8(v); }},
    {"Writelevel:", nullptr, nullptr,
     [](NewAreaProfile& p, int32_t v) { p.writelevel = Low16(v); }},
    {"Write A:", nullptr, nullptr, [](NewAreaProfile& p, int32_t v) { p.write_flags[0] = Low8(v); }},
    {"Write B:", nullptr, nullptr, [](NewAreaProfile& p, int32_t v) { p.write_flags[1] = Low8(v); }},
    {"Write C:", nullptr, nullptr, [](NewAreaProfile& p, int32_t v) { p.write_flags[2] = Low8(v); }},
    {"Write D:", nullptr, nullptr, [](NewAreaProfile& p, int32_t v) { p.write_flags[3] = Low8(v); }},
    {"Sysoplevel:", nullptr, nullptr,
     [](NewAreaProfile& p, int32_t v) { p.sysoplevel = Low16(v); }},
    {"Sysop A:", nullptr, nullptr, [](NewAreaProfile& p, int32_t v) { p.sysop_flags[0] = Low8(v); }},
    {"Sysop B:", nullptr, nullptr, [](NewAreaProfile& p, int32_t v) { p.sysop_flags[1] = Low8(v); }},
    {"Sysop C:", nullptr, nullptr, [](NewAreaProfile& p, int32_t v) { p.sysop_flags[2] = Low8(v); }},
    {"Sysop D:", nullptr, nullptr, [](NewAreaProfile& p, int32_t v) { p.sysop_flags[3] = Low8(v); }},
};

bool IsComment(std::string_view text) {
  return text.empty() || text.front() == ';' || text.front() == ' ';
}

}  // namespace

std::vector<std::string_view> ControlKeys() {
  std::vector<std::string_view> keys;
  for (const Key& key : kKeys) keys.push_back(key.name);
  return keys;
}

std::string AccessMessage(std::string_view name) {
  return "I can`t get access to `" + std::string(name) + "` !!!";
}

Status ProcessControlLine(Platform& platform, const ControlOptions& options,
                          std::string_view line, Settings* settings, ControlFiles* files,
                          std::optional<int>* early_exit) {
  Reader reader{platform, options, *settings, *files, *early_exit};
  std::string text(line);
  for (std::size_t i = 0; i < std::size(kKeys); ++i) {
    if (i == kAlwaysTested && IsComment(text)) break;
    const Key& key = kKeys[i];
    if (text.compare(0, key.name.size(), key.name) != 0) continue;
    if (key.applies != nullptr && !key.applies(*settings)) continue;
    if (key.text != nullptr) {
      // The character behind the key is the separator, whatever it is.
      text.erase(0, std::min(text.size(), key.name.size() + 1));
      EF_TRY(key.text(reader, text));
      if (*early_exit) return Status::Ok();
    } else {
      text.erase(0, key.name.size());
      key.number(settings->profile, ParseNumber(text));
    }
  }
  return Status::Ok();
}

Status ReadControlFile(Platform& platform, const ControlOptions& options, Settings* settings,
                       ControlFiles* files, std::optional<int>* early_exit) {
  *settings = Settings();
  std::unique_ptr<File> file;
  if (!OpenExistingAnyCase(platform, "", kControlFileName, OpenMode::kReadOnly, &file).ok()) {
    // A missing configuration is a configuration error: the batch file
    // must not take it for a run that found nothing to do.
    *early_exit = kConfigError;
    return Status::Check(platform.WriteConsole("Without the control-file I cannot work!\n"),
                         "writing", "the console");
  }
  LineReader lines(*file);
  std::string line;
  for (bool end = false; !end;) {
    EF_TRY(Status::Check(lines.ReadLine(&line), "reading", kControlFileName));
    EF_TRY(ProcessControlLine(platform, options, line, settings, files, early_exit));
    if (*early_exit) return Status::Ok();
    EF_TRY(Status::Check(lines.AtEnd(&end), "reading", kControlFileName));
  }
  return Status::Check(file->Close(), "closing", kControlFileName);
}

}  // namespace echoforge
