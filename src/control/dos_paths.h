#ifndef ECHOFORGE_CONTROL_DOS_PATHS_H_
#define ECHOFORGE_CONTROL_DOS_PATHS_H_

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"
#include "control/settings.h"
#include "outputs/output_kind.h"
#include "platform/platform.h"

namespace echoforge {

// A control file copied from the DOS machine names its files on DOS drives:
// C:\QBBS\CONFIG.BBS. A Drive: line says which host directory a drive is
// ("Drive: C: /srv/dosemu/c"); the files are opened there, while what DOS
// programs read keeps the DOS form.

// A value that begins with a drive letter and a colon.
bool HasDriveLetter(std::string_view value);

class PathMapper : public HostPaths {
 public:
  // `drives`: the drive letters in upper case and their host directories;
  // `uses`: the control file's values and their lines, for a refusal that
  // names the line of a drive no Drive: line places.
  PathMapper(Platform& platform, std::map<char, std::string> drives,
             std::vector<ValueLine> uses = {})
      : platform_(platform), drives_(std::move(drives)), uses_(std::move(uses)) {}

  // Refuses a Drive: line whose directory does not exist.
  Status CheckDrives();

  // The path to open for a control-file value. A value without a drive
  // letter is a host path and stands as it is. A DOS path is its drive's
  // directory and the rest, each `\` a `/`, and each component that does
  // not exist under its own name found in any letter case (DOS names are
  // case-blind). Refused: a DOS path on a drive that no Drive: line places
  // (where the host has no drive letters of its own), and one that does not
  // begin at the drive's top (C:QBBS\CONFIG.BBS). The refusal of a drive
  // no Drive: line places names the line that uses it: the line of the
  // value, or else the first line on that drive.
  Status Map(std::string_view value, std::string* host) override;

  // Whether `value` is on a drive that a Drive: line places: a path DOS
  // programs look up, with DOS's names.
  bool Places(std::string_view value) const override;

  // Each DOS path mapped so far and where it is, in the order first mapped.
  const std::vector<std::pair<std::string, std::string>>& mapped() const { return mapped_; }

 private:
  Platform& platform_;
  const std::map<char, std::string> drives_;
  const std::vector<ValueLine> uses_;
  std::vector<std::pair<std::string, std::string>> mapped_;
};

}  // namespace echoforge

#endif  // ECHOFORGE_CONTROL_DOS_PATHS_H_
