// The Dutchie list's kind (its control-file keys, Dutpath placed on this
// host) and its lines read back for --check and --repair, with the
// directories they name.
#include <algorithm>
#include <cerrno>
#include <set>

#include "common/ascii.h"
#include "common/file_helpers.h"
#include "common/file_refusal.h"
#include "outputs/dutchie_list.h"

namespace echoforge {
namespace {

std::string DirectoriesBeside(const std::string& dir) {
  return "directories are made as " + Quoted(dir + "TAG") + " beside " + Quoted(dir);
}

constexpr OutputKey kKeys[] = {
    {"Dutchie:", true}, {"Dutpath:", false, DirectoriesBeside}, {"Dutcommand:", false}};
constexpr FileRole kRoles[] = {kDutchieListFile, kDutchieDirectories};

Status Make(OutputSetup& s, std::unique_ptr<AreaOutput>* output) {
  const auto& config = static_cast<const DutchieConfig&>(s.config);
  std::string host;
  EF_TRY(s.paths.Map(config.path.view(), &host));
  // The area directories are made in the directory that Dutpath ends in.
  const std::string made_in = DirectoryPart(s.platform, host);
  if (IoResult r = CheckWrittenDirectory(s.platform, made_in); r.own != IoResult::Own::kNone) {
    return RefuseFile(config.path.view(), made_in, r, "Dutpath:");
  }
  *output = std::make_unique<DutchieListOutput>(
      s.platform, std::move(s.files.front()),
      DutchieSettings{config.path.str(), config.command.str(), host,
                      s.paths.Places(config.path.view()), &s.paths},
      s.mode);
  return Status::Ok();
}

const OutputKind kKind = {"Dutchie list",
                          kKeys,
                          {},
                          "",
                          kRoles,
                          3,
                          [] { return std::unique_ptr<OutputConfig>(new DutchieConfig); },
                          Make};

// The line at the note that begins at `note`, when that is the note of a
// line a run writes.
std::optional<DutchieLineParts> ReadAt(std::string_view line, std::size_t note) {
  if (note == 0) return std::nullopt;
  const std::size_t blank = line.rfind(' ', note - 1);
  if (blank == std::string_view::npos || blank == 0 || line[blank - 1] != ' ') return std::nullopt;
  const std::string_view tag = line.substr(blank + 1, note - blank - 1);
  const std::string_view front = line.substr(0, blank - 1);
  if (tag.empty() || front.size() < kDutchieColumn) return std::nullopt;
  const std::string_view column = front.substr(front.size() - kDutchieColumn);
  const std::string_view name = column.substr(0, column.find(' '));
  if (name.empty() || column.find_first_not_of(' ', name.size()) != std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view rest = line.substr(note + kDutchieNote.size());
  const std::string_view version = rest.substr(0, rest.find(' '));
  rest.remove_prefix(version.size());
  const std::size_t last = rest.rfind(' ');
  if (version.empty() || last == std::string_view::npos) return std::nullopt;
  const std::optional<FeedNode> feed = ParseFeed(rest.substr(last + 1));
  if (!feed) return std::nullopt;
  std::string_view body = rest.substr(0, last + 1);  // "    command  " + padded tag + "  "
  const std::string tail = "  " + PaddedTagField(tag) + "  ";
  if (!body.ends_with(tail)) return std::nullopt;
  body.remove_suffix(tail.size());
  if (!body.starts_with("    ")) return std::nullopt;
  return DutchieLineParts{std::string(front.substr(0, front.size() - kDutchieColumn)),
                          std::string(name), std::string(tag), *feed};
}

}  // namespace

const OutputKind& DutchieKind() { return kKind; }

bool DutchieConfig::Take(std::size_t key, std::string_view value, std::string* named) {
  switch (key) {
    case 0: *named = std::string(value); return true;
    case 1: path.Assign(value); break;
    default: command.Assign(value); break;
  }
  return false;
}

std::string DutchieConfig::Kept(std::size_t key) const { return key == 1 ? path.str() : ""; }

std::optional<DutchieLineParts> ReadDutchieLine(std::string_view line) {
  // A tag may hold the note itself: the note is the one the rest of the
  // line stands behind.
  for (std::size_t note = line.find(kDutchieNote); note != std::string_view::npos;
       note = line.find(kDutchieNote, note + 1)) {
    if (std::optional<DutchieLineParts> parts = ReadAt(line, note)) return parts;
  }
  return std::nullopt;
}

std::vector<ListEntry> ReadDutchieList(std::string_view text) {
  std::vector<ListEntry> entries;
  std::size_t place = 0;
  for (std::string_view line : ListLines(text)) {
    ListEntry e;
    e.place = ++place;
    if (std::optional<DutchieLineParts> ours = ReadDutchieLine(line)) {
      e.ours = true;
      e.tag = ours->tag;
      e.line_path = ours->path;
      e.directory = ours->directory;
    } else {
      if (IsNoEntry(line)) continue;
      const std::vector<std::string_view> words = Words(line);
      if (words.size() >= 4) e.tag = words[3];
      e.line_path = words.front();  // the directory a hand-made line names
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

// The lines and the directories they name, in the check's words.
class DutchieListOutput::Reading : public EntryReading {
 public:
  Reading(const DutchieListOutput& output, std::vector<ListEntry> entries)
      : EntryReading(output.list_.shown(), std::move(entries)), platform_(output.platform_),
        settings_(output.settings_), parent_(output.parent_), stem_(output.stem_) {
    // The directories the lines name, as they name them: another area's,
    // or the sysop's, are no area's to take.
    for (const ListEntry& e : this->entries()) {
      named_.insert(AsciiLowered(e.line_path + e.directory));
    }
  }

  std::string_view Place() const override { return "line"; }

  void Judge(const CheckedArea& area, std::span<const ListEntry* const> ours,
             std::span<const ListEntry* const> hand, Finding* finding) override {
    Lack& lack = finding->lack;
    if (ours.empty() && hand.empty()) {
      Missing(area, "no line in " + Quoted(file()), finding);
      without_line_.push_back(area.number);
    }
    for (const ListEntry* line : ours) {
      const std::string host = DirectoryOf(*line);
      const int state = host.empty() ? -1 : DirectoryAt(host);
      if (state == 1) continue;
      // As the line names it; where that is on this host, the report adds
      // once.
      const std::string shown = line->line_path + line->directory;
      const bool first = !lack.missing;
      Missing(area,
              "its line in " + Quoted(file()) + " (line " + std::to_string(line->place) +
                  ") names the directory " + Quoted(shown) +
                  (host.empty() ? ", which no Drive: line places"
                   : state == 0 ? ", which is missing"
                                : ", which is no directory"),
              finding);
      if (!first) continue;
      if (state != 0) {
        lack.unmendable = "its directory " + Quoted(shown) + " cannot be made there";
      } else if (line->line_path != settings_.path) {
        lack.unmendable =
            "its line names the directory " + Quoted(shown) + ", which is not under Dutpath";
      } else {
        lack.hint = {kDutchieLineStands, 0, line->directory};
      }
    }
    Doubled(ours, "lines", "lines", finding);
  }

  // Gives each area whose line is lost the directory a run made for it,
  // when one stands that no line names.
  void Conclude(std::span<const CheckedArea>,
                std::span<const std::pair<const CheckedArea*, Lack*>> lacking) override {
    std::vector<std::pair<const CheckedArea*, Lack*>> lost;
    for (const auto& [area, lack] : lacking) {
      if (std::find(without_line_.begin(), without_line_.end(), area->number) !=
          without_line_.end()) {
        lost.push_back({area, lack});
      }
    }
    if (lost.empty()) return;
    // What the directory the names are made in holds, in a fixed order. One
    // that cannot be read shows none: the repair then gives the area a new
    // directory, as it would have without one.
    const std::string stem = settings_.host_path.substr(parent_.size());
    std::vector<std::string> names;
    std::unique_ptr<Directory> listing;
    if (platform_.OpenDirectory(parent_.empty() ? "./" : parent_, &listing).ok()) {
      DirEntry entry;
      bool found = false;
      while (listing->Next(&entry, &found).ok() && found) {
        if (entry.name.starts_with(stem) && entry.name.size() > stem.size()) {
          names.push_back(entry.name.substr(stem.size()));
        }
      }
    }
    std::sort(names.begin(), names.end());
    // A directory a run made for an area, which no line names: the line lost
    // was its line, and the area's messages are there. A name that is one of
    // two areas' (a tag with a tilde in it, an old variant that is another
    // tag's first choice) goes to the area whose nearer name it is, the
    // first choice before the variants.
    struct Candidate {
      int attempt;
      Lack* lack;
      std::string name;
    };
    std::vector<Candidate> candidates;
    for (const auto& [area, lack] : lost) {
      for (const std::string& name : names) {
        const int attempt = DutchieDirectoryAttempt(area->name, name, settings_.dos_names);
        if (attempt < 0 || named_.count(AsciiLowered(settings_.path + name))) continue;
        candidates.push_back({attempt, lack, name});
      }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.attempt < b.attempt; });
    std::set<std::string> claimed;
    for (const Candidate& c : candidates) {
      RepairHint& hint = c.lack->hint;
      if (hint.stands != RepairHint::kNothingStands || claimed.count(AsciiLowered(c.name))) {
        continue;
      }
      if (!IsAcceptableTag(c.name) || !IsOurDirectory(settings_.host_path + c.name)) continue;
      hint = {kDutchieDirectoryStands, 0, c.name};
      claimed.insert(AsciiLowered(c.name));
    }
  }

  void Describe(const Commit& planned, std::span<const RepairHint> hints, std::vector<Mend>* mends,
                Rebuilt*) const override {
    // The directory each area is to get, as Dutpath is written.
    std::vector<std::string> directory(hints.size());
    for (const Change& c : planned.changes) {
      if (c.kind == Change::Kind::kMakeDirectory) {
        const std::vector<uint8_t>& name = c.pieces.front().bytes;
        const std::string made(name.begin(), name.end());
        directory[c.pieces.front().area] = settings_.path + made.substr(stem_.size());
      }
    }
    const std::string list = Quoted(file());
    mends->clear();
    for (std::size_t i = 0; i < hints.size(); ++i) {
      Mend& m = mends->emplace_back();
      if (hints[i].stands == kDutchieDirectoryStands) {
        m.written = "its line in " + list + ", naming its directory " +
                    Quoted(settings_.path + hints[i].name);
      } else if (hints[i].stands == kDutchieLineStands) {
        m.made = "its directory " + Quoted(directory[i]) + ", which its line in " + list + " names";
      } else {
        m.made = "its directory " + Quoted(directory[i]);
        m.written = "its line in " + list;
      }
    }
  }

 private:
  // Where the directory a line of ours names is on this host; empty when
  // it cannot be placed.
  std::string DirectoryOf(const ListEntry& line) const {
    if (line.line_path == settings_.path) return settings_.host_path + line.directory;
    // A line written under another Dutpath: where that is, as a run maps it.
    std::string host;
    if (settings_.paths == nullptr ||
        !settings_.paths->Map(line.line_path + line.directory, &host).ok()) {
      return "";
    }
    return host;
  }
  // What stands at a directory's name: 1 a directory, 0 nothing, -1
  // something else.
  int DirectoryAt(const std::string& path) const {
    FileFacts facts;
    const IoResult r = platform_.Examine(path, true, &facts);
    if (r.code == ENOENT) return 0;
    if (!r.ok() || facts.type != EntryType::kDirectory) return -1;
    return 1;
  }
  // Whether the name is a directory the run's user has, no link: one a
  // commit takes for one it made.
  bool IsOurDirectory(const std::string& path) const {
    FileFacts named;
    return platform_.Examine(path, false, &named).ok() && named.type == EntryType::kDirectory &&
           named.ours;
  }

  Platform& platform_;
  const DutchieSettings& settings_;
  const std::string parent_, stem_;
  std::set<std::string> named_;
  std::vector<AreaNumber> without_line_;  // areas of ours that no line names
};

Status DutchieListOutput::ReadBack(std::unique_ptr<EntryReading>* reading) {
  std::vector<uint8_t> bytes;
  EF_TRY(ReadWholeFile(platform_, list_.path(), list_.shown(), &bytes));
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  *reading = std::make_unique<Reading>(*this, ReadDutchieList(text));
  return Status::Ok();
}

}  // namespace echoforge
