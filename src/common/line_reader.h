#ifndef ECHOFORGE_COMMON_LINE_READER_H_
#define ECHOFORGE_COMMON_LINE_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/platform.h"

namespace echoforge {

// Reads a text file line by line: a line ends at CR, at CR LF or at a lone
// LF, so that a file saved by a DOS editor and one saved by a Unix editor
// read alike; ^Z ends the file; a line over 255 characters is cut and the
// rest of it skipped.
class LineReader {
 public:
  static constexpr std::size_t kMaxLine = 255;

  explicit LineReader(File& file) : file_(file) {}

  IoResult ReadLine(std::string* line);
  // True at the physical end and in front of a ^Z.
  IoResult AtEnd(bool* end);

 private:
  // Makes sure a byte is buffered unless the file is at its end.
  IoResult Fill();
  bool Peek(uint8_t* c) const;

  File& file_;
  uint8_t buffer_[4096];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool eof_ = false;
};

}  // namespace echoforge

#endif  // ECHOFORGE_COMMON_LINE_READER_H_
