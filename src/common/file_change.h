#ifndef ECHOFORGE_COMMON_FILE_CHANGE_H_
#define ECHOFORGE_COMMON_FILE_CHANGE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common/platform.h"
#include "common/status.h"

namespace echoforge {

// One change that a new area makes to a file, worked out before any change
// of the area is made, so that the whole area can be recorded first and
// made again by the next run should this one end half-way.
struct FileChange {
  enum class Kind : uint8_t {
    kPatch = 1,          // bytes written over a fixed place (a table slot, a length field)
    kAppend = 2,         // an entry written at the end the file had
    kMakeDirectory = 3,  // a directory that the entry names
  };
  Kind kind = Kind::kPatch;
  std::string path;
  uint64_t offset = 0;       // where the bytes go
  uint64_t size_before = 0;  // the file's length when the change was worked out
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> before;  // a patch: what the bytes replace, as far as the file held them

  static FileChange Patch(std::string path, uint64_t offset, std::vector<uint8_t> bytes,
                          std::vector<uint8_t> before, uint64_t size_before);
  static FileChange Append(std::string path, uint64_t offset, uint64_t size_before,
                           std::vector<uint8_t> bytes);
  static FileChange MakeDirectory(std::string path);
};

// Makes one change, or finds it made already: a patch is written again
// whatever the place holds; an entry that stands at its place already is
// left, one that was cut off there is written whole; a directory that
// exists is taken as made. Each write reaches the disk before this returns.
// When the change cannot be made but the run can go on without it (the
// file or the place has gone, the directory cannot be made), *lost says why
// and the result is Ok; a failed write is a stop, after which a patch has
// its old bytes back and an append leaves no torn entry.
Status MakeChange(Platform& platform, const FileChange& change, std::string* lost);

// Takes a change back that MakeChange made, for an entry that a later
// change of it could not complete: a patch gets its old bytes back, an
// appended entry that still ends the file is cut off. A directory stays.
Status UndoChange(Platform& platform, const FileChange& change);

}  // namespace echoforge

#endif  // ECHOFORGE_COMMON_FILE_CHANGE_H_
