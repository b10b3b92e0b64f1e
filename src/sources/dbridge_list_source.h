#ifndef ECHOFORGE_SOURCES_DBRIDGE_LIST_SOURCE_H_
#define ECHOFORGE_SOURCES_DBRIDGE_LIST_SOURCE_H_

#include <array>
#include <memory>
#include <span>
#include <string>

#include "common/platform.h"
#include "control/interfaces.h"

namespace echoforge {

inline constexpr char kDbridgeListName[] = "dbridge.aa1";

// D'Bridge's area list: records of 75 bytes, the tag as a counted string at
// offset 1. Only read, never written.
class DBridgeListSource : public TagSource {
 public:
  static constexpr std::size_t kRecordSize = 75;
  static constexpr int kEndOfList = 100;

  DBridgeListSource(std::unique_ptr<File> file, std::string path);

  int Start() override { return ReadRecord(); }
  Status ReadTag(AreaTag* tag, FeedNode* feed) override;
  int Advance() override { return ReadRecord(); }
  Status Close() override;

 private:
  int ReadRecord();

  std::unique_ptr<File> file_;
  const std::string path_;
  std::array<uint8_t, kRecordSize> record_{};
};

// The tag of one DBridgeAreaRecord, at most 22 characters, bytes as they are.
std::string TagFromDBridgeRecord(std::span<const uint8_t, DBridgeListSource::kRecordSize> record);

}  // namespace echoforge

#endif  // ECHOFORGE_SOURCES_DBRIDGE_LIST_SOURCE_H_
