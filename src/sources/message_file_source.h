#ifndef ECHOFORGE_SOURCES_MESSAGE_FILE_SOURCE_H_
#define ECHOFORGE_SOURCES_MESSAGE_FILE_SOURCE_H_

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform.h"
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

// Offers the tag of each *.msg file of the mail directory with its sender,
// in the order of the messages' numbers (as a tosser numbers them when they
// arrive): 2.msg before 10.msg, then the names that are no plain number,
// in the byte order of the names. Message files are only ever read.
//
// With more than one worker, the files are read ahead by that many threads,
// each opening, reading and closing one file at a time; a worker takes a
// run of files (a chunk) and hands its results over whole, so that threads
// meet once per chunk, not per file, and at most a bounded window of chunks
// is ahead of the driver. The results are offered in the same order, so
// that everything behind the source is as with one worker. Only the ordered
// list of names grows with the directory.
class MessageFileSource : public TagSource {
 public:
  // `mail_dir` is where the messages are on this host; `named` is the
  // directory as the control file wrote it, for the report and for the
  // 64-character limit, which counts the name the DOS program was given.
  MessageFileSource(Platform& platform, std::string mail_dir, std::string named, int workers = 1);
  ~MessageFileSource() override;

  // The first call lists the directory; one that cannot be listed, or
  // whose path with *.msg behind it is longer than 64 characters, is refused.
  Status Next(AreaTag* tag, FeedNode* feed, bool* more) override;
  // Ends the reading ahead: the workers are joined, no file is left open.
  Status Close() override;

 private:
  // What one file yields.
  struct Result {
    Status status = Status::Ok();  // a stop: the file could not be closed
    bool has_feed = false;
    FeedNode feed;
    std::string tag;
  };

  Status List();
  // Opens, reads, closes and evaluates the nth file; from any worker.
  Result Evaluate(std::size_t n, std::array<uint8_t, kMessageReadSize>& buffer) const;
  void Work();
  void StopWorkers();

  Platform& platform_;
  const std::string mail_dir_;
  const std::string named_;
  const int workers_;
  std::unique_ptr<Directory> search_;
  bool listed_ = false;
  // The names packed in names_; the entries, sorted by value into the
  // order they are offered, so that the reading walks both front to back. A
  // run over 100 000 messages holds them in about 2.5 MB.
  struct Listed {
    uint64_t key;    // the name's number; see List
    uint32_t start;  // of the name in names_
    uint8_t size;    // of the name: at most 255 bytes in every file system here
    EntryType type;
  };
  std::string names_;
  std::vector<Listed> order_;
  std::string_view NameOf(const Listed& listed) const {
    return std::string_view(names_).substr(listed.start, listed.size);
  }
  std::size_t next_ = 0;          // the next to offer
  std::array<uint8_t, kMessageReadSize> buffer_;  // of the one worker that is the driver
  // Reading ahead.
  struct Chunk {
    std::vector<Result> results;
    bool ready = false;
  };
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  // Each wakes only whom it concerns: the driver for a chunk, a worker for
  // room in the window.
  std::condition_variable ready_, room_;
  std::vector<Chunk> window_;     // chunk c waits in window_[c % size]
  std::size_t claimed_ = 0;       // chunks taken by workers
  std::size_t consumed_ = 0;      // chunks taken by the driver
  bool stopping_ = false;
  std::vector<Result> current_;   // the chunk the driver offers from
};

// True for a name that *.msg matches: the extension msg in any letter case.
bool MatchesMessageMask(std::string_view name);

// The order in which the scanner takes the messages: a before b.
bool ComesBefore(std::string_view a, std::string_view b);

}  // namespace echoforge

#endif  // ECHOFORGE_SOURCES_MESSAGE_FILE_SOURCE_H_
