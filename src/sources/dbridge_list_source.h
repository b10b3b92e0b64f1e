#ifndef ECHOFORGE_SOURCES_DBRIDGE_LIST_SOURCE_H_
#define ECHOFORGE_SOURCES_DBRIDGE_LIST_SOURCE_H_

#include <array>
#include <memory>
#include <span>
#include <string>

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

// D'Bridge's area list: DBridgeAreaRecords from offset 0, read one after the
// other, never written. A record that is not allocated is a deleted area
// and offers no tag. A last record of fewer than 75 bytes, or a read that
// fails, ends the list.
class DBridgeListSource : public TagSource {
 public:
  DBridgeListSource(std::unique_ptr<File> file, std::string path);

  Status Next(AreaTag* tag, FeedNode* feed, bool* more) override;
  Status Close() override;

 private:
  std::unique_ptr<File> file_;
  const std::string path_;
  std::array<uint8_t, DBridgeAreaRecord::kSize> record_{};
};

// The tag of one record, at most 22 characters, its bytes as they are.
std::string TagFromDBridgeRecord(std::span<const uint8_t, DBridgeAreaRecord::kSize> record);

}  // namespace echoforge

#endif  // ECHOFORGE_SOURCES_DBRIDGE_LIST_SOURCE_H_
