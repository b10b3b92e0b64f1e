// What the Windows platform does differently from POSIX, run under wine in
// CI. The calls every platform shares are tested in native_platform_test.
#include "platform/platform_win32.h"

#include <windows.h>
#undef WriteConsole

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace echoforge {
namespace {

using testing::B;
using testing::Bytes;
using testing::ScratchDir;

std::wstring Wide(const std::string& path) { return std::filesystem::path(path).wstring(); }

// Raw Win32 numbers would mean other things as errno values: 5 is EIO, 32
// is EPIPE. Every number the run reports is an errno value.
TEST(Win32Platform, ErrorsAreMappedToErrnoValues) {
  const struct {
    DWORD win32;
    int errno_value;
  } kCases[] = {
      {ERROR_FILE_NOT_FOUND, ENOENT},
      {ERROR_PATH_NOT_FOUND, ENOENT},
      {ERROR_ACCESS_DENIED, EACCES},
      {ERROR_SHARING_VIOLATION, EACCES},
      {ERROR_LOCK_VIOLATION, EACCES},
      {ERROR_DISK_FULL, ENOSPC},
      {ERROR_HANDLE_DISK_FULL, ENOSPC},
      {ERROR_ALREADY_EXISTS, EEXIST},
      {ERROR_FILE_EXISTS, EEXIST},
      {ERROR_DIRECTORY, ENOTDIR},
      {ERROR_WRITE_PROTECT, EROFS},
      {ERROR_BROKEN_PIPE, EPIPE},
      {ERROR_NO_DATA, EPIPE},
      {ERROR_INVALID_NAME, EINVAL},
      {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
      {ERROR_CRC, EIO},
      {ERROR_UNEXP_NET_ERR, EIO},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.win32);
    EXPECT_EQ(ErrnoFromWin32(c.win32), c.errno_value);
    EXPECT_LT(ErrnoFromWin32(c.win32), 100);  // an exit code of its own, below ours
  }
}

// Every share mode is granted, so another program that reads the file does
// not keep us out; one that denies writing makes a write open an access
// failure, and a read still works.
TEST(Win32Platform, AFileHeldDenyWriteRefusesOnlyWriting) {
  ScratchDir dir;
  dir.Write("config.bbs", "table");
  const HANDLE other = ::CreateFileW(Wide(dir.Path("config.bbs")).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  NativePlatform platform;
  std::unique_ptr<File> file;
  EXPECT_EQ(platform.OpenExisting(dir.Path("config.bbs"), OpenMode::kReadWrite, &file).code,
            EACCES);
  bool created = false;
  EXPECT_EQ(platform.OpenForAppending(dir.Path("config.bbs"), &file, &created).code, EACCES);
  ASSERT_TRUE(platform.OpenExisting(dir.Path("config.bbs"), OpenMode::kReadOnly, &file).ok());
  uint8_t buffer[8];
  std::size_t got = 0;
  EXPECT_TRUE(file->Read(buffer, sizeof buffer, &got).ok());
  EXPECT_EQ(got, 5u);
  EXPECT_TRUE(file->Sync().ok());  // FlushFileBuffers would fail on a read-only handle
  EXPECT_TRUE(file->Close().ok());
  ::CloseHandle(other);
  // And while we hold it, a program that reads it still can.
  ASSERT_TRUE(platform.OpenExisting(dir.Path("config.bbs"), OpenMode::kReadWrite, &file).ok());
  const HANDLE reader =
      ::CreateFileW(Wide(dir.Path("config.bbs")).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  ::CloseHandle(reader);
}

// Device names name a device in every directory, with any extension: they
// are never opened, nor is a directory.
TEST(Win32Platform, DeviceNamesAndDirectoriesAreNoRegularFiles) {
  ScratchDir dir;
  dir.MakeDir("sub");
  NativePlatform platform;
  for (const std::string& name :
       {dir.Path("nul.msg"), dir.Path("NUL"), dir.Path("con.txt"), dir.Path("Aux.bbs"),
        dir.Path("COM1"), dir.Path("lpt1.lst"), dir.Path("sub")}) {
    SCOPED_TRACE(name);
    std::unique_ptr<File> file;
    EXPECT_TRUE(
        platform.OpenExisting(name, OpenMode::kReadOnly, &file).Is(IoResult::Own::kNotRegular));
    bool created = false;
    EXPECT_TRUE(platform.OpenForAppending(name, &file, &created).Is(IoResult::Own::kNotRegular));
    FileFacts facts;
    ASSERT_TRUE(platform.Examine(name, false, &facts).ok());
    EXPECT_NE(facts.type, EntryType::kRegular);
  }
  // COM10 and NULL are ordinary names.
  dir.Write("com10.msg", "x");
  std::unique_ptr<File> file;
  EXPECT_TRUE(platform.OpenExisting(dir.Path("com10.msg"), OpenMode::kReadOnly, &file).ok());
  EXPECT_EQ(platform.OpenExisting(dir.Path("null"), OpenMode::kReadOnly, &file).code, ENOENT);
}

// SetEndOfFile cuts where the file pointer is: a truncate must leave the
// position as POSIX's ftruncate does, and a read-only file opened for a dry
// run is one a real run could not write.
TEST(Win32Platform, TruncateKeepsThePositionAndReadOnlyFilesAreNotWritable) {
  ScratchDir dir;
  dir.Write("f", "0123456789");
  NativePlatform platform;
  std::unique_ptr<File> file;
  ASSERT_TRUE(platform.OpenExisting(dir.Path("f"), OpenMode::kReadWrite, &file).ok());
  ASSERT_TRUE(file->Seek(8).ok());
  ASSERT_TRUE(file->Truncate(4).ok());
  const Bytes x = B("X");
  ASSERT_TRUE(file->Write(x.data(), x.size()).ok());
  EXPECT_TRUE(file->Sync().ok());
  uint64_t size = 0;
  EXPECT_TRUE(file->Size(&size).ok());
  EXPECT_EQ(size, 9u);
  EXPECT_TRUE(file->Close().ok());
  EXPECT_EQ(dir.Read("f"), std::string("0123\0\0\0\0X", 9));

  namespace fs = std::filesystem;
  fs::permissions(dir.Path("f"), fs::perms::owner_read);  // the read-only attribute
  EXPECT_EQ(platform.OpenExisting(dir.Path("f"), OpenMode::kReadOnlyIfWritable, &file).code,
            EACCES);
  EXPECT_TRUE(platform.OpenExisting(dir.Path("f"), OpenMode::kReadOnly, &file).ok());
  file.reset();
  fs::permissions(dir.Path("f"), fs::perms::owner_all);
}

// . and .. are not listed; a name the code page cannot spell is listed as
// something never opened, since its spelling with '?' names another file.
TEST(Win32Platform, ListingSkipsDotsAndNamesTheCodePageCannotSpell) {
  ScratchDir dir;
  dir.Write("1.msg", "a");
  dir.MakeDir("sub.msg");
  {
    std::ofstream unspellable(std::filesystem::path(Wide(dir.dir()) + L"\x4E2D.msg"));
    unspellable << "b";
  }
  NativePlatform platform;
  std::unique_ptr<Directory> search;
  ASSERT_TRUE(platform.OpenDirectory(dir.dir(), &search).ok());
  std::multiset<EntryType> types;
  std::set<std::string> names;
  DirEntry entry;
  for (bool found; search->Next(&entry, &found).ok() && found;) {
    names.insert(entry.name);
    types.insert(entry.type);
    std::unique_ptr<File> file;
    EXPECT_EQ(search->OpenFile(entry, OpenMode::kReadOnly, &file).ok(), entry.name == "1.msg")
        << entry.name;
  }
  EXPECT_EQ(names.count("."), 0u);
  EXPECT_EQ(names.count(".."), 0u);
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(types, (std::multiset<EntryType>{EntryType::kRegular, EntryType::kDirectory,
                                             EntryType::kOther}));
  // A file where the directory should be.
  EXPECT_EQ(platform.OpenDirectory(dir.Path("1.msg/"), &search).code, ENOTDIR);
  EXPECT_EQ(platform.OpenDirectory(dir.Path("none/"), &search).code, ENOENT);
}

// Windows locks are mandatory: the journal's lock must not stop this run's
// own reads and writes of it through its other handles, and a second lock
// fails until the first handle is closed.
TEST(Win32Platform, TheLockKeepsOtherRunsOutButNotOurOwnWrites) {
  ScratchDir dir;
  dir.Write("config.bbs-journal", "0123456789");
  NativePlatform platform;
  std::unique_ptr<File> lock, second;
  ASSERT_TRUE(
      platform.OpenExisting(dir.Path("config.bbs-journal"), OpenMode::kReadWrite, &lock).ok());
  ASSERT_TRUE(lock->Lock().ok());
  ASSERT_TRUE(
      platform.OpenExisting(dir.Path("config.bbs-journal"), OpenMode::kReadOnly, &second).ok());
  EXPECT_EQ(second->Lock().code, EWOULDBLOCK);
  std::unique_ptr<File> file;
  ASSERT_TRUE(
      platform.OpenExisting(dir.Path("config.bbs-journal"), OpenMode::kReadWrite, &file).ok());
  const Bytes ab = B("AB");
  EXPECT_TRUE(file->Write(ab.data(), ab.size()).ok());
  EXPECT_TRUE(file->Close().ok());
  EXPECT_EQ(dir.Read("config.bbs-journal"), "AB23456789");
  EXPECT_TRUE(lock->Close().ok());
  EXPECT_TRUE(second->Lock().ok());
}

// Windows drops trailing dots and blanks from the names it makes: "ABC."
// would make "ABC". Such a name is neither made nor asked about.
TEST(Win32Platform, NamesEndingInADotOrBlankAreNotMade) {
  ScratchDir dir;
  NativePlatform platform;
  for (const char* name : {"ABC.", "ABC ", "ABC. ."}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(platform.MakeDirectory(dir.Path(name)).code, EINVAL);
    bool exists = true;
    EXPECT_EQ(platform.Exists(dir.Path(name), &exists).code, EINVAL);
    std::unique_ptr<File> file;
    EXPECT_EQ(platform.CreateNew(dir.Path(name), &file).code, EINVAL);
  }
  EXPECT_FALSE(dir.Exists("ABC"));
  EXPECT_TRUE(platform.MakeDirectory(dir.Path("A.B")).ok());
  EXPECT_TRUE(platform.MakeDirectory(dir.Path("A.B/..")).code == EEXIST);
  EXPECT_FALSE(EndsInDroppedCharacter("C:\\BBS\\."));
  EXPECT_TRUE(EndsInDroppedCharacter("C:\\BBS.\\X."));
  EXPECT_FALSE(EndsInDroppedCharacter("C:\\BBS.\\X"));
}

// Paths the sysop wrote stay as written, as on POSIX; a relative one is
// placed in the current directory.
TEST(Win32Platform, AbsolutePathsStandAsWritten) {
  ScratchDir dir;
  NativePlatform platform;
  ASSERT_TRUE(platform.ChangeDirectory(dir.dir()).ok());
  std::string here;
  ASSERT_TRUE(platform.CurrentDirectory(&here).ok());
  EXPECT_EQ(here, dir.AsCurrentDirectory());
  const struct {
    std::string path, absolute;
  } kCases[] = {
      {"C:/BBS/config.bbs", "C:/BBS/config.bbs"},
      {"c:\\bbs\\CONFIG.BBS", "c:\\bbs\\CONFIG.BBS"},
      {"\\\\server\\share\\config.bbs", "\\\\server\\share\\config.bbs"},
      {"config.bbs", here + "\\config.bbs"},
      {"sub/config.bbs", here + "\\sub/config.bbs"},
  };
  for (const auto& c : kCases) {
    std::string absolute;
    ASSERT_TRUE(platform.AbsolutePath(c.path, &absolute).ok());
    EXPECT_EQ(absolute, c.absolute);
  }
  std::string rooted;
  ASSERT_TRUE(platform.AbsolutePath("\\x", &rooted).ok());
  EXPECT_EQ(rooted, here.substr(0, 2) + "\\x");  // the current drive's
  ASSERT_TRUE(platform.ChangeDirectory(std::filesystem::temp_directory_path().string()).ok());
}

// Ctrl-C and Ctrl-Break are noted as SIGINT is on POSIX, and do not end
// the process while the run watches; the run then ends at its next tag. A
// closed console window is noted as SIGHUP, and holds the process until the
// run has ended in order. The handler is called as Windows calls it: under
// wine without a terminal there is no console to send the events in.
TEST(Win32Platform, ConsoleEventsAreNotedAsInterrupts) {
  NativePlatform platform;
  for (DWORD event : {DWORD(CTRL_C_EVENT), DWORD(CTRL_BREAK_EVENT)}) {
    SCOPED_TRACE(event);
    platform.WatchInterrupts(true);
    EXPECT_EQ(platform.Interruption(), 0);
    EXPECT_TRUE(OnConsoleControl(event));
    EXPECT_EQ(platform.Interruption(), 2);
    platform.WatchInterrupts(false);
  }
  platform.WatchInterrupts(true);
  std::atomic<bool> returned{false};
  std::thread windows([&] {
    OnConsoleControl(CTRL_CLOSE_EVENT);
    returned = true;
  });
  for (int waited = 0; platform.Interruption() == 0 && waited < 2000; waited += 10) ::Sleep(10);
  EXPECT_EQ(platform.Interruption(), 1);
  ::Sleep(100);
  EXPECT_FALSE(returned);  // held while the run goes on
  platform.WatchInterrupts(false);
  windows.join();
  EXPECT_TRUE(returned);

  if (::GetConsoleWindow() != nullptr) {  // a real console: the event itself
    platform.WatchInterrupts(true);
    ASSERT_TRUE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    for (int waited = 0; platform.Interruption() == 0 && waited < 5000; waited += 10) ::Sleep(10);
    EXPECT_EQ(platform.Interruption(), 2);
    platform.WatchInterrupts(false);
  }
  // A new watch forgets the interrupts noted: the tests after this one in
  // the same process (the message source's among them) see none.
  platform.WatchInterrupts(true);
  platform.WatchInterrupts(false);
}

}  // namespace
}  // namespace echoforge
