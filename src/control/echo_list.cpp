// The echo list, read through for the verdicts of the tags a run asks about.
#include "control/echo_list.h"

#include <array>
#include <cerrno>
#include <optional>

#include "common/area_types.h"
#include "common/ascii.h"
#include "common/file_helpers.h"
#include "common/file_refusal.h"
#include "common/line_reader.h"

namespace echoforge {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The first word of a line of the list, or nothing: lists come in the
// styles of several backbones, whose comments and headings are no tags.
// Whether the tag rules take the word is the caller's to ask.
std::optional<std::string_view> FirstWord(std::string_view line) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t start = 0, end = line.size();
  while (start < end && blank(line[start])) ++start;
  if (start == end) return std::nullopt;
  while (blank(line[end - 1])) --end;
  line = line.substr(start, end - start);
  // ; # and % begin comments; [Zone 2 Backbone] is a section's heading.
  if (line.front() == ';' || line.front() == '#' || line.front() == '%') return std::nullopt;
  if (line.front() == '[' && line.back() == ']') return std::nullopt;
  std::size_t word = 0;
  while (word < line.size() && !blank(line[word])) ++word;
  // ---- Section two ---- and lines of dashes alone.
  if (line.substr(0, word).find_first_not_of('-') == std::string_view::npos) return std::nullopt;
  return line.substr(0, word);
}

}  // namespace

Status EchoList::Open(Platform& platform, const std::string& path, const std::string& as_written,
                      std::unique_ptr<EchoList>* list, int line) {
  std::unique_ptr<File> file;
  if (IoResult r = OpenDataFile(platform, path, OpenMode::kReadOnly, &file); !r.ok()) {
    return RefuseFile(as_written, path, r, {}, {line, false});
  }
  uint64_t size = 0;
  EF_TRY(Status::Check(file->Size(&size), "reading the length of", path));
  if (size > kMaxSize) {
    return Status::Refuse("I can`t read " + Quoted(as_written) + " as an echo list: it holds " +
                          std::to_string(size) + " bytes, more than the " +
                          std::to_string(kMaxSize) + " an echo list may have. Nothing is changed.");
  }
  *list = std::make_unique<EchoList>(std::move(file), path, as_written, size);
  return Status::Ok();
}

Status EchoList::Learn(std::span<const std::string> tags) {
  Verdicts fresh;
  // Most lines name none of them: the lengths and first letters of the
  // tags asked about pass over those without a lookup.
  std::array<bool, kMaxTagLength + 1> lengths{};
  std::array<bool, 256> firsts{};
  for (const std::string& tag : tags) {
    std::string lower = AsciiLowered(tag);
    if (verdicts_.count(lower) == 1) continue;
    if (lower.empty() || lower.size() > kMaxTagLength) {
      verdicts_.emplace(std::move(lower), false);  // no word of the list can be it
      continue;
    }
    lengths[lower.size()] = true;
    firsts[uint8_t(lower.front())] = true;
    fresh.emplace(std::move(lower), false);
  }
  if (fresh.empty()) return Status::Ok();
  if (!file_) return Status::Stop(IoResult::OsError(EBADF), "reading", path_);
  EF_TRY(Status::Check(file_->Seek(0), "reading", path_));
  // No further than its length when it was opened: a list that another
  // program keeps writing to would otherwise hold the run.
  LineReader lines(*file_, size_);
  std::string line;
  char lowered[kMaxTagLength];
  for (bool first = true, end = false; !end; first = false) {
    EF_TRY(Status::Check(lines.ReadLine(&line), "reading", path_));
    // An editor that saves UTF-8 may put a byte-order mark in front.
    std::string_view text = line;
    if (first && text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    if (const auto word = FirstWord(text); word && word->size() <= kMaxTagLength &&
                                           lengths[word->size()] &&
                                           firsts[uint8_t(AsciiLower(word->front()))]) {
      for (std::size_t i = 0; i < word->size(); ++i) lowered[i] = AsciiLower((*word)[i]);
      // A word that can make no area is no tag the list allows.
      if (const auto it = fresh.find(std::string_view(lowered, word->size()));
          it != fresh.end() && !it->second && IsAcceptableTag(*word)) {
        it->second = true;
      }
    }
    EF_TRY(Status::Check(lines.AtEnd(&end), "reading", path_));
  }
  verdicts_.merge(fresh);
  return Status::Ok();
}

bool EchoList::Knows(std::string_view tag) const {
  return verdicts_.find(AsciiLowered(tag)) != verdicts_.end();
}

bool EchoList::Lists(std::string_view tag) const {
  const auto it = verdicts_.find(AsciiLowered(tag));
  return it != verdicts_.end() && it->second;
}

Status EchoList::Close() {
  if (!file_) return Status::Ok();
  const IoResult r = file_->Close();
  file_.reset();
  return Status::Check(r, "closing", path_);
}

}  // namespace echoforge
