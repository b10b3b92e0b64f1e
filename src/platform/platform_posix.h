#ifndef ECHOFORGE_PLATFORM_PLATFORM_POSIX_H_
#define ECHOFORGE_PLATFORM_PLATFORM_POSIX_H_

#include <string>

#include "platform/platform.h"
#include "platform/platform_common.h"

namespace echoforge {

class PosixPlatform : public Platform {
 public:
  PosixPlatform();
  ~PosixPlatform() override;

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
  bool DriveLettersAreNative() const override { return false; }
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
  std::string ReadingRights() override;
  std::string_view LineEnd() const override { return "\n"; }
  void WatchInterrupts(bool watch) override;
  int Interruption() override;

 private:
  IoResult WriteEscape(std::string_view sequence);
  IoResult WriteToConsole(std::string_view text);

  bool terminal_;
  ConsoleBuffer pending_;  // a redirected report
};

}  // namespace echoforge

#endif  // ECHOFORGE_PLATFORM_PLATFORM_POSIX_H_
