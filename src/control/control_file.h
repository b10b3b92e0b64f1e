#ifndef ECHOFORGE_CONTROL_CONTROL_FILE_H_
#define ECHOFORGE_CONTROL_CONTROL_FILE_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "control/settings.h"
#include "platform/platform.h"

namespace echoforge {

inline constexpr char kControlFileName[] = "echoforg.ctl";
// The sample control file beside echoforge.exe in the Windows ZIP: under
// the control file's name, a run in the unpacked folder would read it.
inline constexpr char kSampleName[] = "echoforg.sam";

// The longest control file read: a sample with every key and its comments
// is 4 KiB, and no file a sysop writes comes near 64.
inline constexpr uint64_t kMaxControlFile = 64 << 10;

// Reads echoforg.ctl (in any letter case) from the current directory into
// *settings, as far as it was long when it was opened. Its only platform
// calls are those that find, measure, read and close that file and list
// the directory for other spellings of it (and, when it is missing, look
// for the sample beside the program); it opens none of the files the lines
// name and writes nothing. A missing control file, and one longer than
// kMaxControlFile, is refused; missing in the program's own directory,
// where echoforg.sam stands, with the hint to copy that. A failed read or
// close is a stop. Settings::notes gets, each with its line number, what
// ProcessControlLine notes, then text behind a ^Z; before them, the other
// spellings of the file that are not read. The named files and the value
// lines get their line numbers.
Status ReadControlFile(Platform& platform, Settings* settings);

// One line of the control file, as ReadControlFile processes it. A line
// that does nothing, or not what it seems to say, is noted in
// Settings::notes with what follows: a number value that is no number, a
// directory value without its closing separator where names are joined to
// it, a text key with no blank behind its colon, a first word that ends in
// a colon and is no key. windows_paths: host paths close with `\` as well
// as `/`.
void ProcessControlLine(std::string_view line, Settings* settings, bool windows_paths = false);

// Every key the reader knows, in the order in which it tests them.
std::vector<std::string_view> ControlKeys();

}  // namespace echoforge

#endif  // ECHOFORGE_CONTROL_CONTROL_FILE_H_
