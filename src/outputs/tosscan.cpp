#include "outputs/tosscan.h"

#include "common/bytes.h"
#include "common/file_helpers.h"

namespace echoforge {
namespace {
constexpr std::size_t kIndexLengthAt = 4, kEntriesAt = 10;
constexpr std::size_t kSecurity = 102, kOrigin = 103, kGroup = 588, kBoard = 589, kMaxi = 592,
                      kDays = 594, kDescription = 600;
constexpr std::string_view kDescriptionText = "Area_generated_by_Echoforge_1.6";
}  // namespace

std::array<uint8_t, kTosscanRecordSize> BuildTosscanRecord(std::string_view tag,
                                                           AreaNumber number,
                                                           const NewAreaProfile& p) {
  std::array<uint8_t, kTosscanRecordSize> r{};  // the 60 feed groups and unnamed bytes: 0
  PutChars(&r[0], tag);
  r[kSecurity] = 2;
  r[kOrigin] = p.origin;
  r[kGroup] = 'A';
  r[kBoard] = static_cast<uint8_t>(number);
  PutLe16(&r[kMaxi], static_cast<uint16_t>(p.maxi));
  PutLe16(&r[kDays], static_cast<uint16_t>(p.days));
  PutChars(&r[kDescription], kDescriptionText);
  return r;
}

std::vector<uint8_t> BuildTosscanIndexEntry(std::string_view tag, uint32_t record_position) {
  std::vector<uint8_t> e(9 + tag.size(), 0);
  PutLe32(&e[0], 0xFFFFFFFF);
  PutLe32(&e[4], record_position);
  PutChars(&e[8], tag);
  return e;
}

LoadResult TosscanOutput::Prime() {
  uint8_t length[2];
  std::size_t got = 0;
  IoResult r = index_.file->Seek(kIndexLengthAt);
  if (r.ok()) r = index_.file->Read(length, sizeof length, &got);
  if (!r.ok()) return {"reading it failed (" + ErrorText(r.code) + ")"};
  if (got < sizeof length) return {"it holds fewer than 6 bytes"};
  index_length_ = GetLe16(length);
  return {};
}

Status TosscanOutput::CheckRoom(std::size_t entry_size) const {
  if (index_length_ + entry_size <= kMaxIndexLength) return Status::Ok();
  return Status::Stop(kIndexFullStop, "adding an index entry to", index_.path,
                      "the index is full: its length would exceed " +
                          std::to_string(kMaxIndexLength) + " bytes");
}

Status TosscanOutput::CheckAppend(const NewArea& area) {
  const std::size_t entry_size = 9 + area.tag.size();
  EF_TRY(CheckRoom(entry_size));
  index_length_ = static_cast<uint16_t>(index_length_ + entry_size);
  return Status::Ok();
}

Status TosscanOutput::WriteIndexLength(uint16_t length) {
  uint8_t bytes[2];
  PutLe16(bytes, length);
  IoResult r = index_.file->Seek(kIndexLengthAt);
  if (r.ok()) r = index_.file->Write(bytes, sizeof bytes);
  return Status::Check(r, "writing", index_.path);
}

Status TosscanOutput::Append(const NewArea& area, LostEntries*) {
  EF_TRY(CheckRoom(9 + area.tag.size()));  // before any byte of this area is written
  File& areas = *areas_.file;
  File& index = *index_.file;
  uint64_t p = 0;
  EF_TRY(Status::Check(areas.Size(&p), "reading the length of", areas_.path));
  EF_TRY(Status::Check(index.Seek(kEntriesAt + index_length_), "positioning", index_.path));
  EF_TRY(Status::Check(areas.Seek(p), "positioning", areas_.path));
  const std::vector<uint8_t> placed = BuildTosscanIndexEntry(area.tag.view(), uint32_t(p));
  EF_TRY(Status::Check(index.Write(placed.data(), placed.size()), "writing", index_.path));
  const uint16_t old_length = index_length_;
  const auto new_length = static_cast<uint16_t>(index_length_ + placed.size());
  if (Status s = WriteIndexLength(new_length); !s.ok()) {
    (void)WriteIndexLength(old_length);  // a half-written length would point anywhere
    return s;
  }
  index_length_ = new_length;
  const auto record = BuildTosscanRecord(area.tag.view(), area.number, area.settings.profile);
  if (IoResult r = areas.Write(record.data(), record.size()); !r.ok()) {
    // Take the entry back and cut the torn record: the files stay as they
    // were before this area rather than holding an entry without a record.
    (void)areas.Truncate(p);
    if (WriteIndexLength(old_length).ok()) index_length_ = old_length;
    return Status::Stop(r, "writing", areas_.path);
  }
  return Status::Ok();
}

Status TosscanOutput::Close() {
  EF_TRY(Status::Check(SyncAndClose(*areas_.file), "closing", areas_.path));
  return Status::Check(SyncAndClose(*index_.file), "closing", index_.path);
}

}  // namespace echoforge
