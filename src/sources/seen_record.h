#ifndef ECHOFORGE_SOURCES_SEEN_RECORD_H_
#define ECHOFORGE_SOURCES_SEEN_RECORD_H_

// The record of the messages read ("config.bbs-journal" has
// "config.bbs-seen" beside it): for each message a run read, the facts a
// look at its name gives (inode, size, change and modification time, as
// git's index keeps them for its working tree) and what its first bytes
// gave, so that the next run reads only the messages whose facts differ or
// that it has not seen. A file's bytes cannot change without its change
// time changing: a write, a truncate, a touch that puts the modification
// time back, a rename and a new file under an old name or inode number all
// set it to the time of the change. So a message whose facts are those of
// the record gives what the record says, with two provisos that the writer
// keeps:
//  - The facts were taken before the bytes were read (a change after the
//    look gives the file a new change time).
//  - A change within the file system's time granularity of the look could
//    keep the change time the look saw (git's "racily clean" entry): a
//    message whose change or modification time is not older than the
//    start of the run by kRacyMargin is not kept, and is read again.
// Any doubt reads the file: a record that is not whole, not ours or of
// another tree is not used at all.
//
// The file, numbers little-endian; a text is a 16-bit length and its bytes:
//
//   offset size
//     0     4   "EFSR"
//     4     2   version: 1
//     6     2   0
//     8     4   n, the length of the head
//    12     8   the check of the head (CheckOf in seen_record.cpp)
//    20     n   the head:
//                 text  the table's path (full, links resolved): the tree
//                 text  the mail directory's path on this host
//                 u64   its device, u64 its inode
//                 text  the rights the run read with (Platform::ReadingRights)
//                 i64   when the run began to look, ns since 1970
//                 u64   the entries that follow
//   then blocks up to the end of the file, each:
//                 u32   m, the length of its entries (at most kMaxBlock)
//                 u32   the entries in it
//                 u64   the check of its m bytes
//                 m     the entries, in the order the scanner offers them
//
// An entry, "vu" an unsigned LEB128 number, "vs" a signed one zigzagged;
// "the one before" is the entry before it in its block (zero for the first):
//
//   u8   0: shorter than a message header (no sender, no tag); 1: read,
//        no tag; 2: read, with a tag
//   u8   the bytes its name shares with the name before, u8 the bytes that
//        follow, those bytes
//   vs   inode - the inode before
//   vu   size
//   vs   change time - the change time before (ns)
//   vs   modification time - change time (ns)
//   (1, 2) vs net - the net before, vs node - the node before
//   (2)  vu the tag's number in the record (from 0, in the order first
//        used); a number not used yet is followed by u8 its length (1 to
//        AreaTag::kCapacity) and its bytes
//
// The record is replaced whole: a new file made beside it, synced, renamed
// over it and its directory synced. A reader finds the old record or the
// new one, and either tells only the truth.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/area_types.h"
#include "common/status.h"
#include "platform/platform.h"

namespace echoforge {

// The record beside the journal at `journal_path`.
std::string SeenRecordPath(const std::string& journal_path);

// How much older than the start of a run a message's times must be for
// the record to keep it: the coarsest time granularity among the file
// systems a BBS keeps mail on (FAT's 2 s), the kernel's coarse clock, and a
// page written through a shared mapping, whose times change only at the
// first write after each writeback (30 s and more), with room to spare.
inline constexpr int64_t kRacyMargin = int64_t(60) * 1000 * 1000 * 1000;

// What the record belongs to. A record of another tree is not used, with a
// note; one of another mail directory or other rights is not used quietly
// (two control files with different Mail: over one table take turns).
struct SeenOwner {
  std::string table;
  std::string mail_dir;
  FileIdentity mail_identity;
  std::string rights;
  friend bool operator==(const SeenOwner&, const SeenOwner&) = default;
};

// One message as the record keeps it.
struct SeenEntry {
  enum class Kind : uint8_t { kShort, kRead, kTagged };
  Kind kind = Kind::kShort;
  std::string_view name;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t changed = 0;
  int64_t modified = 0;
  FeedNode feed;           // kRead, kTagged
  std::string_view tag;    // kTagged: at most AreaTag::kCapacity characters
  uint32_t tag_index = 0;  // as read: kTagged, the tag's number in the record
};

// The head of a record.
struct SeenHead {
  SeenOwner owner;
  int64_t began = 0;
  uint64_t entries = 0;
};

// Reads a record file from its start, a block at a time: memory stays
// that of a block, whatever the record's length.
class SeenRecordReader {
 public:
  enum class Verdict {
    kWhole,      // every block is there, its check right, the entries counted
    kCutOff,     // ends before its head or its entries do
    kDamaged,    // a check that is wrong, a length beyond any block
    kForeign,    // no record of echoforge's
    kNewer,      // of a later version
    kReadError,  // the file could not be read
  };
  explicit SeenRecordReader(std::unique_ptr<File> file) : file_(std::move(file)) {}

  // Reads the whole file once and tells what it is; the head when whole.
  Verdict Check(SeenHead* head);
  // From the start again, for Next. Only after a Check that found it whole.
  bool Rewind();
  // The next entry, until the head's count is read; false at the end and
  // at anything that does not decode (the file changed since it was
  // checked): the rest is not used. The entry's texts hold until the next
  // call; its tag's text, for as long as the reader.
  bool Next(SeenEntry* entry);
  // The entries Next has still to give.
  uint64_t EntriesLeft() const { return left_; }
  // A tag by its number in the record.
  std::string_view Tag(uint32_t index) const { return tags_[index]; }
  // The tags named so far.
  std::size_t Tags() const { return tags_.size(); }

  // Where a block lies, so that blocks are decoded again apart, in any
  // order and by several threads: its place in the file, its check, its
  // entries and the tags the blocks before it named.
  struct BlockPlace {
    uint64_t offset = 0, check = 0;
    uint32_t size = 0, entries = 0, tags_before = 0;
    friend bool operator==(const BlockPlace&, const BlockPlace&) = default;
  };
  // The block of the entry Next gave last.
  const BlockPlace& Block() const { return place_; }
  // Reads a block Next went through again, into *bytes: false unless it
  // is as it was then. One thread at a time reads; any thread may call it
  // once Next is no longer called.
  bool ReadBlock(const BlockPlace& place, std::vector<uint8_t>* bytes);

  // The entries of a block ReadBlock gave, in order, with the tags of the
  // whole record that Next named (it went through every block before).
  class BlockEntries {
   public:
    BlockEntries(const SeenRecordReader& reader, const BlockPlace& place,
                 std::span<const uint8_t> bytes)
        : reader_(reader), bytes_(bytes), left_(place.entries), tags_(place.tags_before) {}
    // As SeenRecordReader::Next, within the block.
    bool Next(SeenEntry* entry);

   private:
    const SeenRecordReader& reader_;
    std::span<const uint8_t> bytes_;
    std::size_t at_ = 0;
    uint32_t left_;
    uint32_t tags_;  // named before the next entry
    std::string name_;
    uint64_t inode_ = 0;
    int64_t changed_ = 0;
    FeedNode feed_;
  };

 private:
  // The decoding of one entry, for Next and BlockEntries: `name` and the
  // numbers before it are the block's so far; a tag numbered `*tags` is
  // named here, and kept in `grow` where there is one (Next), else it must
  // be one Next named before.
  struct Running {
    std::string* name;
    uint64_t* inode;
    int64_t* changed;
    FeedNode* feed;
    uint32_t* tags;
  };
  static bool Decode(std::span<const uint8_t> bytes, std::size_t* at, Running running,
                     const std::deque<std::string>& known, std::deque<std::string>* grow,
                     SeenEntry* e);
  Verdict ReadHead(SeenHead* head);
  bool ReadExactly(uint8_t* into, std::size_t size, bool* short_read);
  bool NextBlock();

  std::unique_ptr<File> file_;
  uint64_t left_ = 0;    // entries still to read
  uint64_t offset_ = 0;  // of the next block in the file
  BlockPlace place_;
  std::vector<uint8_t> block_;
  std::size_t at_ = 0;
  uint32_t block_left_ = 0;  // entries left in the block
  std::string name_;
  uint64_t inode_ = 0;
  int64_t changed_ = 0;
  FeedNode feed_;
  // A deque: an entry's view of its tag holds while more are named.
  std::deque<std::string> tags_;
  uint32_t tag_count_ = 0;
  std::mutex reading_;  // of ReadBlock
};

// Encodes a record into blocks and writes them to `file`.
class SeenRecordWriter {
 public:
  static constexpr std::size_t kMaxBlock = 1 << 20;

  SeenRecordWriter(File& file, const SeenHead& head);
  // Each entry in the scanner's order; the head's count of them in all.
  IoResult Add(const SeenEntry& entry);
  // The last block; Ok only when the head's count was added.
  IoResult Finish();

 private:
  IoResult FlushBlock();
  IoResult Write(std::span<const uint8_t> bytes);

  File& file_;
  uint64_t expected_ = 0, added_ = 0;
  IoResult failed_ = IoResult::Ok();
  std::vector<uint8_t> block_;
  uint32_t block_entries_ = 0;
  std::vector<uint8_t> out_;  // written in pieces of about 64 KiB
  std::string name_;
  uint64_t inode_ = 0;
  int64_t changed_ = 0;
  FeedNode feed_;
  std::vector<std::string> tags_;                          // by number, for the lookup below
  std::vector<std::pair<std::string, uint32_t>> numbers_;  // sorted by tag
};

// The record file beside the journal, in the journal's directory: opened,
// trusted and replaced there, never by its path.
class SeenRecordFile {
 public:
  SeenRecordFile(Directory& dir, std::string name, std::string path)
      : dir_(dir), name_(std::move(name)), path_(std::move(path)) {}

  // Opens the record, if one stands at its name. Trusts it as the journal
  // is trusted: a regular file of one name, the run's user's, that nobody
  // else may write; then checks it whole. *reader receives it when it is
  // whole and of this tree and rights, written no later than `now`; *why
  // says why one that stands there is not used where the sysop should
  // know (empty when none stands there, or it is of other rights).
  // *stands tells whether anything stands at its name.
  void Open(const SeenOwner& owner, int64_t now, std::unique_ptr<SeenRecordReader>* reader,
            SeenHead* head, std::string* why, bool* stands);

  // Writes a new record: a file of its own made beside it (a leftover of
  // a run that ended while it wrote is removed first), written by `fill`,
  // synced, renamed over the record and the directory synced. On failure
  // *what names the step and the record stays as it was, or is the new one.
  IoResult Replace(const SeenHead& head, const std::function<IoResult(SeenRecordWriter&)>& fill,
                   std::string* what);

  const std::string& path() const { return path_; }

 private:
  Directory& dir_;
  const std::string name_;
  const std::string path_;
};

}  // namespace echoforge

#endif  // ECHOFORGE_SOURCES_SEEN_RECORD_H_
