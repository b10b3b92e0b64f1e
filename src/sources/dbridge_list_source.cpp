#include "sources/dbridge_list_source.h"

#include <algorithm>

namespace echoforge {
namespace {
constexpr std::size_t kTagLength = 1, kTagChars = 2, kMaxTag = 22;
}  // namespace

std::string TagFromDBridgeRecord(std::span<const uint8_t, DBridgeListSource::kRecordSize> r) {
  const std::size_t n = std::min<std::size_t>(r[kTagLength], kMaxTag);
  return std::string(reinterpret_cast<const char*>(&r[kTagChars]), n);
}

DBridgeListSource::DBridgeListSource(std::unique_ptr<File> file, std::string path)
    : file_(std::move(file)), path_(std::move(path)) {}

int DBridgeListSource::ReadRecord() {
  std::size_t got = 0;
  if (IoResult r = file_->Read(record_.data(), record_.size(), &got); !r.ok()) return r.code;
  return got == record_.size() ? 0 : kEndOfList;  // a short last record is never offered
}

Status DBridgeListSource::ReadTag(AreaTag* tag, FeedNode* feed) {
  *feed = FeedNode{0, 0};
  tag->Assign(TagFromDBridgeRecord(record_));
  return Status::Ok();
}

Status DBridgeListSource::Close() {
  const IoResult r = file_->Close();
  return Status::Check(r, "closing", path_);
}

}  // namespace echoforge
