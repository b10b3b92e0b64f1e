// The platform on POSIX systems: every system call of the program is here
// (and, for the mail directory's io_uring reads, in platform_uring.cpp).
#include "platform/platform_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/ansi_escapes.h"
#include "platform/platform_common.h"
#ifdef ECHOFORGE_HAVE_LIBURING
#include "platform/platform_uring.h"
#endif

namespace echoforge {
namespace {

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
  f.ours = st.st_uid == ::geteuid();
  f.others_may_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return f;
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

class PosixDirectory : public Directory {
 public:
  explicit PosixDirectory(DIR* dir) : dir_(dir), fd_(::dirfd(dir)) {}
  ~PosixDirectory() override { ::closedir(dir_); }

  IoResult Next(DirEntry* entry, bool* found) override {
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
    return OpenUringHeadReader(fd_, *this, batch, size, reader);
  }
#endif

 private:
  IoResult OpenEntry(const DirEntry& entry, OpenMode mode, int* fd) {
    if (entry.type == EntryType::kDirectory) return IoResult::OsError(EISDIR);
    if (entry.type == EntryType::kOther) return IoResult::OsError(ENXIO);
    if (entry.type != EntryType::kRegular) {  // a link, or a file system without types
      struct stat st;
      if (::fstatat(fd_, entry.name.c_str(), &st, 0) != 0) return LastError();
      if (!S_ISREG(st.st_mode)) return IoResult::OsError(S_ISDIR(st.st_mode) ? EISDIR : ENXIO);
    }
    if (mode == OpenMode::kReadOnlyIfWritable &&
        ::faccessat(fd_, entry.name.c_str(), W_OK, AT_EACCESS) != 0) {
      return LastError();
    }
    // O_NONBLOCK: should the entry have become a FIFO since it was listed,
    // neither the open nor the read waits for a writer.
    *fd = ::openat(fd_, entry.name.c_str(), OpenFlags(mode) | O_NONBLOCK);
    if (*fd < 0) return LastError();
    return IoResult::Ok();
  }

  DIR* dir_;
  const int fd_;  // dir_'s
};

// Opens a name that must be a regular file: it is looked at first, so
// that a FIFO or a device is never opened (opening some acts on them: a
// tape rewinds, a modem line rises), and the file opened must be the one
// looked at. O_NONBLOCK: should a FIFO come in between, neither the open
// nor a read waits for its writer; O_NOFOLLOW where the name was no link,
// so that a link put there meanwhile is not followed.
IoResult OpenRegular(const std::string& path, int flags, bool follow_links, int* fd) {
  struct stat name, target;
  if (::lstat(path.c_str(), &name) != 0) return LastError();
  const bool link = S_ISLNK(name.st_mode);
  if (link && !follow_links) return IoResult::OsError(ELOOP);
  if (link && ::stat(path.c_str(), &target) != 0) return LastError();
  if (!link) target = name;
  if (!S_ISREG(target.st_mode)) return IoResult::NotRegular();
  *fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (link ? 0 : O_NOFOLLOW));
  if (*fd < 0) return errno == ELOOP ? IoResult::Of(IoResult::Own::kReplaced) : LastError();
  struct stat opened;
  IoResult r = IoResult::Ok();
  if (::fstat(*fd, &opened) != 0) {
    r = LastError();
  } else if (!S_ISREG(opened.st_mode) || opened.st_dev != target.st_dev ||
             opened.st_ino != target.st_ino) {
    r = IoResult::Of(IoResult::Own::kReplaced);
  }
  if (!r.ok()) ::close(*fd);
  return r;
}

}  // namespace

PosixPlatform::PosixPlatform() : terminal_(::isatty(STDOUT_FILENO) == 1) {}

PosixPlatform::~PosixPlatform() { (void)FlushConsole(); }

IoResult PosixPlatform::OpenExisting(const std::string& path, OpenMode mode,
                                     std::unique_ptr<File>* file, bool follow_links) {
  if (mode == OpenMode::kReadOnlyIfWritable &&
      ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    return LastError();
  }
  int fd;
  if (IoResult r = OpenRegular(path, OpenFlags(mode), follow_links, &fd); !r.ok()) return r;
  *file = std::make_unique<PosixFile>(fd);
  return IoResult::Ok();
}

IoResult PosixPlatform::CreateNew(const std::string& path, std::unique_ptr<File>* file) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                        S_IRUSR | S_IWUSR);
  if (fd < 0) return LastError();
  auto made = std::make_unique<PosixFile>(fd);
  // The umask can take bits away, never add them; but a file the run
  // trusts later must not depend on it.
  if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) return LastError();
  *file = std::move(made);
  return IoResult::Ok();
}

IoResult PosixPlatform::OpenForAppending(const std::string& path, std::unique_ptr<File>* file,
                                         bool* created) {
  *created = false;
  int fd = -1;
  IoResult r = IoResult::OsError(ENOENT);
  // Another writer (a second run, the mailer) may make the file between our
  // look and our create: then it is opened as the file that is there.
  for (int attempt = 0; attempt < 3 && r.code == ENOENT; ++attempt) {
    r = OpenRegular(path, O_WRONLY | O_APPEND, true, &fd);
    if (r.code != ENOENT) break;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
      // A dangling link is no place to make a file.
      if (S_ISLNK(st.st_mode)) return IoResult::OsError(ELOOP);
      continue;
    }
    fd = ::open(path.c_str(),
                O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd >= 0) {
      *created = true;
      r = IoResult::Ok();
    } else if (errno != EEXIST) {
      return LastError();
    }
  }
  if (!r.ok()) return r.code == ENOENT ? IoResult::Of(IoResult::Own::kReplaced) : r;
  *file = std::make_unique<PosixFile>(fd);
  return IoResult::Ok();
}

IoResult PosixPlatform::Examine(const std::string& path, bool follow_link, FileFacts* facts) {
  struct stat st;
  if ((follow_link ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    return LastError();
  }
  *facts = FactsOf(st);
  return IoResult::Ok();
}

IoResult PosixPlatform::Exists(const std::string& path, bool* exists) {
  struct stat st;
  *exists = ::lstat(path.c_str(), &st) == 0;
  if (!*exists && errno != ENOENT) return LastError();
  return IoResult::Ok();
}

IoResult PosixPlatform::AbsolutePath(const std::string& path, std::string* absolute) {
  if (!path.empty() && path.front() == '/') {
    *absolute = path;
    return IoResult::Ok();
  }
  std::string here;
  if (IoResult r = CurrentDirectory(&here); !r.ok()) return r;
  *absolute = here + (here.ends_with('/') ? "" : "/") + path;
  return IoResult::Ok();
}

IoResult PosixPlatform::RealPath(const std::string& path, std::string* resolved) {
  char* full = ::realpath(path.c_str(), nullptr);
  if (full == nullptr) return LastError();
  *resolved = full;
  std::free(full);
  return IoResult::Ok();
}

IoResult PosixPlatform::SyncDirectory(const std::string& path) {
  const int fd =
      ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return LastError();
  IoResult r = IoResult::Ok();
  if (::fsync(fd) != 0 && errno != EINVAL) r = LastError();
  ::close(fd);
  return r;
}

IoResult PosixPlatform::MayCreateIn(const std::string& dir) {
  if (::faccessat(AT_FDCWD, dir.empty() ? "." : dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return LastError();
  }
  return IoResult::Ok();
}

IoResult PosixPlatform::OpenDirectory(const std::string& path, std::unique_ptr<Directory>* dir) {
  DIR* d = ::opendir(path.empty() ? "." : path.c_str());
  if (d == nullptr) return LastError();
  *dir = std::make_unique<PosixDirectory>(d);
  return IoResult::Ok();
}

IoResult PosixPlatform::MakeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) != 0) return LastError();
  return IoResult::Ok();
}

IoResult PosixPlatform::ChangeDirectory(const std::string& path) {
  if (::chdir(path.c_str()) != 0) return LastError();
  return IoResult::Ok();
}

IoResult PosixPlatform::CurrentDirectory(std::string* path) {
  std::string buffer(4096, '\0');
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return LastError();
  *path = buffer.c_str();
  return IoResult::Ok();
}

IoResult PosixPlatform::WriteEscape(std::string_view sequence) {
  if (!terminal_) return IoResult::Ok();
  return WriteConsole(sequence);
}

IoResult PosixPlatform::ClearScreen() { return WriteEscape(kAnsiClearScreen); }

IoResult PosixPlatform::SetTextColor(int color) { return WriteEscape(AnsiTextColor(color)); }

IoResult PosixPlatform::ResetColors() { return WriteEscape(kAnsiResetColors); }

IoResult PosixPlatform::WriteConsole(std::string_view text) {
  if (terminal_) return WriteToConsole(text);
  return pending_.Add(text) ? FlushConsole() : IoResult::Ok();
}

IoResult PosixPlatform::FlushConsole() {
  if (pending_.empty()) return IoResult::Ok();
  return WriteToConsole(pending_.Take());
}

void PosixPlatform::Sleep(int milliseconds) {
  struct timespec t = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  (void)::nanosleep(&t, nullptr);  // an interrupt cuts it short, which is what it is for
}

int PosixPlatform::ReadingThreads() const {
  // The processors this process may run on: a run pinned with taskset or
  // limited by a container gains nothing from threads it cannot schedule.
  int n = 0;
#ifdef __linux__
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) n = CPU_COUNT(&allowed);
#endif
  return ReadingThreadsFor(n);
}

std::tm PosixPlatform::LocalTime() { return LocalTimeNow(); }

namespace {
volatile sig_atomic_t interruption = 0;
void NoteInterruption(int signal) { interruption = signal; }
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction saved_actions[3];
struct sigaction saved_pipe;
bool hang_up_watched = false;
}  // namespace

IoResult PosixPlatform::WriteToConsole(std::string_view text) {
  IoResult r = WriteAll(STDOUT_FILENO, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  // A terminal that hung up fails its writes with EIO before the kernel's
  // SIGHUP arrives: the write's failure is that hang-up, noted as the
  // signal would be.
  if (r.code == EIO && terminal_ && hang_up_watched && interruption == 0) interruption = SIGHUP;
  return r;
}

void PosixPlatform::WatchInterrupts(bool watch) {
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

int PosixPlatform::Interruption() { return interruption; }

void PosixPlatform::ReportError(std::string_view line) {
  (void)FlushConsole();  // the report follows what the console showed so far
  std::string text(line);
  text += '\n';
  (void)WriteAll(STDERR_FILENO, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace echoforge
