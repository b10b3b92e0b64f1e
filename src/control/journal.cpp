/*
 * Turns the record of an area into bytes and back, and keeps those bytes in the journal file.
 * Writer and Reader handle the fields of the body; the encoder puts a head with length and
 * checksum before it, and the decoder accepts nothing that fails either. Journal::Write replaces
 * the file's content and syncs it, Read hands back a record only if it is whole, and Remove
 * deletes a file that Read or Write has found or made.
 */
#include "control/journal.h"

#include <array>
#include <cerrno>

#include "common/bytes.h"

namespace echoforge {
namespace {

// "EFJ1", the body's length and its CRC-32, then the body.
constexpr std::array<uint8_t, 4> kMagic = {'E', 'F', 'J', '1'};
// Four bytes each for the magic, the body's length and its CRC-32.
constexpr std::size_t kHead = 12;
// Caps the buffer that Read allocates at 1,048,576 bytes, whatever length the file has.
constexpr std::size_t kMaxJournal = 1 << 20;

// The usual reflected CRC-32, bit by bit. 0u - (crc & 1) is all ones when the low bit is set and
// zero otherwise, so the polynomial is mixed in without a branch.
uint32_t Crc32(std::span<const uint8_t> bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// Numbers go out low byte first: U16(0x0102) appends 02 01. Text has a two-byte length before it
// and Bytes a four-byte one, which is how Reader knows where they end.
class Writer {
 public:
  void U8(uint8_t v) { out_.push_back(v); }
  void U16(uint16_t v) { Le(v, 2); }
  void U32(uint32_t v) { Le(v, 4); }
  void U64(uint64_t v) { Le(v, 8); }
  void Text(std::string_view s) {
    U16(uint16_t(s.size()));
    out_.insert(out_.end(), s.begin(), s.end());
  }
  void Bytes(const std::vector<uint8_t>& b) {
    U32(uint32_t(b.size()));
    out_.insert(out_.end(), b.begin(), b.end());
  }
  std::vector<uint8_t>& out() { return out_; }

 private:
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
  bool U32(uint32_t* v) { return Le(v, 4); }
  bool U64(uint64_t* v) { return Le(v, 8); }
  bool Text(std::string* s) {
    uint16_t n;
    if (!U16(&n) || in_.size() - at_ < n) return false;
    s->assign(reinterpret_cast<const char*>(in_.data() + at_), n);
    at_ += n;
    return true;
  }
  bool Bytes(std::vector<uint8_t>* b) {
    uint32_t n;
    if (!U32(&n) || in_.size() - at_ < n) return false;
    b->assign(in_.begin() + std::ptrdiff_t(at_), in_.begin() + std::ptrdiff_t(at_ + n));
    at_ += n;
    return true;
  }
  bool done() const { return at_ == in_.size(); }

 private:
  template <typename T>
  bool Le(T* v, std::size_t n) {
    // at_ never passes the end, so this subtraction cannot wrap; adding n to at_ and comparing
    // could overflow for a large length read from the file.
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

}  // namespace

// The body comes first because the head needs its length and checksum. DecodeJournalRecord reads
// the fields in this same order, so a change here needs the same change there.
std::vector<uint8_t> EncodeJournalRecord(const JournalRecord& record) {
  Writer body;
  body.Text(record.tag);
  body.U16(record.number);
  body.U16(uint16_t(record.groups.size()));
  for (const JournalRecord::Group& g : record.groups) {
    body.Text(g.file);
    body.U16(uint16_t(g.changes.size()));
    for (const FileChange& c : g.changes) {
      body.U8(uint8_t(c.kind));
      body.Text(c.path);
      body.U64(c.offset);
      body.U64(c.size_before);
      body.Bytes(c.bytes);
      body.Bytes(c.before);
    }
  }
  const std::vector<uint8_t>& b = body.out();
  std::vector<uint8_t> out(kHead + b.size());
  std::copy(kMagic.begin(), kMagic.end(), out.begin());
  PutLe32(&out[4], uint32_t(b.size()));
  PutLe32(&out[8], Crc32(b));
  std::copy(b.begin(), b.end(), out.begin() + kHead);
  return out;
}

// Fills a local record and moves it to *record only at the end, so a failed decode leaves the
// caller's record as it was.
bool DecodeJournalRecord(std::span<const uint8_t> bytes, JournalRecord* record) {
  if (bytes.size() < kHead || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
    return false;
  }
  const uint32_t size = GetLe32(&bytes[4]);
  const uint32_t crc = GetLe32(&bytes[8]);
  // Bytes behind the body are the rest of a longer record written before.
  if (bytes.size() - kHead < size) return false;
  const std::span<const uint8_t> body = bytes.subspan(kHead, size);
  if (Crc32(body) != crc) return false;
  Reader in(body);
  JournalRecord r;
  uint16_t groups;
  if (!in.Text(&r.tag) || !in.U16(&r.number) || !in.U16(&groups)) return false;
  for (uint16_t g = 0; g < groups; ++g) {
    JournalRecord::Group group;
    uint16_t changes;
    if (!in.Text(&group.file) || !in.U16(&changes)) return false;
    for (uint16_t i = 0; i < changes; ++i) {
      FileChange c;
      uint8_t kind;
      // The kind is checked to be 1 to 3 before it is cast to the enum.
      if (!in.U8(&kind) || kind < 1 || kind > 3 || !in.Text(&c.path) || !in.U64(&c.offset) ||
          !in.U64(&c.size_before) || !in.Bytes(&c.bytes) || !in.Bytes(&c.before)) {
        return false;
      }
      c.kind = FileChange::Kind(kind);
      group.changes.push_back(std::move(c));
    }
    r.groups.push_back(std::move(group));
  }
  // Bytes left over inside the body mean that its counts and its length disagree.
  if (!in.done()) return false;
  *record = std::move(r);
  return true;
}

std::string JournalPath(const std::string& table_path) { return table_path + "-journal"; }

Status Journal::Read(std::optional<JournalRecord>* record) {
  record->reset();
  std::unique_ptr<File> file;
  if (IoResult r = platform_.OpenExisting(path_, OpenMode::kReadOnly, &file); !r.ok()) {
    if (r.code == ENOENT) return Status::Ok();
    return Status::Stop(r, "opening", path_);
  }
  // Set before the content is judged, so that Remove also deletes a journal whose record is torn.
  exists_ = true;
  uint64_t size = 0;
  EF_TRY(Status::Check(file->Size(&size), "reading the length of", path_));
  std::vector<uint8_t> bytes(std::min<uint64_t>(size, kMaxJournal));
  std::size_t done = 0;
  // A read may give fewer bytes than asked for; zero means that the file ended before its stated
  // length.
  while (done < bytes.size()) {
    std::size_t got = 0;
    EF_TRY(Status::Check(file->Read(bytes.data() + done, bytes.size() - done, &got), "reading",
                         path_));
    if (got == 0) break;
    done += got;
  }
  bytes.resize(done);
  EF_TRY(Status::Check(file->Close(), "closing", path_));
  // A record that is not whole was being written when its run ended, before
  // any change of its area was made: there is nothing to finish.
  JournalRecord r;
  if (DecodeJournalRecord(bytes, &r)) *record = std::move(r);
  return Status::Ok();
}

// Opens the file at the first call and keeps it open for later records. The new record goes over
// the old one, then the file is cut: 100 bytes over 150 leave 50 to cut off. If the run ends
// before the cut, the decoder ignores that tail. The first step that fails skips the rest.
Status Journal::Write(const JournalRecord& record) {
  if (!file_) {
    EF_TRY(Status::Check(platform_.OpenOrCreate(path_, &file_), "creating", path_));
    exists_ = true;
  }
  const std::vector<uint8_t> bytes = EncodeJournalRecord(record);
  IoResult r = file_->Seek(0);
  if (r.ok()) r = file_->Write(bytes.data(), bytes.size());
  if (r.ok()) r = file_->Truncate(bytes.size());
  if (r.ok()) r = file_->Sync();
  return Status::Check(r, "writing", path_);
}

Status Journal::Remove() {
  if (file_) {
    const IoResult closed = file_->Close();
    // Dropped before the result is checked, so that a failed close is not tried again on the same
    // handle.
    file_.reset();
    EF_TRY(Status::Check(closed, "closing", path_));
  }
  // With no journal read or written there is nothing to delete, and a second call ends here too.
  if (!exists_) return Status::Ok();
  exists_ = false;
  return Status::Check(platform_.RemoveFile(path_), "removing", path_);
}

}  // namespace echoforge
