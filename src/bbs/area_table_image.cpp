#include "bbs/area_table_image.h"

#include <algorithm>

namespace echoforge {

AreaTableImage::AreaTableImage(Layout layout, std::unique_ptr<File> file, std::string path)
    : layout_(layout), file_(std::move(file)), path_(std::move(path)) {}

Status AreaTableImage::Refuse(const std::string& reason) const {
  return Status::Refuse("I can`t read `" + path_ + "` as a " + layout_.product +
                        " area table: " + reason + ". Nothing is changed.");
}

std::size_t AreaTableImage::CaseBlindHash::operator()(std::string_view name) const {
  std::size_t h = 14695981039346656037ull;
  for (char c : name) h = (h ^ static_cast<unsigned char>(AsciiLower(c))) * 1099511628211ull;
  return h;
}

Status AreaTableImage::Load() {
  image_.assign(layout_.image_size, 0);
  uint64_t size = 0;
  if (IoResult r = file_->Size(&size); !r.ok()) {
    return Refuse("reading it failed (" + ErrorText(r.code) + ")");
  }
  std::size_t got = 0;
  if (size == image_.size()) {
    if (IoResult r = file_->Read(image_.data(), image_.size(), &got); !r.ok()) {
      return Refuse("reading it failed (" + ErrorText(r.code) + ")");
    }
  }
  if (size != image_.size() || got != image_.size()) {
    std::string reason = "it holds " + std::to_string(size) + " bytes where " +
                         std::to_string(image_.size()) + " are needed";
    const std::size_t other = layout_.other_record_size;
    if (other != 0 && size > 0 && size % other == 0) {
      reason += " (records of " + std::to_string(other) + " bytes: " + layout_.other_layout +
                " files are not supported)";
    }
    return Refuse(reason);
  }
  // A name longer than its field means another layout, another product's
  // file or damage: writing our records into it would ruin it.
  for (AreaNumber n = 1; n <= kAreaSlots; ++n) {
    if (Name(n)[0] > layout_.name_capacity) {
      return Refuse("area " + std::to_string(n) + " has a name length of " +
                    std::to_string(Name(n)[0]) + " (at most " +
                    std::to_string(layout_.name_capacity) + ")");
    }
  }
  Index();
  return Status::Ok();
}

void AreaTableImage::Index() {
  names_.clear();
  lowest_free_ = 0;
  for (AreaNumber n = kAreaSlots; n >= 1; --n) NoteFilled(n);
}

void AreaTableImage::NoteFilled(AreaNumber slot) {
  const uint8_t* name = Name(slot);
  if (name[0] != 0) {
    names_.insert(std::string_view(reinterpret_cast<const char*>(name + 1), name[0]));
    if (lowest_free_ != slot) return;
    // The lowest free slot was taken: the next one up, if any, is the new lowest.
    lowest_free_ = 0;
    for (AreaNumber n = slot + 1; n <= kAreaSlots; ++n) {
      if (Name(n)[0] == 0) {
        lowest_free_ = n;
        break;
      }
    }
  } else if (lowest_free_ == 0 || slot < lowest_free_) {
    lowest_free_ = slot;
  }
}

SlotAnswer AreaTableImage::FindSlot(const AreaTag& tag) const {
  // The table keeps a name cut to its field, so that is what a tag is
  // compared as. Echo tags are case-blind: FIDONEWS and fidonews are one
  // echo. A defined tag wins wherever it lies; otherwise the lowest free slot.
  const std::string_view stored = tag.view().substr(0, layout_.name_capacity);
  if (names_.contains(stored)) return {SlotAnswer::Kind::kDefined, 0};
  if (lowest_free_ == 0) return {SlotAnswer::Kind::kFull, 0};
  return {SlotAnswer::Kind::kFree, lowest_free_};
}

void AreaTableImage::FillSlot(AreaNumber slot, const AreaTag& tag, const NewAreaProfile& profile,
                              std::vector<FileChange>* changes) {
  const std::vector<Range> ranges = RangesOf(slot);
  std::vector<std::vector<uint8_t>> before;
  for (const Range& r : ranges) before.emplace_back(&image_[r.offset], &image_[r.offset + r.size]);
  Fill(slot, tag, profile);
  NoteFilled(slot);
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const Range& r = ranges[i];
    changes->push_back(FileChange::Patch(path_, r.offset,
                                         {&image_[r.offset], &image_[r.offset + r.size]},
                                         std::move(before[i]), image_.size()));
  }
}

void AreaTableImage::Adopt(const FileChange& change) {
  if (change.kind != FileChange::Kind::kPatch || change.offset > image_.size()) return;
  const std::size_t n = std::min(change.bytes.size(), image_.size() - change.offset);
  std::copy_n(change.bytes.begin(), n, image_.begin() + std::ptrdiff_t(change.offset));
  Index();
}

std::vector<SlotInfo> AreaTableImage::UsedSlots() const {
  std::vector<SlotInfo> used;
  for (AreaNumber n = 1; n <= kAreaSlots; ++n) {
    const uint8_t* name = Name(n);
    if (name[0] == 0) continue;
    SlotInfo info;
    info.number = n;
    info.name.assign(reinterpret_cast<const char*>(name + 1), name[0]);
    Describe(image_.data() + RecordOffset(n), &info);
    used.push_back(std::move(info));
  }
  return used;
}

Status AreaTableImage::Close() {
  if (!file_) return Status::Ok();
  const IoResult r = file_->Close();
  file_.reset();
  return Status::Check(r, "closing", path_);
}

}  // namespace echoforge
