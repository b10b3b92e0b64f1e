// An output's file, closed and opened again by its name before planning.
#include "outputs/reopened_file.h"

namespace echoforge {

IoResult ReopenedFile::Reopen() {
  if (file_) {
    // Nothing is written through this handle: the commit writes the entries.
    const IoResult closed = file_->Close();
    file_.reset();
    if (!closed.ok()) return closed;
  }
  return OpenDataFile(platform_, path_, mode_, &file_);
}

IoResult ReopenedFile::Describe(FileRole role, CommitFile* described) {
  FileFacts facts;
  if (IoResult r = file_->Facts(&facts); !r.ok()) return r;
  described->role = role;
  described->identity = facts.identity;
  return platform_.RealPath(path_, &described->path);
}

Status ReopenedFile::Close() {
  if (!file_) return Status::Ok();  // the last reopen failed: nothing is open
  const IoResult r = file_->Close();
  file_.reset();
  return Status::Check(r, "closing", path_);
}

}  // namespace echoforge
