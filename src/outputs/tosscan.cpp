// Tosscan's area records and index entries, and the index's length.
#include "outputs/tosscan.h"

#include <algorithm>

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
  // The field is one byte wide, so 255 is the highest number it can hold.
  r[R::kBoard] = static_cast<uint8_t>(number);
  PutLe16(&r[R::kMaxMessages], static_cast<uint16_t>(s.maxi));
  PutLe16(&r[R::kDays], static_cast<uint16_t>(s.days));
  // The note takes 28 of the description's 41 bytes, which leaves 13 for the version and any
  // closing 0.
  PutChars(&r[R::kDescription], std::string(kTosscanNote).append(kVersion));
  return r;
}

// The tag ABC with its record at 654 gives 12 bytes: FF FF FF FF, 8E 02 00 00, the three letters
// and a 0.
std::vector<uint8_t> BuildTosscanIndexEntry(std::string_view tag, uint32_t record_position) {
  using E = TosscanIndexEntry;
  std::vector<uint8_t> e(E::SizeFor(tag.size()), 0);  // the tag ends with a 0 byte
  PutLe32(&e[E::kMark], 0xFFFFFFFF);
  PutLe32(&e[E::kRecordPosition], record_position);
  PutChars(&e[E::kName], tag);
  return e;
}

// Used by Prime before any area is admitted and by PlanRepair after the reopen. `read_fails_stop`
// only changes what a failed read turns into; an index with unusable contents is refused either
// way.
Status TosscanOutput::ReadIndexLength(uint16_t* length, uint64_t* size, bool read_fails_stop) {
  const std::string line = "I can`t read " + Quoted(index_.path()) + " as a Tosscan index: ";
  uint8_t bytes[2];
  std::size_t got = 0;
  File& index = index_.file();
  IoResult r = index.Size(size);
  if (r.ok()) r = index.Seek(TosscanIndexFile::kIndexLength);
  if (r.ok()) r = index.Read(bytes, sizeof bytes, &got);
  if (!r.ok() && read_fails_stop) return Status::Stop(r, "reading", index_.path());
  if (!r.ok())
    return Status::Refuse(line + "reading it failed (" + ErrorText(r) + "). Nothing is changed.");
  // The field ends at byte 6. This has to come before GetLe16, since a short read leaves `bytes`
  // partly unset.
  if (got < 2) return Status::Refuse(line + "it holds fewer than 6 bytes. Nothing is changed.");
  *length = GetLe16(bytes);
  // Entries past the end would be taken from bytes that are not there.
  if (TosscanIndexFile::kEntries + *length > *size) {
    // A length field of 50 needs a file of at least 60 bytes.
    return Status::Refuse(line + "its length field says " + std::to_string(*length) +
                          " bytes of entries behind its 10-byte head, but it holds " +
                          std::to_string(*size) + " bytes. Nothing is changed.");
  }
  // Bytes behind the counted entries are no error; PlanRepair keeps those it overwrites in
  // `prior`.
  return Status::Ok();
}

// Has to run before Admit, which counts on from the length stored here. That length is set only
// once both files have passed.
Status TosscanOutput::Prime() {
  uint16_t length = 0;
  uint64_t index_size = 0;
  EF_TRY(ReadIndexLength(&length, &index_size, false));
  uint64_t areas_size = 0;
  if (IoResult s = areas_.file().Size(&areas_size); !s.ok()) {
    return Status::Stop(s, "reading the length of", areas_.path());
  }
  if (areas_size < kTosscanAreaFileHead) {
    return Status::Refuse("I can`t use " + Quoted(areas_.path()) +
                          " as a Tosscan area file: it has no 4-byte head. Nothing is changed.");
  }
  admitted_length_ = length;
  return Status::Ok();
}

// The limit itself still fits: a 12-byte entry is accepted at length 32755, giving 32767, and
// stopped at 32756.
Status TosscanOutput::CheckRoom(uint32_t length, std::size_t entry_size) const {
  constexpr uint32_t kMax = TosscanIndexFile::kMaxIndexLength;
  if (length + entry_size <= kMax) return Status::Ok();
  return Status::Stop(
      IoResult::Of(IoResult::Own::kIndexFull), "adding an index entry to", index_.path(),
      "the index is full: its length would exceed " + std::to_string(kMax) + " bytes");
}

// Only counts and writes nothing. An area that is stopped leaves the count as it was, and
// PlanRepair counts again from the length it reads then.
Status TosscanOutput::Admit(const NewArea& area) {
  const std::size_t entry_size = TosscanIndexEntry::SizeFor(area.tag.size());
  EF_TRY(CheckRoom(admitted_length_, entry_size));
  admitted_length_ += uint32_t(entry_size);
  return Status::Ok();
}

Status TosscanOutput::PlanRepair(Commit* commit, std::span<const RepairHint> hints, LostEntries*) {
  // Both files as they are now, not as Prime found them: a program may
  // have added areas meanwhile.
  CommitFile areas_file, index_file;
  const auto check = [&](IoResult r, ReopenedFile& f) {
    return Status::Check(r, "opening", f.path());
  };
  // Reopening comes first because Describe and the size checks below ask the open handle, and a
  // failed reopen leaves none. Unlike the FrontDoor output, a failure here is returned as a status
  // and not listed as lost entries.
  EF_TRY(check(areas_.Reopen(), areas_));
  EF_TRY(check(index_.Reopen(), index_));
  EF_TRY(check(areas_.Describe(FileRole::kTosscanAreas, &areas_file), areas_));
  EF_TRY(check(index_.Describe(FileRole::kTosscanIndex, &index_file), index_));
  uint16_t length = 0;
  uint64_t index_size = 0;
  EF_TRY(ReadIndexLength(&length, &index_size, true));
  uint64_t p = 0;
  EF_TRY(Status::Check(areas_.file().Size(&p), "reading the length of", areas_.path()));

  Change records;
  records.kind = Change::Kind::kAppend;
  records.file = FileRole::kTosscanAreas;
  // Taken before the loop moves `p` on, so both keep the present end of the area file.
  records.offset = records.size_before = p;
  Change entries;
  entries.kind = Change::Kind::kPatch;
  entries.file = FileRole::kTosscanIndex;
  entries.offset = TosscanIndexFile::kEntries + length;
  entries.size_before = index_size;
  uint32_t new_length = length;
  for (std::size_t a = 0; a < commit->areas.size(); ++a) {
    const CommitArea& area = commit->areas[a];
    const bool stands = a < hints.size() && hints[a].kind == RepairHint::Kind::kTosscanRecord;
    // `p` is where the next new record will start. With an area file of 1304 bytes, two new areas
    // get entries for 1304 and 1954; an area whose record stands uses the hint's position and
    // leaves `p` alone.
    const uint64_t at = stands ? hints[a].record : p;
    if (!stands) {
      TosscanSettings s = settings_;
      if (a < hints.size()) {
        s.days = hints[a].days.value_or(s.days);
        s.maxi = hints[a].maxi.value_or(s.maxi);
      }
      const auto record = BuildTosscanRecord(area.tag, area.number, s);
      records.pieces.push_back({uint16_t(a), {record.begin(), record.end()}});
      p += TosscanAreaRecord::kSize;
    }
    const std::size_t entry_size = TosscanIndexEntry::SizeFor(area.tag.size());
    // Checked again although Admit did so, as the index may have grown since Prime. A stop here
    // leaves the commit untouched, because its files and changes are added only at the end.
    EF_TRY(CheckRoom(new_length, entry_size));
    entries.pieces.push_back({uint16_t(a), BuildTosscanIndexEntry(area.tag, uint32_t(at))});
    new_length += uint32_t(entry_size);
  }
  // Each new record comes with an entry, so without entries there are no records either, and the
  // commit gets nothing from this output.
  if (entries.pieces.empty()) return Status::Ok();
  // What the entries replace: whatever stood behind the old entries.
  const std::size_t total = entries.Bytes().size();
  // With length 50 and a 65-byte index, the entries start at 60 and a new 12-byte entry replaces
  // only 5 existing bytes; the rest extends the file. The subtraction cannot wrap, as
  // ReadIndexLength has checked that the counted entries lie within the file.
  std::vector<uint8_t> before(std::size_t(std::min<uint64_t>(total, index_size - entries.offset)));
  std::size_t got = 0;
  IoResult r = index_.file().Seek(entries.offset);
  if (r.ok() && !before.empty()) r = index_.file().Read(before.data(), before.size(), &got);
  if (r.ok() && got != before.size()) r = IoResult::ShortRead();
  EF_TRY(Status::Check(r, "reading", index_.path()));
  entries.prior = std::move(before);
  Change head;
  head.kind = Change::Kind::kPatch;
  head.file = FileRole::kTosscanIndex;
  head.offset = TosscanIndexFile::kIndexLength;
  head.size_before = index_size;
  // Low byte first, as the field is stored: 300 becomes 2C 01. CheckRoom keeps the new length
  // within 32767, so two bytes are enough for it as well.
  head.prior = {uint8_t(length), uint8_t(length >> 8)};
  // The field counts the entries of all areas together, so the piece belongs to no single one.
  head.pieces.push_back({kEveryArea, {uint8_t(new_length), uint8_t(new_length >> 8)}});
  // Both files, also for entries alone: an index that cannot be written
  // takes its records back.
  commit->files.push_back(std::move(areas_file));
  commit->files.push_back(std::move(index_file));
  // When the record of each area already stands, the area file gets no change, only the index
  // does.
  if (!records.pieces.empty()) commit->changes.push_back(std::move(records));
  commit->changes.push_back(std::move(entries));
  commit->changes.push_back(std::move(head));
  return Status::Ok();
}

// An empty string means that the change fits. The file tells records from index changes, and
// within the index the offset tells the length field at 4 from entries at 10 or later.
std::string TosscanOutput::CheckChange(const Change& c, const Commit& commit) const {
  using E = TosscanIndexEntry;
  if (c.file == FileRole::kTosscanAreas) {
    // Records are purely appended: nothing is replaced, so `prior` is empty and the offset equals
    // the old size.
    if (!c.prior.empty() || c.size_before != c.offset || c.offset < kTosscanAreaFileHead) {
      return "does not begin at the end of the area file";
    }
    for (const Piece& p : c.pieces) {
      if (p.area == kEveryArea || p.bytes.size() != TosscanAreaRecord::kSize) return "is no record";
      const std::string& tag = commit.areas[p.area].tag;
      // The name sits at offset 0 of the record, so the tag is compared from its first byte. The 0
      // behind it keeps a longer name with the same beginning from matching.
      if (!std::equal(tag.begin(), tag.end(), p.bytes.begin()) || p.bytes[tag.size()] != 0) {
        return "is not the record of its area";
      }
    }
    return "";
  }
  // The index: its length field, or entries behind the ones it holds.
  if (c.offset == TosscanIndexFile::kIndexLength) {
    if (c.pieces.size() != 1 || c.pieces[0].bytes.size() != 2 || c.prior.size() != 2) {
      return "is no length field";
    }
    return "";
  }
  if (c.offset < TosscanIndexFile::kEntries || c.offset > c.size_before) {
    return "does not begin behind the index's entries";
  }
  for (const Piece& p : c.pieces) {
    if (p.area == kEveryArea) return "is no entry";
    const std::string& tag = commit.areas[p.area].tag;
    const std::vector<uint8_t>& e = p.bytes;
    // The size is tested first: it guarantees at least 9 bytes, so the mark and the name can be
    // read, and it makes the last byte the 0 behind the tag.
    if (e.size() != E::SizeFor(tag.size()) || GetLe32(&e[E::kMark]) != 0xFFFFFFFF ||
        !std::equal(tag.begin(), tag.end(), e.begin() + E::kName) || e.back() != 0) {
      return "is not the index entry of its area";
    }
  }
  return "";
}

Status TosscanOutput::Close() {
  EF_TRY(areas_.Close());
  return index_.Close();
}

}  // namespace echoforge
