#ifndef ECHOFORGE_COMMON_FILE_HELPERS_H_
#define ECHOFORGE_COMMON_FILE_HELPERS_H_

#include <memory>
#include <string>

#include "common/ascii.h"
#include "platform/platform.h"

namespace echoforge {

// A data file that a control-file line names, open, with the path it was
// opened by.
struct OpenedFile {
  std::unique_ptr<File> file;
  std::string path;  // where it was opened on this host
  // Its name as the control file writes it (a DOS path before its mapping;
  // a file found in a named directory as it was found), which is how the
  // report names it; empty: its path.
  std::string shown = {};
  explicit operator bool() const { return file != nullptr; }
};

// Opens dir + name as an existing file. When no file of exactly that name
// exists, a file of the same name in another letter case is taken (files
// copied from a DOS machine arrive as DBRIDGE.AA1 or ECHOFORG.CTL); among
// several, the first in byte order. The result is that of the exact name;
// *path, when given, receives the path of the file opened. Opened as
// OpenDataFile opens a file.
IoResult OpenExistingAnyCase(Platform& platform, const std::string& dir, const std::string& name,
                             OpenMode mode, std::unique_ptr<File>* file,
                             std::string* path = nullptr);

// The name in dir that is `name` in any letter case: `name` itself when it
// exists, else the first such entry in byte order; empty when none.
std::string FindInAnyCase(Platform& platform, const std::string& dir, const std::string& name);

// Opens dir + name, cut to 64 characters. When the whole name fits, it is
// found in any letter case as above; a cut name is opened as it stands.
// `named` is how long the control file wrote the directory (a DOS path
// is longer or shorter on this host): the limit counts that, as DOS did.
// *path receives the path of the file opened (or tried).
IoResult OpenInDirectory(Platform& platform, const std::string& dir, const std::string& name,
                         OpenMode mode, std::unique_ptr<File>* file, std::string* path,
                         std::size_t named = std::string::npos);

// The directory part of a host path with its closing separator, "" for a
// bare name: where a name is made, and what is synced after.
std::string DirectoryPart(const Platform& platform, std::string_view path);

// Reads `size` bytes from where the file stands, in as many reads as it
// takes; a file that ends before them is a short read (its length said
// the bytes are there).
IoResult ReadFully(File& file, uint8_t* data, std::size_t size);

// Flushes a file to the disk and closes it; the first failure is the result.
IoResult SyncAndClose(File& file);

// What a name the run writes through must be (a table, a list, the folder
// file, a Tosscan file, the log), as a careful program run by root in a
// tree others can write takes it: every link on its path and at the name
// is judged by the link rule (the platform's walk: followed only when the
// run's user owns it or it belongs to the owner of what it leads to), and
// a file with further names (hard links) is not one to write when it is
// another user's, or when its directory is one where another user could
// have made that name. *target receives what the name leads to.
// kForeignLink, kForeignLinks, kSharedLinks, NotRegular, or the error of
// looking.
IoResult CheckWrittenName(Platform& platform, const std::string& path, FileFacts* target);

// The same rule for a directory the run makes something in (Dutpath): Ok
// also when nothing is there (then nothing can be made in it).
IoResult CheckWrittenDirectory(Platform& platform, const std::string& path);

// Opens such a file after CheckWrittenName, and only the file it looked at.
// The files the run only reads for the sysop (the control file, the
// D'Bridge list, the echo list) are opened so too: through another user's
// link, root would read a file that user may not, and show its words or
// copy them into lists and a log that others read.
IoResult OpenDataFile(Platform& platform, const std::string& path, OpenMode mode,
                      std::unique_ptr<File>* file);

}  // namespace echoforge

#endif  // ECHOFORGE_COMMON_FILE_HELPERS_H_
