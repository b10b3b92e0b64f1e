// Opening a file the run writes or reads for the sysop: the rules on links
// and second names, and names found in any letter case.
#include "common/file_helpers.h"

#include <cerrno>

namespace echoforge {
// The exact name is tried first, and the listing is searched only when that gives ENOENT. Any
// other failure, such as a refused link or missing permission, is final, so a differently spelled
// file never hides it.
IoResult OpenExistingAnyCase(Platform& platform, const std::string& dir, const std::string& name,
                             OpenMode mode, std::unique_ptr<File>* file, std::string* path) {
  const auto open = [&](const std::string& p) { return OpenDataFile(platform, p, mode, file); };
  if (path != nullptr) *path = dir + name;
  const IoResult exact = open(dir + name);
  if (exact.ok() || exact.code != ENOENT) return exact;
  const std::string best = FindInAnyCase(platform, dir, name);
  // FindInAnyCase returns the name itself when it is taken, for instance by a link that leads
  // nowhere; trying it again would bring the same ENOENT.
  if (best.empty() || best == name) return exact;
  // An entry that vanished after the listing counts as not found, so the caller gets the error of
  // the name it asked for.
  if (IoResult r = open(dir + best); !r.ok()) return r.code == ENOENT ? exact : r;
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
    // The smallest spelling wins whatever order the entries come in: of DBridge.aa1 and
    // DBRIDGE.AA1 the second is kept, as 'R' (82) sorts before 'r' (114).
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
  // With a limit of 64, a directory written with 60 characters and a name of 12 make 72, so only
  // the first 4 characters of the name are kept. From 64 on, nothing of the name is left.
  if (named + name.size() <= kMaxNamedPath) {
    return OpenExistingAnyCase(platform, dir, name, mode, file, path);
  }
  // Cut as DOS cut the name it was given.
  *path = dir + name.substr(0, named < kMaxNamedPath ? kMaxNamedPath - named : 0);
  return OpenDataFile(platform, *path, mode, file);
}

IoResult CheckWrittenName(Platform& platform, const std::string& path, FileFacts* target) {
  // The platform's walk judges every link on the way, and at the name, by
  // the link rule.
  if (IoResult r = platform.Examine(path, true, target); !r.ok()) return r;
  if (target->type != EntryType::kRegular) return IoResult::NotRegular();
  if (target->links > 1 && !target->ours) return IoResult::Of(IoResult::Own::kForeignLinks);
  // Whoever owns it: a second name where another user may make names may
  // be theirs, given to a file of the run's user (Linux's protected_hardlinks
  // keeps that from users who cannot read the file, where it is on).
  if (target->links > 1 && target->shared_directory) {
    return IoResult::Of(IoResult::Own::kSharedLinks);
  }
  return IoResult::Ok();
}

IoResult CheckWrittenDirectory(Platform& platform, const std::string& path) {
  FileFacts facts;
  const IoResult r = platform.Examine(path.empty() ? "." : path, true, &facts);
  // Nothing there: nothing can be made in it, and the run says so then.
  if (r.code == ENOENT && r.own == IoResult::Own::kNone) return IoResult::Ok();
  return r;
}

IoResult OpenDataFile(Platform& platform, const std::string& path, OpenMode mode,
                      std::unique_ptr<File>* file) {
  FileFacts target;
  if (IoResult r = CheckWrittenName(platform, path, &target); !r.ok()) return r;
  std::unique_ptr<File> opened;
  if (IoResult r = platform.OpenExisting(path, mode, &opened); !r.ok()) return r;
  FileFacts facts;
  if (IoResult r = opened->Facts(&facts); !r.ok()) return r;
  // The name may lead elsewhere by the time it is opened, so the facts of the open handle are
  // compared with those checked before.
  if (facts.identity != target.identity) return IoResult::Of(IoResult::Own::kReplaced);
  *file = std::move(opened);
  return IoResult::Ok();
}

std::string DirectoryPart(const Platform& platform, std::string_view path) {
  // Where drive letters are native, "C:LIST.TXT" gives "C:"; elsewhere the same path has no
  // directory part.
  const std::size_t cut = path.find_last_of(platform.DriveLettersAreNative() ? "/\\:" : "/");
  return cut == std::string_view::npos ? "" : std::string(path.substr(0, cut + 1));
}

IoResult ReadFully(File& file, uint8_t* data, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    std::size_t got = 0;
    if (IoResult r = file.Read(data + done, size - done, &got); !r.ok()) return r;
    // Without this stop, a file that ends early would keep the loop running forever.
    if (got == 0) return IoResult::ShortRead();
    done += got;
  }
  return IoResult::Ok();
}

IoResult SyncAndClose(File& file) {
  const IoResult synced = file.Sync();
  // The file is closed even when the sync failed, so the handle is not left open.
  const IoResult closed = file.Close();
  return synced.ok() ? closed : synced;
}

}  // namespace echoforge
