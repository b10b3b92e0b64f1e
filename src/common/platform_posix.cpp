/*
 * Carries out the platform interface with POSIX calls: files, directory listings, locks, the
 * console, signals and time. Opening by path goes through OpenRegular, which refuses what is not a
 * regular file, and the descriptor then belongs to a PosixFile or PosixLock that closes it.
 * Console text goes straight to a terminal, but is collected in pending_ when output is
 * redirected, so it must be flushed before anything that has to appear after it. Failures come
 * back as the errno of the call that failed.
 */
#include "common/platform_posix.h"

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
#include <cstring>
#include <thread>

#include "common/ansi_escapes.h"
#include "common/end_mark.h"
#ifdef ECHOFORGE_HAVE_LIBURING
#include "common/platform_uring.h"
#endif

namespace echoforge {
namespace {

// Redirected output is written once this many bytes have gathered, which saves a system call for
// each small piece of text.
constexpr std::size_t kConsoleBlock = 16384;

// Must come directly after the failing call, since any later call may overwrite errno.
IoResult LastError() { return IoResult::OsError(errno); }

int OpenFlags(OpenMode mode) {
  // Both read-only modes open alike; the test for write permission is made separately before the
  // open. O_NOCTTY keeps a terminal opened by name from becoming the controlling one.
  return (mode == OpenMode::kReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY;
}

// One write may take only part of the data: of 10 bytes the system may accept 6, and the next pass
// offers the other 4. With size 0 nothing is written and the result is Ok.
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

class PosixFile : public File {
 public:
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  IoResult Read(uint8_t* buffer, std::size_t size, std::size_t* got) override {
    *got = 0;
    ssize_t n;
    do {
      // Only an interrupted read is repeated. One that delivers fewer bytes, or 0 at the end of
      // the file, is passed on as it is.
      n = ::read(fd_, buffer, size);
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

  IoResult Close() override {
    const int fd = fd_;
    // Cleared before closing, so neither the destructor nor a second Close closes the number
    // again; by then it may belong to another file opened in the meantime.
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return LastError();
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
    // Kept apart from kOther: an unknown type makes OpenFile look closer, while kOther is refused
    // outright.
    case DT_UNKNOWN: return EntryType::kUnknown;
    default: return EntryType::kOther;
  }
}

class PosixDirectory : public Directory {
 public:
  explicit PosixDirectory(DIR* dir) : dir_(dir) {}
  ~PosixDirectory() override { ::closedir(dir_); }

  IoResult Next(DirEntry* entry, bool* found) override {
    for (;;) {
      // readdir returns null both at the end and on failure, and sets errno only on failure. A
      // value left from before would make a normal end look like an error.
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

  IoResult OpenFile(const DirEntry& entry, OpenMode mode,
                    std::unique_ptr<File>* file) override {
    if (entry.type == EntryType::kDirectory) return IoResult::OsError(EISDIR);
    if (entry.type == EntryType::kOther) return IoResult::OsError(ENXIO);
    if (entry.type != EntryType::kRegular) {  // a link, or a file system without types
      struct stat st;
      // Flags of 0 follow a link, so it is judged by what it leads to.
      if (::fstatat(::dirfd(dir_), entry.name.c_str(), &st, 0) != 0) return LastError();
      if (!S_ISREG(st.st_mode)) return IoResult::OsError(S_ISDIR(st.st_mode) ? EISDIR : ENXIO);
    }
    // O_NONBLOCK: should the entry have become a FIFO since it was listed,
    // neither the open nor the read waits for a writer.
    if (mode == OpenMode::kReadOnlyIfWritable &&
        ::faccessat(::dirfd(dir_), entry.name.c_str(), W_OK, AT_EACCESS) != 0) {
      return LastError();
    }
    // The name is resolved against the open directory, so a later change of the working directory
    // does not matter.
    const int fd = ::openat(::dirfd(dir_), entry.name.c_str(), OpenFlags(mode) | O_NONBLOCK);
    if (fd < 0) return LastError();
    *file = std::make_unique<PosixFile>(fd);
    return IoResult::Ok();
  }

#ifdef ECHOFORGE_HAVE_LIBURING
  IoResult OpenHeadReader(std::size_t batch, std::size_t size,
                          std::unique_ptr<HeadReader>* reader) override {
    return OpenUringHeadReader(::dirfd(dir_), *this, batch, size, reader);
  }
#endif

 private:
  DIR* dir_;
};

// Opens a name that must be a regular file. O_NONBLOCK: a FIFO neither
// waits for a writer here nor later at a read; it is then refused.
IoResult OpenRegular(const std::string& path, int flags, int* fd) {
  *fd = ::open(path.c_str(), flags | O_NONBLOCK, 0666);  // the mode only for O_CREAT
  // A directory opened for writing fails here with EISDIR, while one opened for reading succeeds
  // and is caught by the type test below; both give NotRegular.
  if (*fd < 0) return errno == EISDIR ? IoResult::NotRegular() : LastError();
  struct stat st;
  IoResult r = IoResult::Ok();
  // The type is asked of the open descriptor, not of the path, so it belongs to the very file that
  // will be used.
  if (::fstat(*fd, &st) != 0) {
    r = LastError();
  } else if (!S_ISREG(st.st_mode)) {
    r = IoResult::NotRegular();
  }
  // On failure the descriptor is already closed and *fd must not be used; on success it is the
  // caller's to close.
  if (!r.ok()) ::close(*fd);
  return r;
}

}  // namespace

// Decided once for the object's life: it settles both whether escapes are sent and whether text is
// collected.
PosixPlatform::PosixPlatform() : terminal_(::isatty(STDOUT_FILENO) == 1) {}

// Writes out what is still collected; a failure here has nowhere to go.
PosixPlatform::~PosixPlatform() { (void)FlushConsole(); }

IoResult PosixPlatform::OpenExisting(const std::string& path, OpenMode mode,
                                     std::unique_ptr<File>* file) {
  if (mode == OpenMode::kReadOnlyIfWritable &&
      ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    return LastError();
  }
  int fd;
  if (IoResult r = OpenRegular(path, OpenFlags(mode), &fd); !r.ok()) return r;
  *file = std::make_unique<PosixFile>(fd);
  return IoResult::Ok();
}

IoResult PosixPlatform::OpenForAppend(const std::string& path, std::unique_ptr<File>* file) {
  int fd;
  if (IoResult r = OpenRegular(path, O_RDWR | O_CLOEXEC | O_NOCTTY, &fd); !r.ok()) return r;
  // The descriptor gets its owner before the cut, so the early returns below close it.
  auto opened = std::make_unique<PosixFile>(fd);
  if (IoResult r = CutAtEndMark(*opened); !r.ok()) return r;
  // Writing starts at the end by position alone, without O_APPEND, so the seek has to follow the
  // cut.
  if (::lseek(fd, 0, SEEK_END) < 0) return LastError();
  *file = std::move(opened);
  return IoResult::Ok();
}

IoResult PosixPlatform::OpenOrCreate(const std::string& path, std::unique_ptr<File>* file) {
  int fd;
  if (IoResult r = OpenRegular(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, &fd); !r.ok()) {
    return r;
  }
  *file = std::make_unique<PosixFile>(fd);
  return IoResult::Ok();
}

IoResult PosixPlatform::RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return LastError();
  return IoResult::Ok();
}

IoResult PosixPlatform::Exists(const std::string& path, bool* exists) {
  struct stat st;
  *exists = ::lstat(path.c_str(), &st) == 0;
  if (!*exists && errno != ENOENT) return LastError();
  return IoResult::Ok();
}

// The path is joined, not tidied: "a/../b" keeps its dots, and the file need not exist. In the
// root directory no second slash is added.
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

namespace {
class PosixLock : public FileLock {
 public:
  explicit PosixLock(int fd) : fd_(fd) {}
  ~PosixLock() override { ::close(fd_); }  // closing gives the lock up

 private:
  int fd_;
};
}  // namespace

IoResult PosixPlatform::LockFile(const std::string& path, std::unique_ptr<FileLock>* lock) {
  int fd;
  if (IoResult r = OpenRegular(path, O_RDONLY | O_CLOEXEC | O_NOCTTY, &fd); !r.ok()) return r;
  // flock, not fcntl: an fcntl lock would go with the first close of any
  // other handle this process has on the file.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Taken before the close, which could change errno.
    const IoResult r = LastError();
    ::close(fd);
    return r;
  }
  *lock = std::make_unique<PosixLock>(fd);
  return IoResult::Ok();
}

IoResult PosixPlatform::OpenDirectory(const std::string& path, std::unique_ptr<Directory>* dir) {
  // An empty path stands for the current directory, as DirectoryPart gives it for a bare name.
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
  // A longer path makes getcwd fail, and that error is returned. The copy through c_str() drops
  // the unused zeros at the end.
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
  if (terminal_) {
    return WriteAll(STDOUT_FILENO, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }
  pending_.append(text);
  // With 16380 bytes waiting, 10 more make 16390, and the whole lot is written at once, not just
  // the first 16384.
  return pending_.size() >= kConsoleBlock ? FlushConsole() : IoResult::Ok();
}

IoResult PosixPlatform::FlushConsole() {
  if (pending_.empty()) return IoResult::Ok();
  // Emptied before the write, so text whose write failed is not sent again by a later flush or by
  // the destructor.
  const std::string block = std::move(pending_);
  pending_.clear();
  return WriteAll(STDOUT_FILENO, reinterpret_cast<const uint8_t*>(block.data()), block.size());
}

void PosixPlatform::Sleep(int milliseconds) {
  // 1500 ms becomes 1 second and 500000000 nanoseconds; the second field must stay below one
  // second.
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
  // Used when the affinity call is absent or fails. It may itself return 0 for unknown, so the
  // result is held between 1 and kMaxReadingThreads: 0 gives 1, and 64 gives 16.
  if (n <= 0) n = int(std::thread::hardware_concurrency());
  return n <= 0 ? 1 : n > kMaxReadingThreads ? kMaxReadingThreads : n;
}

std::tm PosixPlatform::LocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return local;
}

namespace {
// The handler does nothing but store into this, as little else is allowed in a signal handler. A
// later signal replaces an earlier one.
volatile sig_atomic_t interruption = 0;
void NoteInterruption(int signal) { interruption = signal; }
constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction saved_actions[3];
struct sigaction saved_pipe;
}  // namespace

// Calls go in pairs, true and then false: the saved actions are overwritten by each start, so a
// second start in a row would save this watch's own handlers as the old ones.
void PosixPlatform::WatchInterrupts(bool watch) {
  if (watch) {
    // Cleared before the handlers are in place; clearing afterwards could lose a signal that had
    // just arrived.
    interruption = 0;
    struct sigaction note = {};
    // Without SA_RESTART a waiting call returns EINTR. Read and WriteAll repeat theirs, while
    // Sleep ends early, so the run can soon notice the interrupt.
    note.sa_handler = NoteInterruption;
    sigemptyset(&note.sa_mask);
    for (int i = 0; i < 3; ++i) ::sigaction(kInterrupts[i], &note, &saved_actions[i]);
    struct sigaction ignore = {};
    // With SIGPIPE ignored, a write to a closed pipe returns EPIPE, which WriteAll passes on as an
    // ordinary error.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &saved_pipe);
  } else {
    for (int i = 0; i < 3; ++i) ::sigaction(kInterrupts[i], &saved_actions[i], nullptr);
    ::sigaction(SIGPIPE, &saved_pipe, nullptr);
  }
}

// The number stays after the watch ends, until the next one begins.
int PosixPlatform::Interruption() { return interruption; }

void PosixPlatform::ReportError(std::string_view line) {
  (void)FlushConsole();  // the report follows what the console showed so far
  std::string text(line);
  // The line end joins the text so that both normally go out in a single write.
  text += '\n';
  (void)WriteAll(STDERR_FILENO, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace echoforge
