// The log, in the format mailers share, appended whole lines at a time.
#include "control/run_log.h"

#include <cerrno>
#include <cstdio>

#include "common/area_types.h"
#include "common/file_helpers.h"

namespace echoforge {
namespace {

constexpr std::size_t kFlushAt = 16384;
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

RunLog::RunLog(Platform& platform, std::string path, std::string as_written)
    : platform_(platform), path_(std::move(path)), as_written_(std::move(as_written)) {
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
  if (!r.ok()) Fail(r);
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
  pending_.append(platform_.LineEnd());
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
