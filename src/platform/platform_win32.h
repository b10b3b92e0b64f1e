#ifndef ECHOFORGE_PLATFORM_PLATFORM_WIN32_H_
#define ECHOFORGE_PLATFORM_PLATFORM_WIN32_H_

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/platform_common.h"

// <windows.h> stays out of this header: it defines WriteConsole and other
// names of ours as macros.

namespace echoforge {

// Maps a Win32 error to the errno value the rest of the program knows, so
// that the numbers a stop reports mean the same on both systems (raw Win32
// numbers would collide: 5 is EIO, 32 is EPIPE).
int ErrnoFromWin32(unsigned long error);

// Whether the last component of a path ends in a dot or a blank, which
// Windows would drop: the name made would not be the name asked for.
bool EndsInDroppedCharacter(const std::string& path);

// What the console control handler does while interrupts are watched, as
// Windows calls it: Ctrl-C and Ctrl-Break are noted as SIGINT (2); a closed
// console, a logoff or a shutdown as SIGHUP (1), and the handler holds the
// process up to 4 seconds, until the watch ends, since Windows ends the
// process as soon as the handler returns. True: handled.
bool OnConsoleControl(unsigned long event);

class Win32Platform : public Platform {
 public:
  Win32Platform();
  ~Win32Platform() override;

  IoResult OpenExisting(const std::string& path, OpenMode mode, std::unique_ptr<File>* file,
                        bool follow_links = true) override;
  IoResult CreateNew(const std::string& path, std::unique_ptr<File>* file) override;
  IoResult OpenForAppending(const std::string& path, std::unique_ptr<File>* file,
                            bool* created) override;
  IoResult Examine(const std::string& path, bool follow_link, FileFacts* facts) override;
  IoResult Exists(const std::string& path, bool* exists) override;
  IoResult AbsolutePath(const std::string& path, std::string* absolute) override;
  IoResult RealPath(const std::string& path, std::string* resolved) override;
  IoResult SyncDirectory(const std::string& path) override;
  IoResult MayCreateIn(const std::string& dir) override;
  IoResult OpenDirectory(const std::string& path, std::unique_ptr<Directory>* dir) override;
  IoResult MakeDirectory(const std::string& path) override;
  IoResult ChangeDirectory(const std::string& path) override;
  IoResult CurrentDirectory(std::string* path) override;
  bool DriveLettersAreNative() const override { return true; }
  bool IsSuperuser() const override;
  IoResult BecomeUser(uint32_t user, uint32_t group, std::string* name) override;
  std::string UserName(uint32_t user) override;
  std::string GroupName(uint32_t group) override;

  IoResult ClearScreen() override;
  IoResult SetTextColor(int color) override;
  IoResult ResetColors() override;
  IoResult WriteConsole(std::string_view text) override;
  IoResult FlushConsole() override;
  void ReportError(std::string_view line) override;
  void Sleep(int milliseconds) override;
  int ReadingThreads() const override;
  std::tm LocalTime() override;
  int64_t WallClock() override;
  std::string_view LineEnd() const override { return "\r\n"; }
  void WatchInterrupts(bool watch) override;
  int Interruption() override;

 private:
  IoResult WriteOut(std::string_view text);

  void* out_;     // the standard output's handle
  bool console_;  // a real console, not a file, pipe or NUL
  bool escapes_;  // the console takes ANSI escapes (virtual-terminal mode)
  unsigned long saved_mode_ = 0;
  uint16_t saved_attributes_ = 7;
  ConsoleBuffer pending_;  // a redirected report
};

}  // namespace echoforge

#endif  // ECHOFORGE_PLATFORM_PLATFORM_WIN32_H_
