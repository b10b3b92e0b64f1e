// The tags of D'Bridge's area list, one record after the other.
#include "sources/dbridge_list_source.h"

#include <algorithm>

#include "common/area_types.h"

namespace echoforge {

std::string TagFromDBridgeRecord(std::span<const uint8_t, DBridgeAreaRecord::kSize> r) {
  const std::size_t n =
      std::min<std::size_t>(r[DBridgeAreaRecord::kTagLength], DBridgeAreaRecord::kMaxTag);
  return std::string(reinterpret_cast<const char*>(&r[DBridgeAreaRecord::kTag]), n);
}

Status MeasureDbridgeList(File& file, std::string_view path, uint64_t* size) {
  EF_TRY(Status::Check(file.Size(size), "reading the length of", path));
  if (*size > kMaxDbridgeList) {
    return Status::Refuse("I can`t read " + Quoted(path) + " as a D'Bridge area list: it holds " +
                          std::to_string(*size) + " bytes, more than a list of " +
                          std::to_string(kMaxDbridgeAreas) + " areas (" +
                          std::to_string(kMaxDbridgeList) + " bytes). Nothing is changed.");
  }
  return Status::Ok();
}

DBridgeListSource::DBridgeListSource(std::unique_ptr<File> file, std::string path, uint64_t size)
    : file_(std::move(file)), path_(std::move(path)),
      records_left_(size / DBridgeAreaRecord::kSize) {}

bool DBridgeListSource::ReadRecord(std::string* tag) {
  if (ended_ || records_left_ == 0) return false;
  std::size_t got = 0;
  // A short last record is never offered; a failed read ends the list too.
  if (!file_->Read(record_.data(), record_.size(), &got).ok() || got != record_.size()) {
    ended_ = true;
    return false;
  }
  --records_left_;
  const bool deleted = record_[DBridgeAreaRecord::kAllocated] == 0;
  *tag = deleted ? std::string() : TagFromDBridgeRecord(record_);
  return true;
}

Status DBridgeListSource::Next(AreaTag* tag, FeedNode* feed, bool* more) {
  std::string text;
  if (next_ahead_ < ahead_.size()) {
    text = std::move(ahead_[next_ahead_++]);
    *more = true;
  } else {
    *more = ReadRecord(&text);
  }
  if (!*more) return Status::Ok();
  *feed = FeedNode{0, 0};
  tag->Assign(text);
  return Status::Ok();
}

Status DBridgeListSource::TagsAhead(const std::function<void(std::string_view)>& visit) {
  for (std::string tag; ReadRecord(&tag);) ahead_.push_back(std::move(tag));
  for (std::size_t i = next_ahead_; i < ahead_.size(); ++i) {
    if (!ahead_[i].empty()) visit(ahead_[i]);
  }
  return Status::Ok();
}

Status DBridgeListSource::Close() { return Status::Check(file_->Close(), "closing", path_); }

}  // namespace echoforge
