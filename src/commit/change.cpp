// Lookups over a commit's files, changes and areas.
#include "commit/change.h"

#include <algorithm>

namespace echoforge {

std::vector<uint8_t> Change::Bytes() const {
  std::vector<uint8_t> all;
  for (const Piece& p : pieces) all.insert(all.end(), p.bytes.begin(), p.bytes.end());
  return all;
}

// The pointer is into `files`, so it is good only until that vector changes; null when the commit
// has no file of that role.
const CommitFile* Commit::File(FileRole role) const {
  for (const CommitFile& f : files) {
    if (f.role == role) return &f;
  }
  return nullptr;
}

std::vector<uint16_t> Commit::AreasOf(const Change& change) const {
  std::vector<uint16_t> of;
  for (const Piece& p : change.pieces) {
    // One such piece outweighs the rest: with three areas the answer is 0, 1, 2, whatever was
    // collected before.
    if (p.area == kEveryArea) {
      of.clear();
      for (std::size_t a = 0; a < areas.size(); ++a) of.push_back(uint16_t(a));
      return of;
    }
    if (std::find(of.begin(), of.end(), p.area) == of.end()) of.push_back(p.area);
  }
  return of;
}

// One table change that writes something new makes it no repair, and so does having no table
// change at all.
bool Commit::IsRepair() const {
  bool slots = false;
  for (const Change& c : changes) {
    if (c.file != FileRole::kTable) continue;
    if (c.prior != c.Bytes()) return false;
    slots = true;
  }
  return slots;
}

}  // namespace echoforge
