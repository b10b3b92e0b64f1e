// The platform on Windows: the Win32 calls behind the same interface, with
// errors mapped to the POSIX numbers so that reports and exit codes agree.
#include "platform/platform_win32.h"

#include <aclapi.h>
#include <windows.h>
// <windows.h> maps these to their A or W forms; ours are plain methods.
#undef WriteConsole
#undef CreateFile

#include <atomic>
#include <cerrno>
#include <ctime>
#include <thread>

#include "platform/ansi_escapes.h"
#include "platform/device_names.h"
#include "platform/platform_common.h"

namespace echoforge {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The interrupts as the run knows them from POSIX, for the same exit codes.
constexpr int kHangUp = 1;
constexpr int kInterrupt = 2;

IoResult Win32Error(DWORD error) { return IoResult::OsError(ErrnoFromWin32(error)); }
IoResult LastError() { return Win32Error(::GetLastError()); }

// Names are bytes in the system's ANSI code page, as the A functions take
// them; the W functions are called so that no name is limited by them.
std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(std::size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), wide.data(), n);
  return wide;
}

// False when the name cannot be spelt in the code page: opened by its
// spelling with '?' in it, it would name another file or none.
bool Narrow(const wchar_t* wide, std::string* text) {
  const bool utf8 = ::GetACP() == CP_UTF8;  // takes no default-character check
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL lossy = FALSE;
  BOOL* check = utf8 ? nullptr : &lossy;
  const int n = ::WideCharToMultiByte(CP_ACP, flags, wide, -1, nullptr, 0, nullptr, check);
  if (n <= 0) return false;
  text->assign(std::size_t(n), '\0');
  ::WideCharToMultiByte(CP_ACP, flags, wide, -1, text->data(), n, nullptr, check);
  text->resize(std::size_t(n - 1));
  return !lossy;
}

std::string_view LastComponent(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// Device names name a device in every directory, Windows ignoring blanks
// before the extension: opening one could act on it (a serial port raises
// its lines when opened), so such a name is never opened.
bool NamesDevice(std::string_view path) {
  const std::string_view name = LastComponent(path);
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  return IsDeviceName(base) || IsConsoleName(base);
}

IoResult WriteAll(HANDLE handle, const uint8_t* data, std::size_t size) {
  while (size > 0) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : DWORD(size);
    DWORD written = 0;
    if (!::WriteFile(handle, data, chunk, &written, nullptr)) return LastError();
    if (written == 0) return IoResult::ShortWrite();
    data += written;
    size -= written;
  }
  return IoResult::Ok();
}

IoResult FactsOfHandle(HANDLE handle, FileFacts* facts) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(handle, &info)) return LastError();
  FileFacts f;
  f.type = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryType::kDirectory
                                                              : EntryType::kRegular;
  f.identity = {info.dwVolumeSerialNumber,
                (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  f.size = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  f.links = info.nNumberOfLinks;
  // Owners and rights are access lists here: a file counts as the run's
  // own, and as writable by nobody else.
  f.ours = true;
  f.others_may_write = false;
  *facts = f;
  return IoResult::Ok();
}

class Win32File : public File {
 public:
  Win32File(HANDLE handle, bool writable) : handle_(handle), writable_(writable) {}
  ~Win32File() override {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }

  IoResult Read(uint8_t* buffer, std::size_t size, std::size_t* got) override {
    *got = 0;
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : DWORD(size);
    DWORD n = 0;
    if (!::ReadFile(handle_, buffer, chunk, &n, nullptr)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) return IoResult::Ok();
      return LastError();
    }
    *got = n;
    return IoResult::Ok();
  }

  IoResult Write(const uint8_t* data, std::size_t size) override {
    return WriteAll(handle_, data, size);
  }

  IoResult Seek(uint64_t offset) override {
    LARGE_INTEGER to;
    to.QuadPart = LONGLONG(offset);
    if (!::SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN)) return LastError();
    return IoResult::Ok();
  }

  IoResult Size(uint64_t* size) override {
    LARGE_INTEGER n;
    if (!::GetFileSizeEx(handle_, &n)) return LastError();
    *size = uint64_t(n.QuadPart);
    return IoResult::Ok();
  }

  // SetEndOfFile cuts at the file pointer: the pointer goes there and comes
  // back, so that a truncate leaves the position as ftruncate does.
  IoResult Truncate(uint64_t size) override {
    LARGE_INTEGER here, zero, to;
    zero.QuadPart = 0;
    to.QuadPart = LONGLONG(size);
    if (!::SetFilePointerEx(handle_, zero, &here, FILE_CURRENT)) return LastError();
    if (!::SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN)) return LastError();
    const bool cut = ::SetEndOfFile(handle_);
    const DWORD error = ::GetLastError();
    if (!::SetFilePointerEx(handle_, here, nullptr, FILE_BEGIN)) return LastError();
    return cut ? IoResult::Ok() : Win32Error(error);
  }

  // FlushFileBuffers fails on a handle without write access: a file opened
  // for reading has nothing of ours to flush.
  IoResult Sync() override {
    if (!writable_) return IoResult::Ok();
    if (!::FlushFileBuffers(handle_)) return LastError();
    return IoResult::Ok();
  }

  IoResult Facts(FileFacts* facts) override { return FactsOfHandle(handle_, facts); }

  // Windows locks are mandatory: a lock on bytes of the file would fail
  // this run's own writes through its other handles. One byte far beyond
  // any end of file locks nothing that is read or written.
  IoResult Lock() override {
    OVERLAPPED range = {};
    range.OffsetHigh = 0x7FFFFFFF;
    if (!::LockFileEx(handle_, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                      &range)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
        return IoResult::OsError(EWOULDBLOCK);
      }
      return Win32Error(error);
    }
    return IoResult::Ok();
  }

  IoResult Close() override {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    // Closing the handle gives a lock on it up.
    if (handle != INVALID_HANDLE_VALUE && !::CloseHandle(handle)) return LastError();
    return IoResult::Ok();
  }

  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_;
  bool writable_;
};

// Opens a name that must be a file on a disk. Every share mode: another
// program that holds the file open does not keep us out unless it denies
// what we ask for, and then it is an access failure like any other.
IoResult OpenDiskFile(const std::string& path, DWORD access, DWORD disposition, HANDLE* handle,
                      DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  *handle = INVALID_HANDLE_VALUE;
  if (NamesDevice(path)) return IoResult::NotRegular();
  const std::wstring wide = Wide(path);
  const HANDLE h =
      ::CreateFileW(wide.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A directory cannot be opened as a file, and says so as a denied access.
    if (error == ERROR_ACCESS_DENIED) {
      const DWORD attributes = ::GetFileAttributesW(wide.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return IoResult::NotRegular();
      }
    }
    return Win32Error(error);
  }
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    return IoResult::NotRegular();
  }
  *handle = h;
  return IoResult::Ok();
}

// A file marked read-only is one a real run could not write: the dry run
// then opens it no more than the real run would.
IoResult CheckWritable(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  if (attributes & FILE_ATTRIBUTE_READONLY) return IoResult::OsError(EACCES);
  return IoResult::Ok();
}

// Whether the owner of the reparse point at `path` (a symbolic link, a
// junction) is the run's: its user, or the owner the run's own files get
// (Administrators, for an elevated run). One whose owner cannot be read
// is not.
bool OwnReparsePoint(const std::string& path) {
  const HANDLE h =
      ::CreateFileW(Wide(path).c_str(), READ_CONTROL, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const bool read = ::GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                      nullptr, nullptr, nullptr, &descriptor) == ERROR_SUCCESS;
  ::CloseHandle(h);
  bool ours = false;
  HANDLE token = nullptr;
  if (read && ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    for (const TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
      DWORD size = 0;
      ::GetTokenInformation(token, kind, nullptr, 0, &size);
      std::string info(size, '\0');
      if (size == 0 || !::GetTokenInformation(token, kind, info.data(), size, &size)) continue;
      const PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid
                                         : reinterpret_cast<TOKEN_OWNER*>(info.data())->Owner;
      ours = ours || ::EqualSid(sid, owner);
    }
    ::CloseHandle(token);
  }
  if (descriptor != nullptr) ::LocalFree(descriptor);
  return ours;
}

// The parts of a path, and with `last_too` its last name, by the rule that
// holds for links on POSIX: a reparse point is followed only when it is the
// run's own. Windows resolves a path itself, so this is a look at each part
// before the path is used, not a walk by handles; IoResult::part says
// which part is another's.
IoResult CheckReparseParts(const std::string& path, bool last_too) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  // Where the parts begin: behind C:\, behind \\server\share\, or at 0.
  std::size_t at = 0;
  if (path.size() >= 2 && path[1] == ':') {
    at = 2;
  } else if (path.size() >= 2 && separator(path[0]) && separator(path[1])) {
    at = 2;
    for (int skip = 0; skip < 2 && at < path.size(); ++skip) {
      while (at < path.size() && !separator(path[at])) ++at;
      if (skip == 0 && at < path.size()) ++at;
    }
  }
  while (at < path.size()) {
    while (at < path.size() && separator(path[at])) ++at;
    std::size_t end = at;
    while (end < path.size() && !separator(path[end])) ++end;
    if (end == at) break;
    const bool last = end == path.size();
    const std::string prefix = path.substr(0, end);
    const std::string_view part = std::string_view(path).substr(at, end - at);
    if ((!last || last_too) && part != "." && part != "..") {
      const DWORD attributes = ::GetFileAttributesW(Wide(prefix).c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
          !OwnReparsePoint(prefix)) {
        IoResult r = IoResult::Of(IoResult::Own::kForeignLink);
        r.part = last ? 0 : uint16_t(std::min<std::size_t>(end, 0xFFFF));
        return r;
      }
    }
    at = end;
  }
  return IoResult::Ok();
}

bool IsReparsePoint(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

IoResult Open(const std::string& path, OpenMode mode, std::unique_ptr<File>* file,
              bool follow_links = true) {
  if (!follow_links && IsReparsePoint(path)) return IoResult::OsError(ELOOP);
  if (mode == OpenMode::kReadOnlyIfWritable) {
    if (IoResult r = CheckWritable(path); !r.ok()) return r;
  }
  const bool writable = mode == OpenMode::kReadWrite;
  HANDLE h;
  if (IoResult r =
          OpenDiskFile(path, GENERIC_READ | (writable ? GENERIC_WRITE : 0), OPEN_EXISTING, &h);
      !r.ok()) {
    return r;
  }
  *file = std::make_unique<Win32File>(h, writable);
  return IoResult::Ok();
}

EntryType TypeOf(DWORD attributes) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return EntryType::kLink;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryType::kDirectory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryType::kOther;
  return EntryType::kRegular;
}

class Win32Directory : public Directory {
 public:
  Win32Directory(NativePlatform& platform, HANDLE search, const WIN32_FIND_DATAW& first,
                 std::string prefix)
      : platform_(platform), search_(search), data_(first),
        pending_(search != INVALID_HANDLE_VALUE), prefix_(std::move(prefix)) {}
  ~Win32Directory() override {
    if (search_ != INVALID_HANDLE_VALUE) ::FindClose(search_);
  }

  IoResult Next(DirEntry* entry, bool* found) override {
    for (;;) {
      if (!pending_) {
        if (search_ == INVALID_HANDLE_VALUE) {
          *found = false;
          return IoResult::Ok();
        }
        if (!::FindNextFileW(search_, &data_)) {
          *found = false;
          const DWORD error = ::GetLastError();
          return error == ERROR_NO_MORE_FILES ? IoResult::Ok() : Win32Error(error);
        }
      }
      pending_ = false;
      const std::wstring_view name = data_.cFileName;
      if (name == L"." || name == L"..") continue;
      // A name the code page cannot spell is listed, but as something that
      // is never opened.
      const bool spelt = Narrow(data_.cFileName, &entry->name);
      entry->type = spelt ? TypeOf(data_.dwFileAttributes) : EntryType::kOther;
      *found = true;
      return IoResult::Ok();
    }
  }

  IoResult OpenFile(const DirEntry& entry, OpenMode mode, std::unique_ptr<File>* file) override {
    if (entry.type == EntryType::kDirectory) return IoResult::OsError(EISDIR);
    if (entry.type == EntryType::kOther) return IoResult::OsError(ENXIO);
    const std::string path = prefix_ + entry.name;
    if (IoResult r = Open(path, mode, file); !r.ok()) return r;
    if (entry.type != EntryType::kRegular) {  // a link: what it leads to must be a file
      BY_HANDLE_FILE_INFORMATION info;
      const HANDLE h = static_cast<Win32File&>(**file).handle();
      if (!::GetFileInformationByHandle(h, &info) ||
          (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        file->reset();
        return IoResult::OsError(EISDIR);
      }
    }
    return IoResult::Ok();
  }

 private:
  // Windows has no calls relative to a directory's handle that a run may
  // make without further rights: the names are reached by their paths.
  IoResult Examine(const std::string& name, FileFacts* facts) override {
    return platform_.Examine(prefix_ + name, false, facts);
  }
  IoResult OpenExisting(const std::string& name, OpenMode mode,
                        std::unique_ptr<File>* file) override {
    return platform_.OpenExisting(prefix_ + name, mode, file, false);
  }
  IoResult CreateNew(const std::string& name, std::unique_ptr<File>* file) override {
    return platform_.CreateNew(prefix_ + name, file);
  }
  IoResult MakeDirectory(const std::string& name) override {
    return platform_.MakeDirectory(prefix_ + name);
  }
  IoResult Facts(FileFacts* facts) override {
    std::string bare = prefix_;
    while (bare.size() > 1 && (bare.back() == '\\' || bare.back() == '/') &&
           !(bare.size() == 3 && bare[1] == ':')) {
      bare.pop_back();
    }
    return platform_.Examine(bare, true, facts);
  }
  IoResult Sync() override { return platform_.SyncDirectory(prefix_); }
  IoResult MayCreate() override { return platform_.MayCreateIn(prefix_); }

 private:
  NativePlatform& platform_;
  HANDLE search_;
  WIN32_FIND_DATAW data_;
  bool pending_;  // data_ holds an entry not handed out yet
  const std::string prefix_;
};

std::atomic<int> interruption{0};
HANDLE watch_ended = nullptr;

BOOL WINAPI NoteControl(DWORD event) { return OnConsoleControl(event) ? TRUE : FALSE; }

}  // namespace

int ErrnoFromWin32(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_NO_MORE_FILES: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_DRIVE_LOCKED:
    case ERROR_DELETE_PENDING:
    case ERROR_FAIL_I24: return EACCES;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_FUNCTION:
    case ERROR_NEGATIVE_SEEK: return EINVAL;
    case ERROR_NOT_SUPPORTED: return ENOSYS;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    default: return EIO;  // a disk, network or device failure
  }
}

bool OnConsoleControl(unsigned long event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
    interruption = kInterrupt;
    return true;
  }
  // A closed console window, a logoff or a shutdown: Windows ends the
  // process when this returns, so the run gets a few seconds to reach its
  // next tag and end in order.
  interruption = kHangUp;
  if (watch_ended != nullptr) ::WaitForSingleObject(watch_ended, 4000);
  return true;
}

bool EndsInDroppedCharacter(const std::string& path) {
  const std::string_view name = LastComponent(path);
  if (name.empty() || name == "." || name == "..") return false;
  return name.back() == '.' || name.back() == ' ';
}

NativePlatform::NativePlatform() : out_(::GetStdHandle(STD_OUTPUT_HANDLE)) {
  DWORD mode = 0;
  // GetConsoleMode, not _isatty: that is true for NUL as well.
  console_ = out_ != nullptr && out_ != INVALID_HANDLE_VALUE && ::GetConsoleMode(out_, &mode);
  escapes_ = false;
  if (console_) {
    saved_mode_ = mode;
    escapes_ =
        ::SetConsoleMode(out_, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (::GetConsoleScreenBufferInfo(out_, &info)) saved_attributes_ = info.wAttributes;
  }
}

NativePlatform::~NativePlatform() {
  (void)FlushConsole();
  if (console_) {
    if (!escapes_) ::SetConsoleTextAttribute(out_, saved_attributes_);
    ::SetConsoleMode(out_, saved_mode_);
  }
  // The run is over: a console event the handler holds may end the process.
  if (watch_ended != nullptr) ::SetEvent(watch_ended);
}

IoResult NativePlatform::OpenExisting(const std::string& path, OpenMode mode,
                                      std::unique_ptr<File>* file, bool follow_links) {
  if (IoResult r = CheckReparseParts(path, follow_links); !r.ok()) return r;
  return Open(path, mode, file, follow_links);
}

IoResult NativePlatform::CreateNew(const std::string& path, std::unique_ptr<File>* file) {
  if (EndsInDroppedCharacter(path)) return IoResult::OsError(EINVAL);
  if (IoResult r = CheckReparseParts(path, false); !r.ok()) return r;
  HANDLE h;
  // CREATE_NEW fails on any name that is taken, a reparse point included.
  // The file gets the directory's inherited access list.
  if (IoResult r = OpenDiskFile(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, &h); !r.ok()) {
    return r;
  }
  *file = std::make_unique<Win32File>(h, true);
  return IoResult::Ok();
}

IoResult NativePlatform::OpenForAppending(const std::string& path, std::unique_ptr<File>* file,
                                          bool* created) {
  *created = false;
  if (IoResult r = CheckReparseParts(path, true); !r.ok()) return r;
  if (EndsInDroppedCharacter(path)) return IoResult::OsError(EINVAL);
  HANDLE h;
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end
  // of the file as it is at that moment, whoever else appends.
  if (IoResult r = OpenDiskFile(path, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                OPEN_ALWAYS, &h);
      !r.ok()) {
    return r;
  }
  *created = ::GetLastError() != ERROR_ALREADY_EXISTS;
  *file = std::make_unique<Win32File>(h, true);
  return IoResult::Ok();
}

IoResult NativePlatform::Examine(const std::string& path, bool follow_link, FileFacts* facts) {
  if (IoResult r = CheckReparseParts(path, follow_link); !r.ok()) return r;
  if (NamesDevice(path)) {
    *facts = FileFacts{};
    facts->type = EntryType::kOther;
    return IoResult::Ok();
  }
  if (!follow_link && IsReparsePoint(path)) {
    *facts = FileFacts{};
    facts->type = EntryType::kLink;
    return IoResult::Ok();
  }
  // No access asked: the entry is looked at, not opened for reading.
  const HANDLE h = ::CreateFileW(Wide(path).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LastError();
  IoResult r = IoResult::Ok();
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    *facts = FileFacts{};
    facts->type = EntryType::kOther;
  } else {
    r = FactsOfHandle(h, facts);
  }
  ::CloseHandle(h);
  return r;
}

IoResult NativePlatform::Exists(const std::string& path, bool* exists) {
  *exists = false;
  // "AREA." would be answered for "AREA": the name asked about is not the
  // one Windows would look at.
  if (EndsInDroppedCharacter(path)) return IoResult::OsError(EINVAL);
  if (::GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES) {
    *exists = true;
    return IoResult::Ok();
  }
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return IoResult::Ok();
  return Win32Error(error);
}

IoResult NativePlatform::AbsolutePath(const std::string& path, std::string* absolute) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  // C:\X and \\server\share\X stand as they are written, separators and all,
  // as a POSIX path does.
  const bool full = (path.size() >= 3 && path[1] == ':' && separator(path[2])) ||
                    (path.size() >= 2 && separator(path[0]) && separator(path[1]));
  if (full) {
    *absolute = path;
    return IoResult::Ok();
  }
  const bool relative =
      !path.empty() && !separator(path[0]) && !(path.size() >= 2 && path[1] == ':');
  if (relative) {
    std::string here;
    if (IoResult r = CurrentDirectory(&here); !r.ok()) return r;
    *absolute = here + (separator(here.back()) ? "" : "\\") + path;
    return IoResult::Ok();
  }
  // \X on the current drive, or C:X in drive C:'s current directory.
  const std::wstring wide = Wide(path.empty() ? "." : path);
  const DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return LastError();
  std::wstring full_path(n, L'\0');
  if (::GetFullPathNameW(wide.c_str(), n, full_path.data(), nullptr) == 0) return LastError();
  if (!Narrow(full_path.c_str(), absolute)) return IoResult::OsError(EILSEQ);
  return IoResult::Ok();
}

// Windows resolves no links here: the journal's name follows the table's
// path as the control file gives it.
IoResult NativePlatform::RealPath(const std::string& path, std::string* resolved) {
  bool exists = false;
  if (IoResult r = Exists(path, &exists); !r.ok()) return r;
  if (!exists) return IoResult::OsError(ENOENT);
  return AbsolutePath(path, resolved);
}

// NTFS keeps names in its own journal; a directory handle cannot be
// flushed without rights a run need not have.
IoResult NativePlatform::SyncDirectory(const std::string&) { return IoResult::Ok(); }

IoResult NativePlatform::MayCreateIn(const std::string& dir) {
  if (IoResult r = CheckReparseParts(dir, true); !r.ok()) return r;
  const DWORD attributes = ::GetFileAttributesW(Wide(dir.empty() ? "." : dir).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LastError();
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return IoResult::OsError(ENOTDIR);
  return IoResult::Ok();
}

IoResult NativePlatform::OpenDirectory(const std::string& path, std::unique_ptr<Directory>* dir) {
  if (IoResult r = CheckReparseParts(path, true); !r.ok()) return r;
  std::string prefix = path.empty() ? std::string(".\\") : path;
  if (prefix.back() != '\\' && prefix.back() != '/' && prefix.back() != ':') prefix += '\\';
  WIN32_FIND_DATAW first;
  const HANDLE search =
      ::FindFirstFileExW(Wide(prefix + "*").c_str(), FindExInfoBasic, &first, FindExSearchNameMatch,
                         nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // No entry at all (not even "." in a drive's root) is an empty listing.
    if (error != ERROR_FILE_NOT_FOUND) {
      // A file where the directory should be gets one of several errors.
      std::string bare = path;
      while (bare.size() > 1 && (bare.back() == '\\' || bare.back() == '/')) bare.pop_back();
      const DWORD attributes = ::GetFileAttributesW(Wide(bare).c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return IoResult::OsError(ENOTDIR);
      }
      return Win32Error(error);
    }
  }
  *dir = std::make_unique<Win32Directory>(*this, search, first, std::move(prefix));
  return IoResult::Ok();
}

IoResult NativePlatform::MakeDirectory(const std::string& path) {
  if (EndsInDroppedCharacter(path)) return IoResult::OsError(EINVAL);
  if (IoResult r = CheckReparseParts(path, false); !r.ok()) return r;
  if (!::CreateDirectoryW(Wide(path).c_str(), nullptr)) return LastError();
  return IoResult::Ok();
}

IoResult NativePlatform::ChangeDirectory(const std::string& path) {
  if (IoResult r = CheckReparseParts(path, true); !r.ok()) return r;
  if (!::SetCurrentDirectoryW(Wide(path).c_str())) return LastError();
  return IoResult::Ok();
}

// Windows keeps no superuser whose rights a run could give up: access
// lists decide what each file allows.
bool NativePlatform::IsSuperuser() const { return false; }

IoResult NativePlatform::BecomeUser(uint32_t, uint32_t, std::string*) {
  return IoResult::OsError(ENOSYS);
}

std::string NativePlatform::UserName(uint32_t user) { return std::to_string(user); }

std::string NativePlatform::GroupName(uint32_t group) { return std::to_string(group); }

IoResult NativePlatform::CurrentDirectory(std::string* path) {
  const DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return LastError();
  std::wstring here(n, L'\0');
  if (::GetCurrentDirectoryW(n, here.data()) == 0) return LastError();
  if (!Narrow(here.c_str(), path)) return IoResult::OsError(EILSEQ);
  // "C:\" keeps its separator; any other directory comes without one.
  if (path->size() > 3 && (path->back() == '\\' || path->back() == '/')) path->pop_back();
  return IoResult::Ok();
}

IoResult NativePlatform::ProgramDirectory(std::string* path) {
  std::wstring module(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, module.data(), DWORD(module.size()));
    if (n == 0) return LastError();
    if (n < module.size()) {
      module.resize(n);
      break;
    }
    if (module.size() >= 32768) return IoResult::OsError(ENAMETOOLONG);
    module.resize(module.size() * 2);
  }
  const std::size_t cut = module.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return IoResult::OsError(ENOENT);
  // "C:\" keeps its separator, as CurrentDirectory gives it.
  module.resize(cut == 2 && module[1] == L':' ? 3 : cut);
  if (!Narrow(module.c_str(), path)) return IoResult::OsError(EILSEQ);
  return IoResult::Ok();
}

IoResult NativePlatform::WriteOut(std::string_view text) {
  return WriteAll(static_cast<HANDLE>(out_), reinterpret_cast<const uint8_t*>(text.data()),
                  text.size());
}

IoResult NativePlatform::ClearScreen() {
  if (!console_) return IoResult::Ok();
  if (escapes_) return WriteOut(kAnsiClearScreen);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(out_, &info)) return LastError();
  const DWORD cells = DWORD(info.dwSize.X) * DWORD(info.dwSize.Y);
  const COORD home = {0, 0};
  DWORD done = 0;
  if (!::FillConsoleOutputCharacterA(out_, ' ', cells, home, &done) ||
      !::FillConsoleOutputAttribute(out_, info.wAttributes, cells, home, &done) ||
      !::SetConsoleCursorPosition(out_, home)) {
    return LastError();
  }
  return IoResult::Ok();
}

IoResult NativePlatform::SetTextColor(int color) {
  if (!console_) return IoResult::Ok();
  if (escapes_) return WriteOut(AnsiTextColor(color));
  // Text-mode colour numbers are the console's foreground attributes; the
  // background stays as the console had it.
  const WORD attributes = WORD((saved_attributes_ & 0xF0) | (color & 15));
  if (!::SetConsoleTextAttribute(out_, attributes)) return LastError();
  return IoResult::Ok();
}

IoResult NativePlatform::ResetColors() {
  if (!console_) return IoResult::Ok();
  if (escapes_) return WriteOut(kAnsiResetColors);
  if (!::SetConsoleTextAttribute(out_, saved_attributes_)) return LastError();
  return IoResult::Ok();
}

// WriteFile, not the C library's streams, which would put a CR before the
// LF the run writes after a bare CR too: each line ends in CR LF, on the
// console and redirected, and a bare CR stays bare.
IoResult NativePlatform::WriteConsole(std::string_view text) {
  text = out_lines_.Convert(text);
  if (console_) return WriteOut(text);
  return pending_.Add(text) ? FlushConsole() : IoResult::Ok();
}

IoResult NativePlatform::FlushConsole() {
  if (pending_.empty()) return IoResult::Ok();
  return WriteOut(pending_.Take());
}

void NativePlatform::ReportError(std::string_view line) {
  (void)FlushConsole();  // the report follows what the console showed so far
  const std::string whole = std::string(line) + '\n';
  CrLfLines lines;
  const std::string_view text = lines.Convert(whole);
  (void)WriteAll(::GetStdHandle(STD_ERROR_HANDLE), reinterpret_cast<const uint8_t*>(text.data()),
                 text.size());
}

void NativePlatform::Sleep(int milliseconds) { ::Sleep(DWORD(milliseconds)); }

int NativePlatform::ReadingThreads() const {
  DWORD_PTR process = 0, system = 0;
  int n = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) {
    for (; process != 0; process &= process - 1) ++n;
  }
  return ReadingThreadsFor(n);
}

std::tm NativePlatform::LocalTime() { return LocalTimeNow(); }

int64_t NativePlatform::WallClock() { return WallClockNow(); }

void NativePlatform::WatchInterrupts(bool watch) {
  if (watch) {
    interruption = 0;
    if (watch_ended == nullptr) watch_ended = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (watch_ended != nullptr) ::ResetEvent(watch_ended);
    ::SetConsoleCtrlHandler(NoteControl, TRUE);
  } else {
    ::SetConsoleCtrlHandler(NoteControl, FALSE);
    if (watch_ended != nullptr) ::SetEvent(watch_ended);
  }
}

int NativePlatform::Interruption() { return interruption; }

bool NativePlatform::DriveLettersAreNative() const { return true; }

std::string_view NativePlatform::LineEnd() const { return "\r\n"; }

}  // namespace echoforge
