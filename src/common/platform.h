#ifndef ECHOFORGE_COMMON_PLATFORM_H_
#define ECHOFORGE_COMMON_PLATFORM_H_

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/io_result.h"

namespace echoforge {

// Everything outside the process goes through these interfaces: files,
// directory searches, directories and the console. Only the native
// implementation talks to the operating system; tests put a wrapper in
// between that makes any call fail.

// File names are at most 64 characters, as DOS kept them.
inline constexpr std::size_t kMaxFileName = 64;

// The most files read at once by default: beyond about eight, opens
// contend in the kernel and more threads gain little.
inline constexpr int kMaxReadingThreads = 16;

// The DOS end-of-file mark, ^Z. A text list may end with it.
inline constexpr uint8_t kEndOfFileMark = 26;

// kReadOnlyIfWritable opens for reading only, and only a file that could be
// opened for writing too: a dry run then sees the files a real run would
// get, and changes none of them.
enum class OpenMode { kReadWrite, kReadOnly, kReadOnlyIfWritable };

// An open file. Positions and sizes are in bytes.
class File {
 public:
  virtual ~File() = default;
  // One read at the current position; *got receives how many bytes came.
  // Fewer bytes than asked is not an error here: the caller decides.
  virtual IoResult Read(uint8_t* buffer, std::size_t size, std::size_t* got) = 0;
  // Writes all of data at the current position, or fails.
  virtual IoResult Write(const uint8_t* data, std::size_t size) = 0;
  virtual IoResult Seek(uint64_t offset) = 0;
  virtual IoResult Size(uint64_t* size) = 0;
  virtual IoResult Truncate(uint64_t size) = 0;
  // Makes what was written durable on the disk.
  virtual IoResult Sync() = 0;
  // Ends the file. A file that is destroyed without Close is closed silently.
  virtual IoResult Close() = 0;
};

enum class EntryType : uint8_t { kRegular, kDirectory, kLink, kOther, kUnknown };

struct DirEntry {
  std::string name;
  EntryType type = EntryType::kUnknown;
};

// Reads the start of many files of one directory in one go: each file is
// opened for reading only, read once from its start and closed, with the
// outcome Directory::OpenFile, File::Read and File::Close would give for a
// regular entry, but without a system call per step (io_uring on Linux).
// For the thread that opened it.
class HeadReader {
 public:
  struct Head {
    std::string_view name;          // of an entry the listing called a regular file
    std::span<const uint8_t> bytes;  // what the read delivered, until the next Read
    // A failed open leaves read and close Ok: nothing was opened.
    IoResult open = IoResult::Ok(), read = IoResult::Ok(), close = IoResult::Ok();
  };
  virtual ~HeadReader() = default;
  // Reads the start of each head's file.
  virtual void Read(std::span<Head> heads) = 0;
};

// One pass over a directory's entries, every kind, hidden ones included.
class Directory {
 public:
  virtual ~Directory() = default;
  // *found is false once the directory holds no further entry.
  virtual IoResult Next(DirEntry* entry, bool* found) = 0;
  // Opens an entry of this directory without building its full path. Only a
  // regular file, or a link to one, is opened: a FIFO or a device could
  // block the run or act on a device, so it fails without being opened.
  virtual IoResult OpenFile(const DirEntry& entry, OpenMode mode,
                            std::unique_ptr<File>* file) = 0;
  // A reader of the first `size` bytes of this directory's files, `batch`
  // of them per Read, for the calling thread; each reading thread opens its
  // own. ENOSYS where the platform has none, and the kernel's error where
  // it refuses one (io_uring switched off or filtered): the caller then
  // opens the files one by one.
  virtual IoResult OpenHeadReader(std::size_t /*batch*/, std::size_t /*size*/,
                                  std::unique_ptr<HeadReader>* /*reader*/) {
    return IoResult::OsError(ENOSYS);
  }
};

// An exclusive lock on a file, held until it is destroyed.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

// The 16 text-mode colour numbers of the console.
enum ConsoleColor : int { kLightRed = 12, kYellow = 14 };

class Platform {
 public:
  virtual ~Platform() = default;

  // The calls that open a file by its name open only a regular file (or a
  // link to one) and fail with IoResult::NotRegular for anything else; they
  // never wait for a FIFO's writer.

  // Opens an existing file at its start; never creates one.
  virtual IoResult OpenExisting(const std::string& path, OpenMode mode,
                                std::unique_ptr<File>* file) = 0;
  // Opens an existing text file for writing at its end. When its last 128
  // bytes hold an end-of-file mark (byte 26), the file is first cut at the
  // first of them, so that new text replaces the mark.
  virtual IoResult OpenForAppend(const std::string& path, std::unique_ptr<File>* file) = 0;
  // Opens a file for reading and writing, making it when it does not exist:
  // only for the run's own journal.
  virtual IoResult OpenOrCreate(const std::string& path, std::unique_ptr<File>* file) = 0;
  virtual IoResult RemoveFile(const std::string& path) = 0;
  // *exists tells whether the name is taken, by anything.
  virtual IoResult Exists(const std::string& path, bool* exists) = 0;
  // The path as it names the file from any directory.
  virtual IoResult AbsolutePath(const std::string& path, std::string* absolute) = 0;
  // An exclusive advisory lock on an existing regular file, for as long as
  // *lock lives. EWOULDBLOCK when another process holds it.
  virtual IoResult LockFile(const std::string& path, std::unique_ptr<FileLock>* lock) = 0;
  virtual IoResult OpenDirectory(const std::string& path, std::unique_ptr<Directory>* dir) = 0;
  virtual IoResult MakeDirectory(const std::string& path) = 0;
  virtual IoResult ChangeDirectory(const std::string& path) = 0;
  // The full path of the directory the run works in, without a closing
  // separator.
  virtual IoResult CurrentDirectory(std::string* path) = 0;
  // Whether a path may begin with a drive letter, C:\ (Windows), so that a
  // DOS path needs no mapping to be opened.
  virtual bool DriveLettersAreNative() const = 0;

  // The console. Colours and clearing reach a terminal only; a redirected
  // report stays plain text. "\n" ends a line, "\r" alone returns the cursor.
  virtual IoResult ClearScreen() = 0;
  virtual IoResult SetTextColor(int color) = 0;
  // Back to the console's normal colours (light grey on black in text mode).
  virtual IoResult ResetColors() = 0;
  virtual IoResult WriteConsole(std::string_view text) = 0;
  virtual IoResult FlushConsole() = 0;
  // The one line of a run-time error stop, on standard error. Cannot fail.
  virtual void ReportError(std::string_view line) = 0;

  virtual void Sleep(int milliseconds) = 0;
  // How many files to read at once when many are to be read: the host's
  // processors this process may run on, at most kMaxReadingThreads.
  // Directory::OpenFile and the calls on the files it opens may come from
  // that many threads at once.
  virtual int ReadingThreads() const = 0;
  // The local date and time, for the log.
  virtual std::tm LocalTime() = 0;
  // How a text line ends in the host's own text files: "\n", or "\r\n".
  virtual std::string_view LineEnd() const = 0;
  // While watched, an interrupt (SIGINT, SIGTERM, SIGHUP; Ctrl-C and
  // Ctrl-Break on Windows) is noted instead of ending the process, and a
  // write to a closed pipe fails instead of killing it.
  virtual void WatchInterrupts(bool watch) = 0;
  // The signal number of the interrupt noted since the watch began, or 0.
  virtual int Interruption() = 0;
};

}  // namespace echoforge

#endif  // ECHOFORGE_COMMON_PLATFORM_H_
