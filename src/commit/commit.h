#ifndef ECHOFORGE_COMMIT_COMMIT_H_
#define ECHOFORGE_COMMIT_COMMIT_H_

// One commit per run: everything a run changes is worked out first,
// recorded in the journal, then made, and the journal emptied. The steps,
// numbered as the lines that enforce them cite them, and what a power cut
// between any two of them leaves:
//
//  1. Work out every area of the run and every change it makes, with what
//     each place holds now. Nothing is written. The journal's name was made
//     durable when it was made (its directory synced then, once).
//     A cut here leaves every file as it was: the next run makes the same
//     areas, with the same numbers, and reports them again.
//  2. Write the commit into the journal and sync the journal. A commit
//     worked out again (a slot of it taken meanwhile) is written behind the
//     one it replaces, which stays whole until the new one is (journal.h).
//     A cut before that sync leaves the journal empty, torn, or holding the
//     commit before, and nothing else written: a torn first record is
//     ignored, a torn later one leaves the one before it standing.
//  3. Make the changes in the commit's order, the table first (an index
//     the table kind keeps beside it before its slots: its power-cut
//     argument is the kind's), then each output; each file is synced once
//     its changes are made, before the next file is written, so that what
//     other programs read after a cut is never an entry whose slot or
//     record is missing. Directories come
//     before the line that names them, and Dutpath is synced after them.
//     A cut here leaves the whole commit durable in the journal: the next
//     run makes each change again where its place holds what it held or
//     the change cut off half-way, leaves one that is made, and writes
//     nothing where someone else changed the place since.
//  4. Empty the journal and sync it.
//     A cut before that sync may bring the commit back: all of it is made
//     and durable, so making it again finds every place made and writes
//     nothing of its own.
//  5. A run that makes a commit it found in the journal writes every place
//     of it again, also those that read as made, before it syncs the file.
//     A sync that failed proves nothing about the disk: the kernel may
//     have dropped the pages it could not write and marked them clean, and
//     the page cache then shows the change made while the disk has none of
//     it, and a sync finds nothing to write. The run that saw the failure
//     stops with the commit left in the journal (a stop never empties it);
//     the run after it makes the pages dirty again by writing them, so that
//     its sync covers them. Writing a place that is made changes no byte.
// A file is synced even when all its changes are found made: the run that
// made them may have been killed before its sync, with them only in the
// cache. Making a commit again is idempotent for the same reason every
// step is: a change writes only where its place is its own.

#include <span>
#include <string>
#include <vector>

#include "commit/change.h"
#include "commit/journal.h"
#include "common/status.h"
#include "platform/platform.h"

namespace echoforge {

// What a change's place holds now.
enum class PlaceState {
  kAsBefore,  // what it held when the change was worked out
  kPartly,    // the change cut off, or mixed with what was there
  kMade,      // what the change leaves
  kChanged,   // something else: another program wrote there since
};

// Compares what a file holds at the change's place (from `offset` to the
// end of `now`, the file's bytes there, and `size` its length) with what
// the change leaves, `ours`, and what the place held before.
PlaceState ClassifyPlace(const Change& change, const std::vector<uint8_t>& ours, uint64_t size,
                         std::span<const uint8_t> now);

// A file this run names, that a commit may change, with what the commit
// must know of it to make its changes: the one kind of change it takes,
// and how its changes hang on those of another file of its owner. The
// commit honours that as data; which products the files belong to, it
// does not know.
struct RunFile {
  // How a file's changes hang on those of the file `on`, which the commit
  // makes first.
  enum class Needs : uint8_t {
    kNothing,
    // An area's pieces go when its change of `on` could not be made (a
    // list line that names a directory made for the area).
    kEachArea,
    // None is made unless every change of `on` is, and those are taken
    // back when these cannot be made (an index and the records it points
    // at: whole or not at all).
    kEveryChange,
  };
  FileRole role;
  std::string path;  // as this run opens it
  const ChangeRules* rules;
  Change::Kind takes = Change::Kind::kPatch;
  Needs needs = Needs::kNothing;
  FileRole on = FileRole::kTable;
  // The file whose entries the report names when one of this file's
  // changes is lost: the output's first (a directory's loss is its list
  // line's, an index entry's its record's).
  FileRole told_as = FileRole::kTable;
  // The name the report gives it, as the control file writes it; empty:
  // its path.
  std::string shown = {};
  const std::string& Shown() const { return shown.empty() ? path : shown; }
  // Its places are part of the slots of their areas, as the table's are
  // (an index a table kind keeps beside the table): its changes come
  // before the table's, and one found changed is a slot taken.
  bool of_slots = false;
};

// A run file as it takes a kind of change and stands on its own; told as
// itself.
inline RunFile PlainFile(FileRole role, std::string path, const ChangeRules* rules,
                         Change::Kind takes, std::string shown = {}) {
  return {role, std::move(path), rules, takes, RunFile::Needs::kNothing, role,
          role, std::move(shown)};
}

// Matches a recorded commit to this run: the table must be this run's, of
// `slots` slots,
// every file one of this run's files of the same role and the same file
// (device and inode), every change of the kind its file takes, behind the
// changes of the file it needs (a change of slots, before the table's),
// and one that its file's owner allows.
// On success the commit's files name this run's paths and identities;
// otherwise *why says what does not fit, and nothing is to be made of it.
bool FitCommit(Platform& platform, const std::string& table, AreaNumber slots,
               std::span<const RunFile> files, Commit* commit, std::string* why);

// What making a commit came to.
struct Outcome {
  // An entry that could not be made.
  struct Lost {
    enum class Why { kChanged, kGone, kNoDirectory };
    uint16_t area;
    FileRole file;  // the file whose entry it is (RunFile::told_as)
    Why why;
    std::string detail;  // kGone, kNoDirectory: the reason, as the report gives it
  };
  std::vector<Lost> lost;
  // Areas whose table slot someone else changed since the commit was
  // worked out: nothing at all was made; the rest must be worked out again
  // without them.
  std::vector<uint16_t> slot_taken;
  // Per area: something of it was written now (not found made already).
  std::vector<bool> written;
};

// What each change's place holds now, per change in the commit's order,
// writing nothing: for a dry run, and for working a commit out again. A
// directory that is there and the run's own counts as made; a file that
// has gone or leads elsewhere now, as changed.
Status ClassifyCommit(Platform& platform, const Commit& commit, std::vector<PlaceState>* states);

// Makes a commit that the journal holds (steps 3 and 4), or finds it
// made, and empties the journal. When a slot of the table was taken (a
// place of the table or of a file of its slots found changed), it stops
// before writing anything and says which (Outcome::slot_taken); the
// journal is kept. A slot taken in the moment between that look and its
// own file's writing leaves what the files of slots before it got: an
// index entry names the record of its board, which is what the taker's
// own entry names, or what the next run's check of the index finds. `files`: the run's files, which
// say how each file's changes hang together; a commit file none of them names takes its changes on
// its own. `from_journal`: the commit was found in the journal (an earlier run's, or this one's
// after a stop): every place is written again (step 5).
Status MakeCommit(Platform& platform, Journal& journal, const Commit& commit,
                  std::span<const RunFile> files, Outcome* outcome, bool from_journal = false);

}  // namespace echoforge

#endif  // ECHOFORGE_COMMIT_COMMIT_H_
