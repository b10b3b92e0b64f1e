#ifndef ECHOFORGE_COMMON_LINE_READER_H_
#define ECHOFORGE_COMMON_LINE_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace echoforge {

// Reads a text file line by line: a line ends at CR, at CR LF or at a lone
// LF, so that a file saved by a DOS editor and one saved by a Unix editor
// read alike; ^Z ends the file; a line over 255 characters is cut and the
// rest of it skipped. No more than `limit` bytes are read from where the
// file stands: given the file's length when it was opened, a file that
// grows while it is read (a writer that never stops) ends where it ended
// then.
class LineReader {
 public:
  static constexpr std::size_t kMaxLine = 255;

  explicit LineReader(File& file, uint64_t limit = UINT64_MAX) : file_(file), left_(limit) {}

  IoResult ReadLine(std::string* line);
  // True at the physical end and in front of a ^Z.
  IoResult AtEnd(bool* end);
  // Whether the last line read ended in a line end, rather than at a ^Z or
  // at the file's end.
  bool line_ended() const { return line_ended_; }
  // At the end: whether a ^Z has text behind it, anything but further marks,
  // line ends, blanks, tabs and NULs (a sysop's lines appended below the
  // mark, which no reader sees). Reads on to the first such byte; a read that
  // fails counts as no text, since nothing behind the mark is used.
  bool TextBehindEndMark();

 private:
  // Makes sure a byte is buffered unless the file is at its end.
  IoResult Fill();
  bool Peek(uint8_t* c) const;

  File& file_;
  uint8_t buffer_[4096];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  uint64_t left_;  // of the limit
  bool eof_ = false;
  bool line_ended_ = false;
};

}  // namespace echoforge

#endif  // ECHOFORGE_COMMON_LINE_READER_H_
