#ifndef ECHOFORGE_CONTROL_FILE_REFUSAL_H_
#define ECHOFORGE_CONTROL_FILE_REFUSAL_H_

#include <string>
#include <string_view>

#include "common/status.h"
#include "platform/io_result.h"

namespace echoforge {

// The access message for a file that cannot be opened, two lines: the name
// as the control file wrote it, then where it is on this host and why it
// could not be opened, "(it is `/srv/dosemu/c/QBBS/CONFIG.BB`: No such file
// or directory)"; only the reason where the path tried is the name.
std::string AccessMessage(std::string_view name, std::string_view path, IoResult why);

// The refusal of a file that could not be opened at `path`: the access
// message, or for a FIFO, a device, a socket or a directory, that it is
// none; for another user's link, which part of the path it is. `key`,
// where given, is the control-file key whose value `name` is ("Dutpath:").
Status RefuseFile(std::string_view name, std::string_view path, IoResult why,
                  std::string_view key = {});
// For a name that was opened as it stands.
inline Status RefuseFile(std::string_view name, IoResult why) {
  return RefuseFile(name, name, why);
}

}  // namespace echoforge

#endif  // ECHOFORGE_CONTROL_FILE_REFUSAL_H_
