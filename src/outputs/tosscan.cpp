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

IoResult TosscanOutput::ReadIndexLength(uint16_t* length, std::size_t* got) {
  uint8_t bytes[2];
  IoResult r = index_.file->Seek(TosscanIndexFile::kIndexLength);
  if (r.ok()) r = index_.file->Read(bytes, sizeof bytes, got);
  if (r.ok() && *got == sizeof bytes) *length = GetLe16(bytes);
  return r;
}

Status TosscanOutput::Prime() {
  uint16_t length = 0;
  std::size_t got = 0;
  const IoResult r = ReadIndexLength(&length, &got);
  const std::string line = "I can`t read the Tosscan index `" + index_.path + "`: ";
  if (!r.ok()) return Status::Refuse(line + "reading it failed (" + ErrorText(r.code) + ")");
  if (got < 2) return Status::Refuse(line + "it holds fewer than 6 bytes");
  uint64_t areas_size = 0;
  if (IoResult s = areas_.file->Size(&areas_size); !s.ok()) {
    return Status::Stop(s, "reading the length of", areas_.path);
  }
  if (areas_size < kTosscanAreaFileHead) {
    return Status::Refuse("I can`t use `" + areas_.path +
                          "` as a Tosscan area file: it has no 4-byte head. Nothing is changed.");
  }
  index_length_ = length;
  return Status::Ok();
}

Status TosscanOutput::CheckRoom(std::size_t entry_size) const {
  constexpr uint32_t kMax = TosscanIndexFile::kMaxIndexLength;
  if (index_length_ + entry_size <= kMax) return Status::Ok();
  return Status::Stop(kIndexFullStop, "adding an index entry to", index_.path,
                      "the index is full: its length would exceed " + std::to_string(kMax) +
                          " bytes");
}

Status TosscanOutput::CheckPlan(const NewArea& area) {
  const std::size_t entry_size = TosscanIndexEntry::SizeFor(area.tag.size());
  EF_TRY(CheckRoom(entry_size));
  index_length_ = static_cast<uint16_t>(index_length_ + entry_size);
  return Status::Ok();
}

Status TosscanOutput::IndexPatch(uint64_t offset, std::vector<uint8_t> bytes, FileChange* change) {
  File& index = *index_.file;
  uint64_t size = 0;
  std::vector<uint8_t> before(bytes.size(), 0);
  std::size_t got = 0;
  IoResult r = index.Size(&size);
  if (r.ok()) r = index.Seek(offset);
  if (r.ok()) r = index.Read(before.data(), before.size(), &got);
  if (!r.ok()) return Status::Stop(r, "reading", index_.path);
  before.resize(got);
  *change = FileChange::Patch(index_.path, offset, std::move(bytes), std::move(before), size);
  return Status::Ok();
}

Status TosscanOutput::Plan(const NewArea& area, std::vector<FileChange>* changes, LostEntries*) {
  // The length as the file has it now, not as counted: an area whose
  // entry was lost added nothing, and a program may have added entries.
  std::size_t got = 0;
  if (IoResult r = ReadIndexLength(&index_length_, &got); !r.ok() || got != 2) {
    return Status::Stop(r.ok() ? IoResult::ShortRead() : r, "reading", index_.path);
  }
  const std::size_t entry_size = TosscanIndexEntry::SizeFor(area.tag.size());
  EF_TRY(CheckRoom(entry_size));  // before any byte of this area is written
  uint64_t p = 0;
  EF_TRY(Status::Check(areas_.file->Size(&p), "reading the length of", areas_.path));
  const auto record = BuildTosscanRecord(area.tag.view(), area.number, settings_);
  changes->push_back(FileChange::Append(areas_.path, p, p, {record.begin(), record.end()}));
  FileChange entry, length;
  EF_TRY(IndexPatch(TosscanIndexFile::kEntries + index_length_,
                    BuildTosscanIndexEntry(area.tag.view(), uint32_t(p)), &entry));
  const auto new_length = static_cast<uint16_t>(index_length_ + entry_size);
  std::vector<uint8_t> length_bytes(2);
  PutLe16(length_bytes.data(), new_length);
  EF_TRY(IndexPatch(TosscanIndexFile::kIndexLength, std::move(length_bytes), &length));
  changes->push_back(std::move(entry));
  changes->push_back(std::move(length));
  return Status::Ok();
}

Status TosscanOutput::Close() {
  EF_TRY(Status::Check(SyncAndClose(*areas_.file), "closing", areas_.path));
  return Status::Check(SyncAndClose(*index_.file), "closing", index_.path);
}

}  // namespace echoforge
