#ifndef ECHOFORGE_CONTROL_CONTROL_FILE_H_
#define ECHOFORGE_CONTROL_CONTROL_FILE_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/platform.h"
#include "common/status.h"
#include "control/settings.h"

namespace echoforge {

inline constexpr char kControlFileName[] = "echoforg.ctl";

// A data file that a control-file line opened, with the name it was opened by.
struct OpenedFile {
  std::unique_ptr<File> file;
  std::string path;
  explicit operator bool() const { return file != nullptr; }
};

// The data files that the control file names, open for the run.
struct ControlFiles {
  OpenedFile table;  // QuickBBS or RemoteAccess, as Settings::bbs_table says
  OpenedFile frontdoor;
  OpenedFile tosscan_areas;  // areafile.fd
  OpenedFile tosscan_index;  // areafile.fdx
  OpenedFile areas_list;
  OpenedFile dutchie_list;
};

struct ControlOptions {
  // Every file is opened for reading only and no end-of-file mark is cut.
  bool read_only = false;
};

// How the data files are opened: a dry run reads only, and only files a
// real run could open for writing.
inline OpenMode DataFileMode(bool read_only) {
  return read_only ? OpenMode::kReadOnlyIfWritable : OpenMode::kReadWrite;
}

// Reads echoforg.ctl from the current directory into *settings and opens
// the files that its lines name. When the run cannot go on (no control
// file, a file that cannot be opened), the message has been written and
// *early_exit holds the exit code. A failed read or console write is a stop.
Status ReadControlFile(Platform& platform, const ControlOptions& options, Settings* settings,
                       ControlFiles* files, std::optional<int>* early_exit);

// One line of the control file, as ReadControlFile processes it; for tests
// and the fuzzer. Opens files like the reader does.
Status ProcessControlLine(Platform& platform, const ControlOptions& options,
                          std::string_view line, Settings* settings, ControlFiles* files,
                          std::optional<int>* early_exit);

// Every key the reader knows, in the order in which it tests them.
std::vector<std::string_view> ControlKeys();

// The access message for a file that cannot be opened.
std::string AccessMessage(std::string_view name);

}  // namespace echoforge

#endif  // ECHOFORGE_CONTROL_CONTROL_FILE_H_
