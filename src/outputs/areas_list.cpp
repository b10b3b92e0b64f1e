#include "outputs/areas_list.h"

namespace echoforge {

std::string AreasListLine(AreaNumber number, std::string_view tag, FeedNode feed) {
  std::string n = std::to_string(number);
  if (n.size() < 3) n.insert(0, 3 - n.size(), ' ');
  return n + PaddedTagField(tag) + FeedText(feed) + "\r\n";
}

bool ReopenList(ReopenedFile& list, uint64_t* end, LostEntries* lost) {
  IoResult r = list.Reopen();
  if (r.ok()) r = list.Size(end);
  if (r.ok()) return true;
  lost->push_back({r.code, "reopening", list.path(), ""});
  return false;
}

Status AreasListOutput::Plan(const NewArea& area, std::vector<FileChange>* changes,
                             LostEntries* lost) {
  uint64_t end = 0;
  if (!ReopenList(list_, &end, lost)) return Status::Ok();
  const std::string line = AreasListLine(area.number, area.tag.view(), area.feed);
  changes->push_back(FileChange::Append(list_.path(), end, end, {line.begin(), line.end()}));
  return Status::Ok();
}

}  // namespace echoforge
