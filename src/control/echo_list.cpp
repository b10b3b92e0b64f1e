// The echo list read once into a set of tags.
#include "control/echo_list.h"

#include <optional>

#include "common/area_types.h"
#include "common/ascii.h"
#include "common/file_helpers.h"
#include "common/line_reader.h"
#include "control/file_refusal.h"

namespace echoforge {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The tag a line of the list names, or nothing: lists come in the styles
// of several backbones, whose comments and headings are no tags.
std::optional<std::string_view> ListedTag(std::string_view line) {
  constexpr std::string_view kBlanks = " \t";
  const std::size_t start = line.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) return std::nullopt;
  line.remove_prefix(start);
  line.remove_suffix(line.size() - (line.find_last_not_of(kBlanks) + 1));
  // ; # and % begin comments; [Zone 2 Backbone] is a section's heading.
  if (line.front() == ';' || line.front() == '#' || line.front() == '%') return std::nullopt;
  if (line.front() == '[' && line.back() == ']') return std::nullopt;
  const std::string_view word = line.substr(0, line.find_first_of(kBlanks));
  // ---- Section two ---- and lines of dashes alone.
  if (word.find_first_not_of('-') == std::string_view::npos) return std::nullopt;
  // A word that can make no area is no tag the list allows.
  if (!IsAcceptableTag(word)) return std::nullopt;
  return word;
}

}  // namespace

Status EchoList::Read(Platform& platform, const std::string& path, const std::string& as_written,
                      EchoList* list) {
  list->as_written_ = as_written;
  std::unique_ptr<File> file;
  if (IoResult r = OpenDataFile(platform, path, OpenMode::kReadOnly, &file); !r.ok()) {
    return RefuseFile(as_written, path, r);
  }
  LineReader lines(*file);
  std::string line;
  for (bool first = true, end = false; !end; first = false) {
    EF_TRY(Status::Check(lines.ReadLine(&line), "reading", path));
    // An editor that saves UTF-8 may put a byte-order mark in front.
    std::string_view text = line;
    if (first && text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    if (const auto tag = ListedTag(text)) list->tags_.insert(AsciiLowered(*tag));
    EF_TRY(Status::Check(lines.AtEnd(&end), "reading", path));
  }
  return Status::Check(file->Close(), "closing", path);
}

bool EchoList::Lists(std::string_view tag) const { return tags_.count(AsciiLowered(tag)) == 1; }

}  // namespace echoforge
