#ifndef ECHOFORGE_CONTROL_DATA_FILES_H_
#define ECHOFORGE_CONTROL_DATA_FILES_H_

#include <string>
#include <string_view>
#include <vector>

#include "common/file_helpers.h"
#include "common/file_refusal.h"
#include "common/status.h"
#include "control/dos_paths.h"
#include "control/echo_list.h"
#include "control/settings.h"
#include "platform/platform.h"

namespace echoforge {

// The data files that the control file names, open for the run.
struct DataFiles {
  OpenedFile table;                      // of Settings::table_kind
  std::vector<OpenedFile> beside_table;  // its TableKind::beside
  // Each output's files, in the order of the registry; none where no line
  // names them.
  std::vector<std::vector<OpenedFile>> outputs;
  OpenedFile dbridge_list;
  uint64_t dbridge_size = 0;            // its length when it was opened
  std::unique_ptr<EchoList> echo_list;  // "Echolist:", read when a tag needs it
};

// How the data files are opened: a dry run reads only, and only files a
// real run could open for writing; it cuts no end-of-file mark.
inline OpenMode DataFileMode(bool read_only) {
  return read_only ? OpenMode::kReadOnlyIfWritable : OpenMode::kReadWrite;
}

// A control-file value that names a file: *name is the value cut to 64
// characters as the control file wrote it, *path where it is on this host
// (empty when the value names nothing).
Status MapNamedFile(PathMapper& mapper, std::string_view value, std::string* name,
                    std::string* path);

// Opens the files of Settings::named_files in the order of their lines,
// each as its kind needs: the table and each output's file by its name, an
// output's files in the directory its line names in any letter case
// (OutputKind::in_directory). Each value is mapped to the host's path first;
// the first that cannot be opened is refused with its access message (the
// name as the control file wrote it), and the files behind it are not
// opened. OpenedFile::path is the path opened.
Status OpenNamedFiles(Platform& platform, const Settings& settings, bool read_only,
                      PathMapper& mapper, DataFiles* files);

// Opens the files a table kind keeps beside its table (TableKind::beside),
// in the directory of the table's value (`value`, as the control file
// wrote it), each found in any letter case; the first that cannot be
// opened is refused with its access message, named as the table's
// directory and its name ("C:\RA\MESSAGES.RDX"), with the table's line.
Status OpenBesideTable(Platform& platform, const TableKind& kind, std::string_view value,
                       OpenMode mode, PathMapper& mapper, Naming by,
                       std::vector<OpenedFile>* files);

// Opens dbridge.aa1 in the D'Bridge directory, in any letter case, for
// reading only (the list is never written), and takes its length; one
// longer than any list of D'Bridge's is refused.
Status OpenDbridgeList(Platform& platform, const Settings& settings, PathMapper& mapper,
                       DataFiles* files);

}  // namespace echoforge

#endif  // ECHOFORGE_CONTROL_DATA_FILES_H_
