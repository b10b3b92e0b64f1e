#ifndef ECHOFORGE_PLATFORM_PLATFORM_H_
#define ECHOFORGE_PLATFORM_PLATFORM_H_

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/io_result.h"

namespace echoforge {

// Everything outside the process goes through these interfaces: files,
// directory searches, directories and the console. Only the native
// implementation talks to the operating system; tests put a wrapper in
// between that makes any call fail.

// A file name as the control file writes it (directory and name) is at
// most 64 characters, as DOS kept them.
inline constexpr std::size_t kMaxNamedPath = 64;

// The most files read at once by default: beyond about eight, opens
// contend in the kernel and more threads gain little.
inline constexpr int kMaxReadingThreads = 16;

// The DOS end-of-file mark, ^Z. A text list may end with it.
inline constexpr uint8_t kEndOfFileMark = 26;

// kReadOnlyIfWritable opens for reading only, and only a file that could be
// opened for writing too: a dry run then sees the files a real run would
// get, and changes none of them.
enum class OpenMode { kReadWrite, kReadOnly, kReadOnlyIfWritable };

enum class EntryType : uint8_t { kRegular, kDirectory, kLink, kOther, kUnknown };

// Which file a name leads to: two names of one file have the same identity.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What a name, or an open file, is.
struct FileFacts {
  EntryType type = EntryType::kUnknown;  // kLink only for a name looked at as it is
  FileIdentity identity;
  uint64_t size = 0;
  uint64_t links = 1;             // the names the file has
  uint32_t owner = 0;             // the owner's user number; 0 where there is none
  uint32_t group = 0;             // its group's number; 0 where there is none
  bool ours = true;               // owned by the user the run runs as
  bool others_may_write = false;  // its group or any user may write it
  bool group_may_write = false;
  bool anyone_may_write = false;
  bool sticky = false;  // a directory whose names only their owners may remove or replace
  // Platform::Examine only: the directory that holds the name may be
  // written by another user than the run's, who could have put the name
  // there.
  bool shared_directory = false;
};

// An open file. Positions and sizes are in bytes.
class File {
 public:
  virtual ~File() = default;
  // One read at the current position; *got receives how many bytes came.
  // Fewer bytes than asked is not an error here: the caller decides.
  virtual IoResult Read(uint8_t* buffer, std::size_t size, std::size_t* got) = 0;
  // One read at `offset`, the position left as it is, so that threads may
  // read one file at once; ENOSYS where the platform has none.
  virtual IoResult ReadAt(uint64_t /*offset*/, uint8_t* /*buffer*/, std::size_t /*size*/,
                          std::size_t* got) {
    *got = 0;
    return IoResult::OsError(ENOSYS);
  }
  // Writes all of data at the current position (at the end, for a file
  // opened for appending), or fails.
  virtual IoResult Write(const uint8_t* data, std::size_t size) = 0;
  virtual IoResult Seek(uint64_t offset) = 0;
  virtual IoResult Size(uint64_t* size) = 0;
  virtual IoResult Truncate(uint64_t size) = 0;
  // Makes what was written durable on the disk.
  virtual IoResult Sync() = 0;
  virtual IoResult Facts(FileFacts* facts) = 0;
  // An exclusive advisory lock, held until the file is closed; EWOULDBLOCK
  // when another process holds it. A file open for reading only can be
  // locked too.
  virtual IoResult Lock() = 0;
  // Ends the file. A file that is destroyed without Close is closed silently.
  virtual IoResult Close() = 0;
  // Gives the file to `user` (its group stays), by the open file itself:
  // whatever names it has by now, it is this file that changes hands.
  virtual IoResult ChangeOwner(uint32_t /*user*/) { return IoResult::OsError(ENOSYS); }
};

// What a look at a name tells without opening the file: the facts git's
// index keeps to tell one version of a file from another. Any change of a
// file's bytes, of its times and of its names sets its change time anew.
struct FileStamp {
  EntryType type = EntryType::kUnknown;  // kLink for a link: none is followed
  FileIdentity identity;
  uint64_t size = 0;
  int64_t changed = 0;   // the status change time (ctime), in ns since 1970
  int64_t modified = 0;  // the modification time (mtime), in ns since 1970
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

struct DirEntry {
  std::string name;
  EntryType type = EntryType::kUnknown;
};

// Reads the start of many files of one directory in one go: each file is
// opened for reading only, read once from its start and closed, with the
// outcome Directory::OpenFile, File::Read and File::Close would give for a
// regular entry, but without a system call per step (io_uring on Linux).
// For the thread that opened it; another may destroy it once that thread
// has ended.
class HeadReader {
 public:
  struct Head {
    std::string_view name;           // of an entry the listing called a regular file
    std::span<const uint8_t> bytes;  // what the read delivered, until the next Read
    // A failed open leaves read and close Ok: nothing was opened.
    IoResult open = IoResult::Ok(), read = IoResult::Ok(), close = IoResult::Ok();
  };
  virtual ~HeadReader() = default;
  // Reads the start of each head's file.
  virtual void Read(std::span<Head> heads) = 0;
};

// A directory held open: one pass over its entries, every kind, hidden
// ones included, and the names in it looked at, opened and made through
// it. Once it is open, no part of the path that led to it is used again,
// so none can be swapped under the run.
class Directory {
 public:
  virtual ~Directory() = default;
  // *found is false once the directory holds no further entry.
  virtual IoResult Next(DirEntry* entry, bool* found) = 0;
  // Opens an entry of this directory without building its full path. Only a
  // regular file, or a link to one, is opened: a FIFO or a device could
  // block the run or act on a device, so it fails without being opened.
  virtual IoResult OpenFile(const DirEntry& entry, OpenMode mode, std::unique_ptr<File>* file) = 0;
  // The start of one entry, read only, as a HeadReader reads it: OpenFile,
  // one File::Read into `buffer` (head->bytes then points into it) and
  // File::Close, each step's outcome in *head. A platform may do it
  // without a File.
  virtual void ReadHead(const DirEntry& entry, std::span<uint8_t> buffer, HeadReader::Head* head);
  // A reader of the first `size` bytes of this directory's files, `batch`
  // of them per Read, for the calling thread; each reading thread opens its
  // own. ENOSYS where the platform has none, and the kernel's error where
  // it refuses one (io_uring switched off or filtered): the caller then
  // opens the files one by one.
  virtual IoResult OpenHeadReader(std::size_t /*batch*/, std::size_t /*size*/,
                                  std::unique_ptr<HeadReader>* /*reader*/) {
    return IoResult::OsError(ENOSYS);
  }

  // The names in it, none of them followed if it is a link.
  // What `name` is, as it stands (a link is kLink).
  virtual IoResult Examine(const std::string& name, FileFacts* facts) = 0;
  // Opens the existing regular file `name`, as Platform::OpenExisting
  // does with follow_links false.
  virtual IoResult OpenExisting(const std::string& name, OpenMode mode,
                                std::unique_ptr<File>* file) = 0;
  // Makes the file `name`, as Platform::CreateNew does.
  virtual IoResult CreateNew(const std::string& name, std::unique_ptr<File>* file) = 0;
  virtual IoResult MakeDirectory(const std::string& name) = 0;
  // What the directory itself is.
  virtual IoResult Facts(FileFacts* facts) = 0;
  // Makes the names made in it durable, as Platform::SyncDirectory.
  virtual IoResult Sync() = 0;
  // Whether the run may make names in it (Ok), or why not.
  virtual IoResult MayCreate() = 0;
  // Looks at `name` as it stands, without opening it or following a link
  // (statx on Linux). ENOSYS where the platform cannot tell a change time
  // (Windows): the caller reads the file instead.
  virtual IoResult Look(const std::string& /*name*/, FileStamp* /*stamp*/) {
    return IoResult::OsError(ENOSYS);
  }
  // Renames `from` over `to`, both names in this directory, in one step:
  // whoever opens `to` finds the old file or the new one, never neither.
  // Whatever stood at `to` (a link too) is replaced, never followed.
  virtual IoResult Rename(const std::string& /*from*/, const std::string& /*to*/) {
    return IoResult::OsError(ENOSYS);
  }
  // Removes the name `name`, which is no directory; a link is removed, not
  // what it leads to.
  virtual IoResult Remove(const std::string& /*name*/) { return IoResult::OsError(ENOSYS); }
};

// The 16 text-mode colour numbers of the console.
enum ConsoleColor : int { kLightRed = 12, kYellow = 14 };

class Platform {
 public:
  virtual ~Platform() = default;

  // Every call that opens a file by its name looks at the name first: a
  // FIFO, device, socket or directory is refused (IoResult::NotRegular)
  // without being opened, since opening some devices acts on them; and the
  // file opened must be the one looked at (else kReplaced).
  //
  // Every path is walked one part at a time where the host has links: a
  // link at any part is followed only when the run's user owns it or its
  // owner owns what it leads to (else IoResult::Own::kForeignLink), a `..`
  // behind a part reached through a link is refused (kUpThroughLink), and
  // a failure at a directory on the way says where that part ends
  // (IoResult::part). "follow" below is about the path's last name; the
  // parts before it are always followed so.

  // Opens an existing regular file at its start; never creates one. With
  // follow_links false a link at the name is refused (ELOOP).
  virtual IoResult OpenExisting(const std::string& path, OpenMode mode, std::unique_ptr<File>* file,
                                bool follow_links = true) = 0;
  // Makes a file where nothing stands at the name, not even a link, open
  // for reading and writing, readable and writable by the run's user only
  // (whatever the umask). EEXIST when the name is taken.
  virtual IoResult CreateNew(const std::string& path, std::unique_ptr<File>* file) = 0;
  // Opens a text file that is only ever added to: each Write lands whole
  // behind what any writer added before, with no seek in between. Makes the
  // file (readable by all, as logs are) when nothing stands at the name;
  // *created tells.
  virtual IoResult OpenForAppending(const std::string& path, std::unique_ptr<File>* file,
                                    bool* created) = 0;
  // What the name is: with follow_link false the name itself (a link is
  // kLink), else what it leads to.
  virtual IoResult Examine(const std::string& path, bool follow_link, FileFacts* facts) = 0;
  // *exists tells whether the name is taken, by anything.
  virtual IoResult Exists(const std::string& path, bool* exists) = 0;
  // The path as it names the file from any directory.
  virtual IoResult AbsolutePath(const std::string& path, std::string* absolute) = 0;
  // The full path with every link in it resolved: two paths of one file
  // through symbolic links give the same. The name must exist.
  virtual IoResult RealPath(const std::string& path, std::string* resolved) = 0;
  // Makes a name made or removed in the directory durable, as Sync does
  // for a file's bytes.
  virtual IoResult SyncDirectory(const std::string& path) = 0;
  // Whether the run may make a file in the directory (Ok), or why not.
  virtual IoResult MayCreateIn(const std::string& dir) = 0;
  virtual IoResult OpenDirectory(const std::string& path, std::unique_ptr<Directory>* dir) = 0;
  virtual IoResult MakeDirectory(const std::string& path) = 0;
  virtual IoResult ChangeDirectory(const std::string& path) = 0;
  // The full path of the directory the run works in, without a closing
  // separator.
  virtual IoResult CurrentDirectory(std::string* path) = 0;
  // The full path of the directory that holds the running program, without
  // a closing separator: where the Windows ZIP puts its sample beside it.
  virtual IoResult ProgramDirectory(std::string* path) = 0;
  // Whether a path may begin with a drive letter, C:\ (Windows), so that a
  // DOS path needs no mapping to be opened.
  virtual bool DriveLettersAreNative() const = 0;

  // The run's user is the superuser, who may take another user's rights.
  virtual bool IsSuperuser() const = 0;
  // Gives up the superuser's rights for those of `user`, for good: the
  // user's group and supplementary groups too (a user the system has no
  // entry for gets `group` alone). *name receives the user's name.
  virtual IoResult BecomeUser(uint32_t user, uint32_t group, std::string* name) = 0;
  // The name of a user or a group, or its number where it has none.
  virtual std::string UserName(uint32_t user) = 0;
  virtual std::string GroupName(uint32_t group) = 0;

  // The console. Colours and clearing reach a terminal only; a redirected
  // report stays plain text. "\n" ends a line, "\r" alone returns the cursor;
  // each line ends as the host's text lines end (LineEnd), on the console
  // and redirected, standard error too.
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
  // The time of day in ns since 1970 (UTC), the clock file times are
  // taken from.
  virtual int64_t WallClock() = 0;
  // The rights the run reads files with (its user and groups), spelt so
  // that runs with the same rights spell them alike; empty where a file's
  // rights are no such thing (Windows).
  virtual std::string ReadingRights() { return {}; }
  // How a text line ends in the host's own text files: "\n", or "\r\n".
  virtual std::string_view LineEnd() const = 0;
  // While watched, an interrupt (SIGINT, SIGTERM, SIGHUP; Ctrl-C and
  // Ctrl-Break on Windows) is noted instead of ending the process, and a
  // write to a closed pipe fails instead of killing it. One that is ignored
  // when the watch begins (nohup) stays ignored. The program never ends the
  // watch: an interrupt that comes while it ends is noted too.
  virtual void WatchInterrupts(bool watch) = 0;
  // The signal number of the interrupt noted since the watch began, or 0.
  // Any thread may ask, at any time: reading threads look once per batch.
  virtual int Interruption() = 0;
};

}  // namespace echoforge

#endif  // ECHOFORGE_PLATFORM_PLATFORM_H_
