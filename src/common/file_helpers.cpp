#include "common/file_helpers.h"

#include <cerrno>

namespace echoforge {
IoResult OpenExistingAnyCase(Platform& platform, const std::string& dir,
                             const std::string& name, OpenMode mode,
                             std::unique_ptr<File>* file, std::string* path) {
  if (path != nullptr) *path = dir + name;
  const IoResult exact = platform.OpenExisting(dir + name, mode, file);
  if (exact.ok() || exact.code != ENOENT) return exact;
  const std::string best = FindInAnyCase(platform, dir, name);
  if (best.empty() || best == name) return exact;
  if (!platform.OpenExisting(dir + best, mode, file).ok()) return exact;
  if (path != nullptr) *path = dir + best;
  return IoResult::Ok();
}

std::string FindInAnyCase(Platform& platform, const std::string& dir, const std::string& name) {
  bool exists = false;
  if (platform.Exists(dir + name, &exists).ok() && exists) return name;
  std::unique_ptr<Directory> search;
  if (!platform.OpenDirectory(dir, &search).ok()) return "";
  std::string best;
  DirEntry entry;
  bool found = false;
  while (search->Next(&entry, &found).ok() && found) {
    if (EqualsIgnoringCase(entry.name, name) && (best.empty() || entry.name < best)) {
      best = entry.name;
    }
  }
  return best;
}

IoResult OpenInDirectory(Platform& platform, const std::string& dir, const std::string& name,
                         OpenMode mode, std::unique_ptr<File>* file, std::string* path,
                         std::size_t named) {
  if (named == std::string::npos) named = dir.size();
  if (named + name.size() <= kMaxFileName) {
    return OpenExistingAnyCase(platform, dir, name, mode, file, path);
  }
  // Cut as DOS cut the name it was given.
  *path = dir + name.substr(0, named < kMaxFileName ? kMaxFileName - named : 0);
  return platform.OpenExisting(*path, mode, file);
}

IoResult SyncAndClose(File& file) {
  const IoResult synced = file.Sync();
  const IoResult closed = file.Close();
  return synced.ok() ? closed : synced;
}

}  // namespace echoforge
