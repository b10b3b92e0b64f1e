#ifndef ECHOFORGE_SOURCES_TAG_SOURCE_H_
#define ECHOFORGE_SOURCES_TAG_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "common/area_types.h"
#include "common/status.h"

namespace echoforge {

// Where candidate tags come from, one at a time, each with the node that
// sent it. A source prints nothing and changes nothing it reads.
class TagSource {
 public:
  virtual ~TagSource() = default;
  // The next candidate. *more becomes false when the source has none left;
  // otherwise *tag holds its tag (left empty for a candidate that carries
  // none) and *feed its node. A failure is a stop or a refusal.
  virtual Status Next(AreaTag* tag, FeedNode* feed, bool* more) = 0;
  // A number the source gives every candidate whose tag has the same bytes
  // as this one's, for the last Next; 0 where it has none. The run answers
  // a tag it has answered before without looking at it again.
  virtual uint32_t TagKey() const { return 0; }
  // Passes over the candidates ahead whose TagKey is set in `keys`, as far
  // as the source can without waiting for its reading, and returns how many
  // it passed. A run that shows nothing for a tag it answered before needs
  // no offer of such a candidate, only its count.
  virtual std::size_t SkipKeys(const std::vector<bool>& keys) {
    (void)keys;
    return 0;
  }
  // Gives `visit` the tags of the candidates ahead, as Next would give
  // them, each at least once and in no particular order (a tag offered
  // already may come too): for a run that must look something up for
  // each new tag, in a file it had better read once than once a tag. The
  // source reads ahead as far as it must; what Next offers afterwards is
  // what it would have offered. A source may name fewer, or none (the
  // default), and the run then looks a tag up when it comes to it.
  virtual Status TagsAhead(const std::function<void(std::string_view)>& visit) {
    (void)visit;
    return Status::Ok();
  }
  // The interrupt (its signal number) that ended the offers before the
  // last candidate, or 0: a source that notices one while it reads ahead
  // offers nothing more, and the run ends as an interrupted run.
  virtual int Interruption() const { return 0; }
  virtual Status Close() { return Status::Ok(); }
};

}  // namespace echoforge

#endif  // ECHOFORGE_SOURCES_TAG_SOURCE_H_
