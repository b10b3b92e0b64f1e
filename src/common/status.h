#ifndef ECHOFORGE_COMMON_STATUS_H_
#define ECHOFORGE_COMMON_STATUS_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/exit_codes.h"
#include "platform/io_result.h"

namespace echoforge {

// A step that failed: the number to report, what was being done and on
// which file.
struct Failure {
  IoResult error;
  std::string what;
  std::string file;
  std::string detail;  // empty: the text of the error number
};

// The outcome of a step above the platform layer. Besides Ok there are
// three ways for a run to end early, and the exit code of each is decided
// here and nowhere else:
//  - a quiet end: everything there is to say has been said; the run ends
//    with the exit code given;
//  - a configuration refusal: the line goes to the console, nothing has
//    been changed, and the exit code is 2;
//  - a run-time error stop: the failure is reported on standard error and
//    its number becomes the exit code (StopExitCode).
class [[nodiscard]] Status {
 public:
  enum class Kind { kOk, kEnd, kRefusal, kStop };

  static Status Ok() { return Status(); }
  static Status End(int exit_code) { return Status(Kind::kEnd, exit_code, {}, {}); }
  static Status Refuse(std::string line) {
    return Status(Kind::kRefusal, kConfigurationError, std::move(line), {});
  }
  static Status Stop(IoResult r, std::string what, std::string file, std::string detail = "") {
    return Status(Kind::kStop, StopExitCode(r), {},
                  Failure{r, std::move(what), std::move(file), std::move(detail)});
  }
  // Ok when r is; otherwise a stop naming what and file. The texts are
  // only copied on failure: this sits on the path of every console line.
  static Status Check(IoResult r, std::string_view what, std::string_view file) {
    return r.ok() ? Ok() : Stop(r, std::string(what), std::string(file));
  }

  bool ok() const { return state_ == nullptr; }
  Kind kind() const { return ok() ? Kind::kOk : state_->kind; }
  // The exit code of an early end; only for a status that is not ok.
  int exit_code() const { return state_->exit_code; }
  const std::string& line() const { return state_->line; }    // a refusal's
  const Failure& failure() const { return state_->failure; }  // a stop's

 private:
  struct State {
    Kind kind;
    int exit_code;
    std::string line;
    Failure failure;
  };

  Status() = default;
  Status(Kind kind, int exit_code, std::string line, Failure failure)
      : state_(std::make_shared<const State>(
            State{kind, exit_code, std::move(line), std::move(failure)})) {}

  // Null for Ok, so that the common case costs no allocation.
  std::shared_ptr<const State> state_;
};

#define EF_TRY(expr)                         \
  do {                                       \
    ::echoforge::Status ef_status_ = (expr); \
    if (!ef_status_.ok()) return ef_status_; \
  } while (0)

}  // namespace echoforge

#endif  // ECHOFORGE_COMMON_STATUS_H_
