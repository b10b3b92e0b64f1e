#ifndef ECHOFORGE_OUTPUTS_DUTCHIE_LIST_H_
#define ECHOFORGE_OUTPUTS_DUTCHIE_LIST_H_

#include <string>
#include <string_view>

#include "outputs/area_output.h"
#include "outputs/reopened_file.h"

namespace echoforge {

// The width of the line's directory column, and the note behind it that
// marks a line of ours (the version follows).
inline constexpr std::size_t kDutchieColumn = 12;
inline constexpr std::string_view kDutchieNote = "_defined_by_Echoforge_";

// The line of Dutchie's area list for one area, CR LF included. The path
// column names the area's directory `dir_name` under DutPath.
std::string DutchieLine(std::string_view dut_path, std::string_view dut_command,
                        std::string_view tag, std::string_view dir_name, FeedNode feed);

// The name of the area's directory: the tag's first 12 characters, as the
// line's path column shows them. `attempt` 1 to 36 gives the names for
// when that one is taken: its last character replaced by 0 to 9, then A to
// Z. With `dos`, for a Dutpath that DOS programs reach through a Drive:
// line, the column is cut to 8.3 as DOS cuts every name it looks up (up to
// 8 characters, and up to 3 after the first dot: RETRO.COMPUT is
// RETRO.COM), the characters DOS allows in no name (+ , ; = [ ]) become
// `_`, and the attempts replace the last character in front of the dot:
// two tags never share a directory under DOS. Empty where no such name
// can be (nothing in front of the dot).
std::string DutchieDirectoryName(std::string_view tag, int attempt = 0, bool dos = false);
inline constexpr int kDutchieDirectoryAttempts = 36;

// What the control file sets for the Dutchie lines.
struct DutchieSettings {
  std::string path;        // "Dutpath:" as written, as the line names it for Dutchie
  std::string command;     // "Dutcommand:", the flags field
  std::string host_path;   // where the area directories are made on this host
  bool dos_names = false;  // Dutpath is a DOS path: directories named as DOS finds them
};

// Each new area gets a directory of its own under DutPath and a line that
// names it; an area whose directory cannot be made gets neither.
class DutchieListOutput : public AreaOutput {
 public:
  DutchieListOutput(Platform& platform, OpenedFile list, DutchieSettings settings, OpenMode mode);

  // An area whose line stands (RepairHint::kDutchieLine) gets the directory
  // it names; one whose directory stands (kDutchieDirectory), the line
  // naming it. Either must be a name a run makes for the area.
  Status PlanRepair(Commit* commit, std::span<const RepairHint> hints, LostEntries* lost) override;
  void Files(std::vector<RunFile>* files) const override;
  std::string CheckChange(const Change& change, const Commit& commit) const override;
  Status Close() override { return list_.Close(); }

 private:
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
