#include "sources/message_file_source.h"

#include <algorithm>

#include "common/bytes.h"
#include "common/file_helpers.h"

namespace echoforge {
namespace {

constexpr uint8_t kCr = 13, kLf = 10, kNul = 0;
constexpr std::string_view kPrefix = "AREA:";
constexpr std::string_view kMask = "*.msg";

bool EndsLine(uint8_t c) { return c == kCr || c == kLf || c == kNul; }

// The tag behind the prefix: blanks in front and blanks and tabs behind
// are not part of it.
std::string Trimmed(std::string_view tag) {
  while (!tag.empty() && tag.front() == ' ') tag.remove_prefix(1);
  while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.remove_suffix(1);
  return std::string(tag);
}

// The digits of a name that is a plain number and ".msg"; empty otherwise.
std::string_view NumberOf(std::string_view name) {
  const std::string_view stem = name.substr(0, name.size() - 4);
  const bool digits = !stem.empty() && std::all_of(stem.begin(), stem.end(), [](char c) {
    return c >= '0' && c <= '9';
  });
  if (!digits) return {};
  const std::size_t first = stem.find_first_not_of('0');
  return first == std::string_view::npos ? stem.substr(stem.size() - 1) : stem.substr(first);
}

}  // namespace

std::string_view FirstTextLine(std::span<const uint8_t> text, bool* ended) {
  std::size_t end = text.empty() ? 0 : 1;  // a line end first is part of the line
  while (end < text.size() && !EndsLine(text[end])) ++end;
  if (ended != nullptr) *ended = end < text.size();
  return std::string_view(reinterpret_cast<const char*>(text.data()), end);
}

std::string TagFromFirstLine(std::string_view line) {
  std::string tag;
  if (line.starts_with(kPrefix)) {
    line.remove_prefix(kPrefix.size());
    tag = Trimmed(line);
  }
  if (!line.empty()) line.remove_prefix(1);
  if (line.starts_with(kPrefix)) tag = Trimmed(line.substr(kPrefix.size()));
  return tag;
}

MessageEvaluation EvaluateMessage(std::span<const uint8_t> bytes) {
  using H = StoredMessageHeader;
  MessageEvaluation result;
  // Only the bytes this file delivered count: a short file yields no tag
  // rather than one made of an earlier file's bytes.
  if (bytes.size() < H::kSize) return result;
  result.feed.net = static_cast<int16_t>(GetLe16(&bytes[H::kOrigNet]));
  result.feed.node = static_cast<int16_t>(GetLe16(&bytes[H::kOrigNode]));
  if ((GetLe16(&bytes[H::kAttribute]) & H::kSkipMask) != 0) return result;
  bool ended = false;
  const std::string_view line = FirstTextLine(bytes.subspan(H::kSize), &ended);
  // A first line cut off by the end of a short file is still being written:
  // "AREA:LINUX.B" of "AREA:LINUX.BBS" must not become an area.
  if (!ended && bytes.size() < kMessageReadSize) return result;
  result.tag = TagFromFirstLine(line);
  return result;
}

bool MatchesMessageMask(std::string_view name) {
  return name.size() >= 4 && EqualsIgnoringCase(name.substr(name.size() - 4), ".msg");
}

bool ComesBefore(std::string_view a, std::string_view b) {
  const std::string_view na = NumberOf(a), nb = NumberOf(b);
  if (na.empty() != nb.empty()) return !na.empty();  // numbers first
  if (!na.empty() && na != nb) {
    return na.size() != nb.size() ? na.size() < nb.size() : na < nb;
  }
  return a < b;  // byte order; also between 7.msg and 007.msg
}

MessageFileSource::MessageFileSource(Platform& platform, std::string mail_dir, std::string named)
    : platform_(platform), mail_dir_(std::move(mail_dir)), named_(std::move(named)) {}

Status MessageFileSource::List() {
  const std::string line = "I can`t read the mail directory `" + named_ + "`: ";
  if (named_.size() + kMask.size() > kMaxFileName) {
    return Status::Refuse(line + "its path is longer than 64 characters");
  }
  if (IoResult r = platform_.OpenDirectory(mail_dir_, &search_); !r.ok()) {
    return Status::Refuse(line + ErrorText(r.code));
  }
  DirEntry entry;
  bool found = false;
  // A listing that breaks off gives the messages listed so far.
  while (search_->Next(&entry, &found).ok() && found) {
    if (MatchesMessageMask(entry.name)) entries_.push_back(std::move(entry));
  }
  std::sort(entries_.begin(), entries_.end(), [](const DirEntry& a, const DirEntry& b) {
    return ComesBefore(a.name, b.name);
  });
  return Status::Ok();
}

Status MessageFileSource::Next(AreaTag* tag, FeedNode* feed, bool* more) {
  *more = false;
  if (!listed_) {
    listed_ = true;
    EF_TRY(List());
  }
  if (next_ == entries_.size()) return Status::Ok();
  *more = true;
  return Evaluate(entries_[next_++], tag, feed);
}

Status MessageFileSource::Evaluate(const DirEntry& entry, AreaTag* tag, FeedNode* feed) {
  // The path is limited to 64 characters; a longer one, cut, would not
  // name this file.
  if (named_.size() + entry.name.size() > kMaxFileName) return Status::Ok();
  std::unique_ptr<File> file;
  // Read only: a read-only message (another owner, a read-only mount, a
  // file server's lease) still yields its tag, and no watcher sees a write.
  if (!search_->OpenFile(entry, OpenMode::kReadOnly, &file).ok()) return Status::Ok();
  std::size_t got = 0;
  if (!file->Read(buffer_.data(), buffer_.size(), &got).ok()) got = 0;
  if (IoResult r = file->Close(); !r.ok()) {
    return Status::Stop(r, "closing", mail_dir_ + entry.name);
  }
  const MessageEvaluation e = EvaluateMessage(std::span(buffer_.data(), got));
  if (got >= StoredMessageHeader::kSize) *feed = e.feed;
  if (!e.tag.empty()) tag->Assign(e.tag);
  return Status::Ok();
}

}  // namespace echoforge
