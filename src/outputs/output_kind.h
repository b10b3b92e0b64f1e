#ifndef ECHOFORGE_OUTPUTS_OUTPUT_KIND_H_
#define ECHOFORGE_OUTPUTS_OUTPUT_KIND_H_

// What a kind of output is to the rest of the program: its control-file
// keys and what they set, the files its lines name, how it is built, and
// the roles its files have in the journal. Each output's own files define
// its kind; the registry (registry.h) lists the kinds, and nothing else
// does.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commit/change.h"
#include "common/area_types.h"
#include "common/file_helpers.h"
#include "common/status.h"
#include "outputs/area_output.h"
#include "platform/platform.h"

namespace echoforge {

// A control-file key of an output. Its value is the text behind the key
// and the one separator character, whatever that is, as the DOS program
// took it.
struct OutputKey {
  std::string_view name;  // "Tosscan:"
  // Tried on comment lines too (a line that starts with ';' or a blank),
  // as the DOS program tried the keys it tested first.
  bool on_comments = false;
  // A directory value: what the names joined to it become when it has no
  // closing separator ("directories are made as `dutTAG` beside `dut`");
  // null for any other value.
  std::string (*unclosed)(const std::string& dir) = nullptr;
};

// What the control file says of one output, as its keys' lines set it.
class OutputConfig {
 public:
  virtual ~OutputConfig() = default;
  // A line with the kind's key `key` (its index in OutputKind::keys) and
  // its value. True when the line names the output's files, *named then
  // being the file, or the directory they are in: the last such line is
  // the one a run opens.
  virtual bool Take(std::size_t key, std::string_view value, std::string* named) = 0;
  // A directory key's value as the output keeps it (cut as the DOS program
  // cut it), which file names are joined straight to.
  virtual std::string Kept(std::size_t /*key*/) const { return ""; }
};

// Where the control file's DOS paths are on this host (its Drive: lines).
class HostPaths {
 public:
  virtual ~HostPaths() = default;
  // *host is where the value is on this host; a refusal names a drive that
  // no Drive: line places.
  virtual Status Map(std::string_view value, std::string* host) = 0;
  // Whether a Drive: line places the value: DOS programs look it up.
  virtual bool Places(std::string_view value) const = 0;
};

// What an output is built from.
struct OutputSetup {
  Platform& platform;
  const OutputConfig& config;
  const NewAreaProfile& profile;
  // The files the kind's last naming line names, opened, in the order of
  // OutputKind::in_directory (one file where that is empty).
  std::vector<OpenedFile> files;
  OpenMode mode;
  HostPaths& paths;
  // --check and --repair: what a run refuses in a file they report and
  // mend (a Tosscan index that is not whole) is taken as it is.
  bool checking = false;
};

struct OutputKind {
  std::string_view name;  // as the README names it: "Tosscan"
  std::span<const OutputKey> keys;
  // Empty: a naming line's value is the file. Otherwise the value is a
  // directory and these are its files, found in any letter case and
  // refused together as `together` ("areafile.*").
  std::span<const std::string_view> in_directory;
  std::string_view together;
  // The roles of its files in the journal (commit/change.h), its first the
  // one whose entries the report names; and the journal version they came
  // with (commit/journal.h).
  std::span<const FileRole> roles;
  uint16_t journal_version;
  std::unique_ptr<OutputConfig> (*configure)();
  // Builds the output; a refusal says what of the control file's lines it
  // cannot use.
  Status (*make)(OutputSetup& setup, std::unique_ptr<AreaOutput>* output);
};

}  // namespace echoforge

#endif  // ECHOFORGE_OUTPUTS_OUTPUT_KIND_H_
