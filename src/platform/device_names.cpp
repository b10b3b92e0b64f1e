/*
 * Recognises names that DOS or Windows takes for a device or the console, by comparing text alone
 * and without asking the system.
 */
#include "platform/device_names.h"

namespace echoforge {
namespace {

// The platform sees no domain types; ASCII case is all a device name has.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool IsDeviceName(std::string_view name) {
  // Only the part before the first dot counts, so con.tar.gz is a device name; without a dot it is
  // the whole name.
  const std::string_view base = name.substr(0, name.find('.'));
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
    if (SameIgnoringCase(base, device)) return true;
  }
  const std::string_view stem = base.substr(0, 3);
  // The size test comes first and guards base[3]. COM0 and COM10 are ordinary names.
  return base.size() == 4 && (SameIgnoringCase(stem, "COM") || SameIgnoringCase(stem, "LPT")) &&
         base[3] >= '1' && base[3] <= '9';
}

// Compared whole, so an extension makes it another name.
bool IsConsoleName(std::string_view name) {
  return SameIgnoringCase(name, "CONIN$") || SameIgnoringCase(name, "CONOUT$");
}

}  // namespace echoforge
