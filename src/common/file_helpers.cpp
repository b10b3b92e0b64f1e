#include "common/file_helpers.h"

#include <cerrno>

namespace echoforge {
IoResult OpenExistingAnyCase(Platform& platform, const std::string& dir,
                             const std::string& name, OpenMode mode,
                             std::unique_ptr<File>* file, std::string* path) {
  if (path != nullptr) *path = dir + name;
  const IoResult exact = platform.OpenExisting(dir + name, mode, file);
  if (exact.ok() || exact.code != ENOENT) return exact;
  std::unique_ptr<Directory> search;
  if (!platform.OpenDirectory(dir, &search).ok()) return exact;
  std::string best;
  DirEntry entry;
  bool found = false;
  while (search->Next(&entry, &found).ok() && found) {
    if (EqualsIgnoringCase(entry.name, name) && (best.empty() || entry.name < best)) {
      best = entry.name;
    }
  }
  if (best.empty()) return exact;
  if (!platform.OpenExisting(dir + best, mode, file).ok()) return exact;
  if (path != nullptr) *path = dir + best;
  return IoResult::Ok();
}

IoResult OpenInDirectory(Platform& platform, const std::string& dir, const std::string& name,
                         OpenMode mode, std::unique_ptr<File>* file, std::string* path) {
  *path = (dir + name).substr(0, kMaxFileName);
  if (path->size() == dir.size() + name.size()) {
    return OpenExistingAnyCase(platform, dir, name, mode, file, path);
  }
  return platform.OpenExisting(*path, mode, file);
}

IoResult SyncAndClose(File& file) {
  const IoResult synced = file.Sync();
  const IoResult closed = file.Close();
  return synced.ok() ? closed : synced;
}

}  // namespace echoforge
