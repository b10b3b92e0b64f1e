#ifndef ECHOFORGE_TESTS_SUPPORT_GROWING_FILE_H_
#define ECHOFORGE_TESTS_SUPPORT_GROWING_FILE_H_

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/platform.h"
#include "support/forwarding_platform.h"

namespace echoforge::testing {

// A file in memory that another program keeps writing to while it is
// read: each Read delivers at most `chunk` bytes, and behind it `growth`
// more bytes stand at the end (for the first 10 000 reads: a reader that
// follows the file fails its test rather than never ending it). For
// readers that must stop at the length a file had when it was opened, and
// for lines split across reads.
class GrowingFile : public File {
 public:
  GrowingFile(std::string text, std::size_t chunk, std::string growth = "")
      : text_(std::move(text)), chunk_(chunk), growth_(std::move(growth)) {}

  IoResult Read(uint8_t* buffer, std::size_t size, std::size_t* got) override {
    *got = pos_ < text_.size() ? std::min({size, chunk_, text_.size() - pos_}) : 0;
    if (*got > 0) std::memcpy(buffer, text_.data() + pos_, *got);
    pos_ += *got;
    ++reads_;
    read_ += *got;
    if (reads_ <= 10000) text_ += growth_;
    return IoResult::Ok();
  }
  IoResult Write(const uint8_t*, std::size_t) override { return IoResult::OsError(EBADF); }
  IoResult Seek(uint64_t offset) override {
    pos_ = std::size_t(offset);
    return IoResult::Ok();
  }
  IoResult Size(uint64_t* size) override {
    *size = text_.size();
    return IoResult::Ok();
  }
  IoResult Truncate(uint64_t) override { return IoResult::OsError(EBADF); }
  IoResult Sync() override { return IoResult::Ok(); }
  IoResult Facts(FileFacts* facts) override {
    *facts = FileFacts{};
    facts->type = EntryType::kRegular;
    facts->size = text_.size();
    return IoResult::Ok();
  }
  IoResult Lock() override { return IoResult::Ok(); }
  IoResult Close() override { return IoResult::Ok(); }

  // How many Reads were made, and how many bytes they delivered in all.
  int reads() const { return reads_; }
  std::size_t read() const { return read_; }

 private:
  std::string text_;
  const std::size_t chunk_;
  const std::string growth_;
  std::size_t pos_ = 0;
  int reads_ = 0;
  std::size_t read_ = 0;
};

// Forwards every call; before each of the first `times` reads of the file
// opened as `opened` (the name the run opens it by), `growth` is appended
// to it at `path`: another program that writes to the file while the run
// reads it, on a real file.
class GrowingPlatform : public ForwardingPlatform {
 public:
  GrowingPlatform(Platform& base, std::string opened, std::string path, std::string growth,
                  int times)
      : ForwardingPlatform(base), read_("read " + std::move(opened)), path_(std::move(path)),
        growth_(std::move(growth)), times_(times) {}

  Interception Intercept(const std::string& call, CallKind) override {
    if (call == read_ && grown_ < times_) {
      ++grown_;
      std::ofstream(path_, std::ios::binary | std::ios::app) << growth_;
    }
    return {};
  }
  // How often it grew the file: the run's reads of it, up to `times`.
  int grown() const { return grown_; }

 private:
  const std::string read_, path_, growth_;
  const int times_;
  int grown_ = 0;
};

}  // namespace echoforge::testing

#endif  // ECHOFORGE_TESTS_SUPPORT_GROWING_FILE_H_
