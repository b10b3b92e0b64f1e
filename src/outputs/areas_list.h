#ifndef ECHOFORGE_OUTPUTS_AREAS_LIST_H_
#define ECHOFORGE_OUTPUTS_AREAS_LIST_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "outputs/area_output.h"
#include "outputs/entry_reading.h"
#include "outputs/output_kind.h"
#include "outputs/reopened_file.h"

namespace echoforge {

// The Areas list, by "Areas:": one line per new area.
const OutputKind& AreasListKind();

// The list, by its role's number in the journal.
inline constexpr FileRole kAreasListFile = FileRole(5);

// "  7   FIDONEWS           500/12" and CR LF: the area number in three
// columns, the padded tag and the node that sent it.
std::string AreasListLine(AreaNumber number, std::string_view tag, FeedNode feed);

// What a line of the list says, when it is one a run writes: byte for
// byte AreasListLine of its number, tag and node (the line without its
// line end).
struct AreasLine {
  AreaNumber number = 0;
  std::string tag;
  FeedNode feed;
};
std::optional<AreasLine> ReadAreasLine(std::string_view line);

// The list's entries. Ours: a line ReadAreasLine reads. Any other line
// that is not blank and no comment (;) is hand-made; its second word, as
// AREAS.BBS has it (board or path, tag, nodes), is its tag.
std::vector<ListEntry> ReadAreasList(std::string_view text);

// What the control file's "Areas:" line sets: the list it names.
struct AreasListConfig : OutputConfig {
  bool Take(std::size_t key, std::string_view value, std::string* named) override;
};

class AreasListOutput : public AreaOutput {
 public:
  AreasListOutput(Platform& platform, OpenedFile list, OpenMode mode)
      : platform_(platform), list_(platform, std::move(list), mode) {}

  // An Areas line carries nothing of a hint.
  Status PlanEntries(Commit* commit, std::span<const RepairHint> hints, LostEntries* lost) override;
  void Files(std::vector<RunFile>* files) const override {
    files->push_back(
        PlainFile(kAreasListFile, list_.path(), this, Change::Kind::kAppend, list_.shown()));
  }
  std::string CheckChange(const Change& change, const Commit& commit) const override;
  Status ReadBack(std::unique_ptr<EntryReading>* reading) override;
  Status Close() override { return list_.Close(); }

 private:
  Platform& platform_;
  ReopenedFile list_;
};

}  // namespace echoforge

#endif  // ECHOFORGE_OUTPUTS_AREAS_LIST_H_
