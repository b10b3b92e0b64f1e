#include "bbs/area_table_image.h"

namespace echoforge {

AreaTableImage::AreaTableImage(Platform& platform, Layout layout, std::unique_ptr<File> file,
                               std::string path)
    : platform_(platform), layout_(layout), file_(std::move(file)), path_(std::move(path)) {}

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
  loaded_ = image_;
  names_.clear();
  lowest_free_ = 0;
  for (AreaNumber n = kAreaSlots; n >= 1; --n) NoteFilled(n);
  return Status::Ok();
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

Status AreaTableImage::Save() {
  if (loaded_.empty()) return Discard();
  EF_TRY(Status::Check(file_->Close(), "closing", path_));
  file_.reset();
  std::unique_ptr<File> file;
  if (IoResult r = platform_.OpenExisting(path_, OpenMode::kReadWrite, &file); !r.ok()) {
    // Silence here would let the sysop believe the new areas were stored.
    return Status::Stop(r, "opening again to save", path_);
  }
  IoResult r = file->Write(image_.data(), image_.size());
  if (r.ok()) r = file->Sync();
  if (!r.ok()) {
    // Put the bytes that were read back, so the table is never half new.
    if (file->Seek(0).ok() && file->Write(loaded_.data(), loaded_.size()).ok()) {
      (void)file->Sync();
    }
    return Status::Stop(r, "saving", path_);
  }
  return Status::Check(file->Close(), "closing", path_);
}

Status AreaTableImage::Discard() {
  if (!file_) return Status::Ok();
  const IoResult r = file_->Close();
  file_.reset();
  return Status::Check(r, "closing", path_);
}

}  // namespace echoforge
