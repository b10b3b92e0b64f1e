#ifndef ECHOFORGE_OUTPUTS_AREAS_LIST_H_
#define ECHOFORGE_OUTPUTS_AREAS_LIST_H_

#include <string>

#include "outputs/area_output.h"
#include "outputs/reopened_file.h"

namespace echoforge {

// "  7   FIDONEWS           500/12" and CR LF: the area number in three
// columns, the padded tag and the node that sent it.
std::string AreasListLine(AreaNumber number, std::string_view tag, FeedNode feed);

class AreasListOutput : public AreaOutput {
 public:
  AreasListOutput(Platform& platform, OpenedFile list)
      : list_(platform, std::move(list), ReopenedFile::Kind::kTextList) {}

  Status Plan(const NewArea& area, std::vector<FileChange>* changes, LostEntries* lost) override;
  Status Close() override { return list_.Close(); }

 private:
  ReopenedFile list_;
};

// Reopens a text list for one more line and tells where it ends. On
// failure only that line is lost: it is added to *lost and false returned.
bool ReopenList(ReopenedFile& list, uint64_t* end, LostEntries* lost);

}  // namespace echoforge

#endif  // ECHOFORGE_OUTPUTS_AREAS_LIST_H_
