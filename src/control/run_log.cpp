#include "control/run_log.h"

#include <cstdio>

namespace echoforge {
namespace {

constexpr std::size_t kFlushAt = 16384;
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

RunLog::RunLog(Platform& platform, std::string path, std::string named)
    : platform_(platform), path_(std::move(path)), named_(std::move(named)) {
  if (path_.empty()) {
    failed_ = true;  // no log: nothing to write, nothing to report
    return;
  }
  if (IoResult r = platform_.OpenOrCreate(path_, &file_); !r.ok()) Fail(r);
}

void RunLog::Event(char mark, std::string_view text) {
  if (failed_) return;
  const std::tm t = platform_.LocalTime();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%c %02d %s %02d:%02d:%02d EFRG ", mark, t.tm_mday % 100,
                kMonths[(t.tm_mon % 12 + 12) % 12], t.tm_hour % 100, t.tm_min % 100,
                t.tm_sec % 100);
  pending_ += stamp;
  pending_.append(text);
  pending_.append(platform_.LineEnd());
  if (pending_.size() >= kFlushAt) Flush();
}

void RunLog::Flush() {
  if (failed_ || pending_.empty()) return;
  uint64_t end = 0;
  IoResult r = file_->Size(&end);
  if (r.ok()) r = file_->Seek(end);
  if (r.ok()) r = file_->Write(reinterpret_cast<const uint8_t*>(pending_.data()), pending_.size());
  if (r.ok()) r = file_->Sync();
  if (!r.ok()) {
    (void)file_->Truncate(end);  // no torn line
    return Fail(r);
  }
  pending_.clear();
}

void RunLog::Fail(IoResult r) {
  failed_ = true;
  pending_.clear();
  failure_ = "I can`t write the log `" + named_ + "` (" + ErrorText(r.code) +
             "); the run goes on without it";
}

std::string RunLog::TakeFailure() { return std::exchange(failure_, std::string()); }

}  // namespace echoforge
