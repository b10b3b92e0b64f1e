#ifndef ECHOFORGE_PLATFORM_NATIVE_PLATFORM_H_
#define ECHOFORGE_PLATFORM_NATIVE_PLATFORM_H_

// The platform of the machine the program is built for: one class, whose
// calls platform_posix.cpp or platform_win32.cpp make, each with the state
// its system needs.

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/platform_common.h"

namespace echoforge {

class NativePlatform : public Platform {
 public:
  NativePlatform();
  ~NativePlatform() override;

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
  IoResult ProgramDirectory(std::string* path) override;
  bool DriveLettersAreNative() const override;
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
#ifndef _WIN32
  std::string ReadingRights() override;
#endif
  std::string_view LineEnd() const override;
  void WatchInterrupts(bool watch) override;
  int Interruption() override;

 private:
#ifdef _WIN32
  IoResult WriteOut(std::string_view text);

  void* out_;     // the standard output's handle
  bool console_;  // a real console, not a file, pipe or NUL
  bool escapes_;  // the console takes ANSI escapes (virtual-terminal mode)
  unsigned long saved_mode_ = 0;
  uint16_t saved_attributes_ = 7;
  CrLfLines out_lines_;  // the standard output's line ends
#else
  IoResult WriteEscape(std::string_view sequence);
  IoResult WriteToConsole(std::string_view text);

  bool terminal_;
#endif
  ConsoleBuffer pending_;  // a redirected report
};

}  // namespace echoforge

#endif  // ECHOFORGE_PLATFORM_NATIVE_PLATFORM_H_
