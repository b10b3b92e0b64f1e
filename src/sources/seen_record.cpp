// The record of the messages read: its layout (seen_record.h), encoded and
// decoded field by field, and the file beside the journal.
#include "sources/seen_record.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "common/bytes.h"
#include "common/counted_string.h"

namespace echoforge {
namespace {

constexpr std::array<uint8_t, 4> kMagic = {'E', 'F', 'S', 'R'};
constexpr uint16_t kVersion = 1;
// The bytes before the head's body: 4 of magic, 2 of version, 2 zero, 4 of length, 8 of check.
constexpr std::size_t kFixedHead = 20;
constexpr std::size_t kBlockHead = 16;
// Three texts, each a 2-byte length and at most 65535 bytes, and four 8-byte numbers fit within
// this. It bounds what ReadHead allocates on the word of the file.
constexpr std::size_t kMostHead = 3 * 65538 + 40;
// Blocks are filled to about this size, and the file written in pieces of it.
constexpr std::size_t kBlockFill = 60 * 1024;
// An entry gives the shared and the following part of a name in one byte each, so a name has to
// fit 255.
constexpr std::size_t kLongestName = 255;
constexpr std::size_t kLongestTag = AreaTag::kCapacity;

// The check of a block or the head: a 64-bit sum of its bytes, taken
// eight at a time (a record of a million messages is checked twice per
// run), each word multiplied into it so that a byte changed, moved or lost
// changes it. It finds a record cut off or damaged; it proves nothing
// against whoever may write the file, which the owner check keeps out.
uint64_t CheckOf(std::span<const uint8_t> bytes) {
  constexpr uint64_t kOdd = 0x9E3779B97F4A7C15u, kMix = 0xC2B2AE3D27D4EB4Fu;
  // The length goes in first, so that bytes differing just by zeros at the end, which give the
  // same tail below, start from different sums.
  uint64_t h = bytes.size() * kOdd;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    h = (h ^ GetLe64(&bytes[i]) * kMix) * kOdd;
    h ^= h >> 29;
  }
  // The 0 to 7 bytes left over, as one word with zeros above: 13 bytes make one full word and a
  // tail of 5.
  uint64_t tail = 0;
  for (std::size_t k = 0; i + k < bytes.size(); ++k) tail |= uint64_t(bytes[i + k]) << (8 * k);
  h = (h ^ tail * kMix) * kOdd;
  return h ^ (h >> 32);
}

// Seven bits a byte, the lowest first, the top bit set while more follow: 300 becomes AC 02.
void PutU(std::vector<uint8_t>* out, uint64_t v) {
  while (v >= 0x80) {
    out->push_back(uint8_t(v | 0x80));
    v >>= 7;
  }
  out->push_back(uint8_t(v));
}
// Zigzag folds the sign into the lowest bit, so that small differences either way stay short: 3
// becomes 6, -3 becomes 5, one byte each.
void PutS(std::vector<uint8_t>* out, int64_t v) {
  PutU(out, (uint64_t(v) << 1) ^ uint64_t(v >> 63));
}
void PutLe(std::vector<uint8_t>* out, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) out->push_back(uint8_t(v >> (8 * i)));
}
void PutText(std::vector<uint8_t>* out, std::string_view s) {
  PutLe(out, s.size(), 2);
  out->insert(out->end(), s.begin(), s.end());
}

// Reads what the Put functions wrote; each read checks that the bytes are
// there.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> in) : in_(in) {}
  // Ten bytes carry 64 bits at most; a tenth that still announces another is refused. *v is set
  // only on success, though the place has moved on either way.
  bool U(uint64_t* v) {
    uint64_t x = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at_ == in_.size()) return false;
      const uint8_t b = in_[at_++];
      x |= uint64_t(b & 0x7F) << shift;
      if ((b & 0x80) == 0) {
        *v = x;
        return true;
      }
    }
    return false;
  }
  bool S(int64_t* v) {
    uint64_t u;
    if (!U(&u)) return false;
    *v = int64_t(u >> 1) ^ -int64_t(u & 1);
    return true;
  }
  bool Le(uint64_t* v, std::size_t n) {
    // at_ does not pass the size, so this subtraction cannot wrap, as at_ + n could for a large n.
    if (in_.size() - at_ < n) return false;
    uint64_t x = 0;
    for (std::size_t i = 0; i < n; ++i) x |= uint64_t(in_[at_ + i]) << (8 * i);
    *v = x;
    at_ += n;
    return true;
  }
  // The view points into the input, not at a copy: it holds while those bytes do.
  bool Bytes(std::size_t n, std::string_view* s) {
    if (in_.size() - at_ < n) return false;
    *s = std::string_view(reinterpret_cast<const char*>(in_.data() + at_), n);
    at_ += n;
    return true;
  }
  bool Text(std::string* s) {
    uint64_t n;
    std::string_view v;
    if (!Le(&n, 2) || !Bytes(n, &v)) return false;
    s->assign(v);
    return true;
  }
  std::size_t at() const { return at_; }
  bool done() const { return at_ == in_.size(); }

 private:
  std::span<const uint8_t> in_;
  std::size_t at_ = 0;
};

bool FitsInt16(int64_t v) { return v >= INT16_MIN && v <= INT16_MAX; }

}  // namespace

// "config.bbs-journal" gives "config.bbs-seen"; a path without that ending just has "-seen" added.
std::string SeenRecordPath(const std::string& journal_path) {
  constexpr std::string_view kJournal = "-journal";
  std::string base = journal_path;
  if (base.ends_with(kJournal)) base.resize(base.size() - kJournal.size());
  return base + "-seen";
}

// Asks again after a partial read, until `size` bytes are there. False has two meanings, told
// apart by *short_read: true where the file ended, false where the read failed.
bool SeenRecordReader::ReadExactly(uint8_t* into, std::size_t size, bool* short_read) {
  *short_read = false;
  std::size_t done = 0;
  while (done < size) {
    std::size_t got = 0;
    if (!file_->Read(into + done, size - done, &got).ok()) return false;
    if (got == 0) {
      *short_read = true;
      return false;
    }
    done += got;
  }
  return true;
}

// Reads from wherever the file stands, so callers seek to 0 first. When whole, the file is left at
// the first block and offset_ says where that is; on another verdict *head may be partly filled.
SeenRecordReader::Verdict SeenRecordReader::ReadHead(SeenHead* head) {
  std::array<uint8_t, kFixedHead> fixed{};
  std::size_t have = 0;
  while (have < fixed.size()) {
    std::size_t got = 0;
    if (!file_->Read(fixed.data() + have, fixed.size() - have, &got).ok()) {
      return Verdict::kReadError;
    }
    // The end is no error yet: how many bytes came decides between a foreign file and one cut off.
    // One holding "EF" is cut off, one holding "XY" foreign, and an empty one cut off.
    if (got == 0) break;
    have += got;
  }
  // Another program's file is told by its first bytes, however short.
  const std::size_t magic = std::min(have, kMagic.size());
  if (!std::equal(kMagic.begin(), kMagic.begin() + std::ptrdiff_t(magic), fixed.begin())) {
    return Verdict::kForeign;
  }
  if (have < fixed.size()) return Verdict::kCutOff;
  if (GetLe16(&fixed[6]) != 0) return Verdict::kForeign;
  bool cut = false;
  // Judged before the length and the check are used, since those are read by this version's
  // layout.
  if (GetLe16(&fixed[4]) > kVersion) return Verdict::kNewer;
  if (GetLe16(&fixed[4]) != kVersion) return Verdict::kForeign;
  const uint32_t size = GetLe32(&fixed[8]);
  if (size > kMostHead) return Verdict::kDamaged;
  std::vector<uint8_t> body(size);
  if (!ReadExactly(body.data(), body.size(), &cut)) {
    return cut ? Verdict::kCutOff : Verdict::kReadError;
  }
  if (CheckOf(body) != GetLe64(&fixed[12])) return Verdict::kDamaged;
  offset_ = kFixedHead + size;
  Cursor in(body);
  uint64_t device, inode, began, entries;
  // The order is that of the writer's constructor, and both must change together. done() refuses a
  // body with bytes left over, even if its check is right.
  if (!in.Text(&head->owner.table) || !in.Text(&head->owner.mail_dir) || !in.Le(&device, 8) ||
      !in.Le(&inode, 8) || !in.Text(&head->owner.rights) || !in.Le(&began, 8) ||
      !in.Le(&entries, 8) || !in.done()) {
    return Verdict::kForeign;
  }
  head->owner.mail_identity = {device, inode};
  head->began = int64_t(began);
  head->entries = entries;
  return Verdict::kWhole;
}

// Entries are not decoded here: the blocks' lengths, checks and counts are what is judged. Next
// still has to cope with an entry that does not decode. The file is left at its end, so Rewind
// comes before Next.
SeenRecordReader::Verdict SeenRecordReader::Check(SeenHead* head) {
  if (!file_->Seek(0).ok()) return Verdict::kReadError;
  const Verdict v = ReadHead(head);
  if (v != Verdict::kWhole) return v;
  uint64_t counted = 0;
  std::vector<uint8_t> block;
  for (;;) {
    std::array<uint8_t, kBlockHead> bh;
    std::size_t got = 0;
    // One byte alone first: none there means the file ends between blocks, which is proper, while
    // an end within the other 15 is a cut.
    if (!file_->Read(bh.data(), 1, &got).ok()) return Verdict::kReadError;
    if (got == 0) break;  // the end, where the entries must end too
    bool cut = false;
    if (!ReadExactly(bh.data() + 1, bh.size() - 1, &cut)) {
      return cut ? Verdict::kCutOff : Verdict::kReadError;
    }
    const uint32_t size = GetLe32(&bh[0]), entries = GetLe32(&bh[4]);
    // counted stays at or below the head's count, so the subtraction does not wrap. With 100
    // entries promised and 90 counted, a block claiming 11 is damaged. The size is bounded before
    // the buffer grows to it.
    if (size == 0 || size > SeenRecordWriter::kMaxBlock || entries == 0 ||
        entries > head->entries - counted) {
      return Verdict::kDamaged;
    }
    block.resize(size);
    if (!ReadExactly(block.data(), block.size(), &cut)) {
      return cut ? Verdict::kCutOff : Verdict::kReadError;
    }
    if (CheckOf(block) != GetLe64(&bh[8])) return Verdict::kDamaged;
    counted += entries;
  }
  // A file cut exactly between two blocks passes every check above; the missing entries show just
  // here.
  return counted == head->entries ? Verdict::kWhole : Verdict::kCutOff;
}

// Reads the head anew, for the count and to bring the file to the first block. Clearing the tags
// ends the views that earlier entries held. With block_left_ at 0, the first Next loads a block.
bool SeenRecordReader::Rewind() {
  SeenHead head;
  if (!file_->Seek(0).ok() || ReadHead(&head) != Verdict::kWhole) return false;
  left_ = head.entries;
  block_left_ = 0;
  tags_.clear();
  tag_count_ = 0;
  return true;
}

// Repeats Check's tests on the block, as the file is read a second time and may have changed in
// between.
bool SeenRecordReader::NextBlock() {
  std::array<uint8_t, kBlockHead> bh;
  bool cut = false;
  if (!ReadExactly(bh.data(), bh.size(), &cut)) return false;
  const uint32_t size = GetLe32(&bh[0]), entries = GetLe32(&bh[4]);
  if (size == 0 || size > SeenRecordWriter::kMaxBlock || entries == 0 || entries > left_) {
    return false;
  }
  block_.resize(size);
  if (!ReadExactly(block_.data(), block_.size(), &cut) || CheckOf(block_) != GetLe64(&bh[8])) {
    return false;
  }
  // Taken before offset_ moves on and before an entry of this block names a tag, so tag_count_ is
  // the number named by earlier blocks.
  place_ = {offset_, GetLe64(&bh[8]), size, entries, tag_count_};
  offset_ += kBlockHead + size;
  at_ = 0;
  block_left_ = entries;
  // Differences start over with each block, as in FlushBlock. That lets BlockEntries decode one
  // without those before it; the tags alone run on through the record.
  name_.clear();
  inode_ = 0;
  changed_ = 0;
  feed_ = {};
  return true;
}

bool SeenRecordReader::Next(SeenEntry* e) {
  if (left_ == 0) return false;
  // A failure is final: with left_ at 0, later calls return false and EntriesLeft gives 0.
  if (block_left_ == 0 && !NextBlock()) {
    left_ = 0;
    return false;
  }
  // tags_ is passed both as the known tags and as those to grow, so a tag named by this entry can
  // be looked up at once. After a block's last entry, bytes left over count as a failure.
  if (!Decode(block_, &at_, {&name_, &inode_, &changed_, &feed_, &tag_count_}, tags_, &tags_, e) ||
      (--block_left_ == 0 && at_ != block_.size())) {
    left_ = 0;
    return false;
  }
  --left_;
  return true;
}

bool SeenRecordReader::BlockEntries::Next(SeenEntry* e) {
  if (left_ == 0) return false;
  // Passes no deque to grow, so the reader's tags are just read, and several BlockEntries can
  // share one reader while Next is not running.
  if (!Decode(bytes_, &at_, {&name_, &inode_, &changed_, &feed_, &tags_}, reader_.tags_, nullptr,
              e) ||
      (--left_ == 0 && at_ != bytes_.size())) {
    left_ = 0;
    return false;
  }
  return true;
}

// Mirrors SeenRecordWriter::Add field by field. *at moves only on success, but the running values
// may have changed by the time it fails, so a caller must stop there and not try again.
bool SeenRecordReader::Decode(std::span<const uint8_t> bytes, std::size_t* at, Running running,
                              const std::deque<std::string>& known, std::deque<std::string>* grow,
                              SeenEntry* e) {
  Cursor in(bytes.subspan(*at));
  uint64_t kind, shared, follows, size, tag;
  int64_t inode, changed, modified;
  std::string_view rest;
  std::string& name = *running.name;
  // The tests run left to right, each on a value just read. After "msg0041", the name "msg0042"
  // comes as 6 shared, 1 following and "2"; a shared count beyond the name before is refused.
  if (!in.Le(&kind, 1) || kind > 2 || !in.Le(&shared, 1) || shared > name.size() ||
      !in.Le(&follows, 1) || shared + follows > kLongestName || !in.Bytes(follows, &rest) ||
      !in.S(&inode) || !in.U(&size) || !in.S(&changed) || !in.S(&modified)) {
    return false;
  }
  name.resize(shared);
  name += rest;
  *running.inode += uint64_t(inode);
  *running.changed += changed;
  e->kind = SeenEntry::Kind(kind);
  // A view of the running name, which the next entry overwrites.
  e->name = name;
  e->inode = *running.inode;
  e->size = size;
  e->changed = *running.changed;
  e->modified = *running.changed + modified;
  e->feed = {};
  e->tag = {};
  e->tag_index = 0;
  if (kind >= 1) {
    int64_t net, node;
    FeedNode& feed = *running.feed;
    // The sums are tested in 64 bits before they are narrowed; a cast first would turn an
    // impossible value into a plausible one.
    if (!in.S(&net) || !in.S(&node) || !FitsInt16(feed.net + net) || !FitsInt16(feed.node + node)) {
      return false;
    }
    feed = {int16_t(feed.net + net), int16_t(feed.node + node)};
    e->feed = feed;
  }
  if (kind == 2) {
    uint32_t& named = *running.tags;
    // Numbers are given without gaps. With 5 tags named, 0 to 4 refer back, 5 names a new one
    // here, and 6 is refused.
    if (!in.U(&tag) || tag > named) return false;
    if (tag == named) {
      uint64_t length;
      std::string_view text;
      if (!in.Le(&length, 1) || length == 0 || length > kLongestTag || !in.Bytes(length, &text)) {
        return false;
      }
      // Named here: by Next, kept; in a block read again, the one Next kept.
      if (grow != nullptr) {
        // Lands at index `tag`, since the deque holds as many tags as are named so far.
        grow->emplace_back(text);
      } else if (tag >= known.size() || known[tag] != text) {
        return false;
      }
      ++named;
    }
    e->tag_index = uint32_t(tag);
    e->tag = known[tag];
  }
  *at += in.at();
  return true;
}

bool SeenRecordReader::ReadBlock(const BlockPlace& place, std::vector<uint8_t>* bytes) {
  // The head and the entries in one read, at the block's place where the
  // file reads there; else one thread at a time seeks and reads.
  bytes->resize(kBlockHead + place.size);
  std::size_t done = 0;
  IoResult r = IoResult::Ok();
  while (done < bytes->size()) {
    std::size_t got = 0;
    r = file_->ReadAt(place.offset + done, bytes->data() + done, bytes->size() - done, &got);
    if (!r.ok() || got == 0) break;
    done += got;
  }
  // The fallback moves the file's one position, hence the lock around seek and read together. Next
  // reads from that same position without the lock, so the two must not overlap.
  if (r.code == ENOSYS) {
    std::lock_guard<std::mutex> lock(reading_);
    bool cut = false;
    if (!file_->Seek(place.offset).ok() || !ReadExactly(bytes->data(), bytes->size(), &cut)) {
      return false;
    }
  } else if (done < bytes->size()) {
    return false;
  }
  const uint8_t* bh = bytes->data();
  // Compared with what Next saw, not just with itself: another sound block at this place is
  // refused too.
  if (GetLe32(&bh[0]) != place.size || GetLe32(&bh[4]) != place.entries ||
      GetLe64(&bh[8]) != place.check) {
    return false;
  }
  // What is left is the entries alone, as BlockEntries expects them, checked again as read now.
  bytes->erase(bytes->begin(), bytes->begin() + kBlockHead);
  return CheckOf(*bytes) == place.check;
}

SeenRecordWriter::SeenRecordWriter(File& file, const SeenHead& head)
    : file_(file), expected_(head.entries) {
  // The body is built first, because its length and check stand before it. Nothing reaches the
  // file yet: the head waits in out_.
  std::vector<uint8_t> body;
  PutText(&body, head.owner.table);
  PutText(&body, head.owner.mail_dir);
  PutLe(&body, head.owner.mail_identity.device, 8);
  PutLe(&body, head.owner.mail_identity.inode, 8);
  PutText(&body, head.owner.rights);
  PutLe(&body, uint64_t(head.began), 8);
  PutLe(&body, head.entries, 8);
  out_.assign(kMagic.begin(), kMagic.end());
  PutLe(&out_, kVersion, 2);
  PutLe(&out_, 0, 2);
  PutLe(&out_, body.size(), 4);
  PutLe(&out_, CheckOf(body), 8);
  out_.insert(out_.end(), body.begin(), body.end());
}

// Ok may mean just that the bytes were gathered; an error of the file can surface at a later call.
// The buffer is emptied even when writing fails, so no piece is written twice.
IoResult SeenRecordWriter::Write(std::span<const uint8_t> bytes) {
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  if (out_.size() < kBlockFill) return IoResult::Ok();
  const IoResult r = file_.Write(out_.data(), out_.size());
  out_.clear();
  return r;
}

IoResult SeenRecordWriter::FlushBlock() {
  // A block without entries would be refused by the reader, so a record of no messages is its head
  // alone.
  if (block_entries_ == 0) return IoResult::Ok();
  std::vector<uint8_t> head;
  PutLe(&head, block_.size(), 4);
  PutLe(&head, block_entries_, 4);
  PutLe(&head, CheckOf(block_), 8);
  IoResult r = Write(head);
  if (r.ok()) r = Write(block_);
  block_.clear();
  block_entries_ = 0;
  // The same values NextBlock resets. tags_ and numbers_ stay, as a tag is spelled out once in the
  // whole record.
  name_.clear();
  inode_ = 0;
  changed_ = 0;
  feed_ = {};
  return r;
}

IoResult SeenRecordWriter::Add(const SeenEntry& e) {
  // The first failure sticks: further entries are dropped and Finish returns it.
  if (!failed_.ok()) return failed_;
  ++added_;
  const std::size_t name = std::min(e.name.size(), kLongestName);
  std::size_t shared = 0;
  while (shared < name && shared < name_.size() && name_[shared] == e.name[shared]) ++shared;
  block_.push_back(uint8_t(e.kind));
  block_.push_back(uint8_t(shared));
  block_.push_back(uint8_t(name - shared));
  block_.insert(block_.end(), e.name.begin() + std::ptrdiff_t(shared),
                e.name.begin() + std::ptrdiff_t(name));
  // The unsigned difference may wrap, and the reader's addition wraps back. Inode 100 after 250
  // gives -150, zigzagged to 299, in two bytes.
  PutS(&block_, int64_t(e.inode - inode_));
  PutU(&block_, e.size);
  PutS(&block_, e.changed - changed_);
  PutS(&block_, e.modified - e.changed);
  name_.assign(e.name.substr(0, name));
  inode_ = e.inode;
  changed_ = e.changed;
  // A short entry leaves feed_ alone, here and in Decode, so the next one read takes its
  // difference from the last that had a feed.
  if (e.kind != SeenEntry::Kind::kShort) {
    PutS(&block_, int64_t(e.feed.net) - feed_.net);
    PutS(&block_, int64_t(e.feed.node) - feed_.node);
    feed_ = e.feed;
  }
  if (e.kind == SeenEntry::Kind::kTagged) {
    const std::string_view tag = e.tag.substr(0, kLongestTag);
    // One search serves both ends: it finds the tag's number, or the place where inserting it
    // keeps numbers_ sorted.
    const auto at = std::lower_bound(
        numbers_.begin(), numbers_.end(), tag,
        [](const std::pair<std::string, uint32_t>& p, std::string_view t) { return p.first < t; });
    if (at != numbers_.end() && at->first == tag) {
      PutU(&block_, at->second);
    } else {
      const uint32_t number = uint32_t(tags_.size());
      PutU(&block_, number);
      block_.push_back(uint8_t(tag.size()));
      block_.insert(block_.end(), tag.begin(), tag.end());
      tags_.emplace_back(tag);
      numbers_.insert(at, {std::string(tag), number});
    }
  }
  ++block_entries_;
  // Tested after the entry is in, so a block passes kBlockFill by less than one entry, far below
  // the kMaxBlock the reader allows.
  if (block_.size() >= kBlockFill) failed_ = FlushBlock();
  return failed_;
}

IoResult SeenRecordWriter::Finish() {
  if (failed_.ok()) failed_ = FlushBlock();
  if (failed_.ok() && !out_.empty()) failed_ = file_.Write(out_.data(), out_.size());
  out_.clear();
  // A wrong count would make Check call the record cut off or damaged, so it is reported here,
  // before Replace renames the file into place.
  if (failed_.ok() && added_ != expected_) return IoResult::OsError(EINVAL);
  return failed_;
}

namespace {

// Why a record that stands at the name is not used, as the journal's
// checks word it; empty where it is trusted.
std::string Distrust(const FileFacts& f) {
  // Links are told before the regular-file test, which would refuse them as well but with a vaguer
  // reason.
  if (f.type == EntryType::kLink) return "it is a symbolic link";
  if (f.type != EntryType::kRegular) return "it is not a regular file";
  if (f.links != 1) return "it has " + std::to_string(f.links) + " names (hard links)";
  if (!f.ours) return "it belongs to another user";
  if (f.others_may_write) return "other users may write it";
  return {};
}

}  // namespace

void SeenRecordFile::Open(const SeenOwner& owner, int64_t now,
                          std::unique_ptr<SeenRecordReader>* reader, SeenHead* head,
                          std::string* why, bool* stands) {
  // Set again only at the very end, so each early return leaves it null. *head may be filled even
  // then: go by *reader.
  reader->reset();
  why->clear();
  FileFacts named;
  IoResult r = dir_.Examine(name_, &named);
  *stands = r.code != ENOENT;
  // Nothing at the name is the ordinary first run, so *why stays empty. Any other failure counts
  // as something standing there.
  if (!*stands) return;
  if (!r.ok()) {
    *why = "it cannot be looked at (" + ErrorText(r) + ")";
    return;
  }
  // Nothing is opened that would not be trusted: a device stays shut.
  if (*why = Distrust(named); !why->empty()) return;
  std::unique_ptr<File> file;
  if (r = dir_.OpenExisting(name_, OpenMode::kReadOnly, &file); !r.ok()) {
    *why = "it cannot be opened (" + ErrorText(r) + ")";
    return;
  }
  FileFacts opened;
  // The name may have come to mean another file between the look and the opening; the identity
  // ties the two together.
  if (r = file->Facts(&opened); !r.ok() || opened.identity != named.identity) {
    *why = "it was replaced as it was opened";
    return;
  }
  // Asked again of the open file, whose owner, links or rights may have changed since the look at
  // its name.
  if (*why = Distrust(opened); !why->empty()) return;
  auto checked = std::make_unique<SeenRecordReader>(std::move(file));
  switch (checked->Check(head)) {
    case SeenRecordReader::Verdict::kWhole: break;
    case SeenRecordReader::Verdict::kCutOff: *why = "it is cut off"; return;
    case SeenRecordReader::Verdict::kDamaged: *why = "it is damaged"; return;
    case SeenRecordReader::Verdict::kForeign: *why = "it is no record of echoforge's"; return;
    case SeenRecordReader::Verdict::kNewer: *why = "it was written by a newer echoforge"; return;
    case SeenRecordReader::Verdict::kReadError: *why = "it cannot be read"; return;
  }
  if (head->owner.table != owner.table) {
    *why = "it belongs to the table " + Quoted(head->owner.table);
    return;
  }
  if (head->began > now) {
    *why = "it was written at a later time than the clock shows now";
    return;
  }
  // Other rights may read other files: not this run's record, and nothing
  // the sysop need hear of.
  if (head->owner.rights != owner.rights) return;
  if (!checked->Rewind()) {
    *why = "it cannot be read";
    return;
  }
  *reader = std::move(checked);
}

IoResult SeenRecordFile::Replace(const SeenHead& head,
                                 const std::function<IoResult(SeenRecordWriter&)>& fill,
                                 std::string* what) {
  // In the same directory, as a rename replaces a file in one step only within one file system.
  const std::string fresh = name_ + ".new";
  // Left by a run that ended while it wrote, or put there: the name is
  // removed, not followed.
  IoResult r = dir_.Remove(fresh);
  if (!r.ok() && r.code != ENOENT) {
    *what = "removing";
    return r;
  }
  std::unique_ptr<File> file;
  *what = "making";
  if (r = dir_.CreateNew(fresh, &file); !r.ok()) return r;
  SeenRecordWriter writer(*file, head);
  *what = "writing";
  // `fill` must add exactly head.entries entries, or Finish fails and the new file is dropped.
  r = fill(writer);
  if (r.ok()) r = writer.Finish();
  if (r.ok()) {
    *what = "syncing";
    // Before the rename: otherwise a crash could leave the record's name on a file whose bytes
    // never reached the disk.
    r = file->Sync();
  }
  // Closed after a failure too, but an earlier error is the one reported.
  const IoResult closed = file->Close();
  if (r.ok() && !closed.ok()) {
    *what = "closing";
    r = closed;
  }
  if (r.ok()) {
    *what = "renaming";
    r = dir_.Rename(fresh, name_);
  }
  // The old record still stands under its name here. The result of the removal is ignored, so that
  // r keeps the first error.
  if (!r.ok()) {
    (void)dir_.Remove(fresh);
    return r;
  }
  *what = "syncing the directory of";
  // The new record is already in place, so a failure here does not bring the old one back. *what
  // names this step even on success and means something only with an error.
  return dir_.Sync();
}

}  // namespace echoforge
