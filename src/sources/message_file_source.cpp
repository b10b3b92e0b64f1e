#include "sources/message_file_source.h"

#include "common/bytes.h"
#include "common/file_helpers.h"

namespace echoforge {
namespace {

constexpr std::size_t kMaxMessageTag = 16;
constexpr uint8_t kCr = 13;
constexpr std::string_view kPrefix = "AREA:";

}  // namespace

std::string_view FirstTextLine(std::span<const uint8_t> text) {
  std::size_t end = text.empty() ? 0 : 1;  // a carriage return first is part of the line
  while (end < text.size() && text[end] != kCr) ++end;
  return std::string_view(reinterpret_cast<const char*>(text.data()), end);
}

std::string TagFromFirstLine(std::string_view line) {
  std::string tag;
  if (line.starts_with(kPrefix)) {
    line.remove_prefix(kPrefix.size());
    tag = line.substr(0, kMaxMessageTag);
  }
  if (!line.empty()) line.remove_prefix(1);
  if (line.starts_with(kPrefix)) tag = line.substr(kPrefix.size(), kMaxMessageTag);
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
  result.tag = TagFromFirstLine(FirstTextLine(bytes.subspan(H::kSize)));
  return result;
}

bool MatchesMessageMask(std::string_view name) {
  return name.size() >= 4 && EqualsIgnoringCase(name.substr(name.size() - 4), ".msg");
}

MessageFileSource::MessageFileSource(Platform& platform, std::string mail_dir, OpenMode mode)
    : platform_(platform), mail_dir_(std::move(mail_dir)), mode_(mode) {}

Status MessageFileSource::Next(AreaTag* tag, FeedNode* feed, bool* more) {
  *more = false;
  if (!started_) {
    started_ = true;
    if (!platform_.OpenDirectory(mail_dir_, &search_).ok()) return Status::Ok();
  }
  if (!search_) return Status::Ok();
  bool found = false;
  do {
    if (!search_->Next(&entry_, &found).ok() || !found) {
      search_.reset();  // the end of the search, or a directory that cannot be read on
      return Status::Ok();
    }
  } while (!MatchesMessageMask(entry_.name));
  *more = true;
  return Evaluate(tag, feed);
}

Status MessageFileSource::Evaluate(AreaTag* tag, FeedNode* feed) {
  // The path is limited to 64 characters; a longer one, cut, would not
  // name this file.
  if (mail_dir_.size() + entry_.name.size() > kMaxFileName) return Status::Ok();
  std::unique_ptr<File> file;
  if (!search_->OpenFile(entry_, mode_, &file).ok()) return Status::Ok();
  std::size_t got = 0;
  if (!file->Read(buffer_.data(), buffer_.size(), &got).ok()) got = 0;
  if (IoResult r = file->Close(); !r.ok()) {
    return Status::Stop(r, "closing", mail_dir_ + entry_.name);
  }
  const MessageEvaluation e = EvaluateMessage(std::span(buffer_.data(), got));
  if (got >= StoredMessageHeader::kSize) *feed = e.feed;
  if (!e.tag.empty()) tag->Assign(e.tag);
  return Status::Ok();
}

}  // namespace echoforge
