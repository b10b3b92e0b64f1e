// Appending lines to a text list behind its end-of-file mark.
#include "outputs/list_append.h"

#include "common/end_mark.h"

namespace echoforge {

std::string CheckListAppend(const Change& c, const Commit&) {
  if (c.size_before < c.offset || c.size_before - c.offset != c.prior.size()) {
    return "does not begin at the end of the list";
  }
  if (!c.prior.empty() && (c.prior.size() > kMarkWindow || c.prior[0] != kEndOfFileMark)) {
    return "cuts more of the list than an end-of-file mark";
  }
  for (const Piece& p : c.pieces) {
    const std::string line(p.bytes.begin(), p.bytes.end());
    if (p.area == kEveryArea || line.size() < 2 || !line.ends_with("\r\n") ||
        line.find_first_of(std::string("\r\n\x1a", 3)) != line.size() - 2) {
      return "is no line of an area";
    }
  }
  return "";
}

Status PlanListAppend(ReopenedFile& list, FileRole role, const std::vector<std::string>& lines,
                      Commit* commit, LostEntries* lost) {
  IoResult r = list.Reopen();
  uint64_t end = 0, size = 0;
  std::vector<uint8_t> tail;
  CommitFile described;
  if (r.ok()) r = FindListEnd(list.file(), &end, &size, &tail);
  if (r.ok()) r = list.Describe(role, &described);
  if (!r.ok()) {
    for (std::size_t a = 0; a < lines.size(); ++a) {
      if (!lines[a].empty()) {
        lost->push_back({uint16_t(a), list.shown(),
                         "it could not be opened (" + ErrorText(r, list.path()) + ")"});
      }
    }
    return Status::Ok();
  }
  Change c;
  c.kind = Change::Kind::kAppend;
  c.file = role;
  c.offset = end;
  c.size_before = size;
  c.prior = std::move(tail);
  for (std::size_t a = 0; a < lines.size(); ++a) {
    if (!lines[a].empty()) c.pieces.push_back({uint16_t(a), {lines[a].begin(), lines[a].end()}});
  }
  if (c.pieces.empty()) return Status::Ok();
  commit->files.push_back(std::move(described));
  commit->changes.push_back(std::move(c));
  return Status::Ok();
}

}  // namespace echoforge
