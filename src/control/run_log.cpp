// The log, in the format mailers share, appended whole lines at a time.
#include "control/run_log.h"

#include <cerrno>
#include <cstdio>

#include "common/area_types.h"
#include "common/end_mark.h"
#include "common/file_helpers.h"

namespace echoforge {
namespace {

constexpr std::size_t kFlushAt = 16384;
// How much of a log's end is read for its last line end: more than any
// line a mailer writes.
constexpr std::size_t kLookBack = 1024;
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string_view LogLineEnd(std::string_view tail, std::string_view fresh) {
  const std::size_t last = tail.find_last_of("\r\n");
  if (last == std::string_view::npos) return fresh;
  const bool lf_alone = tail[last] == '\n' && (last == 0 || tail[last - 1] != '\r');
  return lf_alone ? "\n" : "\r\n";
}

RunLog::RunLog(Platform& platform, std::string path, std::string as_written, std::string_view fresh)
    : platform_(platform), path_(std::move(path)), as_written_(std::move(as_written)),
      line_end_(fresh) {
  if (path_.empty()) {
    failed_ = true;  // no log: nothing to write, nothing to report
    return;
  }
  // A log that is there is written as any file of the run is: not through
  // another user's link, nor into another user's file with further names.
  // A log missing at our look may be made by another writer (a second run,
  // the mailer) before our open: then the file found is looked at again.
  IoResult r;
  bool created = false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    FileFacts target;
    r = CheckWrittenName(platform_, path_, &target);
    const bool missing = r.code == ENOENT;
    if (r.ok() || missing) r = platform_.OpenForAppending(path_, &file_, &created);
    FileFacts opened;
    if (r.ok()) r = file_->Facts(&opened);
    if (!r.ok() || created || (!missing && opened.identity == target.identity)) break;
    file_.reset();
    r = IoResult::Of(IoResult::Own::kReplaced);
    if (!missing) break;
  }
  directory_ = DirectoryPart(platform_, path_);
  name_unsynced_ = created;
  if (!r.ok()) {
    Fail(r);
  } else if (!created) {
    FileFacts appended;
    if (r = file_->Facts(&appended); r.ok()) r = LookAtEnd(appended.identity);
    if (!r.ok()) Fail(r);
  }
}

IoResult RunLog::LookAtEnd(const FileIdentity& appended) {
  // A log that cannot be looked at (another writer holds it so, or it is
  // no longer the file appended to) is written with the fresh line end: it
  // keeps its bytes, and the run its log.
  std::unique_ptr<File> log;
  FileFacts facts;
  if (!platform_.OpenExisting(path_, OpenMode::kReadWrite, &log).ok() || !log->Facts(&facts).ok() ||
      facts.identity != appended) {
    return IoResult::Ok();
  }
  uint64_t end = 0, size = 0;
  std::vector<uint8_t> mark;
  if (!FindListEnd(*log, &end, &size, &mark).ok()) return IoResult::Ok();
  std::string tail(std::size_t(end < kLookBack ? end : kLookBack), '\0');
  if (!log->Seek(end - tail.size()).ok() ||
      !ReadFully(*log, reinterpret_cast<uint8_t*>(tail.data()), tail.size()).ok()) {
    return IoResult::Ok();
  }
  const std::string fresh = line_end_;
  line_end_ = std::string(LogLineEnd(tail, fresh));
  // Lines behind a mark are hidden from DOS's readers, and the next DOS
  // program to append would write over them: the mark goes, as an append
  // of a DOS program takes it. The length is looked at once more right
  // before: what another writer appended meanwhile is not cut.
  if (end < size) {
    uint64_t now = 0;
    if (IoResult r = log->Size(&now); !r.ok()) return r;
    if (now == size) {
      if (IoResult r = log->Truncate(end); !r.ok()) return r;
    }
  }
  return log->Close();
}

void RunLog::Event(char mark, std::string_view text) {
  if (failed_) return;
  // A line of a report that has two is two events; none may forge a line.
  if (const std::size_t cut = text.find('\n'); cut != std::string_view::npos) {
    Event(mark, text.substr(0, cut));
    if (cut + 1 < text.size()) Event(mark, text.substr(cut + 1));
    return;
  }
  const std::string shown = VisibleLine(text);
  text = shown;
  const std::tm t = platform_.LocalTime();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%c %02d %s %02d:%02d:%02d EFRG ", mark, t.tm_mday % 100,
                kMonths[(t.tm_mon % 12 + 12) % 12], t.tm_hour % 100, t.tm_min % 100,
                t.tm_sec % 100);
  pending_ += stamp;
  pending_.append(text);
  pending_.append(line_end_);
  if (pending_.size() >= kFlushAt) Flush(false);
}

void RunLog::Flush(bool sync) {
  if (failed_) return;
  if (!pending_.empty()) {
    // One write of whole lines, appended behind whatever another writer
    // (a second run, the mailer) added: lines are never torn into each other.
    const IoResult r =
        file_->Write(reinterpret_cast<const uint8_t*>(pending_.data()), pending_.size());
    pending_.clear();
    unsynced_ = true;
    if (!r.ok()) return Fail(r);
  }
  if (!sync || !unsynced_) return;
  unsynced_ = false;
  IoResult r = file_->Sync();
  if (r.ok() && name_unsynced_) r = platform_.SyncDirectory(directory_);
  name_unsynced_ = name_unsynced_ && !r.ok();
  if (!r.ok()) Fail(r);
}

void RunLog::End() {
  ending_ = true;
  Flush(true);
}

void RunLog::Fail(IoResult r) {
  failed_ = true;
  pending_.clear();
  // A failed sync proves nothing about what reached the disk: "may".
  failure_ = "I can`t write the log " + Quoted(as_written_) + " (" + ErrorText(r, path_) + "); " +
             (ending_ ? "it may lack the end of this run" : "the run goes on without it");
}

std::string RunLog::TakeFailure() { return std::exchange(failure_, std::string()); }

}  // namespace echoforge
