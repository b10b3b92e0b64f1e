#include "support/faulty_platform.h"

namespace echoforge::testing {

Interception FaultyPlatform::Intercept(const std::string& call, CallKind kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back({call, kind});
  const int number = int(calls_.size());
  const bool chosen = fault_.call > 0 ? number == fault_.call
                                      : !fault_.name.empty() && call == fault_.name &&
                                            ++named_seen_ == fault_.nth;
  if (!chosen) return {};
  hit_ = number;
  if (fault_.kind == Fault::Kind::kShort) return {Interception::Act::kShort, 0};
  return {Interception::Act::kFail, fault_.error};
}

std::string FaultyPlatform::FailedCallName() const {
  if (!fault_hit()) return "no call failed";
  return "call " + std::to_string(hit_) + ": " + calls_[hit_ - 1].name;
}

}  // namespace echoforge::testing
