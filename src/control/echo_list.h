#ifndef ECHOFORGE_CONTROL_ECHO_LIST_H_
#define ECHOFORGE_CONTROL_ECHO_LIST_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/status.h"
#include "platform/platform.h"

namespace echoforge {

// An echo list as the backbones publish them (.na files): each line's first
// word is a tag, the rest its description. Not tags: empty lines, lines
// that begin with ";", "#" or "%" (comments), section headings in brackets
// ("[Zone 2 Backbone]"), lines whose first word is dashes ("---- Section
// ----"), a UTF-8 byte-order mark before the first line, and a first word
// that the tag rules refuse. Tags are compared in any ASCII letter case.
//
// The list is not kept: it is read for the tags a run asks about, as far
// as it was long when it was opened, and only their verdicts are kept, so
// that a list of millions of lines costs the run no more memory than its
// tags do.
class EchoList {
 public:
  // The longest list read: the backbones' lists are a few hundred
  // kilobytes; this is a thousand times that, read in about a second.
  static constexpr uint64_t kMaxSize = 256 << 20;

  // Opens the list at `path` for reading, as the files read for the sysop
  // are opened, and takes its length; `as_written` is the name as the
  // control file writes it, `line` the control-file line that names it.
  // A list that cannot be opened, or one longer than kMaxSize, is refused.
  static Status Open(Platform& platform, const std::string& path, const std::string& as_written,
                     std::unique_ptr<EchoList>* list, int line = 0);
  // A list open at its start, and its length when it was opened.
  EchoList(std::unique_ptr<File> file, std::string path, std::string as_written, uint64_t size)
      : file_(std::move(file)), path_(std::move(path)), as_written_(std::move(as_written)),
        size_(size) {}

  // Reads the list through once and keeps, of each of `tags` not known yet,
  // whether it names it. A read that fails is a stop.
  Status Learn(std::span<const std::string> tags);
  // Whether a Learn had the tag, in any ASCII letter case.
  bool Knows(std::string_view tag) const;
  // Whether the list names the tag; false for one no Learn had.
  bool Lists(std::string_view tag) const;
  const std::string& as_written() const { return as_written_; }
  Status Close();

 private:
  // Looked up by views, so that a line's word needs no string of its own.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Verdicts = std::unordered_map<std::string, bool, Hash, std::equal_to<>>;

  std::unique_ptr<File> file_;
  const std::string path_;
  const std::string as_written_;
  const uint64_t size_;  // when it was opened
  Verdicts verdicts_;    // by the tag in lower case: whether the list names it
};

}  // namespace echoforge

#endif  // ECHOFORGE_CONTROL_ECHO_LIST_H_
