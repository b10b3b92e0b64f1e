#ifndef ECHOFORGE_COMMON_FILE_LOOKUP_H_
#define ECHOFORGE_COMMON_FILE_LOOKUP_H_

#include <memory>
#include <string>

#include "common/platform.h"

namespace echoforge {

// Opens dir + name as an existing file. When no file of exactly that name
// exists, a file of the same name in another letter case is taken (files
// copied from a DOS machine arrive as DBRIDGE.AA1 or ECHOFORG.CTL); among
// several, the first in byte order. The result is that of the exact name;
// *path, when given, receives the path of the file opened.
IoResult OpenExistingAnyCase(Platform& platform, const std::string& dir,
                             const std::string& name, OpenMode mode,
                             std::unique_ptr<File>* file, std::string* path = nullptr);

// ASCII comparison without letter case.
bool EqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace echoforge

#endif  // ECHOFORGE_COMMON_FILE_LOOKUP_H_
