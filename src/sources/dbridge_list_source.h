#ifndef ECHOFORGE_SOURCES_DBRIDGE_LIST_SOURCE_H_
#define ECHOFORGE_SOURCES_DBRIDGE_LIST_SOURCE_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "sources/tag_source.h"

namespace echoforge {

inline constexpr char kDbridgeListName[] = "dbridge.aa1";

// One record of D'Bridge's area list dbridge.aa1.
struct DBridgeAreaRecord {
  static constexpr std::size_t kSize = 75;
  static constexpr std::size_t kAllocated = 0;  // 0: a deleted area
  static constexpr std::size_t kTagLength = 1;  // the tag, a counted string
  static constexpr std::size_t kTag = 2;
  static constexpr std::size_t kMaxTag = 22;  // characters taken of a longer tag
};

// The most areas a list is read with. No public description of D'Bridge
// that we found names a limit of its own (its manuals, the structure
// listings, GoldED+'s reader of the list, which reads to the end); this is
// the most a 16-bit record number counts, far more echoes than any network
// carries, and 4.9 MB: a list beyond it is no list of D'Bridge's.
inline constexpr uint64_t kMaxDbridgeAreas = 65535;
inline constexpr uint64_t kMaxDbridgeList = kMaxDbridgeAreas * DBridgeAreaRecord::kSize;

// The list's length now, for the source; a list longer than kMaxDbridgeList
// is refused: read through, it would hold the run (and every later one,
// waiting for its lock) for as long as its length, which a sparse file
// makes as long as its writer likes. `path` names it in the refusal.
Status MeasureDbridgeList(File& file, std::string_view path, uint64_t* size);

// D'Bridge's area list: DBridgeAreaRecords from offset 0, read one after the
// other, never written, as far as the list was long when it was opened
// (`size`): records a writer adds meanwhile are not read. A record that is
// not allocated is a deleted area and offers no tag. A last record of fewer
// than 75 bytes, or a read that fails, ends the list.
class DBridgeListSource : public TagSource {
 public:
  DBridgeListSource(std::unique_ptr<File> file, std::string path, uint64_t size);

  Status Next(AreaTag* tag, FeedNode* feed, bool* more) override;
  // Reads the rest of the list into memory (kMaxDbridgeList bounds it) and
  // offers it from there.
  Status TagsAhead(const std::function<void(std::string_view)>& visit) override;
  Status Close() override;

 private:
  // The tag of the next record from the file, empty for a deleted area;
  // false at the list's end.
  bool ReadRecord(std::string* tag);

  std::unique_ptr<File> file_;
  const std::string path_;
  uint64_t records_left_;  // whole records in the list when it was opened, not read yet
  bool ended_ = false;     // a read failed or came short
  std::array<uint8_t, DBridgeAreaRecord::kSize> record_{};
  std::vector<std::string> ahead_;  // read by TagsAhead, not offered yet
  std::size_t next_ahead_ = 0;
};

// The tag of one record, at most 22 characters, its bytes as they are.
std::string TagFromDBridgeRecord(std::span<const uint8_t, DBridgeAreaRecord::kSize> record);

}  // namespace echoforge

#endif  // ECHOFORGE_SOURCES_DBRIDGE_LIST_SOURCE_H_
