#include "platform/platform_common.h"

#include <chrono>
#include <thread>

#include "platform/platform.h"

namespace echoforge {

std::string_view CrLfLines::Convert(std::string_view text) {
  if (text.empty()) return text;
  const bool before = after_cr_;
  after_cr_ = text.back() == '\r';
  std::size_t lf = text.find('\n');
  if (lf == std::string_view::npos) return text;
  converted_.clear();
  std::size_t from = 0;
  for (; lf != std::string_view::npos; lf = text.find('\n', lf + 1)) {
    const bool cr = lf > 0 ? text[lf - 1] == '\r' : before;
    converted_.append(text.substr(from, lf - from));
    converted_.append(cr ? "\n" : "\r\n");
    from = lf + 1;
  }
  converted_.append(text.substr(from));
  return converted_;
}

int ReadingThreadsFor(int processors) {
  int n = processors;
  if (n <= 0) n = int(std::thread::hardware_concurrency());
  return n <= 0 ? 1 : n > kMaxReadingThreads ? kMaxReadingThreads : n;
}

std::tm LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  ::localtime_s(&local, &now);
#else
  ::localtime_r(&now, &local);
#endif
  return local;
}

int64_t WallClockNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void Directory::ReadHead(const DirEntry& entry, std::span<uint8_t> buffer, HeadReader::Head* head) {
  head->bytes = {};
  head->open = head->read = head->close = IoResult::Ok();
  std::unique_ptr<File> file;
  head->open = OpenFile(entry, OpenMode::kReadOnly, &file);
  if (!head->open.ok()) return;
  std::size_t got = 0;
  head->read = file->Read(buffer.data(), buffer.size(), &got);
  if (head->read.ok()) head->bytes = buffer.first(got);
  head->close = file->Close();
}

}  // namespace echoforge
