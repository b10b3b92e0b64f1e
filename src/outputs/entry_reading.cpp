// What every output's reading back shares: the text lists' lines and
// words, the nodes, and the report's words of a list of single entries.
#include "outputs/entry_reading.h"

#include <algorithm>

#include "common/ascii.h"
#include "common/end_mark.h"
#include "common/file_helpers.h"

namespace echoforge {
namespace {

// Far more than the lists of 200 areas ever hold, and the most read whole.
constexpr uint64_t kMostRead = 16 << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A decimal number as FeedText writes one: no leading zeros, a minus sign
// when negative, 16 bits.
std::optional<int16_t> FeedNumber(std::string_view text) {
  // Only a minus sign is taken off. A plus sign stays among the digits and makes the text no
  // number, as a blank does.
  const bool minus = text.starts_with('-');
  const std::string_view digits = text.substr(minus ? 1 : 0);
  // A lone "-" leaves no digits and is refused here. Five digits make at most 99999, so the sum
  // below cannot overflow an int before its range is tested.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (minus) value = -value;
  // Tested after the sign is applied, because the two ends differ: -32768 passes and 32768 does
  // not.
  if (value < -32768 || value > 32767) return std::nullopt;
  return int16_t(value);
}

}  // namespace

bool NamesTag(const ListEntry& entry, std::string_view name) {
  if (entry.tag.empty()) return false;
  // A cut entry holds only the front of a tag, so it names each area whose name begins with it: a
  // cut "GEN" names both "General" and "GENEALOGY".
  if (entry.cut) {
    return name.size() >= entry.tag.size() &&
           EqualsIgnoringCase(name.substr(0, entry.tag.size()), entry.tag);
  }
  return EqualsIgnoringCase(name, entry.tag);
}

// An entry not of ours is matched by tag alone. One of ours must carry the area's number too,
// unless its number is 0, which leaves the tag to decide.
bool NamesArea(const ListEntry& entry, AreaNumber number, std::string_view name) {
  if (!entry.ours) return NamesTag(entry, name);
  return (entry.number == 0 || entry.number == number) && NamesTag(entry, name);
}

// The lines are views into the text, so the caller must keep its bytes alive while it uses them.
// Blank lines are kept, since a caller that counts lines to give their places would otherwise
// count wrong.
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
    // The last line had no newline. When the text does end in one, the loop stops on the empty
    // rest and adds no blank line: "a\r\n\r\nb" and "a\r\n\r\nb\n" both give "a", "" and "b".
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    std::size_t end = at;
    while (end < line.size() && !IsBlank(line[end])) ++end;
    // Blanks at the end of a line leave end equal to at. No empty word is stored, which lets
    // IsNoEntry look at a word's first character unasked.
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// False also promises at least one word, and ReadDutchieList takes the first word on the strength
// of it.
bool IsNoEntry(std::string_view line) {
  const std::vector<std::string_view> words = Words(line);
  return words.empty() || words.front().front() == ';';
}

std::optional<FeedNode> ParseFeed(std::string_view text) {
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto net = FeedNumber(text.substr(0, slash));
  // A second slash falls into this half and fails as no digit, so "1/2/3" is no node.
  const auto node = FeedNumber(text.substr(slash + 1));
  if (!net || !node) return std::nullopt;
  return FeedNode{*net, *node};
}

std::string Places(std::size_t n, const std::string& what, const std::string& file,
                   const std::string& place, const std::vector<std::string>& at) {
  std::string list;
  for (std::size_t i = 0; i < at.size(); ++i) {
    // Places 4, 9 and 12 are joined as "4, 9 and 12", and two places as "4 and 9".
    list += (i == 0 ? "" : i + 1 == at.size() ? " and " : ", ") + at[i];
  }
  return std::to_string(n) + " " + what + " in " + Quoted(file) + " (" + place + " " + list + ")";
}

Status ReadWholeFile(Platform& platform, const std::string& path, const std::string& shown,
                     std::vector<uint8_t>* bytes) {
  std::unique_ptr<File> file;
  // The run has opened each file as its kind needs already; this is a
  // second look, reading only.
  EF_TRY(Status::Check(OpenDataFile(platform, path, OpenMode::kReadOnly, &file), "opening", path));
  uint64_t size = 0;
  EF_TRY(Status::Check(file->Size(&size), "reading the length of", path));
  // Tested before the buffer is sized, so an oversized file costs no memory.
  if (size > kMostRead) {
    return Status::Refuse("I can`t check " + Quoted(shown) + ": it holds " + std::to_string(size) +
                          " bytes, more than its areas can need. Nothing is changed.");
  }
  bytes->assign(std::size_t(size), 0);
  EF_TRY(Status::Check(ReadFully(*file, bytes->data(), bytes->size()), "reading", path));
  return Status::Check(file->Close(), "closing", path);
}

void EntryReading::Missing(const CheckedArea& area, const std::string& line,
                           Finding* finding) const {
  Lack& lack = finding->lack;
  // One area may come here several times, once for each bad line. The file and the obstacle are
  // settled the first time, while every call adds its own line to the finding.
  if (!lack.missing) {
    lack.file = file_;
    for (const ListEntry& e : entries_) {
      // Looks for an entry of ours with this area's tag under another number. NamesArea does not
      // count such an entry for the area, yet a new one would stand beside it under the same tag.
      if (!e.ours || e.number == 0 || e.number == area.number || !NamesTag(e, area.name)) continue;
      lack.unmendable = std::string(Place()) + " " + std::to_string(e.place) +
                        " there names it as Area " + std::to_string(e.number) +
                        "; that entry is the sysop's to mend first";
      break;
    }
  }
  lack.missing = true;
  finding->lines.push_back(line);
}

void EntryReading::Doubled(std::span<const ListEntry* const> ours, const std::string& what,
                           const std::string& places, Finding* finding) const {
  if (ours.size() < 2) return;
  std::vector<std::string> at;
  for (const ListEntry* e : ours) at.push_back(std::to_string(e->place));
  finding->lines.push_back(Places(ours.size(), what, file_, places, at));
  // One entry is rightful and the rest are surplus: three add two.
  finding->doubled += int(ours.size()) - 1;
}

void SingleEntryReading::Judge(const CheckedArea& area, std::span<const ListEntry* const> ours,
                               std::span<const ListEntry* const> hand, Finding* finding) {
  // A hand-made entry is enough for the area not to be missing, but only entries of ours are
  // counted as doubled.
  if (ours.empty() && hand.empty())
    Missing(area, "no " + entry_ + " in " + Quoted(file()), finding);
  Doubled(ours, entry_ + "s", place_ + "s", finding);
}

void SingleEntryReading::Describe(const Commit&, std::span<const RepairHint> hints,
                                  std::vector<Mend>* mends, Rebuilt*) const {
  // Each hint gets the same words, whatever it says stands, and the mends keep the order of the
  // hints.
  mends->assign(hints.size(), Mend{true, "", "its " + entry_ + " in " + Quoted(file())});
}

}  // namespace echoforge
