#ifndef ECHOFORGE_OUTPUTS_REOPENED_FILE_H_
#define ECHOFORGE_OUTPUTS_REOPENED_FILE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "common/platform.h"
#include "common/status.h"
#include "common/file_helpers.h"

namespace echoforge {

// An output file that is closed and opened again before every area, so that
// a file replaced during the run is written where it now is, at the end it
// has now.
class ReopenedFile {
 public:
  enum class Kind { kTextList, kRecords };

  ReopenedFile(Platform& platform, OpenedFile opened, Kind kind)
      : platform_(platform), file_(std::move(opened.file)), path_(std::move(opened.path)),
        kind_(kind) {}

  // Closes the file and opens it again: a text list at its end, past any
  // end-of-file mark. On failure the file stays closed.
  IoResult Reopen();
  IoResult Size(uint64_t* size) { return file_->Size(size); }
  // Closes the file, when open.
  Status Close();

  const std::string& path() const { return path_; }

 private:
  IoResult CloseQuietly();

  Platform& platform_;
  std::unique_ptr<File> file_;
  const std::string path_;
  const Kind kind_;
};

}  // namespace echoforge

#endif  // ECHOFORGE_OUTPUTS_REOPENED_FILE_H_
