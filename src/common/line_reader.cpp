// Lines of a text file as DOS programs write them: CR, LF or CR LF, ^Z
// ends the text.
#include "common/line_reader.h"

namespace echoforge {
namespace {
constexpr uint8_t kCr = 13, kLf = 10;
}  // namespace

// Reads only once the buffer is used up. A read of 0 bytes sets eof_ for good, so nothing is read
// after that; a failed read leaves the state alone and the next call tries again.
IoResult LineReader::Fill() {
  if (pos_ < len_ || eof_) return IoResult::Ok();
  std::size_t got = 0;
  if (IoResult r = file_.Read(buffer_, sizeof buffer_, &got); !r.ok()) return r;
  pos_ = 0;
  len_ = got;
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
    uint8_t c;
    if (!Peek(&c) || c == kEndOfFileMark) return IoResult::Ok();  // the ^Z stays for AtEnd
    ++pos_;
    if (c == kLf || c == kCr) line_ended_ = true;
    if (c == kLf) return IoResult::Ok();
    if (c == kCr) break;
    // Past 255 characters the bytes are still consumed, so the next call starts at the next line.
    if (line->size() < kMaxLine) line->push_back(static_cast<char>(c));
  }
  // The CR may have been the last byte buffered, so the buffer is refilled before looking for its
  // LF.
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
