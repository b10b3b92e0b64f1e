#ifndef ECHOFORGE_CONTROL_ECHO_LIST_H_
#define ECHOFORGE_CONTROL_ECHO_LIST_H_

#include <set>
#include <string>
#include <string_view>

#include "common/status.h"
#include "platform/platform.h"

namespace echoforge {

// An echo list as the backbones publish them (.na files): each line's first
// word is a tag, the rest its description. Not tags: empty lines, lines
// that begin with ";", "#" or "%" (comments), section headings in brackets
// ("[Zone 2 Backbone]"), lines whose first word is dashes ("---- Section
// ----"), a UTF-8 byte-order mark before the first line, and a first word
// that the tag rules refuse. Tags are compared in any ASCII letter case.
class EchoList {
 public:
  // Reads the list at `path`; `as_written` is the name as the control file
  // writes it, for the refusal of a list that cannot be read.
  static Status Read(Platform& platform, const std::string& path, const std::string& as_written,
                     EchoList* list);

  bool Lists(std::string_view tag) const;
  const std::string& as_written() const { return as_written_; }

 private:
  std::set<std::string> tags_;  // in lower case
  std::string as_written_;
};

}  // namespace echoforge

#endif  // ECHOFORGE_CONTROL_ECHO_LIST_H_
