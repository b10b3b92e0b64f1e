#ifndef ECHOFORGE_OUTPUTS_DUTCHIE_LIST_H_
#define ECHOFORGE_OUTPUTS_DUTCHIE_LIST_H_

#include <string>

#include "outputs/area_output.h"
#include "outputs/reopened_file.h"

namespace echoforge {

// The line of Dutchie's area list for one area, CR LF included. The path
// column names the area's directory `dir_name` under DutPath.
std::string DutchieLine(std::string_view dut_path, std::string_view dut_command,
                        std::string_view tag, std::string_view dir_name, FeedNode feed);

// The name of the area's directory: the tag's first 12 characters, as the
// line's path column shows them (on DOS the whole tag came out the same,
// since names were cut to 8.3). `attempt` 1 to 36 gives the names for when
// that one is taken: its last character replaced by 0 to 9, then A to Z.
std::string DutchieDirectoryName(std::string_view tag, int attempt = 0);
inline constexpr int kDutchieDirectoryAttempts = 36;

// What the control file sets for the Dutchie lines.
struct DutchieSettings {
  std::string path;     // "Dutpath:" as written, as the line names it for Dutchie
  std::string command;  // "Dutcommand:", the flags field
  std::string host_path;  // where the area directories are made on this host
};

// Each new area gets a directory of its own under DutPath and a line that
// names it; when no directory can be made, the area gets neither (the line
// is dropped with the directory when the run makes the changes).
class DutchieListOutput : public AreaOutput {
 public:
  DutchieListOutput(Platform& platform, OpenedFile list, DutchieSettings settings)
      : platform_(platform), list_(platform, std::move(list), ReopenedFile::Kind::kTextList),
        settings_(std::move(settings)) {}

  Status Plan(const NewArea& area, std::vector<FileChange>* changes, LostEntries* lost) override;
  Status Close() override { return list_.Close(); }

 private:
  // The area's directory: the first name of the attempts that nothing has
  // taken, or a lost entry.
  bool ChooseDirectory(const NewArea& area, std::string* name, LostEntries* lost);

  Platform& platform_;
  ReopenedFile list_;
  const DutchieSettings settings_;
};

}  // namespace echoforge

#endif  // ECHOFORGE_OUTPUTS_DUTCHIE_LIST_H_
