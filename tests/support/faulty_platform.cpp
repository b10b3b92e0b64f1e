#include "support/faulty_platform.h"

namespace echoforge::testing {

Interception FaultyPlatform::Intercept(const std::string& call, CallKind kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back({call, kind});
  if (crashed_) return {Interception::Act::kFail, EIO};
  const int number = int(calls_.size());
  const bool chosen =
      fault_.call > 0 ? number == fault_.call
                      : !fault_.name.empty() && call == fault_.name && ++named_seen_ == fault_.nth;
  if (!chosen) return {};
  hit_ = number;
  switch (fault_.kind) {
    case Fault::Kind::kError: return {Interception::Act::kFail, fault_.error};
    case Fault::Kind::kShort: return {Interception::Act::kShort, 0};
    case Fault::Kind::kCrash: crashed_ = true; return {Interception::Act::kFail, EIO};
    case Fault::Kind::kTornCrash: crashed_ = true; return {Interception::Act::kShort, 0};
  }
  return {};
}

std::string FaultyPlatform::FailedCallName() const {
  if (!fault_hit()) return "no call failed";
  return "call " + std::to_string(hit_) + ": " + calls_[hit_ - 1].name;
}

}  // namespace echoforge::testing
