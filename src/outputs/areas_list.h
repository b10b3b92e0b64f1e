#ifndef ECHOFORGE_OUTPUTS_AREAS_LIST_H_
#define ECHOFORGE_OUTPUTS_AREAS_LIST_H_

#include <string>

#include "outputs/area_output.h"
#include "outputs/reopened_file.h"

namespace echoforge {

// The list, by its role's number in the journal.
inline constexpr FileRole kAreasListFile = FileRole(5);

// "  7   FIDONEWS           500/12" and CR LF: the area number in three
// columns, the padded tag and the node that sent it.
std::string AreasListLine(AreaNumber number, std::string_view tag, FeedNode feed);

// What a text list's append looks like: one line per area, each whole
// with its CR LF, replacing an end-of-file mark and what followed it.
std::string CheckListAppend(const Change& change, const Commit& commit);

// Works out the append of one line per area (`lines[i]` for commit area
// i; an empty line: none) to a text list at the end it has now, past an
// end-of-file mark, which the append replaces. A list that cannot be
// opened again loses its lines.
Status PlanListAppend(ReopenedFile& list, FileRole role, const std::vector<std::string>& lines,
                      Commit* commit, LostEntries* lost);

class AreasListOutput : public AreaOutput {
 public:
  AreasListOutput(Platform& platform, OpenedFile list, OpenMode mode)
      : list_(platform, std::move(list), mode) {}

  // An Areas line carries nothing of a hint.
  Status PlanRepair(Commit* commit, std::span<const RepairHint> hints, LostEntries* lost) override;
  void Files(std::vector<RunFile>* files) const override {
    files->push_back(PlainFile(kAreasListFile, list_.path(), this, Change::Kind::kAppend));
  }
  std::string CheckChange(const Change& change, const Commit& commit) const override;
  Status Close() override { return list_.Close(); }

 private:
  ReopenedFile list_;
};

}  // namespace echoforge

#endif  // ECHOFORGE_OUTPUTS_AREAS_LIST_H_
