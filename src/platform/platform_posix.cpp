// The platform on POSIX systems: every system call of the program is here
// (and, for the mail directory's io_uring reads, in platform_uring.cpp).
#include "platform/native_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/ansi_escapes.h"
#include "platform/platform_common.h"
#include "platform/posix_walk.h"
#ifdef ECHOFORGE_HAVE_LIBURING
#include "platform/platform_uring.h"
#endif

namespace echoforge {
namespace {

using posix::Fd;
using posix::LastName;
using posix::Walked;

IoResult LastError() { return IoResult::OsError(errno); }

EntryType TypeOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryType::kRegular;
  if (S_ISDIR(mode)) return EntryType::kDirectory;
  if (S_ISLNK(mode)) return EntryType::kLink;
  return EntryType::kOther;
}

FileFacts FactsOf(const struct stat& st) {
  FileFacts f;
  f.type = TypeOfMode(st.st_mode);
  f.identity = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
  f.size = uint64_t(st.st_size);
  f.links = uint64_t(st.st_nlink);
  f.owner = uint32_t(st.st_uid);
  f.group = uint32_t(st.st_gid);
  f.ours = st.st_uid == ::geteuid();
  f.others_may_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  f.group_may_write = (st.st_mode & S_IWGRP) != 0;
  f.anyone_may_write = (st.st_mode & S_IWOTH) != 0;
  f.sticky = (st.st_mode & S_ISVTX) != 0;
  return f;
}

// Whether another user than the run's may make or replace names in the
// directory: its owner, or its group or anyone by its mode.
bool OthersMayWriteIn(int dir) {
  struct stat st;
  if (::fstat(dir, &st) != 0) return true;
  return st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

int OpenFlags(OpenMode mode) {
  return (mode == OpenMode::kReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY;
}

IoResult WriteAll(int fd, const uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (n == 0) return IoResult::ShortWrite();
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return IoResult::Ok();
}

// One read, again where a signal cut it short.
IoResult ReadOnce(int fd, uint8_t* buffer, std::size_t size, std::size_t* got) {
  *got = 0;
  ssize_t n;
  do {
    n = ::read(fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return LastError();
  *got = static_cast<std::size_t>(n);
  return IoResult::Ok();
}

// The descriptor is gone either way; EINTR does not say it failed.
IoResult CloseFd(int fd) {
  if (::close(fd) != 0 && errno != EINTR) return LastError();
  return IoResult::Ok();
}

class PosixFile : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  IoResult Read(uint8_t* buffer, std::size_t size, std::size_t* got) override {
    return ReadOnce(fd_, buffer, size, got);
  }

  IoResult ReadAt(uint64_t offset, uint8_t* buffer, std::size_t size, std::size_t* got) override {
    *got = 0;
    ssize_t n;
    do {
      n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) return LastError();
    *got = static_cast<std::size_t>(n);
    return IoResult::Ok();
  }

  IoResult Write(const uint8_t* data, std::size_t size) override {
    return WriteAll(fd_, data, size);
  }

  IoResult Seek(uint64_t offset) override {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return LastError();
    return IoResult::Ok();
  }

  IoResult Size(uint64_t* size) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return LastError();
    *size = static_cast<uint64_t>(st.st_size);
    return IoResult::Ok();
  }

  IoResult Truncate(uint64_t size) override {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return LastError();
    return IoResult::Ok();
  }

  IoResult Sync() override {
    if (::fsync(fd_) != 0 && errno != EINVAL) return LastError();  // EINVAL: not syncable
    return IoResult::Ok();
  }

  IoResult Facts(FileFacts* facts) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return LastError();
    *facts = FactsOf(st);
    return IoResult::Ok();
  }

  // flock, not fcntl: an fcntl lock would go with the first close of any
  // other handle this process has on the file.
  IoResult Lock() override {
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EINTR) return LastError();
    }
    return IoResult::Ok();
  }

  IoResult Close() override {
    const int fd = fd_;
    fd_ = -1;
    return fd >= 0 ? CloseFd(fd) : IoResult::Ok();
  }

  IoResult ChangeOwner(uint32_t user) override {
    if (::fchown(fd_, uid_t(user), gid_t(-1)) != 0) return LastError();
    return IoResult::Ok();
  }

 private:
  int fd_;
};

EntryType TypeOf(unsigned char d_type) {
  switch (d_type) {
    case DT_REG: return EntryType::kRegular;
    case DT_DIR: return EntryType::kDirectory;
    case DT_LNK: return EntryType::kLink;
    case DT_UNKNOWN: return EntryType::kUnknown;
    default: return EntryType::kOther;
  }
}

// Opens the regular file `name` of `dir`, which a walk found there as
// `seen`; the file opened must be that one. O_NONBLOCK: should a FIFO come
// in between, neither the open nor a read waits for its writer; O_NOFOLLOW:
// a link put there meanwhile is not followed.
IoResult OpenSeen(int dir, const std::string& name, const struct stat& seen, int flags, int* fd) {
  if (!S_ISREG(seen.st_mode)) return IoResult::NotRegular();
  *fd = ::openat(dir, name.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
  if (*fd < 0) return errno == ELOOP ? IoResult::Of(IoResult::Own::kReplaced) : LastError();
  struct stat opened;
  IoResult r = IoResult::Ok();
  if (::fstat(*fd, &opened) != 0) {
    r = LastError();
  } else if (!S_ISREG(opened.st_mode) || opened.st_dev != seen.st_dev ||
             opened.st_ino != seen.st_ino) {
    r = IoResult::Of(IoResult::Own::kReplaced);
  }
  if (!r.ok()) {
    ::close(*fd);
    *fd = -1;
  }
  return r;
}

// Opens what a walk reached as a regular file. A dry run's kReadOnlyIfWritable
// asks the kernel whether the run could write it, on the name itself.
IoResult OpenWalked(const Walked& w, OpenMode mode, int* fd) {
  if (!w.exists || w.name.empty()) return IoResult::OsError(w.name.empty() ? EISDIR : ENOENT);
  if (S_ISLNK(w.st.st_mode)) return IoResult::OsError(ELOOP);
  if (!S_ISREG(w.st.st_mode)) return IoResult::NotRegular();
  if (mode == OpenMode::kReadOnlyIfWritable &&
      ::faccessat(w.dir.get(), w.name.c_str(), W_OK, AT_EACCESS) != 0) {
    return LastError();
  }
  return OpenSeen(w.dir.get(), w.name, w.st, OpenFlags(mode), fd);
}

IoResult MakeNew(int dir, const std::string& name, std::unique_ptr<File>* file) {
  const int fd =
      ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
               S_IRUSR | S_IWUSR);
  if (fd < 0) return LastError();
  auto made = std::make_unique<PosixFile>(fd);
  // The umask can take bits away, never add them; but a file the run
  // trusts later must not depend on it.
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) return LastError();
  *file = std::move(made);
  return IoResult::Ok();
}

int64_t Nanoseconds(int64_t seconds, int64_t nanoseconds) {
  return seconds * 1000000000 + nanoseconds;
}

// statx asks only for what a stamp holds, which a network file system may
// answer without fetching the rest; where the kernel has no statx (before
// 4.11), fstatat tells the same.
IoResult LookAt(int dir, const char* name, FileStamp* stamp) {
#ifdef STATX_INO
  constexpr unsigned kWanted = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_CTIME | STATX_MTIME;
  static std::atomic<bool> no_statx{false};
  if (!no_statx.load(std::memory_order_relaxed)) {
    struct statx x;
    if (::statx(dir, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kWanted, &x) == 0) {
      // A file system that keeps no change time gives no stamp to trust.
      if ((x.stx_mask & kWanted) != kWanted) return IoResult::OsError(ENOTSUP);
      stamp->type = TypeOfMode(x.stx_mode);
      stamp->identity = {uint64_t(::makedev(x.stx_dev_major, x.stx_dev_minor)), x.stx_ino};
      stamp->size = x.stx_size;
      stamp->changed = Nanoseconds(x.stx_ctime.tv_sec, x.stx_ctime.tv_nsec);
      stamp->modified = Nanoseconds(x.stx_mtime.tv_sec, x.stx_mtime.tv_nsec);
      return IoResult::Ok();
    }
    if (errno != ENOSYS) return LastError();
    no_statx.store(true, std::memory_order_relaxed);
  }
#endif
  struct stat st;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
  stamp->type = TypeOfMode(st.st_mode);
  stamp->identity = {uint64_t(st.st_dev), uint64_t(st.st_ino)};
  stamp->size = uint64_t(st.st_size);
  stamp->changed = Nanoseconds(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  stamp->modified = Nanoseconds(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return IoResult::Ok();
}

IoResult SyncFd(int fd) {
  if (::fsync(fd) != 0 && errno != EINVAL) return LastError();  // EINVAL: not syncable
  return IoResult::Ok();
}

class PosixDirectory : public Directory {
 public:
  // `fd`: the directory, open for reading; `path`: its full path.
  PosixDirectory(Fd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
  ~PosixDirectory() override {
    if (dir_ != nullptr) ::closedir(dir_);
  }

  IoResult Next(DirEntry* entry, bool* found) override {
    if (dir_ == nullptr) {
      // The listing reads a descriptor of its own: fd_ stays what the
      // names in the directory are reached through.
      const int listing = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
      if (listing < 0) return LastError();
      dir_ = ::fdopendir(listing);
      if (dir_ == nullptr) {
        const IoResult r = LastError();
        ::close(listing);
        return r;
      }
    }
    for (;;) {
      errno = 0;
      const struct dirent* d = ::readdir(dir_);
      if (d == nullptr) {
        *found = false;
        return errno == 0 ? IoResult::Ok() : LastError();
      }
      if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
      entry->name = d->d_name;
      entry->type = TypeOf(d->d_type);
      *found = true;
      return IoResult::Ok();
    }
  }

  IoResult OpenFile(const DirEntry& entry, OpenMode mode, std::unique_ptr<File>* file) override {
    int fd = -1;
    if (IoResult r = OpenEntry(entry, mode, &fd); !r.ok()) return r;
    *file = std::make_unique<PosixFile>(fd);
    return IoResult::Ok();
  }

  // The same calls as OpenFile, File::Read and File::Close, without the
  // File: one message of a mail directory read with one worker.
  void ReadHead(const DirEntry& entry, std::span<uint8_t> buffer, HeadReader::Head* head) override {
    head->bytes = {};
    head->read = head->close = IoResult::Ok();
    int fd = -1;
    head->open = OpenEntry(entry, OpenMode::kReadOnly, &fd);
    if (!head->open.ok()) return;
    std::size_t got = 0;
    head->read = ReadOnce(fd, buffer.data(), buffer.size(), &got);
    if (head->read.ok()) head->bytes = buffer.first(got);
    head->close = CloseFd(fd);
  }

#ifdef ECHOFORGE_HAVE_LIBURING
  IoResult OpenHeadReader(std::size_t batch, std::size_t size,
                          std::unique_ptr<HeadReader>* reader) override {
    return OpenUringHeadReader(fd_.get(), *this, batch, size, reader);
  }
#endif

  IoResult Examine(const std::string& name, FileFacts* facts) override {
    struct stat st;
    if (!IsName(name)) return IoResult::OsError(EINVAL);
    if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
    *facts = FactsOf(st);
    facts->shared_directory = OthersMayWriteIn(fd_.get());
    return IoResult::Ok();
  }

  IoResult OpenExisting(const std::string& name, OpenMode mode,
                        std::unique_ptr<File>* file) override {
    if (!IsName(name)) return IoResult::OsError(EINVAL);
    struct stat st;
    if (::fstatat(fd_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
    if (S_ISLNK(st.st_mode)) return IoResult::OsError(ELOOP);
    if (mode == OpenMode::kReadOnlyIfWritable &&
        ::faccessat(fd_.get(), name.c_str(), W_OK, AT_EACCESS) != 0) {
      return LastError();
    }
    int fd = -1;
    if (IoResult r = OpenSeen(fd_.get(), name, st, OpenFlags(mode), &fd); !r.ok()) return r;
    *file = std::make_unique<PosixFile>(fd);
    return IoResult::Ok();
  }

  IoResult CreateNew(const std::string& name, std::unique_ptr<File>* file) override {
    if (!IsName(name)) return IoResult::OsError(EINVAL);
    return MakeNew(fd_.get(), name, file);
  }

  IoResult MakeDirectory(const std::string& name) override {
    if (!IsName(name)) return IoResult::OsError(EINVAL);
    if (::mkdirat(fd_.get(), name.c_str(), 0777) != 0) return LastError();
    return IoResult::Ok();
  }

  IoResult Facts(FileFacts* facts) override {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return LastError();
    *facts = FactsOf(st);
    return IoResult::Ok();
  }

  IoResult Sync() override { return SyncFd(fd_.get()); }

  IoResult MayCreate() override {
    if (::faccessat(fd_.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) return LastError();
    return IoResult::Ok();
  }

  IoResult Look(const std::string& name, FileStamp* stamp) override {
    if (!IsName(name)) return IoResult::OsError(EINVAL);
    return LookAt(fd_.get(), name.c_str(), stamp);
  }

  IoResult Rename(const std::string& from, const std::string& to) override {
    if (!IsName(from) || !IsName(to)) return IoResult::OsError(EINVAL);
    if (::renameat(fd_.get(), from.c_str(), fd_.get(), to.c_str()) != 0) return LastError();
    return IoResult::Ok();
  }

  IoResult Remove(const std::string& name) override {
    if (!IsName(name)) return IoResult::OsError(EINVAL);
    if (::unlinkat(fd_.get(), name.c_str(), 0) != 0) return LastError();
    return IoResult::Ok();
  }

 private:
  // A name of this directory, not a path through others.
  static bool IsName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
  }

  IoResult OpenEntry(const DirEntry& entry, OpenMode mode, int* fd) {
    if (entry.type == EntryType::kDirectory) return IoResult::OsError(EISDIR);
    if (entry.type == EntryType::kOther) return IoResult::OsError(ENXIO);
    if (entry.type != EntryType::kRegular) {
      // A link, or a file system without types: the name walked by the
      // link rule, as any path is.
      Walked w;
      if (IoResult r = posix::WalkFrom(fd_.get(), path_, entry.name, LastName::kFollowed, &w);
          !r.ok()) {
        return r;
      }
      if (!w.exists) return IoResult::OsError(ENOENT);
      if (!S_ISREG(w.st.st_mode)) return IoResult::OsError(S_ISDIR(w.st.st_mode) ? EISDIR : ENXIO);
      if (mode == OpenMode::kReadOnlyIfWritable &&
          ::faccessat(w.dir.get(), w.name.c_str(), W_OK, AT_EACCESS) != 0) {
        return LastError();
      }
      return OpenSeen(w.dir.get(), w.name, w.st, OpenFlags(mode), fd);
    }
    if (mode == OpenMode::kReadOnlyIfWritable &&
        ::faccessat(fd_.get(), entry.name.c_str(), W_OK, AT_EACCESS) != 0) {
      return LastError();
    }
    // O_NONBLOCK: should the entry have become a FIFO since it was listed,
    // neither the open nor the read waits for a writer; O_NOFOLLOW: nor is
    // a link that took its place followed.
    *fd = ::openat(fd_.get(), entry.name.c_str(), OpenFlags(mode) | O_NONBLOCK | O_NOFOLLOW);
    if (*fd < 0) return LastError();
    return IoResult::Ok();
  }

  Fd fd_;
  const std::string path_;
  DIR* dir_ = nullptr;  // the listing, once it began
};

// Walks to the directory `path` names and opens it for reading.
IoResult OpenDirectoryAt(const std::string& path, Fd* fd, std::string* full) {
  Walked w;
  if (IoResult r = posix::Walk(path, LastName::kFollowed, &w); !r.ok()) return r;
  if (w.dangling) return IoResult::OsError(ENOENT);
  if (IoResult r = posix::OpenWalkedDirectory(w, fd); !r.ok()) return r;
  *full = w.FullPath();
  return IoResult::Ok();
}

}  // namespace

NativePlatform::NativePlatform() : terminal_(::isatty(STDOUT_FILENO) == 1) {}

NativePlatform::~NativePlatform() { (void)FlushConsole(); }

IoResult NativePlatform::OpenExisting(const std::string& path, OpenMode mode,
                                      std::unique_ptr<File>* file, bool follow_links) {
  Walked w;
  if (IoResult r = posix::Walk(path, follow_links ? LastName::kFollowed : LastName::kAsItIs, &w);
      !r.ok()) {
    return r;
  }
  int fd;
  if (IoResult r = OpenWalked(w, mode, &fd); !r.ok()) return r;
  *file = std::make_unique<PosixFile>(fd);
  return IoResult::Ok();
}

IoResult NativePlatform::CreateNew(const std::string& path, std::unique_ptr<File>* file) {
  Walked w;
  if (IoResult r = posix::Walk(path, LastName::kAsItIs, &w); !r.ok()) return r;
  if (w.name.empty() || w.exists) return IoResult::OsError(EEXIST);
  return MakeNew(w.dir.get(), w.name, file);
}

IoResult NativePlatform::OpenForAppending(const std::string& path, std::unique_ptr<File>* file,
                                          bool* created) {
  *created = false;
  int fd = -1;
  IoResult r = IoResult::OsError(ENOENT);
  // Another writer (a second run, the mailer) may make the file between our
  // look and our create: then it is opened as the file that is there.
  for (int attempt = 0; attempt < 3 && r.code == ENOENT; ++attempt) {
    Walked w;
    if (r = posix::Walk(path, LastName::kFollowed, &w); !r.ok()) return r;
    // A dangling link is no place to make a file.
    if (w.dangling) return IoResult::OsError(ELOOP);
    if (w.exists) {
      r = w.name.empty() ? IoResult::OsError(EISDIR)
                         : OpenSeen(w.dir.get(), w.name, w.st, O_WRONLY | O_APPEND, &fd);
      break;
    }
    fd = ::openat(w.dir.get(), w.name.c_str(),
                  O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd >= 0) {
      *created = true;
      r = IoResult::Ok();
    } else if (errno != EEXIST) {
      return LastError();
    } else {
      r = IoResult::OsError(ENOENT);  // made by another just now: opened as it is
    }
  }
  if (!r.ok()) return r.code == ENOENT ? IoResult::Of(IoResult::Own::kReplaced) : r;
  *file = std::make_unique<PosixFile>(fd);
  return IoResult::Ok();
}

IoResult NativePlatform::Examine(const std::string& path, bool follow_link, FileFacts* facts) {
  Walked w;
  if (IoResult r = posix::Walk(path, follow_link ? LastName::kFollowed : LastName::kAsItIs, &w);
      !r.ok()) {
    return r;
  }
  if (!w.exists) return IoResult::OsError(ENOENT);
  *facts = FactsOf(w.st);
  facts->shared_directory = !w.name.empty() && OthersMayWriteIn(w.dir.get());
  return IoResult::Ok();
}

IoResult NativePlatform::Exists(const std::string& path, bool* exists) {
  Walked w;
  *exists = false;
  IoResult r = posix::Walk(path, LastName::kAsItIs, &w);
  if (r.code == ENOENT && r.own == IoResult::Own::kNone) return IoResult::Ok();
  if (!r.ok()) return r;
  *exists = w.exists;
  return IoResult::Ok();
}

IoResult NativePlatform::AbsolutePath(const std::string& path, std::string* absolute) {
  if (!path.empty() && path.front() == '/') {
    *absolute = path;
    return IoResult::Ok();
  }
  std::string here;
  if (IoResult r = CurrentDirectory(&here); !r.ok()) return r;
  *absolute = here + (here.ends_with('/') ? "" : "/") + path;
  return IoResult::Ok();
}

IoResult NativePlatform::RealPath(const std::string& path, std::string* resolved) {
  Walked w;
  if (IoResult r = posix::Walk(path, LastName::kFollowed, &w); !r.ok()) return r;
  if (!w.exists) return IoResult::OsError(ENOENT);
  *resolved = w.FullPath();
  return IoResult::Ok();
}

IoResult NativePlatform::SyncDirectory(const std::string& path) {
  Fd fd;
  std::string full;
  if (IoResult r = OpenDirectoryAt(path, &fd, &full); !r.ok()) return r;
  return SyncFd(fd.get());
}

IoResult NativePlatform::MayCreateIn(const std::string& dir) {
  Fd fd;
  std::string full;
  if (IoResult r = OpenDirectoryAt(dir, &fd, &full); !r.ok()) return r;
  if (::faccessat(fd.get(), ".", W_OK | X_OK, AT_EACCESS) != 0) return LastError();
  return IoResult::Ok();
}

IoResult NativePlatform::OpenDirectory(const std::string& path, std::unique_ptr<Directory>* dir) {
  Fd fd;
  std::string full;
  if (IoResult r = OpenDirectoryAt(path, &fd, &full); !r.ok()) return r;
  *dir = std::make_unique<PosixDirectory>(std::move(fd), std::move(full));
  return IoResult::Ok();
}

IoResult NativePlatform::MakeDirectory(const std::string& path) {
  Walked w;
  if (IoResult r = posix::Walk(path, LastName::kAsItIs, &w); !r.ok()) return r;
  if (w.name.empty() || w.exists) return IoResult::OsError(EEXIST);
  if (::mkdirat(w.dir.get(), w.name.c_str(), 0777) != 0) return LastError();
  return IoResult::Ok();
}

IoResult NativePlatform::ChangeDirectory(const std::string& path) {
  Fd fd;
  std::string full;
  if (IoResult r = OpenDirectoryAt(path, &fd, &full); !r.ok()) return r;
  if (::fchdir(fd.get()) != 0) return LastError();
  return IoResult::Ok();
}

IoResult NativePlatform::CurrentDirectory(std::string* path) {
  std::string buffer(4096, '\0');
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return LastError();
  *path = buffer.c_str();
  return IoResult::Ok();
}

IoResult NativePlatform::ProgramDirectory(std::string* path) {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return LastError();
  if (std::size_t(n) >= buffer.size()) return IoResult::OsError(ENAMETOOLONG);
  buffer.resize(std::size_t(n));
  const std::size_t cut = buffer.rfind('/');
  if (cut == std::string::npos) return IoResult::OsError(ENOENT);
  *path = buffer.substr(0, cut == 0 ? 1 : cut);
  return IoResult::Ok();
}

bool NativePlatform::IsSuperuser() const { return ::geteuid() == 0; }

IoResult NativePlatform::BecomeUser(uint32_t user, uint32_t fallback_group, std::string* name) {
  // The user's own groups, as a login gives them: root's are dropped.
  struct passwd entry, *found = nullptr;
  std::vector<char> buffer(16384);
  gid_t group = gid_t(fallback_group);
  if (::getpwuid_r(uid_t(user), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    *name = found->pw_name;
    group = found->pw_gid;
    if (::initgroups(found->pw_name, group) != 0) return LastError();
  } else {
    *name = std::to_string(user);
    if (::setgroups(0, nullptr) != 0) return LastError();
  }
  // Group first: without root, the group could no longer be changed. All
  // three ids, so that nothing can take root's rights back.
  if (::setresgid(group, group, group) != 0) return LastError();
  if (::setresuid(uid_t(user), uid_t(user), uid_t(user)) != 0) return LastError();
  if (::setuid(0) == 0) return IoResult::OsError(EPERM);  // root's rights came back: refuse
  return IoResult::Ok();
}

std::string NativePlatform::UserName(uint32_t user) {
  struct passwd entry, *found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid_t(user), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(user);
}

std::string NativePlatform::GroupName(uint32_t group) {
  struct group entry, *found = nullptr;
  std::vector<char> buffer(16384);
  if (::getgrgid_r(gid_t(group), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    return found->gr_name;
  }
  return std::to_string(group);
}

IoResult NativePlatform::WriteEscape(std::string_view sequence) {
  if (!terminal_) return IoResult::Ok();
  return WriteConsole(sequence);
}

IoResult NativePlatform::ClearScreen() { return WriteEscape(kAnsiClearScreen); }

IoResult NativePlatform::SetTextColor(int color) { return WriteEscape(AnsiTextColor(color)); }

IoResult NativePlatform::ResetColors() { return WriteEscape(kAnsiResetColors); }

IoResult NativePlatform::WriteConsole(std::string_view text) {
  if (terminal_) return WriteToConsole(text);
  return pending_.Add(text) ? FlushConsole() : IoResult::Ok();
}

IoResult NativePlatform::FlushConsole() {
  if (pending_.empty()) return IoResult::Ok();
  return WriteToConsole(pending_.Take());
}

void NativePlatform::Sleep(int milliseconds) {
  struct timespec t = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  (void)::nanosleep(&t, nullptr);  // an interrupt cuts it short, which is what it is for
}

int NativePlatform::ReadingThreads() const {
  // The processors this process may run on: a run pinned with taskset or
  // limited by a container gains nothing from threads it cannot schedule.
  int n = 0;
#ifdef __linux__
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) n = CPU_COUNT(&allowed);
#endif
  return ReadingThreadsFor(n);
}

std::tm NativePlatform::LocalTime() { return LocalTimeNow(); }

int64_t NativePlatform::WallClock() { return WallClockNow(); }

std::string NativePlatform::ReadingRights() {
  // The user and groups the kernel checks a file's rights against.
  std::vector<gid_t> groups(std::size_t(std::max(0, ::getgroups(0, nullptr))));
  const int n = ::getgroups(int(groups.size()), groups.data());
  groups.resize(std::size_t(std::max(0, n)));
  std::sort(groups.begin(), groups.end());
  std::string rights = std::to_string(::geteuid()) + ":" + std::to_string(::getegid()) + ":";
  for (gid_t g : groups) rights += std::to_string(g) + ",";
  return rights;
}

namespace {
volatile sig_atomic_t interruption = 0;
void NoteInterruption(int signal) { interruption = signal; }
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction saved_actions[3];
struct sigaction saved_pipe;
bool hang_up_watched = false;
}  // namespace

IoResult NativePlatform::WriteToConsole(std::string_view text) {
  IoResult r = WriteAll(STDOUT_FILENO, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  // A terminal that hung up fails its writes with EIO before the kernel's
  // SIGHUP arrives: the write's failure is that hang-up, noted as the
  // signal would be.
  if (r.code == EIO && terminal_ && hang_up_watched && interruption == 0) interruption = SIGHUP;
  return r;
}

void NativePlatform::WatchInterrupts(bool watch) {
  if (watch) {
    interruption = 0;
    struct sigaction note = {};
    note.sa_handler = NoteInterruption;
    sigemptyset(&note.sa_mask);
    for (int i = 0; i < 3; ++i) {
      // A signal ignored when the run starts stays ignored: nohup's HUP.
      ::sigaction(kInterrupts[i], nullptr, &saved_actions[i]);
      if (saved_actions[i].sa_handler != SIG_IGN) ::sigaction(kInterrupts[i], &note, nullptr);
    }
    hang_up_watched = saved_actions[2].sa_handler != SIG_IGN;
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &saved_pipe);
  } else {
    hang_up_watched = false;
    for (int i = 0; i < 3; ++i) ::sigaction(kInterrupts[i], &saved_actions[i], nullptr);
    ::sigaction(SIGPIPE, &saved_pipe, nullptr);
  }
}

int NativePlatform::Interruption() { return interruption; }

void NativePlatform::ReportError(std::string_view line) {
  (void)FlushConsole();  // the report follows what the console showed so far
  std::string text(line);
  text += '\n';
  (void)WriteAll(STDERR_FILENO, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

bool NativePlatform::DriveLettersAreNative() const { return false; }

std::string_view NativePlatform::LineEnd() const { return "\n"; }

}  // namespace echoforge
