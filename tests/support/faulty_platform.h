#ifndef ECHOFORGE_TESTS_SUPPORT_FAULTY_PLATFORM_H_
#define ECHOFORGE_TESTS_SUPPORT_FAULTY_PLATFORM_H_

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "support/forwarding_platform.h"

namespace echoforge::testing {

// The fault to inject: call number `call` (counting from 1) fails, or the
// nth call named `name` ("write /bbs/areas.lst"). An error returns `error`
// without doing anything; a short count moves only half of the bytes. A
// crash abandons the run as a killed process or a power loss leaves it: the
// call and every call after it fail without reaching the files, and no
// cleanup of the run's reaches them either; a torn crash first moves half
// of the call's bytes (a write that the power loss cut).
struct Fault {
  enum class Kind { kError, kShort, kCrash, kTornCrash };

  Fault() = default;  // no fault: only counting
  Fault(int call, Kind kind = Kind::kError, int error = EIO)
      : call(call), kind(kind), error(error) {}
  static Fault Named(std::string name, int error, int nth = 1) {
    Fault f(0, Kind::kError, error);
    f.name = std::move(name);
    f.nth = nth;
    return f;
  }

  int call = 0;  // 0: by name, or none
  Kind kind = Kind::kError;
  int error = EIO;
  std::string name;
  int nth = 1;
};

struct CallRecord {
  std::string name;
  CallKind kind;
};

// The number (from 1) of the first call that synced a table's journal: a
// run's commit is durable once it returned. 0 where no call did.
inline std::size_t JournalSynced(const std::vector<CallRecord>& calls) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].name.starts_with("sync ") && calls[i].name.ends_with("-journal")) return i + 1;
  }
  return 0;
}

// Counts every call that passes, with its name, and fails the chosen one.
// Safe to call from several threads.
class FaultyPlatform : public ForwardingPlatform {
 public:
  FaultyPlatform(Platform& base, Fault fault)
      : ForwardingPlatform(base), fault_(std::move(fault)) {}

  const std::vector<CallRecord>& calls() const { return calls_; }
  bool fault_hit() const { return hit_ > 0; }
  // "call 12: write /bbs/areas.lst", or "no call failed".
  std::string FailedCallName() const;

  Interception Intercept(const std::string& call, CallKind kind) override;

 private:
  const Fault fault_;
  std::mutex mutex_;
  std::vector<CallRecord> calls_;
  int named_seen_ = 0;
  int hit_ = 0;  // the number of the call that failed
  bool crashed_ = false;
};

}  // namespace echoforge::testing

#endif  // ECHOFORGE_TESTS_SUPPORT_FAULTY_PLATFORM_H_
