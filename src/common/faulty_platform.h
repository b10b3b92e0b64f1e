#ifndef ECHOFORGE_COMMON_FAULTY_PLATFORM_H_
#define ECHOFORGE_COMMON_FAULTY_PLATFORM_H_

#include <string>
#include <vector>

#include "common/platform.h"

namespace echoforge {

// What a call does, so that a test can pick the failures that fit it.
enum class CallKind { kOpen, kRead, kWrite, kConsole, kOther };

// The fault to inject: call number `call` (counting from 1) fails. An error
// returns `error` without doing anything; a short count moves only half of
// the bytes (a read delivers them as a normal short read, a write then
// reports that it took fewer).
struct Fault {
  enum class Kind { kError, kShort };
  int call = 0;  // 0: no fault, only counting
  Kind kind = Kind::kError;
  int error = 5;  // EIO
};

struct CallRecord {
  std::string name;
  CallKind kind;
};

// Wraps a platform, counts every call through it and the files and
// directories it opened, and fails the chosen one.
class FaultyPlatform : public Platform {
 public:
  FaultyPlatform(Platform& base, Fault fault) : base_(base), fault_(fault) {}

  const std::vector<CallRecord>& calls() const { return calls_; }
  bool fault_hit() const { return fault_.call > 0 && int(calls_.size()) >= fault_.call; }
  std::string FailedCallName() const;

  IoResult OpenExisting(const std::string& path, OpenMode mode,
                        std::unique_ptr<File>* file) override;
  IoResult OpenForAppend(const std::string& path, std::unique_ptr<File>* file) override;
  IoResult OpenDirectory(const std::string& path, std::unique_ptr<Directory>* dir) override;
  IoResult MakeDirectory(const std::string& path) override;
  IoResult ChangeDirectory(const std::string& path) override;
  IoResult ClearScreen() override;
  IoResult SetTextColor(int color) override;
  IoResult ResetColors() override;
  IoResult WriteConsole(std::string_view text) override;
  IoResult FlushConsole() override;
  void ReportError(std::string_view line) override { base_.ReportError(line); }

  // Counts one call; true when it is the one to fail. For the wrappers.
  bool Hit(std::string name, CallKind kind);
  const Fault& fault() const { return fault_; }
  IoResult Injected() const { return IoResult::OsError(fault_.error); }

 private:
  Platform& base_;
  Fault fault_;
  std::vector<CallRecord> calls_;
};

}  // namespace echoforge

#endif  // ECHOFORGE_COMMON_FAULTY_PLATFORM_H_
