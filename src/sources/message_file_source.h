#ifndef ECHOFORGE_SOURCES_MESSAGE_FILE_SOURCE_H_
#define ECHOFORGE_SOURCES_MESSAGE_FILE_SOURCE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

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
// every byte up to a carriage return or the end of the bytes given.
std::string_view FirstTextLine(std::span<const uint8_t> text);

// The tag of a first line that starts with "AREA:", directly or behind one
// character; at most 16 characters, nothing trimmed. Empty when none.
std::string TagFromFirstLine(std::string_view line);

// Evaluates the bytes that one file delivered (at most 390). A file shorter
// than its header, or one that carries a file attach or request, yields no tag.
MessageEvaluation EvaluateMessage(std::span<const uint8_t> bytes);

// Walks the *.msg entries of the mail directory in the order the file
// system lists them and offers each message's tag with its sender. A mail
// directory that cannot be read offers nothing.
class MessageFileSource : public TagSource {
 public:
  MessageFileSource(Platform& platform, std::string mail_dir, OpenMode mode);

  Status Next(AreaTag* tag, FeedNode* feed, bool* more) override;

 private:
  // Evaluates the current entry; a file that cannot be opened yields nothing.
  Status Evaluate(AreaTag* tag, FeedNode* feed);

  Platform& platform_;
  const std::string mail_dir_;
  const OpenMode mode_;
  std::unique_ptr<Directory> search_;
  bool started_ = false;
  DirEntry entry_;
  std::array<uint8_t, kMessageReadSize> buffer_;
};

// True for a name that *.msg matches: the extension msg in any letter case.
bool MatchesMessageMask(std::string_view name);

}  // namespace echoforge

#endif  // ECHOFORGE_SOURCES_MESSAGE_FILE_SOURCE_H_
