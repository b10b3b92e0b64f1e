#include "outputs/tosscan.h"

#include "common/bytes.h"
#include "common/version.h"

namespace echoforge {

std::array<uint8_t, TosscanAreaRecord::kSize> BuildTosscanRecord(std::string_view tag,
                                                                 AreaNumber number,
                                                                 const TosscanSettings& s) {
  using R = TosscanAreaRecord;
  std::array<uint8_t, R::kSize> r{};  // the feeds and the bytes nobody names: 0
  PutChars(&r[R::kName], tag);
  r[R::kFlags] = R::kSecurityFlag;
  r[R::kOrigin] = s.origin;
  r[R::kGroup] = R::kGroupA;
  r[R::kBoard] = static_cast<uint8_t>(number);
  PutLe16(&r[R::kMaxMessages], static_cast<uint16_t>(s.maxi));
  PutLe16(&r[R::kDays], static_cast<uint16_t>(s.days));
  PutChars(&r[R::kDescription], "Area_generated_by_Echoforge_" + std::string(kVersion));
  return r;
}

std::vector<uint8_t> BuildTosscanIndexEntry(std::string_view tag, uint32_t record_position) {
  using E = TosscanIndexEntry;
  std::vector<uint8_t> e(E::SizeFor(tag.size()), 0);  // the tag ends with a 0 byte
  PutLe32(&e[E::kMark], 0xFFFFFFFF);
  PutLe32(&e[E::kRecordPosition], record_position);
  PutChars(&e[E::kName], tag);
  return e;
}

Status TosscanOutput::Prime() {
  uint8_t length[2];
  std::size_t got = 0;
  IoResult r = index_.file->Seek(TosscanIndexFile::kIndexLength);
  if (r.ok()) r = index_.file->Read(length, sizeof length, &got);
  const std::string line = "I can`t read the Tosscan index `" + index_.path + "`: ";
  if (!r.ok()) return Status::Refuse(line + "reading it failed (" + ErrorText(r.code) + ")");
  if (got < sizeof length) return Status::Refuse(line + "it holds fewer than 6 bytes");
  uint64_t areas_size = 0;
  if (IoResult s = areas_.file->Size(&areas_size); !s.ok()) {
    return Status::Stop(s, "reading the length of", areas_.path);
  }
  if (areas_size < kTosscanAreaFileHead) {
    return Status::Refuse("I can`t use `" + areas_.path +
                          "` as a Tosscan area file: it has no 4-byte head. Nothing is changed.");
  }
  index_length_ = GetLe16(length);
  return Status::Ok();
}

Status TosscanOutput::CheckRoom(std::size_t entry_size) const {
  constexpr uint32_t kMax = TosscanIndexFile::kMaxIndexLength;
  if (index_length_ + entry_size <= kMax) return Status::Ok();
  return Status::Stop(kIndexFullStop, "adding an index entry to", index_.path,
                      "the index is full: its length would exceed " + std::to_string(kMax) +
                          " bytes");
}

Status TosscanOutput::CheckAppend(const NewArea& area) {
  const std::size_t entry_size = TosscanIndexEntry::SizeFor(area.tag.size());
  EF_TRY(CheckRoom(entry_size));
  index_length_ = static_cast<uint16_t>(index_length_ + entry_size);
  return Status::Ok();
}

Status TosscanOutput::WriteIndexLength(uint16_t length) {
  uint8_t bytes[2];
  PutLe16(bytes, length);
  IoResult r = index_.file->Seek(TosscanIndexFile::kIndexLength);
  if (r.ok()) r = index_.file->Write(bytes, sizeof bytes);
  return Status::Check(r, "writing", index_.path);
}

Status TosscanOutput::Append(const NewArea& area, LostEntries*) {
  // Before any byte of this area is written.
  EF_TRY(CheckRoom(TosscanIndexEntry::SizeFor(area.tag.size())));
  File& areas = *areas_.file;
  File& index = *index_.file;
  uint64_t p = 0;
  EF_TRY(Status::Check(areas.Size(&p), "reading the length of", areas_.path));
  EF_TRY(Status::Check(index.Seek(TosscanIndexFile::kEntries + index_length_), "positioning",
                       index_.path));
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
  const auto record = BuildTosscanRecord(area.tag.view(), area.number, settings_);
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
