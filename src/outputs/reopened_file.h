#ifndef ECHOFORGE_OUTPUTS_REOPENED_FILE_H_
#define ECHOFORGE_OUTPUTS_REOPENED_FILE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "commit/change.h"
#include "common/file_helpers.h"
#include "common/status.h"
#include "platform/platform.h"

namespace echoforge {

// An output file that is opened again by its name when its changes are
// worked out, so that a file replaced during the run is written where it
// now is, at the end it has now.
class ReopenedFile {
 public:
  // A dry run reads only: `mode` is that of the run's data files.
  ReopenedFile(Platform& platform, OpenedFile opened, OpenMode mode)
      : platform_(platform), file_(std::move(opened.file)), path_(std::move(opened.path)),
        shown_(opened.shown.empty() ? path_ : std::move(opened.shown)), mode_(mode) {}

  // Closes the file and opens it again. On failure the file stays closed.
  IoResult Reopen();
  File& file() { return *file_; }
  // The file as the commit records it: its full path, its identity.
  IoResult Describe(FileRole role, CommitFile* described);
  Status Close();

  const std::string& path() const { return path_; }
  // The name the report gives it: as the control file writes it.
  const std::string& shown() const { return shown_; }

 private:
  Platform& platform_;
  std::unique_ptr<File> file_;
  const std::string path_;
  const std::string shown_;
  const OpenMode mode_;
};

}  // namespace echoforge

#endif  // ECHOFORGE_OUTPUTS_REOPENED_FILE_H_
