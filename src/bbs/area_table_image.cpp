// The table held in memory as one image: its slots looked up, filled and
// planned as changes; QuickBBS and RemoteAccess differ only in Layout.
#include "bbs/area_table_image.h"

#include <algorithm>
#include <cerrno>

#include "common/file_helpers.h"

namespace echoforge {

AreaTableImage::AreaTableImage(Layout layout, Platform& platform, OpenedFile file, OpenMode mode)
    : layout_(layout), platform_(platform), file_(std::move(file.file)),
      path_(std::move(file.path)), shown_(file.shown.empty() ? path_ : std::move(file.shown)),
      mode_(mode) {}

Status AreaTableImage::Refuse(const std::string& reason) const {
  return Status::Refuse("I can`t read " + Quoted(shown_) + " as a " + layout_.product +
                        " area table: " + reason + ". Nothing is changed.");
}

Status AreaTableImage::Load() {
  image_.assign(layout_.image_size, 0);
  uint64_t size = 0;
  if (IoResult r = file_->Size(&size); !r.ok()) {
    return Refuse("reading it failed (" + ErrorText(r) + ")");
  }
  std::size_t got = 0;
  if (size == image_.size()) {
    if (IoResult r = file_->Read(image_.data(), image_.size(), &got); !r.ok()) {
      return Refuse("reading it failed (" + ErrorText(r) + ")");
    }
  }
  if (size != image_.size() || got != image_.size()) {
    std::string reason = "it holds " + std::to_string(size) + " bytes where " +
                         std::to_string(image_.size()) + " are needed";
    const std::size_t other = layout_.other_record_size;
    if (other != 0 && size > 0 && size % other == 0) {
      reason += " (records of " + std::to_string(other) + " bytes: " + layout_.other_layout + ")";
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

void AreaTableImage::FillSlot(AreaNumber slot, const AreaTag& tag, const NewAreaProfile& profile) {
  layout_.fill(image_, slot, tag.view(), profile);
  NoteFilled(slot);
  filled_.push_back(slot);
}

Status ReadFileAgain(Platform& platform, FileRole role, const std::string& path, OpenMode mode,
                     std::size_t loaded_size, FileAgain* again) {
  *again = FileAgain{};
  again->described.role = role;
  std::unique_ptr<File> file;
  std::vector<uint8_t> now(loaded_size);
  uint64_t size = 0;
  std::size_t got = 0;
  FileFacts facts;
  IoResult r = OpenDataFile(platform, path, mode, &file);
  if (r.ok()) r = file->Size(&size);
  if (r.ok() && size == now.size()) r = file->Read(now.data(), now.size(), &got);
  if (r.ok()) r = file->Facts(&facts);
  if (r.ok()) r = platform.RealPath(path, &again->described.path);
  if (file) (void)file->Close();
  if (r.code == ENOENT || r.Is(IoResult::Own::kReplaced)) {
    again->changed = true;
    return Status::Ok();
  }
  EF_TRY(Status::Check(r, "reading", path));
  again->changed = size != now.size() || got != now.size();
  again->described.identity = facts.identity;
  again->bytes = std::move(now);
  return Status::Ok();
}

Status TableChanged(const std::string& path) {
  return Status::Refuse("The table " + Quoted(path) +
                        " was changed while this run worked; nothing is "
                        "changed. Run again.");
}

Change PatchChange(FileRole file, std::size_t offset, uint64_t size_before,
                   std::vector<uint8_t> prior, std::vector<uint8_t> bytes, uint16_t area) {
  Change c;
  c.kind = Change::Kind::kPatch;
  c.file = file;
  c.offset = offset;
  c.size_before = size_before;
  c.prior = std::move(prior);
  c.pieces.push_back({area, std::move(bytes)});
  return c;
}

Status AreaTableImage::Plan(Commit* commit) {
  FileAgain again;
  EF_TRY(ReadFileAgain(platform_, FileRole::kTable, path_, mode_, image_.size(), &again));
  if (again.changed) return TableChanged(shown_);
  const std::vector<uint8_t>& now = again.bytes;
  for (std::size_t a = 0; a < commit->areas.size(); ++a) {
    const AreaNumber slot = commit->areas[a].number;
    for (const ImageRange& range : layout_.ranges(slot)) {
      if (!std::equal(now.begin() + std::ptrdiff_t(range.offset),
                      now.begin() + std::ptrdiff_t(range.offset + range.size),
                      loaded_.begin() + std::ptrdiff_t(range.offset))) {
        return TableChanged(shown_);
      }
    }
  }
  // The run's tags must still be new: not filled meanwhile in another slot.
  for (AreaNumber n = 1; n <= kAreaSlots; ++n) {
    const uint8_t* name = now.data() + RecordOffset(n);
    const uint8_t* was = loaded_.data() + RecordOffset(n);
    if (std::equal(name, name + 1 + std::min<std::size_t>(name[0], layout_.name_capacity), was)) {
      continue;
    }
    const std::string_view stored(reinterpret_cast<const char*>(name + 1),
                                  std::min<std::size_t>(name[0], layout_.name_capacity));
    for (const CommitArea& a : commit->areas) {
      if (EqualsIgnoringCase(std::string_view(a.tag).substr(0, layout_.name_capacity), stored)) {
        return TableChanged(shown_);
      }
    }
  }
  for (std::size_t a = 0; a < commit->areas.size(); ++a) {
    for (const ImageRange& range : layout_.ranges(commit->areas[a].number)) {
      const auto from = [&](const std::vector<uint8_t>& image) {
        return std::vector<uint8_t>(image.begin() + std::ptrdiff_t(range.offset),
                                    image.begin() + std::ptrdiff_t(range.offset + range.size));
      };
      commit->changes.push_back(PatchChange(FileRole::kTable, range.offset, image_.size(),
                                            from(loaded_), from(image_), uint16_t(a)));
    }
  }
  commit->files.push_back(std::move(again.described));
  return Status::Ok();
}

std::string AreaTableImage::CheckChange(const Change& c, const Commit& commit) const {
  if (c.pieces.size() != 1 || c.pieces[0].area == kEveryArea) return "fills no one slot";
  const std::size_t size = c.pieces[0].bytes.size();
  if (c.size_before != layout_.image_size || c.prior.size() != size) return "is not a slot's";
  for (const ImageRange& range : layout_.ranges(commit.areas[c.pieces[0].area].number)) {
    if (c.offset >= range.offset && c.offset + size <= range.offset + range.size) return "";
  }
  return "reaches beyond the slot of its area";
}

void AreaTableImage::Adopt(const Change& change) {
  if (change.kind != Change::Kind::kPatch || change.offset > image_.size()) return;
  const std::vector<uint8_t> bytes = change.Bytes();
  const std::size_t n = std::min(bytes.size(), image_.size() - std::size_t(change.offset));
  std::copy_n(bytes.begin(), n, image_.begin() + std::ptrdiff_t(change.offset));
  Index();
}

int AreaTableImage::FreeSlots() const {
  int free = 0;
  for (AreaNumber n = 1; n <= kAreaSlots; ++n) free += Name(n)[0] == 0 ? 1 : 0;
  return free;
}

std::vector<SlotInfo> AreaTableImage::UsedSlots() const {
  std::vector<SlotInfo> used;
  for (AreaNumber n = 1; n <= kAreaSlots; ++n) {
    const uint8_t* name = Name(n);
    if (name[0] == 0) continue;
    SlotInfo info;
    info.number = n;
    info.name.assign(reinterpret_cast<const char*>(name + 1), name[0]);
    layout_.describe(image_.data() + RecordOffset(n), &info);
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
