// The Dutchie list's lines and the area directories they name.
#include "outputs/dutchie_list.h"

#include <algorithm>
#include <cerrno>
#include <set>

#include "common/ascii.h"
#include "common/file_helpers.h"
#include "common/version.h"
#include "outputs/areas_list.h"

namespace echoforge {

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

std::string DutchieDirectoryName(std::string_view tag, int attempt, bool dos) {
  constexpr std::string_view kVariants = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string name(tag.substr(0, kDutchieColumn));
  std::string ext;
  if (dos) {
    const std::size_t dot = name.find('.');
    if (dot != std::string::npos) {
      ext = name.substr(dot + 1);
      ext = ext.substr(0, std::min(ext.find('.'), std::size_t(3)));
      name.resize(dot);
    }
    if (name.size() > 8) name.resize(8);
    if (name.empty()) return "";
    // What DOS takes for separators makes no name it can look up; tags
    // may hold them, since other systems allow them.
    for (std::string* part : {&name, &ext}) {
      for (char& c : *part) {
        if (std::string_view("+,;=[]").find(c) != std::string_view::npos) c = '_';
      }
    }
  }
  if (attempt > 0 && !name.empty()) {
    name.back() = kVariants[std::size_t(attempt - 1) % kDutchieDirectoryAttempts];
  }
  return ext.empty() ? name : name + "." + ext;
}

DutchieListOutput::DutchieListOutput(Platform& platform, OpenedFile list, DutchieSettings settings,
                                     OpenMode mode)
    : platform_(platform), list_(platform, std::move(list), mode), settings_(std::move(settings)) {
  parent_ = DirectoryPart(platform_, settings_.host_path);
  stem_ = settings_.host_path.substr(parent_.size());
}

void DutchieListOutput::Files(std::vector<RunFile>* files) const {
  files->push_back({FileRole::kDutchieList, list_.path(), this});
  files->push_back({FileRole::kDutchieDirectory, parent_.empty() ? "./" : parent_, this});
}

bool DutchieListOutput::IsDirectoryOf(std::string_view tag, std::string_view name) const {
  for (int attempt = 0; attempt <= kDutchieDirectoryAttempts; ++attempt) {
    if (DutchieDirectoryName(tag, attempt, settings_.dos_names) == name)
      return IsAcceptableTag(name);
  }
  return false;
}

Status DutchieListOutput::PlanRepair(Commit* commit, std::span<const RepairHint> hints,
                                     LostEntries* lost) {
  const std::size_t n = commit->areas.size();
  const auto hint = [&](std::size_t a) {
    return a < hints.size() ? hints[a].kind : RepairHint::Kind::kNone;
  };
  std::vector<std::string> names(n), lines(n);
  const auto cannot_make = [&](std::size_t a, IoResult why) {
    lost->push_back({uint16_t(a), list_.path(),
                     "its directory " +
                         Quoted(settings_.host_path + DutchieDirectoryName(commit->areas[a].tag, 0,
                                                                           settings_.dos_names)) +
                         " could not be made (" + ErrorText(why) + ")"});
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
    if (hint(a) == RepairHint::Kind::kNone) continue;
    const std::string& name = hints[a].directory;
    if (!IsDirectoryOf(commit->areas[a].tag, name)) {
      lost->push_back({uint16_t(a), list_.path(),
                       "its directory " + Quoted(settings_.host_path + name) +
                           " is not one a run makes for it"});
      continue;
    }
    names[a] = stem_ + name;
    taken.insert(AsciiLowered(names[a]));
  }
  for (std::size_t a = 0; a < n && r.ok(); ++a) {
    if (hint(a) != RepairHint::Kind::kNone) continue;
    const std::string& tag = commit->areas[a].tag;
    IoResult why = IoResult::OsError(EEXIST);
    for (int attempt = 0; attempt <= kDutchieDirectoryAttempts; ++attempt) {
      const std::string name = DutchieDirectoryName(tag, attempt, settings_.dos_names);
      // The driver refuses such tags already; the name is made from outside
      // input, so it is checked again where it becomes a path.
      if (name.empty() || !IsAcceptableTag(name)) {
        why = IoResult::OsError(EINVAL);
        break;
      }
      if (taken.insert(AsciiLowered(stem_ + name)).second) {
        names[a] = stem_ + name;
        why = IoResult::Ok();
        break;
      }
    }
    if (!why.ok()) cannot_make(a, why);
  }
  if (!r.ok()) {
    for (std::size_t a = 0; a < n; ++a) cannot_make(a, r);
    return Status::Ok();
  }
  for (std::size_t a = 0; a < n; ++a) {
    if (names[a].empty() || hint(a) == RepairHint::Kind::kDutchieLine) continue;
    lines[a] = DutchieLine(settings_.path, settings_.command, commit->areas[a].tag,
                           names[a].substr(stem_.size()), commit->areas[a].feed);
  }
  // The directories first, then the lines that name them.
  const std::size_t directories_at = commit->changes.size();
  for (std::size_t a = 0; a < n; ++a) {
    if (names[a].empty() || hint(a) == RepairHint::Kind::kDutchieDirectory) continue;
    Change c;
    c.kind = Change::Kind::kMakeDirectory;
    c.file = FileRole::kDutchieDirectory;
    c.pieces.push_back({uint16_t(a), {names[a].begin(), names[a].end()}});
    commit->changes.push_back(std::move(c));
  }
  const std::size_t lost_before = lost->size();
  EF_TRY(PlanListAppend(list_, FileRole::kDutchieList, lines, commit, lost));
  if (lost->size() != lost_before) {
    // Without its line no directory is made; one whose line stands is.
    const auto first = commit->changes.begin() + std::ptrdiff_t(directories_at);
    commit->changes.erase(
        std::remove_if(first, commit->changes.end(),
                       [&](const Change& c) { return !lines[c.pieces.front().area].empty(); }),
        commit->changes.end());
  }
  if (commit->changes.size() > directories_at) {
    CommitFile dir{FileRole::kDutchieDirectory, parent, {}};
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
  if (c.file == FileRole::kDutchieDirectory) {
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
    bool fits = false;
    for (int attempt = 0; attempt <= kDutchieDirectoryAttempts && !fits; ++attempt) {
      fits = line == DutchieLine(settings_.path, settings_.command, a.tag,
                                 DutchieDirectoryName(a.tag, attempt, settings_.dos_names), a.feed);
    }
    if (!fits) return "is not the line of its area";
  }
  return "";
}

}  // namespace echoforge
