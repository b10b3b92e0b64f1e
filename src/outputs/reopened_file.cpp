#include "outputs/reopened_file.h"

#include "common/file_helpers.h"

namespace echoforge {

IoResult ReopenedFile::CloseQuietly() {
  if (!file_) return IoResult::Ok();
  // Nothing is written through this handle: the run writes the entries.
  const IoResult r = file_->Close();
  file_.reset();
  return r;
}

IoResult ReopenedFile::Reopen() {
  if (IoResult r = CloseQuietly(); !r.ok()) return r;
  return kind_ == Kind::kTextList ? platform_.OpenForAppend(path_, &file_)
                                  : platform_.OpenExisting(path_, OpenMode::kReadWrite, &file_);
}

Status ReopenedFile::Close() {
  if (!file_) return Status::Ok();  // the last reopen failed: nothing is open
  return Status::Check(CloseQuietly(), "closing", path_);
}

}  // namespace echoforge
