// Lines of a text file as DOS programs write them: CR, LF or CR LF, ^Z
// ends the text.
#include "common/line_reader.h"

#include <algorithm>

namespace echoforge {
namespace {
constexpr uint8_t kCr = 13, kLf = 10;
}  // namespace

IoResult LineReader::Fill() {
  if (pos_ < len_ || eof_) return IoResult::Ok();
  const std::size_t want = std::size_t(std::min<uint64_t>(sizeof buffer_, left_));
  std::size_t got = 0;
  if (want > 0) {
    if (IoResult r = file_.Read(buffer_, want, &got); !r.ok()) return r;
  }
  pos_ = 0;
  len_ = got;
  left_ -= got;
  eof_ = got == 0;
  return IoResult::Ok();
}

bool LineReader::Peek(uint8_t* c) const {
  if (pos_ >= len_) return false;
  *c = buffer_[pos_];
  return true;
}

IoResult LineReader::ReadLine(std::string* line) {
  line->clear();
  line_ended_ = false;
  for (;;) {
    if (IoResult r = Fill(); !r.ok()) return r;
    if (pos_ >= len_) return IoResult::Ok();
    // The line's bytes in this buffer at once: a list of millions of lines
    // is read at the speed of the disk, not of a call per byte.
    std::size_t end = pos_;
    while (end < len_ && buffer_[end] != kCr && buffer_[end] != kLf &&
           buffer_[end] != kEndOfFileMark) {
      ++end;
    }
    const std::size_t take = std::min(end - pos_, kMaxLine - line->size());
    line->append(reinterpret_cast<const char*>(buffer_ + pos_), take);
    pos_ = end;
    if (end == len_) continue;
    const uint8_t c = buffer_[pos_];
    if (c == kEndOfFileMark) return IoResult::Ok();  // the ^Z stays for AtEnd
    ++pos_;
    line_ended_ = true;
    if (c == kLf) return IoResult::Ok();
    break;  // a CR, perhaps with its LF behind it
  }
  if (IoResult r = Fill(); !r.ok()) return r;
  uint8_t c;
  if (Peek(&c) && c == kLf) ++pos_;
  return IoResult::Ok();
}

IoResult LineReader::AtEnd(bool* end) {
  if (IoResult r = Fill(); !r.ok()) return r;
  uint8_t c;
  *end = !Peek(&c) || c == kEndOfFileMark;
  return IoResult::Ok();
}

bool LineReader::TextBehindEndMark() {
  for (;;) {
    if (!Fill().ok()) return false;
    uint8_t c;
    if (!Peek(&c)) return false;
    // The first byte taken is normally the ^Z that ReadLine left in place.
    ++pos_;
    if (c != kEndOfFileMark && c != kCr && c != kLf && c != ' ' && c != '\t' && c != 0) return true;
  }
}

}  // namespace echoforge
