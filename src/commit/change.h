#ifndef ECHOFORGE_COMMIT_CHANGE_H_
#define ECHOFORGE_COMMIT_CHANGE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common/area_types.h"
#include "platform/platform.h"

namespace echoforge {

// The files a commit may change, each by what it is to the run. A run has
// at most one file of each role, so the role names the file. The journal
// records the role by its number. The commit knows two roles of its own;
// each output names its files' roles with numbers of its own, which the
// outputs' registry keeps apart from these and from each other.
enum class FileRole : uint8_t {
  kTable = 1,        // the BBS's area table, whose journal records the commit
  kAreasRecord = 8,  // the journal's head: which areas echoforge made
};

// One area of a commit, as the run worked it out.
struct CommitArea {
  std::string tag;
  AreaNumber number = 0;
  FeedNode feed;
  friend bool operator==(const CommitArea&, const CommitArea&) = default;
};

// The bytes of no single area (the Tosscan index's length).
inline constexpr uint16_t kEveryArea = 0xFFFF;

// What one area gives a change.
struct Piece {
  uint16_t area = kEveryArea;  // index into Commit::areas
  std::vector<uint8_t> bytes;
  friend bool operator==(const Piece&, const Piece&) = default;
};

// One change to one file, worked out before anything of the commit is made.
// Each change records what its place held, so that whoever makes it again
// (the next run, after this one was killed) can tell whether the place is
// still as it was, already as the change leaves it, half-way, or changed
// by someone else since.
struct Change {
  enum class Kind : uint8_t {
    kPatch = 1,          // the pieces written over offset..: a table slot, an index entry
    kAppend = 2,         // the pieces replace everything from offset to the end
    kMakeDirectory = 3,  // one piece, the name of a directory made in the file's directory
  };
  Kind kind = Kind::kPatch;
  FileRole file = FileRole::kTable;
  uint64_t offset = 0;
  uint64_t size_before = 0;    // the file's length when the change was worked out
  std::vector<uint8_t> prior;  // what the place held: for an append, the tail it cuts
  std::vector<Piece> pieces;   // in the order they stand in the file
  friend bool operator==(const Change&, const Change&) = default;

  // The pieces, one behind the other.
  std::vector<uint8_t> Bytes() const;
};

// A file of the commit: the path it has on this host (full, links
// resolved where the host has them).
struct CommitFile {
  FileRole role = FileRole::kTable;
  std::string path;
  // The file the changes were worked out on; a run's own, not recorded.
  FileIdentity identity;
  friend bool operator==(const CommitFile& a, const CommitFile& b) {
    return a.role == b.role && a.path == b.path;
  }
};

// Everything a run changes, recorded whole before the first change is made.
struct Commit {
  std::string table;  // the table whose journal records it, as CommitFile::path
  std::vector<CommitArea> areas;
  std::vector<CommitFile> files;
  std::vector<Change> changes;  // in the order they are made: the table's first
  friend bool operator==(const Commit&, const Commit&) = default;

  const CommitFile* File(FileRole role) const;
  // The areas a change is made for: those of its pieces.
  std::vector<uint16_t> AreasOf(const Change& change) const;
  // A repair's commit (echoforge --repair): its areas are in the table
  // already, and its table changes write what their slots hold, so that
  // making it finds a slot edited meanwhile; its outputs' changes give the
  // areas the entries they lack.
  bool IsRepair() const;
};

// What a file allows a recorded change to do; the table and each output
// know it of their own files.
class ChangeRules {
 public:
  virtual ~ChangeRules() = default;
  // Empty when the change is one that this file's owner could have worked
  // out for the commit's areas; otherwise what does not fit.
  virtual std::string CheckChange(const Change& change, const Commit& commit) const = 0;
};

}  // namespace echoforge

#endif  // ECHOFORGE_COMMIT_CHANGE_H_
