#ifndef ECHOFORGE_COMMON_FILE_REFUSAL_H_
#define ECHOFORGE_COMMON_FILE_REFUSAL_H_

#include <string>
#include <string_view>

#include "common/status.h"
#include "platform/io_result.h"

namespace echoforge {

// Where a file that cannot be opened comes from, and what the run wants of
// it, for the access message.
struct Naming {
  int line = 0;          // the control-file line that names it; 0: none to name
  bool written = false;  // the run writes it (a dry run refuses what a run could not write)
};

// The access message for a file that cannot be opened, two lines: the
// DOS program's line with the name as the control file wrote it, then
// where it is on this host, why it could not be opened (that the run must
// write it, where it may not), the line that names it, and that nothing is
// changed: "(it is `/srv/dosemu/c/QBBS/CONFIG.BB`: No such file or
// directory. Line 3 names it. Nothing is changed.)"; only the reason where
// the path tried is the name.
std::string AccessMessage(std::string_view name, std::string_view path, IoResult why,
                          Naming by = {});

// The refusal of a file that could not be opened at `path`: the access
// message, or for a FIFO, a device, a socket or a directory, that it is
// none; for another user's link, which part of the path it is. `key`,
// where given, is the control-file key whose value `name` is ("Dutpath:").
Status RefuseFile(std::string_view name, std::string_view path, IoResult why,
                  std::string_view key = {}, Naming by = {});
// For a name that was opened as it stands.
inline Status RefuseFile(std::string_view name, IoResult why) {
  return RefuseFile(name, name, why);
}

}  // namespace echoforge

#endif  // ECHOFORGE_COMMON_FILE_REFUSAL_H_
