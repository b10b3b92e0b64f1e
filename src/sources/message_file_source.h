#ifndef ECHOFORGE_SOURCES_MESSAGE_FILE_SOURCE_H_
#define ECHOFORGE_SOURCES_MESSAGE_FILE_SOURCE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/platform.h"
#include "control/interfaces.h"

namespace echoforge {

// What one stored message (FTS-0001) yields.
struct MessageEvaluation {
  FeedNode feed;
  std::string tag;  // empty: the message yields no tag
};

constexpr std::size_t kMessageHeaderSize = 190;
constexpr std::size_t kMessageReadSize = 390;  // the header and 200 text bytes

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
// system lists them and offers each message's tag with its sender.
class MessageFileSource : public TagSource {
 public:
  static constexpr int kEndOfSearch = 18;

  MessageFileSource(Platform& platform, std::string mail_dir, OpenMode mode);

  int Start() override;
  Status ReadTag(AreaTag* tag, FeedNode* feed) override;
  int Advance() override;

 private:
  Platform& platform_;
  const std::string mail_dir_;
  const OpenMode mode_;
  std::unique_ptr<Directory> search_;
  DirEntry entry_;
  std::array<uint8_t, kMessageReadSize> buffer_;
};

// True for a name that *.msg matches: the extension msg in any letter case.
bool MatchesMessageMask(std::string_view name);

}  // namespace echoforge

#endif  // ECHOFORGE_SOURCES_MESSAGE_FILE_SOURCE_H_
