#ifndef ECHOFORGE_OUTPUTS_DUTCHIE_LIST_H_
#define ECHOFORGE_OUTPUTS_DUTCHIE_LIST_H_

#include <string>

#include "outputs/area_output.h"
#include "outputs/reopened_file.h"

namespace echoforge {

// The line of Dutchie's area list for one area, CR LF included.
std::string DutchieLine(std::string_view dut_path, std::string_view dut_command,
                        std::string_view tag, FeedNode feed);

// The area's directory: DutPath and the tag as the line's path column shows
// it, its first 12 characters. On DOS the whole tag came out the same,
// since names were cut to 8.3; here the directory must be the one the line
// names.
std::string DutchieDirectory(std::string_view dut_path, std::string_view tag);

// What the control file sets for the Dutchie lines.
struct DutchieSettings {
  std::string path;     // "Dutpath:", where the area directories are made
  std::string command;  // "Dutcommand:", the flags field
};

class DutchieListOutput : public AreaOutput {
 public:
  DutchieListOutput(Platform& platform, OpenedFile list, DutchieSettings settings)
      : platform_(platform), list_(platform, std::move(list), ReopenedFile::Kind::kTextList),
        settings_(std::move(settings)) {}

  Status Append(const NewArea& area, LostEntries* lost) override;
  Status Close() override { return list_.Close(); }

 private:
  Platform& platform_;
  ReopenedFile list_;
  const DutchieSettings settings_;
};

}  // namespace echoforge

#endif  // ECHOFORGE_OUTPUTS_DUTCHIE_LIST_H_
