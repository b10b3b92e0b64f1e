// The tags of the *.msg files, read in parallel and offered in number
// order; the design is at the head of message_file_source.h.
#include "sources/message_file_source.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <utility>

#include "common/bytes.h"
#include "common/file_helpers.h"

namespace echoforge {
namespace {

constexpr uint8_t kCr = 13, kLf = 10, kNul = 0;
constexpr std::string_view kPrefix = "AREA:";
constexpr std::string_view kMask = "*.msg";
// The keys of names that sort behind every number of up to 18 digits.
constexpr uint64_t kLong = uint64_t(-2), kNoNumber = uint64_t(-1);

bool EndsLine(uint8_t c) { return c == kCr || c == kLf || c == kNul; }

// The tag behind the prefix: blanks in front and blanks and tabs behind
// are not part of it.
std::string_view Trimmed(std::string_view tag) {
  while (!tag.empty() && tag.front() == ' ') tag.remove_prefix(1);
  while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.remove_suffix(1);
  return tag;
}

// The digits of a name that is a plain number and ".msg"; empty otherwise.
std::string_view NumberOf(std::string_view name) {
  const std::string_view stem = name.substr(0, name.size() - 4);
  const bool digits = !stem.empty() && std::all_of(stem.begin(), stem.end(),
                                                   [](char c) { return c >= '0' && c <= '9'; });
  if (!digits) return {};
  const std::size_t first = stem.find_first_not_of('0');
  return first == std::string_view::npos ? stem.substr(stem.size() - 1) : stem.substr(first);
}

}  // namespace

namespace {

// The first line end in text from `at` on, or text.size(). Eight bytes at a
// time, this being on the path of every message: a byte below 14 sets the
// high bit of its place in `low`, and a borrow can set more only above it,
// so the lowest bit set is such a byte; then it is looked at.
std::size_t LineEnd(std::span<const uint8_t> text, std::size_t at) {
  constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
  while (at + 8 <= text.size()) {
    const uint64_t word = GetLe64(&text[at]);
    const uint64_t low = (word - kOnes * 14) & ~word & kHighs;
    if (low == 0) {
      at += 8;
      continue;
    }
    at += std::size_t(std::countr_zero(low)) / 8;
    if (EndsLine(text[at])) return at;
    ++at;
  }
  while (at < text.size() && !EndsLine(text[at])) ++at;
  return at;
}

// The key of a listed name, and whether the key spells the name again:
// NumberOf and the number's value in one pass, which every listed name takes.
struct NameKey {
  uint64_t key;
  bool spelt;
};
NameKey KeyOfName(std::string_view name) {
  const std::size_t stem = name.size() - 4;
  if (stem == 0) return {kNoNumber, false};
  std::size_t zeros = 0;
  while (zeros < stem && name[zeros] == '0') ++zeros;
  uint64_t value = 0;  // wraps past 18 digits, which then count as long
  for (std::size_t i = zeros; i < stem; ++i) {
    const unsigned digit = unsigned(uint8_t(name[i])) - '0';
    if (digit > 9) return {kNoNumber, false};
    value = value * 10 + digit;
  }
  const std::size_t digits = std::max<std::size_t>(1, stem - zeros);  // 000.msg is 0
  if (digits > 18) return {kLong, false};
  return {value, digits + 4 == name.size()};
}

}  // namespace

std::string_view FirstTextLine(std::span<const uint8_t> text, bool* ended) {
  // A line end first is part of the line.
  const std::size_t end = text.empty() ? 0 : LineEnd(text, 1);
  if (ended != nullptr) *ended = end < text.size();
  return std::string_view(reinterpret_cast<const char*>(text.data()), end);
}

namespace {

std::string_view TagViewFromFirstLine(std::string_view line) {
  std::string_view tag;
  if (line.starts_with(kPrefix)) {
    line.remove_prefix(kPrefix.size());
    tag = Trimmed(line);
  }
  if (!line.empty()) line.remove_prefix(1);
  if (line.starts_with(kPrefix)) tag = Trimmed(line.substr(kPrefix.size()));
  return tag;
}

// EvaluateMessage without a copy of the tag: a view of the bytes.
struct Verdict {
  bool has_feed = false;  // the file holds a whole header
  FeedNode feed;
  std::string_view tag;
};

Verdict Examine(std::span<const uint8_t> bytes) {
  using H = StoredMessageHeader;
  Verdict result;
  // Only the bytes this file delivered count: a short file yields no tag
  // rather than one made of an earlier file's bytes.
  if (bytes.size() < H::kSize) return result;
  result.has_feed = true;
  result.feed.net = static_cast<int16_t>(GetLe16(&bytes[H::kOrigNet]));
  result.feed.node = static_cast<int16_t>(GetLe16(&bytes[H::kOrigNode]));
  if ((GetLe16(&bytes[H::kAttribute]) & H::kSkipMask) != 0) return result;
  bool ended = false;
  const std::string_view line = FirstTextLine(bytes.subspan(H::kSize), &ended);
  // A first line cut off by the end of a short file is still being written:
  // "AREA:LINUX.B" of "AREA:LINUX.BBS" must not become an area.
  if (!ended && bytes.size() < kMessageReadSize) return result;
  result.tag = TagViewFromFirstLine(line);
  return result;
}

}  // namespace

std::string TagFromFirstLine(std::string_view line) {
  return std::string(TagViewFromFirstLine(line));
}

MessageEvaluation EvaluateMessage(std::span<const uint8_t> bytes) {
  const Verdict v = Examine(bytes);
  return MessageEvaluation{v.feed, std::string(v.tag)};
}

bool MatchesMessageMask(std::string_view name) {
  const std::size_t n = name.size();
  return n >= 4 && name[n - 4] == '.' && AsciiLower(name[n - 3]) == 'm' &&
         AsciiLower(name[n - 2]) == 's' && AsciiLower(name[n - 1]) == 'g';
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

// Files a reading thread reads at once in step 3, and in flight on a ring:
// threads meet once per chunk, not per file.
constexpr std::size_t kChunkFiles = 64;
// Chunks of step 1 out at once, per thread: enough that no thread waits
// for the listing, few enough that their copies stay small.
constexpr std::size_t kChunksPerThread = 2;
// With the record, the places a thread looks at in a chunk of step 3: a
// file system keeps the facts of files made one after the other side by
// side (ext4 reads 32 blocks of 16 inodes ahead), so that threads that
// look at places this far apart keep as many reads of a cold disk in
// flight, where neighbouring chunks would wait for one.
constexpr std::size_t kLookChunk = 1024;
// Listings at least this long are sorted by the threads too.
constexpr std::ptrdiff_t kParallelSort = 4096;
// A record of at least this many entries is read through by a thread while
// the directory is listed, and merged by every thread; a shorter one by the
// run's thread.
constexpr uint64_t kSkimAt = 4096;
// The places of a part the threads gather, without the record's parts.
constexpr std::size_t kGatherPart = 8192;

// The block of a TagPool index and the place in it.
std::pair<std::size_t, std::size_t> Place(std::size_t index, std::size_t first_block) {
  const std::size_t block = std::size_t(std::bit_width(index / first_block + 1)) - 1;
  return {block, index - first_block * ((std::size_t(1) << block) - 1)};
}

// Puts the elements into 256 buckets by the 8 bits of T::key from bit
// `shift` up, in place (one pass of an American flag sort); *count
// receives the size of each bucket, in order.
template <typename T>
void Distribute(T* first, T* last, int shift, std::array<std::size_t, 256>* count) {
  count->fill(0);
  for (T* i = first; i < last; ++i) ++(*count)[(i->key >> shift) & 0xFF];
  std::array<std::size_t, 256> next, end;
  std::size_t at = 0;
  for (std::size_t b = 0; b < 256; ++b) {
    next[b] = at;
    at += (*count)[b];
    end[b] = at;
  }
  for (std::size_t b = 0; b < 256; ++b) {
    while (next[b] < end[b]) {
      std::size_t d = (first[next[b]].key >> shift) & 0xFF;
      while (d != b) {
        // Each bucket is filled front to back: its next places are fetched
        // ahead, since the listing is larger than a processor's cache and
        // every swap waits for the one before it.
        if (next[d] + 4 < end[d]) __builtin_prefetch(&first[next[d] + 4], 1);
        std::swap(first[next[b]], first[next[d]++]);
        d = (first[next[b]].key >> shift) & 0xFF;
      }
      ++next[b];
    }
  }
}

// A bucket whose keys differ in at most this many low bits, and holds at
// most this many elements, is sorted by one counting pass through a copy:
// the last pass of a listing of dense numbers, where 8 bits more at a time
// would leave buckets of one or two, each sorted by a call of its own.
constexpr int kCountedBits = 10;
constexpr std::size_t kCountedMost = 1024;

// Sorts by the low `bits` of T::key, the bits above them the same in all.
template <typename T>
void SortByLowBits(T* first, T* last, int bits) {
  const uint64_t mask = (uint64_t(1) << bits) - 1;
  std::array<uint32_t, std::size_t(1) << kCountedBits> at{};
  for (T* i = first; i < last; ++i) ++at[i->key & mask];
  uint32_t sum = 0;
  for (std::size_t b = 0; b <= mask; ++b) sum += std::exchange(at[b], sum);
  std::array<T, kCountedMost> sorted;
  for (T* i = first; i < last; ++i) sorted[at[i->key & mask]++] = *i;
  std::copy(sorted.begin(), sorted.begin() + (last - first), first);
}

// Sorts by T::key, in place, 8 bits of the key at a time from bit `shift`
// up (the bits above it the same in all): a few passes over the listing
// instead of the comparisons of a comparison sort.
template <typename T>
void SortByKey(T* first, T* last, int shift) {
  const std::size_t n = std::size_t(last - first);
  if (n <= 32) {
    for (T* i = first + 1; i < last; ++i) {
      for (T* j = i; j > first && j->key < (j - 1)->key; --j) std::swap(*j, *(j - 1));
    }
    return;
  }
  if (shift + 8 <= kCountedBits && n <= kCountedMost) {
    SortByLowBits(first, last, shift + 8);
    return;
  }
  std::array<std::size_t, 256> count;
  Distribute(first, last, shift, &count);
  if (shift == 0) return;
  std::size_t from = 0;
  for (std::size_t b = 0; b < 256; ++b) {
    if (count[b] > 1) SortByKey(first + from, first + from + count[b], std::max(0, shift - 8));
    from += count[b];
  }
}

}  // namespace

uint32_t TagPool::Add(std::string_view tag) {
  tag = tag.substr(0, AreaTag::kCapacity);
  std::lock_guard<std::mutex> lock(mutex_);
  if (const auto known = numbers_.find(tag); known != numbers_.end()) return known->second;
  const auto [block, place] = Place(count_, kFirstBlock);
  if (!blocks_[block]) blocks_[block] = std::make_unique<Entry[]>(kFirstBlock << block);
  Entry& entry = blocks_[block][place];
  entry.size = uint8_t(tag.size());
  std::copy(tag.begin(), tag.end(), entry.text);
  const uint32_t number = ++count_;
  numbers_.emplace(std::string_view(entry.text, entry.size), number);
  return number;
}

uint32_t TagPool::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

std::string_view TagPool::Text(uint32_t number) const {
  const auto [block, place] = Place(number - 1, kFirstBlock);
  const Entry& entry = blocks_[block][place];
  return std::string_view(entry.text, entry.size);
}

// What one reading thread reads with: its head reader, if any, its buffer
// and the tags it met last.
class MessageFileSource::Reader {
 public:
  // The pool's number of a tag; most messages find theirs among the tags
  // this thread met before, by a hash of the text, without the pool's lock.
  // The table keeps the first tags met, up to half its size (then no search
  // goes far); the tags beyond those are asked of the pool.
  uint32_t Number(std::string_view tag, TagPool& pool) {
    tag = tag.substr(0, AreaTag::kCapacity);
    const Key key = KeyOf(tag);
    const uint64_t hash =
        key[0] * 0x9E3779B97F4A7C15u ^ key[1] * 0xC2B2AE3D27D4EB4Fu ^ key[2] * 0x165667B19E3779F9u;
    for (std::size_t i = std::size_t(hash >> 32) % recent_.size();; i = (i + 1) % recent_.size()) {
      Recent& recent = recent_[i];
      if (recent.number == 0) {
        const uint32_t number = pool.Add(tag);
        if (kept_ < recent_.size() / 2) {
          recent = {key, number};
          ++kept_;
        }
        return number;
      }
      if (recent.key[0] == key[0] && recent.key[1] == key[1] && recent.key[2] == key[2]) {
        return recent.number;
      }
    }
  }

  std::unique_ptr<HeadReader> ring;
  bool ring_tried = false;
  std::vector<HeadReader::Head> heads;
  std::vector<std::size_t> head_items;  // the item of each head
  // Of plain calls, a batch's files are read one after the other, each
  // into a buffer of its own, and evaluated after the last: so the kernel's
  // calls follow each other with only the loop that makes them in between,
  // and the evaluation's code and data stay in the processor's caches
  // instead of being fetched again after every call.
  std::array<std::array<uint8_t, kMessageReadSize>, kChunkFiles> buffers;
  std::array<HeadReader::Head, kChunkFiles> plain;
  std::array<std::size_t, kChunkFiles> plain_items;  // the item of each
  std::array<DirEntry, kChunkFiles> entries;         // item i's, where it has none
  std::array<NameBuffer, kChunkFiles> names;         // of step 3

 private:
  // A tag as three words: its bytes, zeros behind them, its length in the
  // last byte; read by loads that overlap within the tag, and hashed and
  // compared a word at a time, not byte by byte.
  using Key = std::array<uint64_t, 3>;
  static_assert(AreaTag::kCapacity <= 2 * 8 + 7);
  static Key KeyOf(std::string_view tag) {
    const auto* p = reinterpret_cast<const uint8_t*>(tag.data());
    // The `count` bytes from p[at] on, at most 8, as a little-endian number.
    const auto part = [p](std::size_t at, std::size_t count) -> uint64_t {
      if (count >= 8) return GetLe64(p + at);
      if (count >= 4)
        return GetLe32(p + at) | uint64_t(GetLe32(p + at + count - 4)) << 8 * (count - 4);
      if (count >= 2)
        return GetLe16(p + at) | uint64_t(GetLe16(p + at + count - 2)) << 8 * (count - 2);
      return count == 1 ? p[at] : 0;
    };
    const std::size_t n = tag.size();
    return Key{part(0, n), n > 8 ? part(8, n - 8) : 0,
               (n > 16 ? part(16, n - 16) : 0) | uint64_t(n) << 56};
  }
  struct Recent {
    Key key{};
    uint32_t number = 0;
  };
  std::array<Recent, 512> recent_{};
  std::size_t kept_ = 0;
};

MessageFileSource::MessageFileSource(Platform& platform, std::string mail_dir,
                                     std::string as_written, int workers)
    : platform_(platform), mail_dir_(std::move(mail_dir)), as_written_(std::move(as_written)),
      workers_(workers < 1 ? 1 : workers) {}

MessageFileSource::~MessageFileSource() { StopWorkers(); }

std::string_view MessageFileSource::NameOf(const Listed& listed, NameBuffer& buffer) const {
  if (listed.size != 0) return std::string_view(names_).substr(listed.start, listed.size);
  char* end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), listed.key).ptr;
  *end++ = '.';
  for (int i = 0; i < 3; ++i) *end++ = "msg"[i] - ((listed.start >> i) & 1) * ('a' - 'A');
  return std::string_view(buffer.data(), std::size_t(end - buffer.data()));
}

Status MessageFileSource::List() {
  const std::string line = "I can`t read the mail directory " + Quoted(as_written_) + ": ";
  if (as_written_.size() + kMask.size() > kMaxNamedPath) {
    return Status::Refuse(line + "its path is longer than 64 characters");
  }
  if (IoResult r = platform_.OpenDirectory(mail_dir_, &search_); !r.ok()) {
    return Status::Refuse(line + ErrorText(r, mail_dir_));
  }
  if (looking_) {
    // The record is of this directory only; one that cannot tell what it
    // is gives none.
    FileFacts dir;
    if (search_->Facts(&dir).ok()) {
      owner_.mail_dir = mail_dir_;
      if (old_record_ && dir.identity != old_mail_) old_record_.reset();
      owner_.mail_identity = dir.identity;
      began_ = platform_.WallClock();
    } else {
      looking_ = false;
      old_record_.reset();
    }
    record_used_ = old_record_ != nullptr;
    if (old_record_ && Parallel() && old_record_->EntriesLeft() >= kSkimAt) {
      skim_wanted_ = true;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        skim_pending_ = true;
      }
      threads_.emplace_back([this] { Work(); });
    }
  }
  // Each name's number is found once: a number of up to 18 digits is its
  // key; a longer one, and a name that is no number, sort behind all those
  // and are told apart by ComesBefore itself.
  bool found = false;
  uint64_t highest = 0;
  bool all_numbers = true;
  // With one worker, the messages are read a batch at a time as they are
  // listed, by plain calls, one file after the other: each is listed into
  // the entry its reading uses. With the record, nothing is read before
  // the listing is sorted and merged with it.
  Reader* const own = Parallel() || looking_ ? nullptr : &OwnReader();
  DirEntry parallel_entry;
  std::array<Item, kChunkFiles> batch;
  std::array<Outcome, kChunkFiles> outcomes;
  std::size_t batched = 0;  // listed since the last look; with one worker, in `batch`
  const auto read_batch = [&] {
    Read(*own, std::span(batch.data(), batched), Calls::kPlain);
    for (std::size_t i = 0; i < batched; ++i) {
      Apply(outcomes[i], &order_[order_.size() - batched + i]);
    }
    batched = 0;
  };
  for (;;) {
    DirEntry& entry = own != nullptr ? own->entries[batched] : parallel_entry;
    // A listing that breaks off gives the messages listed so far.
    if (!search_->Next(&entry, &found).ok() || !found) break;
    const std::string& name = entry.name;
    if (!MatchesMessageMask(name) || name.size() > 255) continue;
    const auto [key, spelt] = KeyOfName(name);
    if (key < kLong) {
      highest |= key;
    } else {
      all_numbers = false;
    }
    Listed listed{key, 0, FeedNode{}, 0, 0, entry.type, State::kUnread, Look::kNone};
    if (spelt) {
      const char* const ext = name.data() + name.size() - 3;
      listed.start =
          uint32_t(ext[0] < 'a') | uint32_t(ext[1] < 'a') << 1 | uint32_t(ext[2] < 'a') << 2;
    } else {
      listed.start = uint32_t(names_.size());
      listed.size = uint8_t(name.size());
      names_ += name;
    }
    // Grown in large steps: each step copies the listing and gives memory
    // back, which the processors of every reading thread must then forget.
    if (order_.size() == order_.capacity()) {
      order_.reserve(std::max<std::size_t>(4096, order_.capacity() * 4));
    }
    order_.push_back(listed);
    if (looking_) {
      // The looks overlap the listing, as the reading does without the record.
      if ((order_.size() - 1) % kEarlyBlock == 0) {
        early_.push_back(std::make_unique_for_overwrite<Seen[]>(kEarlyBlock));
      }
      if (!Parallel() && LookAt(name, entry.type, &Early(order_.size() - 1))) {
        order_.back().look = Look::kFresh;
        SetPlace(&order_.back(), order_.size() - 1);
      }
    }
    if (own == nullptr) {
      if (Parallel()) HandOut(name, entry.type);
    } else {
      batch[batched] = {name, entry.type, &outcomes[batched], &entry};
    }
    // Once a batch: an interrupt ends the listing.
    if (++batched < kChunkFiles) continue;
    if ((interrupted_ = platform_.Interruption()) != 0) break;
    if (own != nullptr) {
      read_batch();
    } else {
      batched = 0;
    }
  }
  if (interrupted_ == 0 && own != nullptr && batched > 0) read_batch();
  if (!threads_.empty()) Settle();  // the threads end the batches they read
  // After an interrupt while the listing grew nothing is offered: only the
  // whole listing tells which message comes first, and so each area's number.
  if (interrupted_ != 0 || (interrupted_ = platform_.Interruption()) != 0) {
    next_ = order_.size();
    return Status::Ok();
  }
  Sort(highest, all_numbers);
  if (looking_) {
    // Not cleared here: the threads' Gather writes each place, which
    // spreads the first touch of its pages too.
    seen_ = std::make_unique_for_overwrite<Seen[]>(order_.size());
    if (!threads_.empty()) {
      MapInParallel();
    } else {
      Gather(0, order_.size());
      if (old_record_) MergeRecord();
    }
    early_.clear();
    old_record_.reset();
  }
  if (Parallel() || looking_) ReadTheRest();
  return Status::Ok();
}

void MessageFileSource::HandOut(std::string_view name, EntryType type) {
  if (filling_ == nullptr) {
    if (order_.size() < retry_at_) return;
    std::vector<Chunk*> finished;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished.swap(finished_);
    }
    Merge(finished);
    if (!free_.empty()) {
      filling_ = free_.back();
      free_.pop_back();
    } else if (chunks_.size() < kChunksPerThread * std::size_t(workers_)) {
      chunks_.push_back(std::make_unique<Chunk>());
      filling_ = chunks_.back().get();
    } else {
      // Every buffer is out: the threads are behind, and this part of the
      // listing waits for step 3.
      retry_at_ = order_.size() + kChunkFiles;
      return;
    }
    filling_->first = order_.size() - 1;
    filling_->count = 0;
    filling_->names.clear();
  }
  Chunk& chunk = *filling_;
  chunk.names += name;
  chunk.sizes[chunk.count] = uint8_t(name.size());
  chunk.types[chunk.count] = type;
  if (looking_) chunk.seen[chunk.count] = &Early(order_.size() - 1);
  if (++chunk.count < kHandOutFiles) return;
  filling_ = nullptr;
  // A thread that is reading takes the next chunk when it is done, without
  // being woken: only chunks beyond those threads wake an idle one, or start
  // one. Waking is a system call and, for a sleeping processor, a message to
  // it, on this thread, which lists the directory for everyone.
  bool start = false, wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back(&chunk);
    if (waiting_.size() > std::size_t(reading_)) {
      wake = idle_ > 0;
      start = !wake && threads_.size() < MostThreads();
    }
  }
  if (start) {
    threads_.emplace_back([this] { Work(); });
  } else if (wake) {
    work_.One();
  }
}

void MessageFileSource::Merge(std::vector<Chunk*>& finished) {
  for (Chunk* chunk : finished) {
    for (std::size_t i = 0; i < chunk->count; ++i) {
      Listed& listed = order_[chunk->first + i];
      if (!looking_) {
        Apply(chunk->outcomes[i], &listed);
      } else if (chunk->looked[i]) {
        listed.look = Look::kFresh;
        SetPlace(&listed, chunk->first + i);
      }
    }
    free_.push_back(chunk);
  }
  finished.clear();
}

void MessageFileSource::Settle() {
  std::vector<Chunk*> finished;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Chunks not taken yet, and the rest of those being read, are read in
    // step 3 instead, in the order of the offers, so that the first offers
    // come soonest.
    withdrawn_ = true;
    free_.insert(free_.end(), waiting_.begin(), waiting_.end());
    waiting_.clear();
    for (;;) {
      const uint32_t ticket = settled_.Ticket();
      if (reading_ == 0) break;
      lock.unlock();
      settled_.Wait(ticket);
      lock.lock();
    }
    finished.swap(finished_);
  }
  Merge(finished);
}

void MessageFileSource::Sort(uint64_t highest, bool all_numbers) {
  NameBuffer a_buffer, b_buffer;
  const auto before = [&](const Listed& a, const Listed& b) {
    if (a.key != b.key) return a.key < b.key;
    const std::string_view a_name = NameOf(a, a_buffer), b_name = NameOf(b, b_buffer);
    return a.key == kLong ? ComesBefore(a_name, b_name) : a_name < b_name;
  };
  // The numbers by their keys, from the highest 8 bits any of them has;
  // the names that are no number, or too long a one, behind them.
  const auto numbers_end = all_numbers
                               ? order_.end()
                               : std::partition(order_.begin(), order_.end(),
                                                [](const Listed& l) { return l.key < kLong; });
  const int shift = std::max(0, int(std::bit_width(highest)) - 8);
  Listed* const first = order_.data();
  Listed* const last = first + (numbers_end - order_.begin());
  if (threads_.empty() || last - first < kParallelSort || shift == 0) {
    SortByKey(first, last, shift);
  } else {
    // The first pass here, the buckets it makes by the waiting threads and
    // this one, each bucket by one of them.
    std::array<std::size_t, 256> count;
    Distribute(first, last, shift, &count);
    std::size_t from = 0;
    for (std::size_t b = 0; b < 256; ++b) {
      if (count[b] > 1) buckets_.push_back({first + from, first + from + count[b]});
      from += count[b];
    }
    bucket_shift_ = std::max(0, shift - 8);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sorting_ = true;
    }
    work_.All();
    SortBuckets();
    for (;;) {
      const uint32_t ticket = settled_.Ticket();
      if (buckets_sorted_ == buckets_.size()) break;
      settled_.Wait(ticket);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    sorting_ = false;
  }
  std::sort(numbers_end, order_.end(), before);
  // Equal numbers: more than one spelling (7.msg, 007.msg, 7.MSG).
  for (Listed* l = first + 1; l < last; ++l) {
    if (l->key != (l - 1)->key) continue;
    Listed* const run = l - 1;
    while (l < last && l->key == run->key) ++l;
    std::sort(run, l, before);
  }
}

void MessageFileSource::SortBuckets() {
  for (std::size_t b; (b = next_bucket_++) < buckets_.size();) {
    SortByKey(buckets_[b].first, buckets_[b].second, bucket_shift_);
    if (++buckets_sorted_ == buckets_.size()) settled_.One();
  }
}

void MessageFileSource::ReadTheRest() {
  // A chunk is the places from one unread message to the 64th: what was
  // listed last and is left unread lies all over the sorted listing, a few
  // messages in each 64 places.
  std::size_t unread = 0;
  std::size_t chunk = kChunkFiles;
  if (looking_) {
    // With the record, looks are most of what is left: a warm look costs a
    // microsecond or two, so a few thousand left are shared among every
    // worker rather than left to a thread or two, each with its 1 024.
    const std::size_t left = std::size_t(std::count_if(
        order_.begin(), order_.end(), [](const Listed& l) { return l.state == State::kUnread; }));
    chunk = std::clamp(left / std::size_t(workers_), kChunkFiles, kLookChunk);
  }
  for (std::size_t n = 0; n < order_.size(); ++n) {
    if (order_[n].state != State::kUnread) continue;
    if (unread++ % chunk == 0) needed_.push_back({n, n});
    needed_.back().end = n + 1;
  }
  // Less than a chunk for no thread yet: the run's thread reads it one
  // file after the other.
  if (threads_.empty() && unread < kChunkFiles) needed_.clear();
  done_ = std::make_unique<std::atomic<bool>[]>(needed_.size());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sorted_ = true;
  }
  work_.All();
  // A thread for every chunk of step 1's size still to read: fewer would
  // leave processors idle, more would cost more to start than they read.
  // The run's thread reads the chunks no thread has taken when it needs them.
  const std::size_t wanted = std::min(unread / kHandOutFiles, MostThreads());
  while (threads_.size() < wanted) threads_.emplace_back([this] { Work(); });
}

void MessageFileSource::ReadPlaces(Reader& reader, Places places) {
  std::array<Item, kChunkFiles> items;
  std::array<Outcome, kChunkFiles> outcomes;
  std::array<std::size_t, kChunkFiles> at;  // the place of each item
  // At most a batch at a time; with the record, the looks first, then the
  // reading of what they did not settle: each file's facts are taken
  // before its bytes.
  for (std::size_t n = places.first; n < places.end;) {
    // A chunk of looks is longer than a batch: an interrupt ends it here.
    if (n > places.first && platform_.Interruption() != 0) return;
    std::size_t count = 0;
    for (; n < places.end && count < kChunkFiles; ++n) {
      const Listed& listed = order_[n];
      if (listed.state != State::kUnread || (looking_ && !LookFirst(n))) continue;
      items[count] = {NameOf(listed, reader.names[count]), listed.type, &outcomes[count], nullptr,
                      listed.look == Look::kFresh ? &seen_[n] : nullptr};
      at[count++] = n;
    }
    Read(reader, std::span(items.data(), count), Parallel() ? Calls::kAny : Calls::kPlain);
    for (std::size_t i = 0; i < count; ++i) Apply(outcomes[i], &order_[at[i]]);
  }
}

void MessageFileSource::Work() {
  Reader reader;
  Serve(reader);
  // The ring is given up once every thread has ended: unmapping its memory
  // while other threads of the process run waits for each of their
  // processors to forget the mapping, and threads that end together wait
  // for each other's unmaps (0.2 ms each, one after the other).
  std::lock_guard<std::mutex> lock(mutex_);
  if (reader.ring) rings_.push_back(std::move(reader.ring));
}

void MessageFileSource::Serve(Reader& reader) {
  std::vector<Item> items(kHandOutFiles);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stopping_) return;
    if (skim_pending_) {  // while the directory is listed
      skim_pending_ = false;
      lock.unlock();
      SkimRecord();
      lock.lock();
      skimmed_ = true;
      lock.unlock();
      settled_.One();
      lock.lock();
      continue;
    }
    if (sorting_ && !sorted_ && next_bucket_ < buckets_.size()) {  // step 2
      lock.unlock();
      SortBuckets();
      lock.lock();
      continue;
    }
    if (mapping_ && !sorted_ && next_part_ < map_parts_) {  // between steps 2 and 3
      lock.unlock();
      MapParts();
      lock.lock();
      continue;
    }
    // After an interrupt no thread begins a batch: the listing ends at its
    // next batch, the run at its next tag. Looked for once a chunk here and
    // once a batch below, never per message.
    const bool interrupted = platform_.Interruption() != 0;
    if (!interrupted && !waiting_.empty()) {  // step 1
      Chunk* chunk = waiting_.front();
      waiting_.pop_front();
      ++reading_;
      lock.unlock();
      std::size_t at = 0;
      for (std::size_t i = 0; i < chunk->count; ++i) {
        items[i] = {std::string_view(chunk->names).substr(at, chunk->sizes[i]), chunk->types[i],
                    &chunk->outcomes[i]};
        at += chunk->sizes[i];
      }
      // A batch at a time: once the listing has ended, the rest of the
      // chunk is left to step 3, which reads in the order of the offers;
      // after an interrupt it is not read.
      std::size_t read = 0;
      while (read < chunk->count && !withdrawn_ && platform_.Interruption() == 0) {
        const std::size_t batch = std::min(kChunkFiles, chunk->count - read);
        if (looking_) {
          for (std::size_t i = read; i < read + batch; ++i) {
            chunk->looked[i] = LookAt(items[i].name, items[i].type, chunk->seen[i]);
          }
        } else {
          Read(reader, std::span(items.data() + read, batch));
        }
        read += batch;
      }
      chunk->count = read;
      lock.lock();
      --reading_;
      finished_.push_back(chunk);
      lock.unlock();
      settled_.One();
      lock.lock();
      continue;
    }
    if (!interrupted && sorted_) {  // step 3
      if (taken_ == needed_.size()) return;
      const std::size_t k = taken_++;
      lock.unlock();
      ReadPlaces(reader, needed_[k]);
      done_[k].store(true, std::memory_order_release);  // the run's thread looks without the lock
      settled_.One();
      lock.lock();
      continue;
    }
    // Nothing to do yet. The ticket is taken under the lock, so that any
    // change made after it wakes this thread.
    const uint32_t ticket = work_.Ticket();
    ++idle_;
    lock.unlock();
    work_.Wait(ticket);
    lock.lock();
    --idle_;
  }
}

void MessageFileSource::Read(Reader& reader, std::span<Item> items, Calls calls) {
  if (calls == Calls::kAny && !reader.ring_tried && !ring_refused_) {
    reader.ring_tried = true;
    if (!search_->OpenHeadReader(kChunkFiles, kMessageReadSize, &reader.ring).ok()) {
      ring_refused_ = true;  // the others need not ask again
      reader.ring.reset();
    }
  }
  reader.heads.clear();
  reader.head_items.clear();
  std::size_t plain = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    // The path is limited to 64 characters; a longer one, cut, would not
    // name this file.
    if (!Fits(item.name)) {
      *item.outcome = Outcome{FeedNode{}, 0, State::kNoHeader};
    } else if (calls == Calls::kAny && reader.ring && item.type == EntryType::kRegular) {
      reader.heads.push_back(HeadReader::Head{item.name, {}});
      reader.head_items.push_back(i);
    } else {
      const DirEntry* entry = item.entry;
      if (entry == nullptr) {
        reader.entries[i].name.assign(item.name);
        reader.entries[i].type = item.type;
        entry = &reader.entries[i];
      }
      // Read only: a read-only message (another owner, a read-only mount, a
      // file server's lease) still yields its tag, and no watcher sees a write.
      search_->ReadHead(*entry, reader.buffers[plain], &reader.plain[plain]);
      reader.plain_items[plain++] = i;
    }
  }
  // A file's outcome is kept in the record only where the read gave every
  // byte its look promised.
  const auto settle = [&](const Item& item, const HeadReader::Head& head) {
    *item.outcome = OutcomeOf(head, reader);
    item.outcome->whole =
        item.seen != nullptr && head.open.ok() && head.read.ok() && head.close.ok() &&
        head.bytes.size() == std::min<uint64_t>(item.seen->size, kMessageReadSize);
  };
  for (std::size_t p = 0; p < plain; ++p) settle(items[reader.plain_items[p]], reader.plain[p]);
  if (reader.heads.empty()) return;
  reader.ring->Read(reader.heads);
  for (std::size_t h = 0; h < reader.heads.size(); ++h) {
    settle(items[reader.head_items[h]], reader.heads[h]);
  }
}

MessageFileSource::Outcome MessageFileSource::OutcomeOf(const HeadReader::Head& head,
                                                        Reader& reader) {
  Outcome outcome{FeedNode{}, 0, State::kNoHeader};
  if (!head.open.ok()) return outcome;  // quietly: as a message without a tag
  if (!head.close.ok()) return Outcome{FeedNode{}, uint32_t(head.close.code), State::kCloseFailed};
  const Verdict v = Examine(head.read.ok() ? head.bytes : std::span<const uint8_t>());
  if (!v.has_feed) return outcome;
  outcome.state = State::kRead;
  outcome.feed = v.feed;
  if (!v.tag.empty()) outcome.tag = reader.Number(v.tag, tags_);
  return outcome;
}

void MessageFileSource::StopWorkers() {
  if (threads_.empty()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.All();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  rings_.clear();
}

Status MessageFileSource::Close() {
  StopWorkers();
  // Nothing is read after this: the run's own ring and the directory go too.
  own_reader_.reset();
  search_.reset();
  return Status::Ok();
}

Status MessageFileSource::Next(AreaTag* tag, FeedNode* feed, bool* more) {
  *more = false;
  key_ = 0;
  if (!listed_) {
    listed_ = true;
    EF_TRY(List());
  }
  if (next_ == order_.size()) return Status::Ok();
  *more = true;
  if (awaited_ < needed_.size() && needed_[awaited_].first == next_) AwaitChunk();
  Listed& listed = order_[next_++];
  if (listed.state == State::kUnread) {  // left to the run's thread: read now
    ReadAlone(&listed);
  }
  return Offer(listed, tag, feed);
}

void MessageFileSource::AwaitChunk() {
  std::atomic<bool>& done = done_[awaited_];
  if (!done.load(std::memory_order_acquire)) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (taken_ == awaited_) {  // no thread has it yet: read it here
      ++taken_;
      lock.unlock();
      ReadPlaces(OwnReader(), needed_[awaited_]);
    } else {
      lock.unlock();
      for (;;) {
        const uint32_t ticket = settled_.Ticket();
        if (done.load(std::memory_order_acquire)) break;
        settled_.Wait(ticket);
      }
    }
  }
  ++awaited_;
}

Status MessageFileSource::TagsAhead(const std::function<void(std::string_view)>& visit) {
  if (!listed_) {
    listed_ = true;
    EF_TRY(List());
  }
  // Every message ahead read now, as Next would read it when it came: the
  // chunks in order, then those left to the run's thread. An interrupt
  // stops here; the run ends at its next tag anyway.
  while (awaited_ < needed_.size()) {
    if (platform_.Interruption() != 0) return Status::Ok();
    AwaitChunk();
  }
  std::size_t alone = 0;
  for (std::size_t n = next_; n < order_.size(); ++n) {
    if (order_[n].state != State::kUnread) continue;
    if (alone++ % kChunkFiles == 0 && platform_.Interruption() != 0) return Status::Ok();
    ReadAlone(&order_[n]);
  }
  std::vector<bool> seen(tags_.Count() + 1, false);
  for (std::size_t n = next_; n < order_.size(); ++n) {
    const Listed& listed = order_[n];
    if (listed.state != State::kRead || listed.tag == 0 || seen[listed.tag]) continue;
    seen[listed.tag] = true;
    visit(tags_.Text(listed.tag));
  }
  return Status::Ok();
}

std::size_t MessageFileSource::SkipKeys(const std::vector<bool>& keys) {
  // As far as the next chunk Next waits for.
  std::size_t end = order_.size();
  if (awaited_ < needed_.size()) end = std::min(end, needed_[awaited_].first);
  const std::size_t first = next_;
  for (; next_ < end; ++next_) {
    const Listed& listed = order_[next_];
    if (listed.state != State::kRead || listed.tag == 0 || listed.tag >= keys.size() ||
        !keys[listed.tag]) {
      break;
    }
  }
  return next_ - first;
}

Status MessageFileSource::Offer(const Listed& listed, AreaTag* tag, FeedNode* feed) {
  switch (listed.state) {
    case State::kCloseFailed: {
      NameBuffer buffer;
      return Status::Stop(IoResult::OsError(int(listed.tag)), "closing",
                          mail_dir_ + std::string(NameOf(listed, buffer)));
    }
    case State::kRead:
      *feed = listed.feed;
      if (listed.tag != 0) tag->Assign(tags_.Text(listed.tag));
      key_ = listed.tag;
      break;
    case State::kUnread:
    case State::kNoHeader: break;
  }
  return Status::Ok();
}

void MessageFileSource::ReadAlone(Listed* listed) {
  const std::size_t n = std::size_t(listed - order_.data());
  if (looking_ && !LookFirst(n)) return;
  NameBuffer buffer;
  Outcome outcome;
  Item item{NameOf(*listed, buffer), listed->type, &outcome, nullptr,
            listed->look == Look::kFresh ? &seen_[n] : nullptr};
  Read(OwnReader(), std::span(&item, 1), Calls::kPlain);
  Apply(outcome, listed);
}

void MessageFileSource::UseRecord(SeenOwner owner, std::unique_ptr<SeenRecordReader> old,
                                  FileIdentity old_mail, bool stood) {
  looking_ = true;
  owner_ = std::move(owner);
  old_record_ = std::move(old);
  old_mail_ = old_mail;
  record_stood_ = stood;
}

bool MessageFileSource::LookAt(std::string_view name, EntryType type, Seen* seen) {
  FileStamp stamp;
  // Only a regular file of the mail directory itself is kept: a link's
  // look tells nothing of what it leads to.
  if ((type != EntryType::kRegular && type != EntryType::kUnknown) || !Fits(name) ||
      !search_->Look(std::string(name), &stamp).ok() || stamp.type != EntryType::kRegular ||
      stamp.identity.device != owner_.mail_identity.device) {
    return false;
  }
  *seen = {stamp.identity.inode, stamp.size, stamp.changed, stamp.modified};
  return true;
}

bool MessageFileSource::LookFirst(std::size_t n) {
  Listed& listed = order_[n];
  const Look recorded = listed.look;
  // Looked at while listed, and found otherwise than the record says.
  if (recorded == Look::kFresh || recorded == Look::kNever) return true;
  NameBuffer buffer;
  Seen now;
  const bool seen = LookAt(NameOf(listed, buffer), listed.type, &now);
  if (seen && (recorded == Look::kRecordedRead || recorded == Look::kRecordedShort) &&
      seen_[n] == now) {
    listed.state = recorded == Look::kRecordedRead ? State::kRead : State::kNoHeader;
    listed.look = Look::kMatched;
    return false;
  }
  // What the record said is not this file's.
  listed.feed = {};
  listed.tag = 0;
  listed.look = seen ? Look::kFresh : Look::kNever;
  if (seen) seen_[n] = now;
  return true;
}

namespace {

// The scanner's order of two names with their keys, as Sort has it.
int Compare(uint64_t a_key, std::string_view a, uint64_t b_key, std::string_view b) {
  if (a_key != b_key) return a_key < b_key ? -1 : 1;
  if (a == b) return 0;
  if (a_key == kLong) return ComesBefore(a, b) ? -1 : 1;
  return a < b ? -1 : 1;
}

}  // namespace

void MessageFileSource::MergeRecord() {
  SeenRecordReader& record = *old_record_;
  std::vector<uint32_t> numbers;  // in the pool, of the record's tags by their number there
  std::string before;             // the entry before, which each must follow
  uint64_t before_key = 0;
  SeenEntry e;
  uint64_t key = 0;
  // The record's next entry; none once one does not follow the one before.
  const auto advance = [&] {
    if (!record.Next(&e) || !MatchesMessageMask(e.name)) return false;
    key = KeyOfName(e.name).key;
    if (!before.empty() &&
        (before_key > key || (before_key == key && Compare(key, before, key, e.name) >= 0))) {
      return false;
    }
    before.assign(e.name);
    before_key = key;
    return true;
  };
  bool have = advance();
  NameBuffer buffer;
  for (std::size_t n = 0; n < order_.size() && have;) {
    Listed& listed = order_[n];
    // Most keys differ, and then the names need not be spelt.
    const int order = listed.key != key ? (listed.key < key ? -1 : 1)
                                        : Compare(key, NameOf(listed, buffer), key, e.name);
    if (order < 0) {
      ++n;
      continue;
    }
    if (order == 0) {
      uint32_t number = 0;
      if (e.kind == SeenEntry::Kind::kTagged) {
        if (e.tag_index >= numbers.size()) numbers.resize(e.tag_index + 1, 0);
        if (numbers[e.tag_index] == 0) numbers[e.tag_index] = tags_.Add(e.tag);
        number = numbers[e.tag_index];
      }
      Recorded(n, e, number);
      ++n;
    }
    have = advance();
  }
}

void MessageFileSource::Recorded(std::size_t n, const SeenEntry& e, uint32_t tag) {
  Listed& listed = order_[n];
  const Seen recorded{e.inode, e.size, e.changed, e.modified};
  const State state = e.kind == SeenEntry::Kind::kShort ? State::kNoHeader : State::kRead;
  if (listed.look == Look::kFresh) {
    // Looked at while listed: found as the record says, or read.
    if (seen_[n] != recorded) return;
    listed.state = state;
    listed.look = Look::kMatched;
  } else {
    seen_[n] = recorded;
    listed.look = state == State::kRead ? Look::kRecordedRead : Look::kRecordedShort;
  }
  // The record's outcome, where it is the file's or may be.
  listed.feed = e.feed;
  listed.tag = e.kind == SeenEntry::Kind::kTagged ? tag : 0;
}

void MessageFileSource::Gather(std::size_t first, std::size_t end) {
  // The listing's places are in the order of the directory, which the sort
  // scattered: each is fetched ahead, or the reads wait for each other.
  constexpr std::size_t kAhead = 16;
  for (std::size_t n = first; n < end; ++n) {
    if (n + kAhead < end && order_[n + kAhead].look == Look::kFresh) {
      __builtin_prefetch(&Early(PlaceOf(order_[n + kAhead])));
    }
    Listed& listed = order_[n];
    if (listed.look != Look::kFresh) {
      seen_[n] = {};
      continue;
    }
    seen_[n] = Early(PlaceOf(listed));
    listed.feed = {};
  }
}

void MessageFileSource::SkimRecord() {
  SeenRecordReader& record = *old_record_;
  std::string before;
  uint64_t before_key = 0, count = 0;
  SeenEntry e;
  // As far as MergeRecord would go: up to an entry that does not follow
  // the one before.
  while (record.Next(&e) && MatchesMessageMask(e.name)) {
    const uint64_t key = KeyOfName(e.name).key;
    if (count > 0 &&
        (before_key > key || (before_key == key && Compare(key, before, key, e.name) >= 0))) {
      break;
    }
    if (record_parts_.empty() || record_parts_.back().block != record.Block()) {
      // After an interrupt nothing is offered: once a block, the rest is left.
      if (platform_.Interruption() != 0) break;
      record_parts_.push_back({record.Block(), count, key, std::string(e.name)});
    }
    before.assign(e.name);
    before_key = key;
    ++count;
  }
  record_usable_ = count;
  record_numbers_.resize(record.Tags());
  for (std::size_t i = 0; i < record_numbers_.size(); ++i) {
    record_numbers_[i] = tags_.Add(record.Tag(uint32_t(i)));
  }
}

void MessageFileSource::MapInParallel() {
  if (skim_wanted_) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      const uint32_t ticket = settled_.Ticket();
      if (skimmed_) break;
      lock.unlock();
      settled_.Wait(ticket);
      lock.lock();
    }
  }
  parts_by_record_ = !record_parts_.empty();
  map_parts_ =
      parts_by_record_ ? record_parts_.size() : (order_.size() + kGatherPart - 1) / kGatherPart;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mapping_ = true;
  }
  work_.All();
  MapParts();
  for (;;) {
    const uint32_t ticket = settled_.Ticket();
    if (parts_mapped_ == map_parts_) break;
    settled_.Wait(ticket);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mapping_ = false;
  }
  // A short record: the run's thread merges it.
  if (!skim_wanted_ && old_record_) MergeRecord();
}

void MessageFileSource::MapParts() {
  std::vector<uint8_t> bytes;
  for (std::size_t k; (k = next_part_++) < map_parts_;) {
    MapPart(k, bytes);
    if (++parts_mapped_ == map_parts_) settled_.One();
  }
}

std::size_t MessageFileSource::LowerBound(uint64_t key, std::string_view name) const {
  NameBuffer buffer;
  const auto before = std::partition_point(order_.begin(), order_.end(), [&](const Listed& l) {
    return l.key != key ? l.key < key : Compare(key, NameOf(l, buffer), key, name) < 0;
  });
  return std::size_t(before - order_.begin());
}

void MessageFileSource::MapPart(std::size_t part, std::vector<uint8_t>& bytes) {
  if (!parts_by_record_) {
    Gather(part * kGatherPart, std::min(order_.size(), (part + 1) * kGatherPart));
    return;
  }
  const RecordPart& p = record_parts_[part];
  const std::size_t first = part == 0 ? 0 : LowerBound(p.key, p.name);
  const std::size_t end =
      part + 1 == record_parts_.size()
          ? order_.size()
          : LowerBound(record_parts_[part + 1].key, record_parts_[part + 1].name);
  Gather(first, end);
  // A block that is not as it was when skimmed gives nothing: its
  // messages are looked at and read.
  if (!old_record_->ReadBlock(p.block, &bytes)) return;
  SeenRecordReader::BlockEntries entries(*old_record_, p.block, bytes);
  uint64_t left = std::min<uint64_t>(p.block.entries, record_usable_ - p.first);
  NameBuffer buffer;
  SeenEntry e;
  for (std::size_t n = first; left > 0 && n < end && entries.Next(&e); --left) {
    const uint64_t key = KeyOfName(e.name).key;
    int order = -1;
    for (; n < end; ++n) {
      const Listed& listed = order_[n];
      order = listed.key != key ? (listed.key < key ? -1 : 1)
                                : Compare(key, NameOf(listed, buffer), key, e.name);
      if (order >= 0) break;
    }
    if (order != 0) continue;
    Recorded(n, e, e.kind == SeenEntry::Kind::kTagged ? record_numbers_[e.tag_index] : 0);
    ++n;
  }
}

bool MessageFileSource::Keeps(std::size_t n) const {
  const Listed& listed = order_[n];
  if (listed.look != Look::kFresh && listed.look != Look::kMatched) return false;
  if (listed.state != State::kRead && listed.state != State::kNoHeader) return false;
  // Changed within the margin of the start, it may change again unseen.
  const Seen& seen = seen_[n];
  return seen.changed < began_ - kRacyMargin && seen.modified < began_ - kRacyMargin;
}

bool MessageFileSource::RecordWanted(int64_t now) const {
  // A clock that went back while the run read may give a later change the
  // times an earlier look saw.
  if (!looking_ || !listed_ || interrupted_ != 0 || now < began_) return false;
  if (record_stood_ && !record_used_) return true;
  std::size_t fresh = 0, kept = 0;
  for (std::size_t n = 0; n < order_.size(); ++n) {
    if (!Keeps(n)) continue;
    ++kept;
    if (order_[n].look == Look::kFresh) ++fresh;
  }
  return fresh > 0 && (fresh >= kRecordRewriteAt || fresh * kRecordRewriteShare >= kept);
}

SeenHead MessageFileSource::RecordHead() const {
  SeenHead head;
  head.owner = owner_;
  head.began = began_;
  for (std::size_t n = 0; n < order_.size(); ++n) head.entries += Keeps(n) ? 1 : 0;
  return head;
}

IoResult MessageFileSource::FillRecord(SeenRecordWriter& writer) const {
  NameBuffer buffer;
  for (std::size_t n = 0; n < order_.size(); ++n) {
    if (!Keeps(n)) continue;
    const Listed& listed = order_[n];
    const Seen& seen = seen_[n];
    SeenEntry e;
    e.name = NameOf(listed, buffer);
    e.inode = seen.inode;
    e.size = seen.size;
    e.changed = seen.changed;
    e.modified = seen.modified;
    if (listed.state == State::kNoHeader) {
      e.kind = SeenEntry::Kind::kShort;
    } else {
      e.kind = listed.tag != 0 ? SeenEntry::Kind::kTagged : SeenEntry::Kind::kRead;
      e.feed = listed.feed;
      if (listed.tag != 0) e.tag = tags_.Text(listed.tag);
    }
    if (IoResult r = writer.Add(e); !r.ok()) return r;
  }
  return IoResult::Ok();
}

MessageFileSource::Reader& MessageFileSource::OwnReader() {
  if (!own_reader_) own_reader_ = std::make_unique<Reader>();
  return *own_reader_;
}

}  // namespace echoforge
