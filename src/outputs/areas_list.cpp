// The Areas list's lines, appended behind its end-of-file mark, and read
// back.
#include "outputs/areas_list.h"

#include "outputs/list_append.h"

namespace echoforge {
namespace {

constexpr std::size_t kNumberColumn = 3;    // the area number
constexpr std::size_t kTagField = 22;       // PaddedTagField
constexpr std::size_t kTagFieldKeeps = 19;  // of a tag, behind the field's three blanks

constexpr OutputKey kKeys[] = {{"Areas:", true}};
constexpr FileRole kRoles[] = {kAreasListFile};

Status Make(OutputSetup& s, std::unique_ptr<AreaOutput>* output) {
  *output = std::make_unique<AreasListOutput>(s.platform, std::move(s.files.front()), s.mode);
  return Status::Ok();
}

const OutputKind kKind = {"Areas list",
                          kKeys,
                          {},
                          "",
                          kRoles,
                          3,
                          [] { return std::unique_ptr<OutputConfig>(new AreasListConfig); },
                          Make};

}  // namespace

const OutputKind& AreasListKind() { return kKind; }

bool AreasListConfig::Take(std::size_t, std::string_view value, std::string* named) {
  *named = std::string(value);
  return true;
}

std::string AreasListLine(AreaNumber number, std::string_view tag, FeedNode feed) {
  std::string n = std::to_string(number);
  if (n.size() < 3) n.insert(0, 3 - n.size(), ' ');
  return n + PaddedTagField(tag) + FeedText(feed) + "\r\n";
}

std::optional<AreasLine> ReadAreasLine(std::string_view line) {
  if (line.size() <= kNumberColumn + kTagField) return std::nullopt;
  const std::string_view column = line.substr(0, kNumberColumn);
  const std::size_t first = column.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  int number = 0;
  for (char c : column.substr(first)) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  if (number == 0) return std::nullopt;
  const std::string_view field = line.substr(kNumberColumn, kTagField);
  const std::string_view tag = field.substr(3, field.find(' ', 3) - 3);
  const auto feed = ParseFeed(line.substr(kNumberColumn + kTagField));
  if (tag.empty() || !feed) return std::nullopt;
  // Byte for byte the line a run writes for them.
  std::string want = AreasListLine(AreaNumber(number), tag, *feed);
  want.resize(want.size() - 2);  // its CR LF
  if (want != line) return std::nullopt;
  return AreasLine{AreaNumber(number), std::string(tag), *feed};
}

std::vector<ListEntry> ReadAreasList(std::string_view text) {
  std::vector<ListEntry> entries;
  std::size_t place = 0;
  for (std::string_view line : ListLines(text)) {
    ListEntry e;
    e.place = ++place;
    if (const std::optional<AreasLine> ours = ReadAreasLine(line)) {
      e.ours = true;
      e.number = ours->number;
      e.tag = ours->tag;
      e.cut = e.tag.size() == kTagFieldKeeps;
    } else {
      if (IsNoEntry(line)) continue;
      const std::vector<std::string_view> words = Words(line);
      if (words.size() >= 2) e.tag = words[1];
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

Status AreasListOutput::PlanEntries(Commit* commit, std::span<const RepairHint>,
                                    LostEntries* lost) {
  std::vector<std::string> lines;
  for (const CommitArea& a : commit->areas) lines.push_back(AreasListLine(a.number, a.tag, a.feed));
  return PlanListAppend(list_, kAreasListFile, lines, commit, lost);
}

std::string AreasListOutput::CheckChange(const Change& c, const Commit& commit) const {
  if (std::string wrong = CheckListAppend(c, commit); !wrong.empty()) return wrong;
  for (const Piece& p : c.pieces) {
    const CommitArea& a = commit.areas[p.area];
    if (std::string(p.bytes.begin(), p.bytes.end()) != AreasListLine(a.number, a.tag, a.feed)) {
      return "is not the line of its area";
    }
  }
  return "";
}

Status AreasListOutput::ReadBack(std::unique_ptr<EntryReading>* reading) {
  std::vector<uint8_t> bytes;
  EF_TRY(ReadWholeFile(platform_, list_.path(), list_.shown(), &bytes));
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  *reading =
      std::make_unique<SingleEntryReading>(list_.shown(), ReadAreasList(text), "line", "line");
  return Status::Ok();
}

}  // namespace echoforge
