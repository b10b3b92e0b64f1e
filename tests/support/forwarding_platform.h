#ifndef ECHOFORGE_TESTS_SUPPORT_FORWARDING_PLATFORM_H_
#define ECHOFORGE_TESTS_SUPPORT_FORWARDING_PLATFORM_H_

#include <memory>
#include <string>

#include "platform/platform.h"

namespace echoforge::testing {

// What a call does, so that a test can pick the failures that fit it.
enum class CallKind { kOpen, kRead, kWrite, kConsole, kOther };

// What a forwarded call does: go through, fail with an error number
// without doing anything, or move only half of its bytes (a read delivers
// them as a normal short read; a write then reports that it took fewer).
struct Interception {
  enum class Act { kPass, kFail, kShort };
  Act act = Act::kPass;
  int error = 0;
};

// Forwards every call to another platform, and every call on the files and
// directories it opens to theirs. Each call is first shown to Intercept
// under a name that says what it does and to which file ("write
// /bbs/areas.lst"), so that a platform that counts or fails calls overrides
// that one function; one that changes what a call does overrides the call.
class ForwardingPlatform : public Platform {
 public:
  explicit ForwardingPlatform(Platform& target) : target_(target) {}

  // The calls that open something wrap it, so that its calls come here too.
  IoResult OpenExisting(const std::string& path, OpenMode mode, std::unique_ptr<File>* file,
                        bool follow_links = true) override;
  IoResult CreateNew(const std::string& path, std::unique_ptr<File>* file) override;
  IoResult OpenForAppending(const std::string& path, std::unique_ptr<File>* file,
                            bool* created) override;
  IoResult OpenDirectory(const std::string& path, std::unique_ptr<Directory>* dir) override;

  IoResult Examine(const std::string& p, bool follow, FileFacts* f) override {
    return Pass("examine " + p, CallKind::kOther, [&] { return target_.Examine(p, follow, f); });
  }
  IoResult RealPath(const std::string& p, std::string* r) override {
    return Pass("real path of " + p, CallKind::kOther, [&] { return target_.RealPath(p, r); });
  }
  IoResult SyncDirectory(const std::string& p) override {
    return Pass("sync directory " + p, CallKind::kOther, [&] { return target_.SyncDirectory(p); });
  }
  IoResult MayCreateIn(const std::string& p) override {
    return Pass("may create in " + p, CallKind::kOther, [&] { return target_.MayCreateIn(p); });
  }
  IoResult Exists(const std::string& p, bool* e) override {
    return Pass("look for " + p, CallKind::kOther, [&] { return target_.Exists(p, e); });
  }
  IoResult AbsolutePath(const std::string& p, std::string* a) override {
    return Pass("absolute path of " + p, CallKind::kOther,
                [&] { return target_.AbsolutePath(p, a); });
  }
  IoResult MakeDirectory(const std::string& p) override {
    return Pass("make directory " + p, CallKind::kOther, [&] { return target_.MakeDirectory(p); });
  }
  IoResult ChangeDirectory(const std::string& p) override {
    return Pass("change directory " + p, CallKind::kOther,
                [&] { return target_.ChangeDirectory(p); });
  }
  IoResult CurrentDirectory(std::string* p) override {
    return Pass("current directory", CallKind::kOther, [&] { return target_.CurrentDirectory(p); });
  }
  IoResult ProgramDirectory(std::string* p) override {
    return Pass("program directory", CallKind::kOther, [&] { return target_.ProgramDirectory(p); });
  }
  IoResult ClearScreen() override {
    return Pass("clear screen", CallKind::kConsole, [&] { return target_.ClearScreen(); });
  }
  IoResult SetTextColor(int c) override {
    return Pass("set colour", CallKind::kConsole, [&] { return target_.SetTextColor(c); });
  }
  IoResult ResetColors() override {
    return Pass("reset colours", CallKind::kConsole, [&] { return target_.ResetColors(); });
  }
  IoResult WriteConsole(std::string_view t) override {
    return Pass("console write", CallKind::kConsole, [&] { return target_.WriteConsole(t); });
  }
  IoResult FlushConsole() override {
    return Pass("console flush", CallKind::kConsole, [&] { return target_.FlushConsole(); });
  }
  void ReportError(std::string_view line) override { target_.ReportError(line); }
  bool DriveLettersAreNative() const override { return target_.DriveLettersAreNative(); }
  bool IsSuperuser() const override { return target_.IsSuperuser(); }
  // A test's process never gives up its rights: a run that would is told
  // it may not, and refuses as it would there.
  IoResult BecomeUser(uint32_t, uint32_t, std::string*) override {
    return IoResult::OsError(EPERM);
  }
  std::string UserName(uint32_t user) override { return target_.UserName(user); }
  std::string GroupName(uint32_t group) override { return target_.GroupName(group); }
  // Waiting and interrupts cannot fail: forwarded, not intercepted.
  void Sleep(int milliseconds) override { target_.Sleep(milliseconds); }
  // One: the calls of a test's run come in one order, so that a fault
  // sweep can number them. A test of parallel reading asks for threads.
  int ReadingThreads() const override { return 1; }
  std::tm LocalTime() override { return target_.LocalTime(); }
  int64_t WallClock() override { return target_.WallClock(); }
  std::string ReadingRights() override { return target_.ReadingRights(); }
  std::string_view LineEnd() const override { return target_.LineEnd(); }
  void WatchInterrupts(bool watch) override { target_.WatchInterrupts(watch); }
  int Interruption() override { return target_.Interruption(); }

  // Seen before each call goes on; a close that is made to fail has still
  // ended the file, as close(2) has.
  virtual Interception Intercept(const std::string& call, CallKind kind);

  // The calls of a directory that this platform opened which open, make or
  // sync names, by the path of what they concern ("dir/" + name): shown to
  // Intercept as the path's own calls are, then made on `dir`. A platform
  // that follows what reaches the disk overrides them as it overrides the
  // calls by path.
  virtual IoResult OpenIn(Directory& dir, const std::string& name, const std::string& path,
                          OpenMode mode, std::unique_ptr<File>* file);
  virtual IoResult CreateIn(Directory& dir, const std::string& name, const std::string& path,
                            std::unique_ptr<File>* file);
  virtual IoResult MakeDirectoryIn(Directory& dir, const std::string& name,
                                   const std::string& path);
  virtual IoResult SyncHeld(Directory& dir, const std::string& path);
  virtual IoResult RenameIn(Directory& dir, const std::string& from, const std::string& to,
                            const std::string& from_path, const std::string& to_path);
  virtual IoResult RemoveIn(Directory& dir, const std::string& name, const std::string& path);

 protected:
  // Wraps a file just opened, so that its calls come here too.
  IoResult Wrap(IoResult opened, const std::string& path, std::unique_ptr<File>* file);

 protected:
  template <typename Call>
  IoResult Pass(const std::string& name, CallKind kind, Call call) {
    const Interception i = Intercept(name, kind);
    return i.act == Interception::Act::kFail ? IoResult::OsError(i.error) : call();
  }

 private:
  Platform& target_;
};

}  // namespace echoforge::testing

#endif  // ECHOFORGE_TESTS_SUPPORT_FORWARDING_PLATFORM_H_
