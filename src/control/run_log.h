#ifndef ECHOFORGE_CONTROL_RUN_LOG_H_
#define ECHOFORGE_CONTROL_RUN_LOG_H_

#include <memory>
#include <string>
#include <string_view>

#include "common/status.h"
#include "platform/platform.h"

namespace echoforge {

// The log a run appends to, in the format FidoNet mailers and mail
// processors share: a mark, the date and time, the program's four letters
// and the text, "+ 23 Dec 18:35:19 EFRG New area NEWECHO, Area 5", one line
// per event, ended as the host ends text lines. A log that cannot be
// opened, written or synced is not the run's end: the first failure is kept
// for the report, and the log says nothing more.
class RunLog {
 public:
  static constexpr char kInfo = '+';
  static constexpr char kWarning = '!';

  // Opens (or makes) the log at `path`; `as_written` is the name as
  // the control file writes it. No log at all when `path` is empty.
  RunLog(Platform& platform, std::string path, std::string as_written);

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

  Platform& platform_;
  const std::string path_, as_written_;
  std::unique_ptr<File> file_;
  std::string pending_;
  std::string failure_;
  bool failed_ = false;
  bool unsynced_ = false;
  bool ending_ = false;
  std::string directory_;  // of the log
  bool name_unsynced_ = false;
};

}  // namespace echoforge

#endif  // ECHOFORGE_CONTROL_RUN_LOG_H_
