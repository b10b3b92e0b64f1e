/*
 * Carries out and takes back single FileChange records. MakeChange sends a directory to the
 * platform, a patch straight to WriteAt, and an append through Append, which first looks at the
 * file to see whether the entry is there already, may be written, or no longer fits. Trouble has
 * two ways out: a reason in *lost with an Ok status lets the run go on, while a Stop status ends
 * it. UndoChange works from the same record, using the old bytes and lengths stored in it.
 */
#include "common/file_change.h"

#include <algorithm>
#include <cerrno>

namespace echoforge {
namespace {

// Reads up to size bytes at offset; fewer where the file ends.
IoResult ReadAt(File& file, uint64_t offset, std::size_t size, std::vector<uint8_t>* bytes) {
  bytes->assign(size, 0);
  if (IoResult r = file.Seek(offset); !r.ok()) return r;
  std::size_t done = 0;
  while (done < size) {
    std::size_t got = 0;
    if (IoResult r = file.Read(bytes->data() + done, size - done, &got); !r.ok()) return r;
    if (got == 0) break;
    done += got;
  }
  // Cutting the buffer to what was read keeps the zero filling from passing as file content when
  // the caller compares it.
  bytes->resize(done);
  return IoResult::Ok();
}

// Each step runs only if the one before it succeeded, and r keeps the first failure. The results
// of the clean-up are not reported, so the caller learns the original cause.
Status WriteAt(File& file, const FileChange& c) {
  IoResult r = file.Seek(c.offset);
  if (r.ok()) r = file.Write(c.bytes.data(), c.bytes.size());
  if (r.ok()) r = file.Sync();
  if (r.ok()) return Status::Ok();
  // Never leave a half-written change behind: a patch gets its old bytes
  // back, an entry is cut off again.
  if (c.kind == FileChange::Kind::kPatch) {
    // A patch may run past the old end, and then `before` is shorter than `bytes`. With 4 bytes at
    // offset 8 of a 10-byte file, `before` holds 2 bytes, and the file is cut back from 12 to 10.
    if (file.Seek(c.offset).ok() && file.Write(c.before.data(), c.before.size()).ok()) {
      if (c.offset + c.bytes.size() > c.size_before) (void)file.Truncate(c.size_before);
      (void)file.Sync();
    }
  } else if (file.Truncate(c.offset).ok()) {
    (void)file.Sync();
  }
  return Status::Stop(r, "writing", c.path);
}

// Takes the file's present length as evidence of what happened since. For 6 bytes at offset 4 of a
// 4-byte file, a length of 10 or more with the same bytes in place means done; otherwise lengths 4
// to 10 are written over, and 2 or 17 are reported as lost.
Status Append(File& file, const FileChange& c, std::string* lost) {
  uint64_t size = 0;
  EF_TRY(Status::Check(file.Size(&size), "reading the length of", c.path));
  const uint64_t end = c.offset + c.bytes.size();
  if (size >= end) {
    std::vector<uint8_t> there;
    EF_TRY(Status::Check(ReadAt(file, c.offset, c.bytes.size(), &there), "reading", c.path));
    if (there == c.bytes) return Status::Ok();  // made by the run that began the area
  }
  // The file holds nothing behind the place this entry covers: what is there
  // is its own torn start or the tail it was to overwrite.
  if (size >= c.size_before && size <= std::max(end, c.size_before)) return WriteAt(file, c);
  *lost = "`" + c.path + "` has changed since the run that began the area";
  return Status::Ok();
}

}  // namespace

FileChange FileChange::Patch(std::string path, uint64_t offset, std::vector<uint8_t> bytes,
                             std::vector<uint8_t> before, uint64_t size_before) {
  FileChange c;
  c.kind = Kind::kPatch;
  c.path = std::move(path);
  c.offset = offset;
  c.size_before = size_before;
  c.bytes = std::move(bytes);
  c.before = std::move(before);
  return c;
}

FileChange FileChange::Append(std::string path, uint64_t offset, uint64_t size_before,
                              std::vector<uint8_t> bytes) {
  FileChange c;
  c.kind = Kind::kAppend;
  c.path = std::move(path);
  c.offset = offset;
  c.size_before = size_before;
  c.bytes = std::move(bytes);
  return c;
}

FileChange FileChange::MakeDirectory(std::string path) {
  FileChange c;
  c.kind = Kind::kMakeDirectory;
  c.path = std::move(path);
  return c;
}

Status MakeChange(Platform& platform, const FileChange& c, std::string* lost) {
  // An empty *lost is how the caller knows that the change stands, so text from an earlier call
  // must not remain.
  lost->clear();
  if (c.kind == FileChange::Kind::kMakeDirectory) {
    const IoResult r = platform.MakeDirectory(c.path);
    if (!r.ok() && r.code != EEXIST) {
      *lost = "its directory `" + c.path + "` could not be made (" + ErrorText(r.code) + ")";
    }
    return Status::Ok();
  }
  std::unique_ptr<File> file;
  if (IoResult r = platform.OpenExisting(c.path, OpenMode::kReadWrite, &file); !r.ok()) {
    // A file that is gone loses its entry; any other failure is the run's.
    if (r.code != ENOENT) return Status::Stop(r, "opening", c.path);
    *lost = "`" + c.path + "` could not be opened (" + ErrorText(r.code) + ")";
    return Status::Ok();
  }
  const Status made = c.kind == FileChange::Kind::kPatch ? WriteAt(*file, c)
                                                         : Append(*file, c, lost);
  // The file is closed before `made` is looked at, so it is closed after a failed write too, and
  // the write's failure is reported ahead of one from closing.
  const IoResult closed = file->Close();
  EF_TRY(made);
  return Status::Check(closed, "closing", c.path);
}

Status UndoChange(Platform& platform, const FileChange& c) {
  if (c.kind == FileChange::Kind::kMakeDirectory) return Status::Ok();
  std::unique_ptr<File> file;
  if (IoResult r = platform.OpenExisting(c.path, OpenMode::kReadWrite, &file); !r.ok()) {
    // With the file gone there is no entry left to take back, so this counts as success.
    return r.code == ENOENT ? Status::Ok() : Status::Stop(r, "opening", c.path);
  }
  IoResult r = IoResult::Ok();
  if (c.kind == FileChange::Kind::kPatch) {
    r = file->Seek(c.offset);
    if (r.ok()) r = file->Write(c.before.data(), c.before.size());
    if (r.ok() && c.offset + c.bytes.size() > c.size_before) r = file->Truncate(c.size_before);
  } else {
    uint64_t size = 0;
    r = file->Size(&size);
    // Only an entry that ends the file exactly is cut: 4 bytes at offset 4 need a length of 8. At
    // 13 bytes something follows the entry, and the file is left as it is.
    if (r.ok() && size == c.offset + c.bytes.size()) r = file->Truncate(c.offset);
  }
  // Syncing before the close puts the restored state on disk before success is reported.
  if (r.ok()) r = file->Sync();
  const IoResult closed = file->Close();
  EF_TRY(Status::Check(r, "taking back the entry in", c.path));
  return Status::Check(closed, "closing", c.path);
}

}  // namespace echoforge
