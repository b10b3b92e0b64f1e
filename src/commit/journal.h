#ifndef ECHOFORGE_COMMIT_JOURNAL_H_
#define ECHOFORGE_COMMIT_JOURNAL_H_

// The journal beside the table ("config.bbs" has "config.bbs-journal"):
// one file for good, made by the first run and emptied after each commit,
// so that no run needs to make or remove a name. At its head, once a commit
// of this version was recorded in it, it keeps the record of the areas
// echoforge made (areas_record.h), which stays when the journal is emptied;
// behind that it holds nothing, or the records of one commit, one behind
// the other, each laid out so (numbers little-endian):
//
//   offset size
//     0     4   "EFRJ"
//     4     2   version: kJournalLayout, or the outputs' (below)
//     6     2   0
//     8     4   n, the length of the body
//    12     4   CRC-32 (IEEE) of the body
//    16     n   the body
//
// The first record is the commit as the run worked it out; each further
// record is that commit worked out again (a slot of it taken meanwhile) and
// replaces the one before it. The last whole record is the commit.
// Anything behind a whole record that is no whole record is a record cut
// off as it was written: the one before it stands. A first record cut off
// (or with another CRC, or zeros where its head should be: a cut that kept
// the length and lost the bytes) is a commit whose writing was cut off:
// nothing of it was made yet (commit.h says why), and it is ignored.
// Version 2 wrote a single record; such a journal is read as it was.
//
// The layout grows by its version: a new role, change kind or field is a
// new version, which older readers refuse as "written by a newer
// echoforge" rather than take for another program's file; a reader reads
// every version from 2 up to its own. A new change kind or field is the
// commit's own and raises kJournalLayout. A new file role is an output's:
// the outputs' registry gives each kind the version its roles came with,
// and a run writes, and reads up to, the highest of those and
// kJournalLayout (outputs/registry.h).
//
// The body, field by field; a text is a 16-bit length and its bytes, and
// "bytes" a 32-bit length and the bytes:
//
//   text   the table's path (full, links resolved)
//   u16    areas, each:   text tag, u16 number, i16 net, i16 node
//   u16    files, each:   u8 role (FileRole), text path
//   u16    changes, each: u8 kind (Change::Kind), u8 role, u64 offset,
//                         u64 length before, bytes prior,
//                         u16 pieces, each: u16 area (0xFFFF: every area), bytes
//
// The journal is the run's lock too: whoever holds it may change the
// table and its lists.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commit/areas_record.h"
#include "commit/change.h"
#include "common/status.h"
#include "platform/platform.h"

namespace echoforge {

// The version of the layout below: 3, records one behind another.
inline constexpr uint16_t kJournalLayout = 3;

// One record of the commit, marked with `version`.
std::vector<uint8_t> EncodeJournal(const Commit& commit, uint16_t version = kJournalLayout);

enum class JournalContent {
  kEmpty,         // nothing to finish
  kCommit,        // a whole commit
  kTorn,          // a commit whose writing was cut off
  kForeign,       // no journal of ours (another magic, a body that does not decode)
  kOtherVersion,  // of an older version that this one no longer reads
  kNewerVersion,  // written by a newer version
};
// Decodes the bytes of a journal file. Only the layout is checked here;
// whether the changes are ones this run may make, commit.h decides.
// Decodes a journal file's commit, behind the record of echoforge's areas
// where it has one; *end, when given, receives where the last whole record
// ends.
// `version`: the newest this run reads.
JournalContent DecodeJournal(std::span<const uint8_t> bytes, Commit* commit,
                             std::size_t* end = nullptr, uint16_t version = kJournalLayout);

// A journal file: the record of echoforge's areas at its head, where it has
// one (*record set, else null), then its commit. A record cut off is a
// record written with a first commit whose writing was cut off: kTorn.
JournalContent DecodeJournalFile(std::span<const uint8_t> bytes, std::optional<AreasRecord>* record,
                                 Commit* commit, std::size_t* end,
                                 uint16_t version = kJournalLayout);

// The journal of the table at `table_path`, given with its links resolved,
// so that a control file that names the table through a link shares it.
std::string JournalPath(const std::string& table_path);

class Journal {
 public:
  // `version`: the one this run writes, and the newest it reads.
  Journal(Platform& platform, std::string path, uint16_t version = kJournalLayout)
      : platform_(platform), path_(std::move(path)), version_(version) {}

  // Opens the journal, making it where nothing stands at its name when
  // `create` (a real run); a dry run opens it for reading only and is
  // content without one. A journal made now gets the record of
  // echoforge's areas, kept since the tree's first run (every area the
  // table holds now is the sysop's), once this run holds its lock and
  // while it is still empty (a run that took the lock first began a record
  // of its own); it is brought to disk with the first commit, and one that
  // a cut loses before that leaves an empty journal, which keeps a record
  // that begins later. Refuses a journal the run cannot trust:
  // anything but a regular file of one name that the run's user owns and only that user may write;
  // it is left as it is. Its directory is opened once, by the first Open, and every later look,
  // make and open of the journal's name is made in that directory, never by the path again.
  Status Open(bool create);
  bool exists() const { return file_ != nullptr; }
  // This run made it, and synced its directory.
  bool made() const { return made_; }
  // Whether a real run could make the journal, for a dry run without one.
  Status CheckCreatable();
  // The lock that keeps other runs out: EWOULDBLOCK while another holds it.
  // Only the run that holds it writes the journal.
  IoResult TryLock();
  // Whether the journal's name still leads to the file locked. A journal
  // renamed or removed under a run that holds its lock would let the next
  // run make a new one and run beside it: the lock holds only for the file
  // the name leads to, so a run that finds another there closes and opens
  // again (Close, Open), as users of lock files do.
  Status StillNamed(bool* named);
  // Whether `name`, in the journal's directory, is the file `identity`: the
  // table the journal locks must stand beside it.
  bool Beside(const std::string& name, FileIdentity identity);

  // What the journal holds. A commit cut off, and one of another version
  // or no journal of ours, are told apart by *content.
  Status Read(std::optional<Commit>* commit, JournalContent* content);
  // The record of echoforge's areas, as Read or Clear found it; null where
  // the journal keeps none yet.
  const AreasRecord* record() const { return record_ ? &*record_ : nullptr; }
  // Whether the next commit may patch the record: the journal has one, or
  // holds nothing and gets one with that commit.
  bool CanRecord() const { return record_ || end_ == 0; }
  // Records the commit and brings it to disk. A journal that holds nothing
  // and keeps no record yet gets one in front of it, in the same write,
  // every slot not known (the commit's own patches then record its areas):
  // a tree older versions worked in.
  Status Write(const Commit& commit);
  // Empties the journal but its record, on the disk too: the commit is
  // made. The record is read again, as the commit left it.
  Status Clear();

  Status Close();

  const std::string& path() const { return path_; }
  // The journal's directory, held from the first Open; null before it, or
  // where the directory is missing.
  Directory* directory() const { return dir_.get(); }

 private:
  Status Refuse(const std::string& why) const;
  // The record of a journal this run made, written once the run holds the
  // lock and only into a journal still empty then.
  Status WriteFirstRecord();
  // The checks of Open, on what the name is and on the file opened.
  Status Trust(const FileFacts& facts) const;

  Platform& platform_;
  const std::string path_;
  const uint16_t version_;
  std::unique_ptr<Directory> dir_;  // the journal's directory, held from the first Open
  std::string name_;                // the journal's name in it
  std::unique_ptr<File> file_;
  std::size_t end_ = 0;  // where the last whole record read or written ends
  std::optional<AreasRecord> record_;
  FileIdentity identity_;
  bool made_ = false;
  bool head_pending_ = false;  // made by this run; its record not written yet
  bool locked_ = false;
};

}  // namespace echoforge

#endif  // ECHOFORGE_COMMIT_JOURNAL_H_
