// The journal file: its trust checks, its lock, and its records encoded
// and decoded field by field as journal.h lays them out.
#include "commit/journal.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "common/bytes.h"
#include "common/file_helpers.h"

namespace echoforge {
namespace {

constexpr std::array<uint8_t, 4> kMagic = {'E', 'F', 'R', 'J'};
constexpr std::array<uint8_t, 4> kFirstMagic = {'E', 'F', 'J', '1'};  // version 1 had its own
// 3: records follow each other, the last whole one is the commit. A
// journal of version 2 is one such record.
constexpr uint16_t kOldestRead = 2;
constexpr std::size_t kHead = 16;
// The most a commit of 200 areas with every output needs is some 200 KiB.
constexpr std::size_t kMaxJournal = 4 << 20;

// Goes bit by bit, lowest bit first. 0u - (crc & 1) is all ones when the low bit is set and 0 when
// it is not, so the polynomial is mixed in only for a set bit. No bytes at all give 0.
uint32_t Crc32(std::span<const uint8_t> bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// Appends bare fields with no marks between them, so Reader must ask for the same widths in the
// same order.
class Writer {
 public:
  void U8(uint8_t v) { out_.push_back(v); }
  void U16(uint16_t v) { Le(v, 2); }
  void U64(uint64_t v) { Le(v, 8); }
  // Takes at most 65535 bytes: the length goes out in 16 bits, and for a longer text it would not
  // match the bytes behind it.
  void Text(std::string_view s) {
    U16(uint16_t(s.size()));
    out_.insert(out_.end(), s.begin(), s.end());
  }
  void Bytes(const std::vector<uint8_t>& b) {
    Le(b.size(), 4);
    out_.insert(out_.end(), b.begin(), b.end());
  }
  std::vector<uint8_t>& out() { return out_; }

 private:
  // Low byte first, whatever the machine's own order: Le(0x0102, 2) appends 02 01.
  void Le(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out_.push_back(uint8_t(v >> (8 * i)));
  }
  std::vector<uint8_t> out_;
};

// Reads what Writer wrote; every read checks that the bytes are there.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> in) : in_(in) {}
  bool U8(uint8_t* v) { return Le(v, 1); }
  bool U16(uint16_t* v) { return Le(v, 2); }
  bool U64(uint64_t* v) { return Le(v, 8); }
  // A failed read may already have consumed the length, so a caller gives up at the first false
  // and does not try again.
  bool Text(std::string* s) {
    uint16_t n;
    if (!U16(&n) || in_.size() - at_ < n) return false;
    s->assign(reinterpret_cast<const char*>(in_.data() + at_), n);
    at_ += n;
    return true;
  }
  bool Bytes(std::vector<uint8_t>* b) {
    uint32_t n;
    // The length is held against what is left before anything is allocated: a false one of nearly
    // 4 GiB just fails.
    if (!Le(&n, 4) || in_.size() - at_ < n) return false;
    b->assign(in_.begin() + std::ptrdiff_t(at_), in_.begin() + std::ptrdiff_t(at_ + n));
    at_ += n;
    return true;
  }
  bool done() const { return at_ == in_.size(); }

 private:
  template <typename T>
  bool Le(T* v, std::size_t n) {
    // at_ never passes in_.size(), so the subtraction cannot wrap. Comparing n with what is left
    // also avoids a sum that could overflow.
    if (in_.size() - at_ < n) return false;
    uint64_t x = 0;
    for (std::size_t i = 0; i < n; ++i) x |= uint64_t(in_[at_ + i]) << (8 * i);
    *v = T(x);
    at_ += n;
    return true;
  }
  std::span<const uint8_t> in_;
  std::size_t at_ = 0;
};

bool DecodeBody(std::span<const uint8_t> body, Commit* commit) {
  Reader in(body);
  Commit c;
  uint16_t n;
  // Which numbers the table has, the run says (commit.h: FitCommit).
  if (!in.Text(&c.table) || !in.U16(&n)) return false;
  for (uint16_t i = 0; i < n; ++i) {
    CommitArea a;
    uint16_t net, node;
    if (!in.Text(&a.tag) || !in.U16(&a.number) || !in.U16(&net) || !in.U16(&node)) return false;
    a.feed = {static_cast<int16_t>(net), static_cast<int16_t>(node)};
    c.areas.push_back(std::move(a));
  }
  // Which roles a run knows, the run says (commit.h: FitCommit).
  if (!in.U16(&n) || n > 255) return false;
  for (uint16_t i = 0; i < n; ++i) {
    CommitFile f;
    uint8_t role;
    if (!in.U8(&role) || role < 1 || !in.Text(&f.path)) return false;
    f.role = FileRole(role);
    c.files.push_back(std::move(f));
  }
  if (!in.U16(&n)) return false;
  for (uint16_t i = 0; i < n; ++i) {
    Change ch;
    uint8_t kind, role;
    uint16_t pieces;
    if (!in.U8(&kind) || kind < 1 || kind > 3 || !in.U8(&role) || role < 1 || !in.U64(&ch.offset) ||
        !in.U64(&ch.size_before) || !in.Bytes(&ch.prior) || !in.U16(&pieces)) {
      return false;
    }
    ch.kind = Change::Kind(kind);
    ch.file = FileRole(role);
    for (uint16_t k = 0; k < pieces; ++k) {
      Piece p;
      if (!in.U16(&p.area) || !in.Bytes(&p.bytes)) return false;
      ch.pieces.push_back(std::move(p));
    }
    c.changes.push_back(std::move(ch));
  }
  if (!in.done()) return false;
  *commit = std::move(c);
  return true;
}

}  // namespace

std::vector<uint8_t> EncodeJournal(const Commit& commit, uint16_t version) {
  Writer body;
  body.Text(commit.table);
  body.U16(uint16_t(commit.areas.size()));
  for (const CommitArea& a : commit.areas) {
    body.Text(a.tag);
    body.U16(a.number);
    body.U16(static_cast<uint16_t>(a.feed.net));
    body.U16(static_cast<uint16_t>(a.feed.node));
  }
  body.U16(uint16_t(commit.files.size()));
  for (const CommitFile& f : commit.files) {
    body.U8(uint8_t(f.role));
    body.Text(f.path);
  }
  body.U16(uint16_t(commit.changes.size()));
  for (const Change& c : commit.changes) {
    body.U8(uint8_t(c.kind));
    body.U8(uint8_t(c.file));
    body.U64(c.offset);
    body.U64(c.size_before);
    body.Bytes(c.prior);
    body.U16(uint16_t(c.pieces.size()));
    for (const Piece& p : c.pieces) {
      body.U16(p.area);
      body.Bytes(p.bytes);
    }
  }
  const std::vector<uint8_t>& b = body.out();
  std::vector<uint8_t> out(kHead + b.size(), 0);
  std::copy(kMagic.begin(), kMagic.end(), out.begin());
  PutLe16(&out[4], version);
  PutLe32(&out[8], uint32_t(b.size()));
  PutLe32(&out[12], Crc32(b));
  std::copy(b.begin(), b.end(), out.begin() + kHead);
  return out;
}

namespace {

// One record at the start of `bytes`: kCommit, with *length its bytes, or
// what the bytes are.
JournalContent DecodeRecord(std::span<const uint8_t> bytes, Commit* commit, std::size_t* length,
                            uint16_t newest) {
  const std::size_t magic = std::min(bytes.size(), kMagic.size());
  if (bytes.size() >= kFirstMagic.size() &&
      std::equal(kFirstMagic.begin(), kFirstMagic.end(), bytes.begin())) {
    return JournalContent::kOtherVersion;
  }
  if (!std::equal(bytes.begin(), bytes.begin() + std::ptrdiff_t(magic), kMagic.begin())) {
    // A record whose first bytes a power cut lost reads as zeros there.
    const bool lost = std::all_of(bytes.begin(), bytes.begin() + std::ptrdiff_t(magic),
                                  [](uint8_t b) { return b == 0; });
    return lost ? JournalContent::kTorn : JournalContent::kForeign;
  }
  if (bytes.size() < kHead) return JournalContent::kTorn;
  const uint16_t version = GetLe16(&bytes[4]);
  if (GetLe16(&bytes[6]) != 0) return JournalContent::kForeign;
  if (version > newest) return JournalContent::kNewerVersion;
  if (version < kOldestRead) return JournalContent::kOtherVersion;
  const uint32_t size = GetLe32(&bytes[8]);
  if (bytes.size() - kHead < size) return JournalContent::kTorn;
  // Version 2 wrote one record into an empty journal: nothing of ours
  // stood behind it.
  if (version == 2 && bytes.size() - kHead > size) return JournalContent::kForeign;
  const std::span<const uint8_t> body = bytes.subspan(kHead, size);
  if (Crc32(body) != GetLe32(&bytes[12])) return JournalContent::kTorn;
  if (!DecodeBody(body, commit)) return JournalContent::kForeign;
  *length = kHead + size;
  return JournalContent::kCommit;
}

}  // namespace

namespace {

// The commit records, from the start of `bytes`.
JournalContent DecodeRecords(std::span<const uint8_t> bytes, Commit* commit, std::size_t* end,
                             uint16_t newest) {
  if (end != nullptr) *end = 0;
  if (bytes.empty()) return JournalContent::kEmpty;
  std::size_t at = 0;
  const JournalContent first = DecodeRecord(bytes, commit, &at, newest);
  if (first != JournalContent::kCommit) return first;
  // Each later whole record is the commit worked out again, and replaces
  // the one before it; anything else behind a whole record is such a
  // record cut off as it was written, and the one before it stands.
  for (;;) {
    Commit again;
    std::size_t length = 0;
    if (at == bytes.size() ||
        DecodeRecord(bytes.subspan(at), &again, &length, newest) != JournalContent::kCommit) {
      break;
    }
    *commit = std::move(again);
    at += length;
  }
  if (end != nullptr) *end = at;
  return JournalContent::kCommit;
}

}  // namespace

JournalContent DecodeJournalFile(std::span<const uint8_t> bytes, std::optional<AreasRecord>* record,
                                 Commit* commit, std::size_t* end, uint16_t version) {
  record->reset();
  *end = 0;
  if (!AreasRecord::StartsWith(bytes)) return DecodeRecords(bytes, commit, end, version);
  // Written whole before any commit: cut off, no commit behind it was made.
  if (bytes.size() < AreasRecordLayout::kSize) return JournalContent::kTorn;
  AreasRecord r;
  if (!AreasRecord::Decode(bytes, &r)) return JournalContent::kNewerVersion;
  *record = std::move(r);
  std::size_t behind = 0;
  const JournalContent content =
      DecodeRecords(bytes.subspan(AreasRecordLayout::kSize), commit, &behind, version);
  *end = AreasRecordLayout::kSize + behind;
  return content;
}

JournalContent DecodeJournal(std::span<const uint8_t> bytes, Commit* commit, std::size_t* end,
                             uint16_t version) {
  std::optional<AreasRecord> record;
  std::size_t at = 0;
  const JournalContent content = DecodeJournalFile(bytes, &record, commit, &at, version);
  if (end != nullptr) *end = at;
  return content;
}

std::string JournalPath(const std::string& table_path) { return table_path + "-journal"; }

Status Journal::Refuse(const std::string& why) const {
  return Status::Refuse("I can`t use the journal " + Quoted(path_) + ": " + why +
                        ". Nothing is changed.");
}

// The type is checked before the links, since a directory often counts more than one link and
// would be refused for the wrong reason.
Status Journal::Trust(const FileFacts& f) const {
  if (f.type == EntryType::kLink) return Refuse("it is a symbolic link");
  if (f.type != EntryType::kRegular) return Refuse("it is not a regular file");
  if (f.links != 1) return Refuse("it has " + std::to_string(f.links) + " names (hard links)");
  if (!f.ours) return Refuse("it belongs to another user");
  if (f.others_may_write) return Refuse("other users may write it");
  return Status::Ok();
}

Status Journal::Open(bool create) {
  if (!dir_) {
    const std::string dir = DirectoryPart(platform_, path_);
    name_ = path_.substr(dir.size());
    IoResult r = platform_.OpenDirectory(dir, &dir_);
    if (r.code == ENOENT && !create) return Status::Ok();
    if (!r.ok()) {
      dir_.reset();
      return Refuse(ErrorText(r, dir));
    }
  }
  made_ = false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    FileFacts named;
    IoResult r = dir_->Examine(name_, &named);
    if (r.code == ENOENT) {
      if (!create) return Status::Ok();
      r = dir_->CreateNew(name_, &file_);
      if (r.code == EEXIST) continue;  // another run made it just now
      if (!r.ok()) {
        return Status::Refuse("I can`t make the journal " + Quoted(path_) + ": " + ErrorText(r) +
                              ". Nothing is changed.");
      }
      // The record, from the tree's first run on, is written once this run
      // holds the lock (WriteFirstRecord): another run may open the journal
      // and take the lock before this one does, and finding it empty takes
      // it for a journal of an older version, whose record it begins; a
      // write before the lock would undo that run's record.
      head_pending_ = true;
      // 1. The journal's name is durable before any commit relies on it.
      EF_TRY(Status::Check(dir_->Sync(), "syncing the directory", DirectoryPart(platform_, path_)));
      made_ = true;
    } else if (!r.ok()) {
      return Refuse(ErrorText(r));
    } else {
      // Nothing is opened that would not be trusted: a device stays shut.
      EF_TRY(Trust(named));
      r = dir_->OpenExisting(name_, create ? OpenMode::kReadWrite : OpenMode::kReadOnly, &file_);
      if (!r.ok()) return Refuse(ErrorText(r));
    }
    FileFacts opened;
    EF_TRY(Status::Check(file_->Facts(&opened), "looking at", path_));
    if (Status trusted = Trust(opened); !trusted.ok()) {
      file_.reset();
      return trusted;
    }
    identity_ = opened.identity;
    return Status::Ok();
  }
  return Refuse("it comes and goes");
}

Status Journal::StillNamed(bool* named) {
  FileFacts now;
  const IoResult r = dir_->Examine(name_, &now);
  if (!r.ok() && r.code != ENOENT) return Status::Check(r, "looking at", path_);
  *named = r.ok() && now.type == EntryType::kRegular && now.identity == identity_;
  return Status::Ok();
}

bool Journal::Beside(const std::string& name, FileIdentity identity) {
  FileFacts facts;
  return dir_ && dir_->Examine(name, &facts).ok() && facts.type == EntryType::kRegular &&
         facts.identity == identity;
}

Status Journal::CheckCreatable() {
  const std::string dir = DirectoryPart(platform_, path_);
  const IoResult r = dir_ ? dir_->MayCreate() : platform_.MayCreateIn(dir);
  if (!r.ok()) {
    return Status::Refuse("I can`t make the journal " + Quoted(path_) + ": " + ErrorText(r, dir) +
                          ". Nothing is changed.");
  }
  return Status::Ok();
}

IoResult Journal::TryLock() {
  const IoResult r = file_->Lock();
  locked_ = r.ok();
  return r;
}

Status Journal::WriteFirstRecord() {
  if (!head_pending_ || !locked_) return Status::Ok();
  head_pending_ = false;
  uint64_t size = 0;
  EF_TRY(Status::Check(file_->Size(&size), "reading the length of", path_));
  if (size != 0) return Status::Ok();  // the record another run began, or its commit
  // It needs no sync of its own: the first commit's covers it, and nothing
  // relies on it before.
  AreasRecord first;
  first.set_complete(true);
  const std::vector<uint8_t> head = first.Encode();
  EF_TRY(Status::Check(file_->Seek(0), "writing", path_));
  EF_TRY(Status::Check(file_->Write(head.data(), head.size()), "writing", path_));
  record_ = first;
  end_ = head.size();
  return Status::Ok();
}

Status Journal::Read(std::optional<Commit>* commit, JournalContent* content) {
  commit->reset();
  *content = JournalContent::kEmpty;
  if (!file_) return Status::Ok();
  EF_TRY(WriteFirstRecord());
  uint64_t size = 0;
  EF_TRY(Status::Check(file_->Size(&size), "reading the length of", path_));
  if (size > kMaxJournal) {
    *content = JournalContent::kForeign;
    return Status::Ok();
  }
  std::vector<uint8_t> bytes(size);
  EF_TRY(Status::Check(file_->Seek(0), "reading", path_));
  std::size_t done = 0;
  while (done < bytes.size()) {
    std::size_t got = 0;
    EF_TRY(Status::Check(file_->Read(bytes.data() + done, bytes.size() - done, &got), "reading",
                         path_));
    if (got == 0) break;
    done += got;
  }
  bytes.resize(done);
  Commit c;
  *content = DecodeJournalFile(bytes, &record_, &c, &end_, version_);
  if (*content == JournalContent::kCommit) *commit = std::move(c);
  return Status::Ok();
}

// A commit is recorded behind the last whole one the journal holds: into
// an empty journal at its start, and, when a commit is worked out again
// (a slot of it taken meanwhile), behind the one it replaces, which stays
// whole until the new one is. A cut before the sync leaves the new record
// whole or cut off; cut off, the one before it stands (DecodeJournal), so
// that the journal never holds less than the last commit that was durable.
// What stood behind from an earlier record cut off goes with the truncate.
Status Journal::Write(const Commit& commit) {
  EF_TRY(WriteFirstRecord());
  const std::vector<uint8_t> bytes = EncodeJournal(commit, version_);
  // The record, a new one in front of a first commit of this version, with
  // the commit's own slots set, brought to disk by the commit's sync: a
  // slot recorded for an area whose commit a cut then lost counts for
  // nothing, since a slot counts only where the table holds its tag.
  const bool with_record = !record_ && end_ == 0;
  std::optional<AreasRecord> head = record_;
  if (with_record) head.emplace();
  std::vector<uint8_t> head_bytes;
  if (head) {
    head_bytes = head->Encode();
    for (const Change& c : commit.changes) {
      const std::vector<uint8_t> set = c.Bytes();
      if (c.file != FileRole::kAreasRecord || c.offset + set.size() > head_bytes.size()) continue;
      std::copy(set.begin(), set.end(), head_bytes.begin() + std::ptrdiff_t(c.offset));
    }
  }
  const std::size_t at = with_record ? head_bytes.size() : end_;
  IoResult r = IoResult::Ok();
  if (head) {
    r = file_->Seek(0);
    if (r.ok()) r = file_->Write(head_bytes.data(), head_bytes.size());
  }
  if (r.ok()) r = file_->Seek(at);
  if (r.ok()) r = file_->Write(bytes.data(), bytes.size());
  if (r.ok()) r = file_->Truncate(at + bytes.size());
  // 2. The commit is durable before any file changes (commit.h).
  if (r.ok()) r = file_->Sync();
  if (!r.ok()) return Status::Check(r, "writing", path_);
  end_ = at + bytes.size();
  if (head) AreasRecord::Decode(head_bytes, &*head);
  record_ = head;
  return Status::Ok();
}

Status Journal::Clear() {
  const std::size_t kept = record_ ? AreasRecordLayout::kSize : 0;
  IoResult r = file_->Truncate(kept);
  // 4. The journal is emptied, on the disk too (commit.h).
  if (r.ok()) r = file_->Sync();
  if (!r.ok()) return Status::Check(r, "emptying", path_);
  end_ = kept;
  if (!record_) return Status::Ok();
  // As the commit's patches left it.
  std::vector<uint8_t> head(kept);
  EF_TRY(Status::Check(file_->Seek(0), "reading", path_));
  EF_TRY(Status::Check(ReadFully(*file_, head.data(), head.size()), "reading", path_));
  AreasRecord now;
  if (AreasRecord::Decode(head, &now)) record_ = std::move(now);
  return Status::Ok();
}

Status Journal::Close() {
  if (!file_) return Status::Ok();
  // A run that made the journal and wrote no commit leaves the record.
  if (Status first = WriteFirstRecord(); !first.ok()) {
    (void)file_->Close();
    file_.reset();
    return first;
  }
  locked_ = false;
  const IoResult r = file_->Close();
  file_.reset();
  return Status::Check(r, "closing", path_);
}

}  // namespace echoforge
