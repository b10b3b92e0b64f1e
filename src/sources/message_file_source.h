#ifndef ECHOFORGE_SOURCES_MESSAGE_FILE_SOURCE_H_
#define ECHOFORGE_SOURCES_MESSAGE_FILE_SOURCE_H_

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "sources/seen_record.h"
#include "sources/tag_source.h"

namespace echoforge {

// The fields of a stored message's header (FTS-0001) that the scanner
// reads; numbers are signed 16-bit, little-endian.
struct StoredMessageHeader {
  static constexpr std::size_t kSize = 190;
  static constexpr std::size_t kOrigNode = 168;
  static constexpr std::size_t kOrigNet = 172;
  static constexpr std::size_t kAttribute = 186;
  // FileAttached, FileRequest and FileUpdateReq: such mail is not echomail.
  static constexpr uint16_t kSkipMask = 0x8810;
};

// The header and the first 200 bytes of the text: all that is read of a message.
constexpr std::size_t kMessageReadSize = StoredMessageHeader::kSize + 200;

// What one stored message yields.
struct MessageEvaluation {
  FeedNode feed;
  std::string tag;  // empty: the message yields no tag
};

// The first text line, as a view of the text: the first byte always, then
// every byte up to a carriage return, a line feed or a NUL (FTS-0001 text
// ends at NUL; some tools end lines with LF), or the end of the bytes
// given. *ended tells whether such a byte ended it.
std::string_view FirstTextLine(std::span<const uint8_t> text, bool* ended = nullptr);

// The tag of a first line that starts with "AREA:", directly or behind one
// character, without the blanks in front of it and the blanks and tabs
// behind it. Empty when none.
std::string TagFromFirstLine(std::string_view line);

// Evaluates the bytes that one file delivered (at most 390). A file shorter
// than its header, or one that carries a file attach or request, yields no
// tag; nor does one that ends before its first line does, which is a
// message still being written.
MessageEvaluation EvaluateMessage(std::span<const uint8_t> bytes);

// The tags met while reading, each kept once, with a number from 1: a read
// message keeps the number instead of a string. Of each tag the first
// AreaTag::kCapacity characters are kept, all that AreaTag keeps of it.
// Threads add tags under a lock; a number's text never moves, so that a
// thread that received a number through a handoff (a lock, a join) reads
// its text without one.
class TagPool {
 public:
  TagPool() = default;
  TagPool(const TagPool&) = delete;
  TagPool& operator=(const TagPool&) = delete;

  uint32_t Add(std::string_view tag);
  std::string_view Text(uint32_t number) const;
  // The highest number given so far.
  uint32_t Count();

 private:
  struct Entry {
    uint8_t size;
    char text[AreaTag::kCapacity];
  };
  static constexpr std::size_t kFirstBlock = 64;
  // Block k holds kFirstBlock << k entries: none ever moves, and 26 blocks
  // hold more numbers than 32 bits count.
  std::array<std::unique_ptr<Entry[]>, 26> blocks_;
  std::mutex mutex_;
  uint32_t count_ = 0;
  std::unordered_map<std::string_view, uint32_t> numbers_;
};

// Offers the tag of each *.msg file of the mail directory with its sender,
// in the order of the messages' numbers (as a tosser numbers them when they
// arrive): 2.msg before 10.msg, then the names that are no plain number,
// in the byte order of the names. Message files are only ever read.
//
// How it reads. With one worker, the run's own thread reads the messages
// as it lists them, 64 at a time, one after the other, in the order the
// directory holds them (which the file system walks faster than the order
// of the numbers), and then sorts the listing into the order of the
// offers. With n workers, the run's thread and at most n - 1 reading
// threads share the work, in three steps:
//  1. Reading overlaps the listing. Every 256 messages listed (a chunk)
//     are handed to the reading threads with copies of their names; a
//     thread starts, or an idle one is woken, only when more chunks wait
//     than threads are reading (each of those takes the next when done),
//     so that a directory of fewer than 256 messages starts none. The
//     run's thread lists, and merges what the threads read into the listing.
//  2. When the listing ends, the chunks not yet taken and the rest of
//     those being read are withdrawn, and the batches being read are
//     awaited; then the listing, with what it has read, is sorted
//     (a radix sort by the names' numbers, in place).
//  3. What is left is read in the order of the offers, 64 messages at a
//     time (a chunk of step 3: the places of the sorted listing from the
//     first of them to the last, among which most were read in step 1),
//     straight into the listing, which no longer grows: by the threads, a
//     thread for every 256 messages left, and by the run's thread when it
//     comes to a chunk no thread has taken. A message read in step 1 and
//     in no chunk is offered at once.
// A reader reads a batch of 64 files through a head reader of the
// platform where there is one: an io_uring ring of its own, with the open,
// the read and the close of each file linked in the kernel on the ring's
// own file slots. Where there is none, or the kernel refuses it at run time
// (an old kernel, a seccomp filter), and for a link or a name of unknown
// type, it makes plain calls, one file after the other, and looks at what
// they read when the batch's last file is closed. The messages are
// offered in the same order and with the same results as with one worker,
// so that everything behind the source is the same. Memory grows with the
// listing only: 24 bytes per message, its name only where its number does
// not spell it, and each tag once.
//
// With the record of the messages read (seen_record.h), each message is
// looked at (Directory::Look) before it is read, and the listing is not
// read while it grows: step 1 hands the threads looks instead, which they
// write where the listing keeps them. The record, in the order of the
// offers as the listing is once sorted, is merged into the listing
// between steps 2 and 3, and a message whose look finds the facts the
// record holds is not read but offered as the record says. A long record
// is read through by a thread while the directory is listed, and then
// merged by every thread, a block each, into the part of the sorted
// listing its names cover (the record's tags are numbered across blocks,
// so that a block is decoded apart only once the blocks before it are
// known). Step 3 looks at what step 1 did not before it reads. What the
// looks found and what was read is kept for the record the run writes:
// 32 bytes more per message.
//
// An interrupt (Platform::Interruption) is looked for once per batch, by
// the run's thread as it lists (and reads, with one worker) and by each
// reading thread before each batch it reads: each stops within a batch of
// it. One that comes while the directory is listed ends the source with no
// offer at all, since the order of the offers, which decides the areas'
// numbers, is known only once the listing is whole; Interruption() then
// tells the run. Once the offers have begun, the run ends at its next tag
// and the threads begin no further batch.
class MessageFileSource : public TagSource {
 public:
  // `mail_dir` is where the messages are on this host; `as_written` is the
  // directory as the control file wrote it, for the report and for the
  // 64-character limit, which counts the name the DOS program was given.
  MessageFileSource(Platform& platform, std::string mail_dir, std::string as_written,
                    int workers = 1);
  ~MessageFileSource() override;

  // The first call lists the directory; one that cannot be listed, or
  // whose path with *.msg behind it is longer than 64 characters, is refused.
  Status Next(AreaTag* tag, FeedNode* feed, bool* more) override;
  // The tag's number in the pool of the tags read.
  uint32_t TagKey() const override { return key_; }
  // Stops before a chunk the reading threads still have: Next waits for it.
  std::size_t SkipKeys(const std::vector<bool>& keys) override;
  // Reads every message ahead first, as Next would (the threads go on with
  // their chunks, the run's thread reads or waits for each in turn), then
  // names each distinct tag of the messages ahead once; an interrupt ends
  // the reading, with nothing named.
  Status TagsAhead(const std::function<void(std::string_view)>& visit) override;
  // The interrupt that ended the listing; the source then offers nothing.
  int Interruption() const override { return interrupted_; }

  // Before the first Next: the messages are looked at before they are
  // read, and what `old` (a record found whole, null for none) says of
  // them is used where their facts are those it holds; `owner` names the
  // tree and the rights, the source the mail directory; `old` is not used
  // for another mail directory than `old_mail`. `stood`: a record stood at
  // its name, used or not, which a new one replaces.
  void UseRecord(SeenOwner owner, std::unique_ptr<SeenRecordReader> old, FileIdentity old_mail,
                 bool stood);
  // After the last offer: whether a record written now (the clock at
  // `now`) would hold enough that the one read lacks: a record that stood
  // and was not used, or messages read now that it lacks, as many as
  // kRecordRewriteAt or a 1/kRecordRewriteShare part of it. Fewer are read
  // again by the next run, which costs less than writing the whole record
  // (and syncing it) every run for a few new messages.
  bool RecordWanted(int64_t now) const;
  static constexpr std::size_t kRecordRewriteAt = 1024;
  static constexpr std::size_t kRecordRewriteShare = 32;
  // The head of the record of this run, and its entries, in their order:
  // every message looked at before it was read (or found as the record
  // said) whose times are older than the run's start by kRacyMargin.
  SeenHead RecordHead() const;
  IoResult FillRecord(SeenRecordWriter& writer) const;
  // Ends the reading: the threads are joined, no file (no ring, not the
  // directory) is left open.
  Status Close() override;

 private:
  // What became of a message.
  enum class State : uint8_t {
    kUnread,
    kNoHeader,     // not opened, not read, or shorter than the header: no sender, no tag
    kRead,         // the sender, and the tag where there is one
    kCloseFailed,  // a stop when it is offered
  };
  struct Outcome {
    FeedNode feed;
    uint32_t tag = 0;  // in tags_, 0 for none; of kCloseFailed, the error number
    State state = State::kUnread;
    // Opened, read and closed, with all the bytes the look's size promised.
    bool whole = false;
  };
  // What the look at a message found, or what the record says it found.
  // Left unset where made for a place (seen_), which Gather sets.
  struct Seen {
    uint64_t inode, size;
    int64_t changed, modified;
    friend bool operator==(const Seen&, const Seen&) = default;
  };
  // A message and the record.
  enum class Look : uint8_t {
    kNone,           // not looked at
    kFresh,          // looked at before it was read: seen_ holds what was found
    kMatched,        // looked at, and found as the record says; its outcome the record's
    kRecordedShort,  // seen_, feed and tag hold what the record says; to be looked at
    kRecordedRead,
    kNever,  // not to be kept: a link, a look or a read that failed
  };
  // A listed message: 24 bytes, so that a run over 1 000 000 messages
  // holds its listing in about 24 MB. The name of most messages is their
  // number and the extension; such a name is not kept but spelt again from
  // the key and the letter case of "msg" (size 0, start the case), which
  // also spares the reading a walk through the names out of order.
  struct Listed {
    uint64_t key;    // the name's number; see List
    uint32_t start;  // of the name in names_
    FeedNode feed;
    uint32_t tag;
    uint8_t size;  // of the name: at most 255 bytes in every file system here
    EntryType type;
    State state;
    Look look;
  };
  using NameBuffer = std::array<char, 24>;
  // A run of listed messages handed to a reading thread while the listing
  // grows: its names are copies, its outcomes its own.
  static constexpr std::size_t kHandOutFiles = 256;
  struct Chunk {
    std::size_t first = 0;  // in the listing
    std::size_t count = 0;
    std::string names;
    std::array<uint8_t, kHandOutFiles> sizes;
    std::array<EntryType, kHandOutFiles> types;
    std::array<Outcome, kHandOutFiles> outcomes;
    // With the record the looks alone are made in step 1, each written
    // where the listing keeps it (early_).
    std::array<Seen*, kHandOutFiles> seen;
    std::array<bool, kHandOutFiles> looked;
  };
  // A file to read and where its outcome goes.
  struct Item {
    std::string_view name;
    EntryType type;
    Outcome* outcome;
    const DirEntry* entry = nullptr;  // of the listing, where it is at hand
    const Seen* seen = nullptr;       // what its look found, for Outcome::whole
  };
  class Reader;

  Status List();
  bool Parallel() const { return workers_ > 1; }
  // The run's own thread is one of the workers: it lists in step 1 and
  // reads in step 3 what no thread has taken.
  std::size_t MostThreads() const { return std::size_t(workers_) - 1; }
  void HandOut(std::string_view name, EntryType type);
  void Merge(std::vector<Chunk*>& finished);
  void Settle();
  // `highest`: the bits of every number listed; `all_numbers`: no name is
  // no number or too long a one.
  void Sort(uint64_t highest, bool all_numbers);
  void SortBuckets();
  void ReadTheRest();
  // Step 3 for the run's thread: the chunk of needed_ it comes to next,
  // read here when no thread has taken it, else awaited.
  void AwaitChunk();
  // A reading thread: Serve does the work, with the thread's reader.
  void Work();
  void Serve(Reader& reader);
  void StopWorkers();
  // Places of the sorted listing, from `first` up to `end`.
  struct Places {
    std::size_t first, end;
  };
  // Reads the unread messages of one chunk of the sorted listing, at most
  // kChunkFiles, and writes what became of them into it.
  void ReadPlaces(Reader& reader, Places places);
  // kPlain: no ring, whatever the reader has; for one worker, which makes
  // an open, a read and a close per message, and for a single message.
  enum class Calls { kAny, kPlain };
  void Read(Reader& reader, std::span<Item> items, Calls calls = Calls::kAny);
  Outcome OutcomeOf(const HeadReader::Head& head, Reader& reader);
  static void Apply(const Outcome& outcome, Listed* listed) {
    listed->feed = outcome.feed;
    listed->tag = outcome.tag;
    listed->state = outcome.state;
    if (!outcome.whole && listed->look == Look::kFresh) listed->look = Look::kNever;
  }
  // Reads a listed message in the run's thread, with plain calls, when it
  // is offered and no thread has read it.
  void ReadAlone(Listed* listed);
  // With the record: looks at the message of place n before it is read.
  // False when it is found as the record says, and so settled.
  bool LookFirst(std::size_t n);
  // Looks at a message as step 1 and step 3 do: true where it is a
  // regular file of the mail directory, what it is in *seen.
  bool LookAt(std::string_view name, EntryType type, Seen* seen);
  // A message looked at while listed keeps its place in the listing in
  // its feed until the listing is sorted: nothing of it is read yet.
  static void SetPlace(Listed* listed, std::size_t place) {
    listed->feed = {int16_t(uint16_t(place)), int16_t(uint16_t(place >> 16))};
  }
  static std::size_t PlaceOf(const Listed& listed) {
    return std::size_t(uint16_t(listed.feed.net)) | std::size_t(uint16_t(listed.feed.node)) << 16;
  }
  // The record read, merged into the sorted listing.
  void MergeRecord();
  // What the record says of the message of place n, its name the entry's;
  // `tag` the pool's number of the entry's tag.
  void Recorded(std::size_t n, const SeenEntry& e, uint32_t tag);
  // What the looks of step 1 found, from their places in the listing to
  // the sorted places from `first` up to `end`; nothing for the others.
  void Gather(std::size_t first, std::size_t end);
  // With reading threads, between steps 2 and 3: the gathering and the
  // record's merge by every thread, a part of the sorted listing each.
  // With a long record, a thread reads it through once while the
  // directory is listed (SkimRecord): where each block lies, the tags it
  // names, how far it is in order; then a part is the places of the
  // listing that one block's names cover, and each block is read again
  // and merged by the thread that takes its part.
  void SkimRecord();
  void MapInParallel();
  void MapParts();
  void MapPart(std::size_t part, std::vector<uint8_t>& bytes);
  // The first place of the sorted listing not before the name.
  std::size_t LowerBound(uint64_t key, std::string_view name) const;
  // The record may keep place n.
  bool Keeps(std::size_t n) const;
  Reader& OwnReader();
  Status Offer(const Listed& listed, AreaTag* tag, FeedNode* feed);
  std::string_view NameOf(const Listed& listed, NameBuffer& buffer) const;
  // The path is limited to 64 characters; a longer one, cut, would not
  // name this file, which then yields nothing.
  bool Fits(std::string_view name) const {
    return as_written_.size() + name.size() <= kMaxNamedPath;
  }

  Platform& platform_;
  const std::string mail_dir_;
  const std::string as_written_;
  const int workers_;
  std::unique_ptr<Directory> search_;
  bool listed_ = false;
  int interrupted_ = 0;  // the run's thread's own
  std::string names_;    // of the names not spelt again, in the order listed
  std::vector<Listed> order_;
  std::size_t next_ = 0;                // the next to offer
  uint32_t key_ = 0;                    // of the last offer
  std::unique_ptr<Reader> own_reader_;  // of the run's thread, reading
  TagPool tags_;
  // The record: in use, the one read, and what the looks found, by place
  // in the sorted listing.
  bool looking_ = false;
  bool record_stood_ = false;
  bool record_used_ = false;
  SeenOwner owner_;
  std::unique_ptr<SeenRecordReader> old_record_;
  FileIdentity old_mail_;
  int64_t began_ = 0;             // the clock before the first look
  std::unique_ptr<Seen[]> seen_;  // by sorted place; filled by the threads' Gather
  // By place in the listing, the looks of step 1, in blocks that never
  // move: the reading threads write them there while the listing grows,
  // and the run's thread only marks them.
  static constexpr std::size_t kEarlyBlock = 2048;
  std::vector<std::unique_ptr<Seen[]>> early_;
  Seen& Early(std::size_t place) const { return early_[place / kEarlyBlock][place % kEarlyBlock]; }

  // Reading with threads. The flags and counters below mutex_ are guarded
  // by it; the lists a step works from (buckets_, needed_) are written
  // before the flag that starts the step, and only read after it.
  std::vector<std::thread> threads_;                // the run's thread's own
  std::vector<std::unique_ptr<HeadReader>> rings_;  // of the threads that ended
  std::atomic<bool> ring_refused_{false};           // no thread tries a head reader again
  std::atomic<bool> withdrawn_{false};              // the listing has ended: step 1 stops
  // Wakes threads that wait for a change guarded by mutex_, or for an
  // atomic flag. Waking never blocks the one who wakes (a futex, through
  // std::atomic), which a condition variable's signal may: it can wait for
  // the waiters of an earlier signal, and the run's thread lists meanwhile.
  // Without a futex (Windows) libstdc++ 12 waits on an atomic with a
  // condition variable of its own, but looks at the value before it takes
  // that variable's mutex, so that a wake-up between the two is lost and
  // the waiter sleeps for good; there the waiter looks at the count under
  // the mutex its waker takes.
  class Wakeup {
   public:
    uint32_t Ticket() const { return count_.load(std::memory_order_acquire); }
    // Wait returns at once when woken since the ticket was taken.
#ifdef __linux__
    void Wait(uint32_t ticket) const { count_.wait(ticket, std::memory_order_acquire); }
    void One() {
      count_.fetch_add(1, std::memory_order_release);
      count_.notify_one();
    }
    void All() {
      count_.fetch_add(1, std::memory_order_release);
      count_.notify_all();
    }

   private:
#else
    void Wait(uint32_t ticket) const {
      std::unique_lock<std::mutex> lock(guard_);
      changed_.wait(lock, [&] { return count_.load(std::memory_order_acquire) != ticket; });
    }
    void One() {
      Count();
      changed_.notify_one();
    }
    void All() {
      Count();
      changed_.notify_all();
    }

   private:
    void Count() {
      std::lock_guard<std::mutex> lock(guard_);
      count_.fetch_add(1, std::memory_order_release);
    }
    mutable std::mutex guard_;
    mutable std::condition_variable changed_;
#endif
    std::atomic<uint32_t> count_{0};
  };
  std::mutex mutex_;
  Wakeup work_;     // for the threads: a chunk, the sort, the end
  Wakeup settled_;  // for the run's thread: a chunk read, a bucket sorted
  bool stopping_ = false;
  // Step 1: the chunk being filled, those waiting, being read and
  // finished; each buffer is reused. Messages listed while every buffer is
  // out are read in step 3.
  Chunk* filling_ = nullptr;
  std::size_t retry_at_ = 0;  // the size of the listing at which to look for a buffer again
  std::vector<std::unique_ptr<Chunk>> chunks_;
  std::vector<Chunk*> free_;  // the run's thread's own
  std::deque<Chunk*> waiting_;
  std::vector<Chunk*> finished_;
  int reading_ = 0;
  std::size_t idle_ = 0;
  // Step 2: the buckets of the sort's first pass, sorted by every thread.
  bool sorting_ = false;
  std::vector<std::pair<Listed*, Listed*>> buckets_;
  int bucket_shift_ = 0;
  std::atomic<std::size_t> next_bucket_{0}, buckets_sorted_{0};
  // Between steps 2 and 3, with the record. The skim is asked for under
  // mutex_ and done by the first thread; its parts are written before
  // skimmed_, and only read after it.
  struct RecordPart {
    SeenRecordReader::BlockPlace block;
    uint64_t first;  // the record's entry the block begins with
    uint64_t key;    // of its name
    std::string name;
  };
  bool skim_wanted_ = false;  // the run's thread's own
  bool skim_pending_ = false, skimmed_ = false;
  std::vector<RecordPart> record_parts_;
  uint64_t record_usable_ = 0;            // the entries before the first out of order
  std::vector<uint32_t> record_numbers_;  // of the record's tags, in the pool
  bool mapping_ = false;
  bool parts_by_record_ = false;
  std::size_t map_parts_ = 0;
  std::atomic<std::size_t> next_part_{0}, parts_mapped_{0};
  // Step 3: the chunks of the sorted listing that have messages to read,
  // in order; how many are taken, and which are done.
  bool sorted_ = false;
  std::vector<Places> needed_;
  std::size_t taken_ = 0;
  std::unique_ptr<std::atomic<bool>[]> done_;
  std::size_t awaited_ = 0;  // the run's thread's place in needed_, its own
};

// True for a name that *.msg matches: the extension msg in any letter case.
bool MatchesMessageMask(std::string_view name);

// The order in which the scanner takes the messages: a before b.
bool ComesBefore(std::string_view a, std::string_view b);

}  // namespace echoforge

#endif  // ECHOFORGE_SOURCES_MESSAGE_FILE_SOURCE_H_
