#ifndef ECHOFORGE_TESTS_SUPPORT_CAPTURE_PLATFORM_H_
#define ECHOFORGE_TESTS_SUPPORT_CAPTURE_PLATFORM_H_

#include <string>

#include "platform/native_platform.h"
#include "support/forwarding_platform.h"

namespace echoforge::testing {
namespace internal {
// Constructed before the forwarding base that targets it.
struct NativeHolder {
  NativePlatform native;
};
}  // namespace internal

// The machine's platform, with the console kept in strings: plain text, no
// escapes, and what goes to standard error apart.
class CapturePlatform : private internal::NativeHolder, public ForwardingPlatform {
 public:
  CapturePlatform() : ForwardingPlatform(native) {}

  IoResult ClearScreen() override { return IoResult::Ok(); }
  IoResult SetTextColor(int) override { return IoResult::Ok(); }
  IoResult ResetColors() override { return IoResult::Ok(); }
  IoResult WriteConsole(std::string_view text) override {
    console.append(text);
    return IoResult::Ok();
  }
  IoResult FlushConsole() override { return IoResult::Ok(); }
  void ReportError(std::string_view line) override {
    errors.append(line);
    errors += '\n';
  }

  std::string console;
  std::string errors;
};

}  // namespace echoforge::testing

#endif  // ECHOFORGE_TESTS_SUPPORT_CAPTURE_PLATFORM_H_
