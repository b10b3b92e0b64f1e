#ifndef ECHOFORGE_OUTPUTS_DUTCHIE_LIST_H_
#define ECHOFORGE_OUTPUTS_DUTCHIE_LIST_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/counted_string.h"
#include "outputs/area_output.h"
#include "outputs/entry_reading.h"
#include "outputs/output_kind.h"
#include "outputs/reopened_file.h"

namespace echoforge {

// Dutchie's area list, by "Dutchie:", "Dutpath:" and "Dutcommand:": a line
// and a directory of its own under Dutpath per new area.
const OutputKind& DutchieKind();

// What the control file's Dutchie lines set: the list "Dutchie:" names,
// and Dutpath and the command, each cut to 54 characters.
struct DutchieConfig : OutputConfig {
  CountedString<54> path;
  CountedString<54> command;
  bool Take(std::size_t key, std::string_view value, std::string* named) override;
  std::string Kept(std::size_t key) const override;
};

// What a repair finds standing of an area's entry (RepairHint::stands),
// the directory's name being the hint's name.
inline constexpr uint8_t kDutchieLineStands = 1;       // only the directory is made
inline constexpr uint8_t kDutchieDirectoryStands = 2;  // only the line naming it is written

// The list and the directory the area directories are made in (the one
// Dutpath ends in), by their roles' numbers in the journal.
inline constexpr FileRole kDutchieListFile = FileRole(6);
inline constexpr FileRole kDutchieDirectories = FileRole(7);

// The width of the line's directory column, and the note behind it that
// marks a line of ours (the version follows).
inline constexpr std::size_t kDutchieColumn = 12;
inline constexpr std::string_view kDutchieNote = "_defined_by_Echoforge_";

// The line of Dutchie's area list for one area, CR LF included. The path
// column names the area's directory `dir_name` under DutPath.
std::string DutchieLine(std::string_view dut_path, std::string_view dut_command,
                        std::string_view tag, std::string_view dir_name, FeedNode feed);

// What a line a run writes says: Dutpath as its path column has it, the
// directory behind that, the tag and the node.
struct DutchieLineParts {
  std::string path;
  std::string directory;
  std::string tag;
  FeedNode feed;
};
// The line read from both of its ends (the tag stands in front of the
// note, the node behind the last blank); none for a line that is not one a
// run writes with some Dutpath, command, version and directory name.
std::optional<DutchieLineParts> ReadDutchieLine(std::string_view line);

// The list's entries. Ours: a line ReadDutchieLine reads. Any other line
// that is not blank and no comment is hand-made; its fourth word (path,
// description, flags, tag) is its tag, its first the directory it names.
std::vector<ListEntry> ReadDutchieList(std::string_view text);

// The names of an area's directory, in the order a run tries them, and
// the way back from a name to the attempt that gives it: the one rule of
// the run, the replay of a journal, the check and the repair. `attempt` 0
// is the first choice; 1 to kDutchieDirectoryAttempts are the variants for
// when the names before are taken in any letter case, each with a tilde
// and its number, as DOS and Windows mark their short names (a digit never
// takes a letter's place: RETR0 would read as RETRO). Every name fits the
// line's path column of 12.
//
// On a host Dutpath the first choice is the tag's first 12 characters, as
// the column shows them (RETRO.COMPUT); a variant ends in its number, the
// name cut to keep 12: RETRO.COMP~1, RETRO.COM~10, RETRO.CO~100.
//
// With `dos`, for a Dutpath that DOS programs reach through a Drive: line,
// every name is an 8.3 name as DOS looks it up. The first choice is the
// column cut to 8.3 (up to 8 characters, and up to 3 after the first dot:
// RETRO.COM), with `_` for the characters no DOS name holds (+ , ; = [ ]).
// A variant ends the part in front of the dot with its number, cut to keep
// 8: RETRO~1.COM, RU~12.LIN, FIDO_~10. A tag with nothing in front of its
// first dot has no first choice; its variants are made of what follows its
// leading dots, as Windows makes short names (.DOTFIRST: DOTFIR~1), or of
// `_` when only dots follow.
//
// Empty where the attempt gives no name (one outside 0 to
// kDutchieDirectoryAttempts, a name the tag rules refuse).
std::string DutchieDirectoryName(std::string_view tag, int attempt = 0, bool dos = false);
inline constexpr int kDutchieDirectoryAttempts = 999;

// The attempt whose name `name` is for the tag, compared in any letter
// case as DOS compares names; the lowest where two give it, -1 where none
// does. Earlier versions replaced the first choice's last character (in
// front of the dot) by 0 to 9, then A to Z: those directories stand in
// older trees and are still their areas', as kDutchieDirectoryAttempts + 1
// to + 36, behind every name a run makes now. No run makes them any more.
int DutchieDirectoryAttempt(std::string_view tag, std::string_view name, bool dos = false);
inline constexpr int kDutchieOldVariants = 36;

// What the control file sets for the Dutchie lines.
struct DutchieSettings {
  std::string path;        // "Dutpath:" as written, as the line names it for Dutchie
  std::string command;     // "Dutcommand:", the flags field
  std::string host_path;   // where the area directories are made on this host
  bool dos_names = false;  // Dutpath is a DOS path: directories named as DOS finds them
  // Where a line's other Dutpath is, for the check; none: nowhere.
  HostPaths* paths = nullptr;
};

// Each new area gets a directory of its own under DutPath and a line that
// names it; an area whose directory cannot be made gets neither.
class DutchieListOutput : public AreaOutput {
 public:
  DutchieListOutput(Platform& platform, OpenedFile list, DutchieSettings settings, OpenMode mode);

  // An area whose line stands (kDutchieLineStands) gets the directory it
  // names; one whose directory stands (kDutchieDirectoryStands), the line
  // naming it. Either must be a name a run makes for the area.
  Status PlanEntries(Commit* commit, std::span<const RepairHint> hints, LostEntries* lost) override;
  void Files(std::vector<RunFile>* files) const override;
  std::string CheckChange(const Change& change, const Commit& commit) const override;
  Status ReadBack(std::unique_ptr<EntryReading>* reading) override;
  Status Close() override { return list_.Close(); }

 private:
  class Reading;
  // Whether `name` is one of the directory names a run makes for the tag.
  bool IsDirectoryOf(std::string_view tag, std::string_view name) const;

  Platform& platform_;
  ReopenedFile list_;
  const DutchieSettings settings_;
  // DutPath split where the directories are made: the directory, and what
  // of DutPath's text stands in front of each name (empty when DutPath
  // ends with its separator).
  std::string parent_, stem_;
};

}  // namespace echoforge

#endif  // ECHOFORGE_OUTPUTS_DUTCHIE_LIST_H_
