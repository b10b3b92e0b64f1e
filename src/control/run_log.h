#ifndef ECHOFORGE_CONTROL_RUN_LOG_H_
#define ECHOFORGE_CONTROL_RUN_LOG_H_

#include <memory>
#include <string>
#include <string_view>

#include "common/status.h"
#include "platform/platform.h"

namespace echoforge {

// How the lines appended to a log end, from the log's text as it ends
// (its last bytes before an end-of-file mark): as its last line end, CR LF
// or LF (a CR alone counts as CR LF, a DOS program's line end); a log with
// no line end in it (an empty one) takes `fresh`. Text behind the last
// line end is left as it is: it may be a line another writer is writing at
// this moment (a long write reaches the file, and its length, piece by
// piece), which a line end put in front of ours would tear.
std::string_view LogLineEnd(std::string_view tail, std::string_view fresh);

// The log a run appends to, in the format FidoNet mailers and mail
// processors share: a mark, the date and time, the program's four letters
// and the text, "+ 23 Dec 18:35:19 EFRG New area NEWECHO, Area 5", one line
// per event, ended as the log's lines end (LogLineEnd). A log that cannot
// be opened, written or synced is not the run's end: the first failure is
// kept for the report, and the log says nothing more.
class RunLog {
 public:
  static constexpr char kInfo = '+';
  static constexpr char kWarning = '!';

  // Opens (or makes) the log at `path`; `as_written` is the name as
  // the control file writes it. No log at all when `path` is empty. A log
  // that is there is looked at once, at its end: its line end is kept, and
  // an end-of-file mark (^Z) among its last 128 bytes is cut, as the DOS
  // programs that append to it cut it (text behind the mark is hidden from
  // DOS's readers). `fresh`: the line end of a log made now.
  RunLog(Platform& platform, std::string path, std::string as_written, std::string_view fresh);

  void Event(char mark, std::string_view text);
  // Writes what the events since the last flush said; with `sync`, brings
  // it to disk too.
  void Flush(bool sync = true);
  // The last flush, synced: a failure now says that the log may lack the
  // run's end rather than that the run goes on without it.
  void End();
  // The line that says why the log cannot be written, once; empty when
  // there is none to tell (yet, or any more).
  std::string TakeFailure();
  // A log made by this run has its name made durable at the first sync,
  // unless its directory was synced meanwhile for another name.
  const std::string& directory() const { return directory_; }
  void DirectorySynced() { name_unsynced_ = false; }

 private:
  void Fail(IoResult r);
  // The line end of a log that is there, and its mark cut; the file opened
  // for that must be the one appended to.
  IoResult LookAtEnd(const FileIdentity& appended);

  Platform& platform_;
  const std::string path_, as_written_;
  std::unique_ptr<File> file_;
  std::string pending_;
  std::string failure_;
  bool failed_ = false;
  bool unsynced_ = false;
  bool ending_ = false;
  std::string line_end_;
  std::string directory_;  // of the log
  bool name_unsynced_ = false;
};

}  // namespace echoforge

#endif  // ECHOFORGE_CONTROL_RUN_LOG_H_
