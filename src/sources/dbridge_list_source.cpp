// The tags of D'Bridge's area list, one record after the other.
#include "sources/dbridge_list_source.h"

#include <algorithm>

namespace echoforge {

std::string TagFromDBridgeRecord(std::span<const uint8_t, DBridgeAreaRecord::kSize> r) {
  const std::size_t n =
      std::min<std::size_t>(r[DBridgeAreaRecord::kTagLength], DBridgeAreaRecord::kMaxTag);
  return std::string(reinterpret_cast<const char*>(&r[DBridgeAreaRecord::kTag]), n);
}

DBridgeListSource::DBridgeListSource(std::unique_ptr<File> file, std::string path)
    : file_(std::move(file)), path_(std::move(path)) {}

Status DBridgeListSource::Next(AreaTag* tag, FeedNode* feed, bool* more) {
  std::size_t got = 0;
  // A short last record is never offered; a failed read ends the list too.
  *more = file_->Read(record_.data(), record_.size(), &got).ok() && got == record_.size();
  if (!*more) return Status::Ok();
  *feed = FeedNode{0, 0};
  const bool deleted = record_[DBridgeAreaRecord::kAllocated] == 0;
  tag->Assign(deleted ? std::string() : TagFromDBridgeRecord(record_));
  return Status::Ok();
}

Status DBridgeListSource::Close() { return Status::Check(file_->Close(), "closing", path_); }

}  // namespace echoforge
