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

namespace {
// Files a worker reads before it hands their results over.
constexpr std::size_t kChunkFiles = 64;
}  // namespace

MessageFileSource::MessageFileSource(Platform& platform, std::string mail_dir, std::string named,
                                     int workers)
    : platform_(platform),
      mail_dir_(std::move(mail_dir)),
      named_(std::move(named)),
      workers_(workers < 1 ? 1 : workers) {}

MessageFileSource::~MessageFileSource() { StopWorkers(); }

Status MessageFileSource::List() {
  const std::string line = "I can`t read the mail directory " + Quoted(named_) + ": ";
  if (named_.size() + kMask.size() > kMaxFileName) {
    return Status::Refuse(line + "its path is longer than 64 characters");
  }
  if (IoResult r = platform_.OpenDirectory(mail_dir_, &search_); !r.ok()) {
    return Status::Refuse(line + ErrorText(r));
  }
  // Each name's number is found once: a number of up to 18 digits is its
  // key; a longer one, and a name that is no number, sort behind all those
  // and are told apart by ComesBefore itself.
  constexpr uint64_t kLong = uint64_t(-2), kNoNumber = uint64_t(-1);
  DirEntry entry;
  bool found = false;
  // A listing that breaks off gives the messages listed so far.
  while (search_->Next(&entry, &found).ok() && found) {
    if (!MatchesMessageMask(entry.name) || entry.name.size() > 255) continue;
    const std::string_view digits = NumberOf(entry.name);
    uint64_t key = digits.empty() ? kNoNumber : digits.size() > 18 ? kLong : 0;
    if (key == 0) {
      for (char d : digits) key = key * 10 + uint64_t(d - '0');
    }
    order_.push_back({key, uint32_t(names_.size()), uint8_t(entry.name.size()), entry.type});
    names_ += entry.name;
  }
  std::sort(order_.begin(), order_.end(), [&](const Listed& a, const Listed& b) {
    if (a.key != b.key) return a.key < b.key;
    return a.key == kLong ? ComesBefore(NameOf(a), NameOf(b)) : NameOf(a) < NameOf(b);
  });
  // Packed again in that order: the reading then walks names_ front to back.
  std::string sorted;
  sorted.reserve(names_.size());
  for (Listed& listed : order_) {
    const std::string_view name = NameOf(listed);
    listed.start = uint32_t(sorted.size());
    sorted += name;
  }
  names_ = std::move(sorted);
  if (workers_ > 1 && order_.size() > kChunkFiles) {
    // Two chunks per worker in flight keep every worker busy; the bound
    // keeps what is read ahead small.
    window_.resize(std::size_t(workers_) * 2);
    for (int i = 0; i < workers_; ++i) threads_.emplace_back([this] { Work(); });
  }
  return Status::Ok();
}

void MessageFileSource::Work() {
  std::array<uint8_t, kMessageReadSize> buffer;
  const std::size_t chunks = (order_.size() + kChunkFiles - 1) / kChunkFiles;
  for (;;) {
    std::size_t c;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Not further ahead of the driver than the window.
      room_.wait(lock, [&] { return stopping_ || claimed_ < consumed_ + window_.size(); });
      if (stopping_ || claimed_ == chunks) return;
      c = claimed_++;
    }
    std::vector<Result> results;
    const std::size_t end = std::min(order_.size(), (c + 1) * kChunkFiles);
    for (std::size_t n = c * kChunkFiles; n < end; ++n) results.push_back(Evaluate(n, buffer));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      window_[c % window_.size()] = Chunk{std::move(results), true};
    }
    ready_.notify_one();
  }
}

void MessageFileSource::StopWorkers() {
  if (threads_.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

Status MessageFileSource::Close() {
  StopWorkers();
  return Status::Ok();
}

Status MessageFileSource::Next(AreaTag* tag, FeedNode* feed, bool* more) {
  *more = false;
  if (!listed_) {
    listed_ = true;
    EF_TRY(List());
  }
  if (next_ == order_.size()) return Status::Ok();
  *more = true;
  Result result;
  if (threads_.empty()) {
    result = Evaluate(next_, buffer_);
  } else {
    if (next_ % kChunkFiles == 0) {
      const std::size_t c = next_ / kChunkFiles;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        Chunk& chunk = window_[c % window_.size()];
        ready_.wait(lock, [&] { return chunk.ready; });
        current_ = std::move(chunk.results);
        chunk.ready = false;
        ++consumed_;
      }
      room_.notify_one();
    }
    result = std::move(current_[next_ % kChunkFiles]);
  }
  ++next_;
  if (result.has_feed) *feed = result.feed;
  if (!result.tag.empty()) tag->Assign(result.tag);
  return result.status;
}

MessageFileSource::Result MessageFileSource::Evaluate(
    std::size_t n, std::array<uint8_t, kMessageReadSize>& buffer) const {
  Result result;
  const std::string_view name = NameOf(order_[n]);
  // The path is limited to 64 characters; a longer one, cut, would not
  // name this file.
  if (named_.size() + name.size() > kMaxFileName) return result;
  std::unique_ptr<File> file;
  const DirEntry entry{std::string(name), order_[n].type};
  // Read only: a read-only message (another owner, a read-only mount, a
  // file server's lease) still yields its tag, and no watcher sees a write.
  if (!search_->OpenFile(entry, OpenMode::kReadOnly, &file).ok()) return result;
  std::size_t got = 0;
  if (!file->Read(buffer.data(), buffer.size(), &got).ok()) got = 0;
  if (IoResult r = file->Close(); !r.ok()) {
    result.status = Status::Stop(r, "closing", mail_dir_ + entry.name);
    return result;
  }
  const MessageEvaluation e = EvaluateMessage(std::span(buffer.data(), got));
  result.has_feed = got >= StoredMessageHeader::kSize;
  result.feed = e.feed;
  result.tag = e.tag;
  return result;
}

}  // namespace echoforge
