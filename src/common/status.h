#ifndef ECHOFORGE_COMMON_STATUS_H_
#define ECHOFORGE_COMMON_STATUS_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/io_result.h"

namespace echoforge {

// A step that failed: the number to report, what was being done and on
// which file.
struct Failure {
  int code = 0;
  std::string what;
  std::string file;
  std::string detail;  // empty: the text of the error number
};

// Ok, or a run-time error stop that travels up to the driver unchanged.
class [[nodiscard]] Status {
 public:
  static Status Ok() { return Status(); }
  static Status Stop(int code, std::string what, std::string file, std::string detail = "") {
    Status s;
    s.failure_ = Failure{code, std::move(what), std::move(file), std::move(detail)};
    return s;
  }
  static Status Stop(IoResult r, std::string what, std::string file) {
    return Stop(r.code, std::move(what), std::move(file));
  }
  // Ok when r is; otherwise a stop naming what and file. The texts are
  // only copied on failure: this sits on the path of every console line.
  static Status Check(IoResult r, std::string_view what, std::string_view file) {
    return r.ok() ? Ok() : Stop(r, std::string(what), std::string(file));
  }

  bool ok() const { return !failure_.has_value(); }
  const Failure& failure() const { return *failure_; }

 private:
  std::optional<Failure> failure_;
};

#define EF_TRY(expr)                           \
  do {                                         \
    ::echoforge::Status ef_status_ = (expr);   \
    if (!ef_status_.ok()) return ef_status_;   \
  } while (0)

}  // namespace echoforge

#endif  // ECHOFORGE_COMMON_STATUS_H_
