// The Dutchie list's lines and the area directories they name.
#include "outputs/dutchie_list.h"

#include <algorithm>
#include <cerrno>
#include <set>

#include "common/ascii.h"
#include "common/file_helpers.h"
#include "common/version.h"
#include "outputs/list_append.h"

namespace echoforge {

// The directory column is cut or filled to 12 characters, but dut_path in front of it is not, so
// its length moves all that follows. The tag stands twice: whole in front of the note, and cut to
// its column by PaddedTagField near the end.
std::string DutchieLine(std::string_view dut_path, std::string_view dut_command,
                        std::string_view tag, std::string_view dir_name, FeedNode feed) {
  std::string column(dir_name.substr(0, kDutchieColumn));
  column.resize(kDutchieColumn, ' ');
  std::string line(dut_path);
  line += column + "  ";
  line += tag;
  line += kDutchieNote;
  line += kVersion;
  line += "    ";
  line += dut_command;
  line += "  " + PaddedTagField(tag) + "  " + FeedText(feed) + "\r\n";
  return line;
}

namespace {

// The parts of a name as DOS looks it up: up to 8 characters in front of
// the first dot and up to 3 behind it, each character that no DOS name
// holds as `_`. Tags may hold them, since other systems allow them.
void DosParts(std::string_view name, std::string* base, std::string* ext) {
  const std::size_t dot = name.find('.');
  *base = std::string(name.substr(0, std::min(dot, std::size_t(8))));
  ext->clear();
  if (dot != std::string_view::npos) {
    const std::string_view behind = name.substr(dot + 1);
    *ext = std::string(behind.substr(0, std::min(behind.find('.'), std::size_t(3))));
  }
  for (std::string* part : {base, ext}) {
    for (char& c : *part) {
      if (std::string_view("+,;=[]").find(c) != std::string_view::npos) c = '_';
    }
  }
}

std::string DosName(const std::string& base, const std::string& ext) {
  return ext.empty() ? base : base + "." + ext;
}

// A name of earlier versions: the first choice with its last character in
// front of the dot replaced by 0 to 9, then A to Z (`k` 1 to 36).
std::string OldVariant(std::string_view tag, int k, bool dos) {
  constexpr std::string_view kDigits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::string_view column = tag.substr(0, kDutchieColumn);
  std::string base(column), ext;
  if (dos) DosParts(column, &base, &ext);
  if (base.empty()) return "";
  base.back() = kDigits[std::size_t(k - 1)];
  return DosName(base, ext);
}

}  // namespace

std::string DutchieDirectoryName(std::string_view tag, int attempt, bool dos) {
  if (attempt < 0 || attempt > kDutchieDirectoryAttempts) return "";
  const std::string_view column = tag.substr(0, kDutchieColumn);
  std::string tail;
  if (attempt > 0) tail.append(1, '~').append(std::to_string(attempt));
  std::string name;
  if (!dos) {
    name = column.substr(0, std::min(column.size(), kDutchieColumn - tail.size()));
    name += tail;
  } else {
    std::string base, ext;
    DosParts(column, &base, &ext);
    if (base.empty()) {
      if (attempt == 0) return "";
      const std::size_t behind_dots = std::min(column.find_first_not_of('.'), column.size());
      DosParts(column.substr(behind_dots), &base, &ext);
      if (base.empty()) base.assign(1, '_');
    }
    base.resize(std::min(base.size(), 8 - tail.size()));
    name = DosName(base + tail, ext);
  }
  return IsAcceptableTag(name) ? name : "";
}

int DutchieDirectoryAttempt(std::string_view tag, std::string_view name, bool dos) {
  const auto gives = [&](const std::string& made) {
    return !made.empty() && EqualsIgnoringCase(made, name);
  };
  if (gives(DutchieDirectoryName(tag, 0, dos))) return 0;
  // A variant's number stands behind the last tilde, in front of the dot
  // under DOS; only the name it gives back is the tag's.
  const std::string_view front = dos ? name.substr(0, name.find('.')) : name;
  const std::size_t tilde = front.rfind('~');
  if (tilde != std::string_view::npos) {
    const std::string_view digits = front.substr(tilde + 1);
    const bool number =
        !digits.empty() && digits.size() <= 3 &&
        std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (number) {
      const int attempt = std::stoi(std::string(digits));
      if (gives(DutchieDirectoryName(tag, attempt, dos))) return attempt;
    }
  }
  for (int k = 1; k <= kDutchieOldVariants; ++k) {
    if (gives(OldVariant(tag, k, dos))) return kDutchieDirectoryAttempts + k;
  }
  return -1;
}

DutchieListOutput::DutchieListOutput(Platform& platform, OpenedFile list, DutchieSettings settings,
                                     OpenMode mode)
    : platform_(platform), list_(platform, std::move(list), mode), settings_(std::move(settings)) {
  // Reads settings_ and not the parameter, which has been moved from by now. A host path "out/DUT"
  // gives the parent "out/" and the stem "DUT", so FIDONEWS gets the directory DUTFIDONEWS.
  parent_ = DirectoryPart(platform_, settings_.host_path);
  stem_ = settings_.host_path.substr(parent_.size());
}

// A line goes with its area's directory: one that could not be made takes
// the line with it, and its loss is the line's.
void DutchieListOutput::Files(std::vector<RunFile>* files) const {
  files->push_back({kDutchieListFile, list_.path(), this, Change::Kind::kAppend,
                    RunFile::Needs::kEachArea, kDutchieDirectories, kDutchieListFile,
                    list_.shown()});
  // Shown as Dutpath is written: its directory, in front of the names made.
  files->push_back({kDutchieDirectories, parent_.empty() ? "./" : parent_, this,
                    Change::Kind::kMakeDirectory, RunFile::Needs::kNothing, kDutchieDirectories,
                    kDutchieListFile,
                    settings_.path.substr(
                        0, settings_.path.size() - std::min(settings_.path.size(), stem_.size()))});
}

bool DutchieListOutput::IsDirectoryOf(std::string_view tag, std::string_view name) const {
  return IsAcceptableTag(name) && DutchieDirectoryAttempt(tag, name, settings_.dos_names) >= 0;
}

Status DutchieListOutput::PlanEntries(Commit* commit, std::span<const RepairHint> hints,
                                      LostEntries* lost) {
  const std::size_t n = commit->areas.size();
  const auto hint = [&](std::size_t a) {
    return a < hints.size() ? hints[a].stands : RepairHint::kNothingStands;
  };
  std::vector<std::string> names(n), lines(n);
  const auto cannot_make = [&](std::size_t a, IoResult why) {
    const std::string& tag = commit->areas[a].tag;
    std::string first = DutchieDirectoryName(tag, 0, settings_.dos_names);
    if (first.empty()) first = DutchieDirectoryName(tag, 1, settings_.dos_names);
    lost->push_back({uint16_t(a), list_.shown(),
                     "its directory " + Quoted(settings_.path + first) + " could not be made (" +
                         ErrorText(why) + ")"});
  };
  // The names taken already, in any letter case: a case-blind view of the
  // directory (DOS, a DOS emulator, a Samba share) would see one for two.
  std::set<std::string> taken;
  std::unique_ptr<Directory> listing;
  const std::string parent = parent_.empty() ? "./" : parent_;
  IoResult r = platform_.OpenDirectory(parent, &listing);
  if (r.ok()) r = listing->MayCreate();
  if (r.ok()) {
    DirEntry entry;
    bool found = false;
    while ((r = listing->Next(&entry, &found)).ok() && found)
      taken.insert(AsciiLowered(entry.name));
  }
  // What a repair found keeps its name, which is then no other area's.
  for (std::size_t a = 0; a < n && r.ok(); ++a) {
    if (hint(a) == RepairHint::kNothingStands) continue;
    const std::string& name = hints[a].name;
    if (!IsDirectoryOf(commit->areas[a].tag, name)) {
      lost->push_back(
          {uint16_t(a), list_.shown(),
           "its directory " + Quoted(settings_.path + name) + " is not one a run makes for it"});
      continue;
    }
    names[a] = stem_ + name;
    taken.insert(AsciiLowered(names[a]));
  }
  for (std::size_t a = 0; a < n && r.ok(); ++a) {
    if (hint(a) != RepairHint::kNothingStands) continue;
    const std::string& tag = commit->areas[a].tag;
    // The first name that is not taken; a name the tag rules refuse is
    // none (the name is made from outside input, and checked again here,
    // where it becomes a path).
    for (int attempt = 0; attempt <= kDutchieDirectoryAttempts && names[a].empty(); ++attempt) {
      const std::string name = DutchieDirectoryName(tag, attempt, settings_.dos_names);
      if (!name.empty() && taken.insert(AsciiLowered(stem_ + name)).second) names[a] = stem_ + name;
    }
    if (names[a].empty()) {
      lost->push_back(
          {uint16_t(a), list_.shown(),
           "no free directory name for " + VisibleTag(tag) + " under " + Quoted(settings_.path)});
    }
  }
  if (!r.ok()) {
    for (std::size_t a = 0; a < n; ++a) cannot_make(a, r);
    return Status::Ok();
  }
  for (std::size_t a = 0; a < n; ++a) {
    if (names[a].empty() || hint(a) == kDutchieLineStands) continue;
    lines[a] = DutchieLine(settings_.path, settings_.command, commit->areas[a].tag,
                           names[a].substr(stem_.size()), commit->areas[a].feed);
  }
  // The directories first, then the lines that name them.
  const std::size_t directories_at = commit->changes.size();
  for (std::size_t a = 0; a < n; ++a) {
    if (names[a].empty() || hint(a) == kDutchieDirectoryStands) continue;
    Change c;
    c.kind = Change::Kind::kMakeDirectory;
    c.file = kDutchieDirectories;
    c.pieces.push_back({uint16_t(a), {names[a].begin(), names[a].end()}});
    commit->changes.push_back(std::move(c));
  }
  const std::size_t lost_before = lost->size();
  EF_TRY(PlanListAppend(list_, kDutchieListFile, lines, commit, lost));
  if (lost->size() != lost_before) {
    // Without its line no directory is made; one whose line stands is.
    const auto first = commit->changes.begin() + std::ptrdiff_t(directories_at);
    commit->changes.erase(
        std::remove_if(first, commit->changes.end(),
                       [&](const Change& c) { return !lines[c.pieces.front().area].empty(); }),
        commit->changes.end());
  }
  if (commit->changes.size() > directories_at) {
    CommitFile dir{kDutchieDirectories, parent, {}};
    std::string resolved;
    if (platform_.RealPath(parent, &resolved).ok()) {
      dir.path = resolved + (resolved.ends_with('/') || resolved.ends_with('\\') ? "" : "/");
    }
    FileFacts facts;
    if (platform_.Examine(dir.path, true, &facts).ok()) dir.identity = facts.identity;
    commit->files.push_back(std::move(dir));
  }
  return Status::Ok();
}

std::string DutchieListOutput::CheckChange(const Change& c, const Commit& commit) const {
  if (c.file == kDutchieDirectories) {
    if (c.pieces.size() != 1 || c.pieces[0].area == kEveryArea) return "makes no one directory";
    const std::string name(c.pieces[0].bytes.begin(), c.pieces[0].bytes.end());
    if (!name.starts_with(stem_) ||
        !IsDirectoryOf(commit.areas[c.pieces[0].area].tag, name.substr(stem_.size()))) {
      return "makes a directory that is not its area's";
    }
    return "";
  }
  if (std::string wrong = CheckListAppend(c, commit); !wrong.empty()) return wrong;
  for (const Piece& p : c.pieces) {
    const CommitArea& a = commit.areas[p.area];
    const std::string line(p.bytes.begin(), p.bytes.end());
    // Read as the check reads it, it names a directory of its area under
    // this run's Dutpath, and it is byte for byte the line a run writes.
    const std::optional<DutchieLineParts> read =
        ReadDutchieLine(std::string_view(line).substr(0, line.size() - 2));
    if (!read || read->path != settings_.path || !IsDirectoryOf(a.tag, read->directory) ||
        line != DutchieLine(settings_.path, settings_.command, a.tag, read->directory, a.feed)) {
      return "is not the line of its area";
    }
  }
  return "";
}

}  // namespace echoforge
