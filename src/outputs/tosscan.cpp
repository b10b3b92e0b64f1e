// Tosscan's area records and index entries, the index's length, and what
// is whole of both files.
#include "outputs/tosscan.h"

#include <algorithm>

#include "common/ascii.h"
#include "common/bytes.h"
#include "common/version.h"

namespace echoforge {
namespace {

using R = TosscanAreaRecord;
using E = TosscanIndexEntry;
using I = TosscanIndexFile;

// Far more than the records of any Tosscan set-up, and the most read whole.
constexpr uint64_t kMostAreaFile = 16 << 20;
// The index's bytes that its length field can reach.
constexpr uint64_t kIndexReach = I::kEntries + 0xFFFF;

std::string Count(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Where the entry at `at` ends, when it is whole before `limit`; 0 when not.
uint64_t EntryEnd(std::span<const uint8_t> index, uint64_t at, uint64_t limit) {
  limit = std::min<uint64_t>(limit, index.size());
  if (limit < at + E::SizeFor(0) || GetLe32(&index[at + E::kMark]) != 0xFFFFFFFF) return 0;
  const auto name = index.begin() + std::ptrdiff_t(at + E::kName);
  const auto stop = index.begin() + std::ptrdiff_t(limit);
  const auto zero = std::find(name, stop, uint8_t(0));
  return zero == stop ? 0 : uint64_t(zero - index.begin()) + 1;
}

// The whole record at `at` of `areas`, when one stands there.
std::span<const uint8_t> RecordAt(std::span<const uint8_t> areas, uint64_t at) {
  if (at < kTosscanAreaFileHead || TosscanWholeRecordsEnd(at) != at ||
      at + R::kSize > areas.size()) {
    return {};
  }
  return areas.subspan(std::size_t(at), R::kSize);
}

// Whether the entry points at a record of its tag (in any letter case),
// one in use or a deleted one: Tosscan may keep the entries of the areas
// it deleted.
bool PointsAtItsRecord(std::span<const uint8_t> areas, uint64_t record, std::string_view tag) {
  const std::span<const uint8_t> r = RecordAt(areas, record);
  if (r.empty()) return false;
  const std::string name = TosscanRecordName(r);
  return !name.empty() && EqualsIgnoringCase(name, tag);
}

// The length field's change, from what it says to `length`.
Change LengthField(const TosscanIndexContent& index, uint32_t length) {
  Change head;
  head.kind = Change::Kind::kPatch;
  head.file = kTosscanIndexFile;
  head.offset = I::kIndexLength;
  head.size_before = index.size;
  head.prior = {uint8_t(index.length), uint8_t(index.length >> 8)};
  head.pieces.push_back({kEveryArea, {uint8_t(length), uint8_t(length >> 8)}});
  return head;
}

// A change of the entries from `offset` on, with what the index holds
// where its bytes go.
Change Entries(const TosscanIndexContent& index, std::span<const uint8_t> bytes, uint64_t offset,
               std::size_t size) {
  Change entries;
  entries.kind = Change::Kind::kPatch;
  entries.file = kTosscanIndexFile;
  entries.offset = offset;
  entries.size_before = index.size;
  const uint64_t from = std::min<uint64_t>(offset, bytes.size());
  const uint64_t to = std::min<uint64_t>(offset + size, bytes.size());
  entries.prior.assign(bytes.begin() + std::ptrdiff_t(from), bytes.begin() + std::ptrdiff_t(to));
  return entries;
}

IoResult ReadAll(File& file, uint64_t size, std::vector<uint8_t>* bytes) {
  bytes->assign(std::size_t(size), 0);
  IoResult r = file.Seek(0);
  if (r.ok()) r = ReadFully(file, bytes->data(), bytes->size());
  return r;
}

}  // namespace

std::array<uint8_t, TosscanAreaRecord::kSize> BuildTosscanRecord(std::string_view tag,
                                                                 AreaNumber number,
                                                                 const TosscanSettings& s) {
  std::array<uint8_t, R::kSize> r{};  // the feeds and the bytes nobody names: 0
  PutChars(&r[R::kName], tag);
  r[R::kFlags] = R::kSecurityFlag;
  r[R::kOrigin] = s.origin;
  r[R::kGroup] = R::kGroupA;
  r[R::kBoard] = static_cast<uint8_t>(number);
  PutLe16(&r[R::kMaxMessages], static_cast<uint16_t>(s.maxi));
  PutLe16(&r[R::kDays], static_cast<uint16_t>(s.days));
  PutChars(&r[R::kDescription], std::string(kTosscanNote).append(kVersion));
  return r;
}

std::vector<uint8_t> BuildTosscanIndexEntry(std::string_view tag, uint32_t record_position) {
  std::vector<uint8_t> e(E::SizeFor(tag.size()), 0);  // the tag ends with a 0 byte
  PutLe32(&e[E::kMark], 0xFFFFFFFF);
  PutLe32(&e[E::kRecordPosition], record_position);
  PutChars(&e[E::kName], tag);
  return e;
}

std::string TosscanRecordName(std::span<const uint8_t> record) {
  const auto field = record.subspan(R::kName, std::min(R::kNameSize, record.size()));
  return std::string(field.begin(), std::find(field.begin(), field.end(), uint8_t(0)));
}

bool IsDeletedTosscanRecord(std::span<const uint8_t> record) {
  return (record[R::kFlags] & R::kDeletedFlag) != 0 || GetLe32(&record[R::kDeleted]) != 0;
}

std::string TosscanCutOffName(std::span<const uint8_t> cut_off) {
  const auto field = cut_off.first(std::min(R::kNameSize, cut_off.size()));
  const auto zero = std::find(field.begin(), field.end(), uint8_t(0));
  return zero == field.end() ? "" : std::string(field.begin(), zero);
}

uint64_t TosscanWholeRecordsEnd(uint64_t size) {
  if (size < kTosscanAreaFileHead) return size;
  return size - (size - kTosscanAreaFileHead) % R::kSize;
}

TosscanIndexContent ReadTosscanIndex(std::span<const uint8_t> index, uint64_t size) {
  TosscanIndexContent t;
  t.size = size;
  if (index.size() < I::kIndexLength + 2) return t;
  t.length = GetLe16(&index[I::kIndexLength]);
  const uint64_t want = I::kEntries + t.length;
  uint64_t at = std::min<uint64_t>(size, I::kEntries);
  for (uint64_t next; at < std::min(size, want); at = next) {
    next = EntryEnd(index, at, std::min(size, want));
    if (next == 0) break;
    TosscanIndexContent::Entry e;
    e.at = at;
    e.record = GetLe32(&index[at + E::kRecordPosition]);
    e.tag.assign(index.begin() + std::ptrdiff_t(at + E::kName),
                 index.begin() + std::ptrdiff_t(next - 1));
    t.entries.push_back(std::move(e));
  }
  t.whole_to = at;
  if (at < want && want <= size) {
    if (const uint64_t beyond = EntryEnd(index, at, size); beyond > want) t.crossing_end = beyond;
  }
  return t;
}

std::string TosscanIndexContent::NotWhole() const {
  const std::string said = "; its length field says " + std::to_string(length);
  const std::string holds =
      size < I::kEntries ? "it holds " + Count(size, "byte", "bytes") + " of its 10-byte head"
                         : "it holds a 10-byte head and " +
                               Count(size - I::kEntries, "byte", "bytes") + " of entries";
  if (I::kEntries + length > size) return holds + said + ", past its end";
  if (crossing_end != 0) {
    return holds + said + ", which ends inside the entry at offset " + std::to_string(whole_to);
  }
  return holds + said + ", but at offset " + std::to_string(whole_to) + " stands no whole entry";
}

std::vector<uint8_t> TosscanIndexOf(std::span<const uint8_t> areas) {
  std::vector<uint8_t> index;
  for (uint64_t at = kTosscanAreaFileHead; at + R::kSize <= areas.size(); at += R::kSize) {
    const std::span<const uint8_t> r = areas.subspan(std::size_t(at), R::kSize);
    const std::string name = TosscanRecordName(r);
    if (name.empty() || IsDeletedTosscanRecord(r)) continue;
    const std::vector<uint8_t> e = BuildTosscanIndexEntry(name, uint32_t(at));
    index.insert(index.end(), e.begin(), e.end());
  }
  return index;
}

Status TosscanOutput::ReadIndex(TosscanIndexContent* index, std::vector<uint8_t>* bytes, bool whole,
                                bool read_fails_stop) {
  const std::string line = "I can`t read " + Quoted(index_.shown()) + " as a Tosscan index: ";
  File& file = index_.file();
  uint64_t size = 0;
  IoResult r = file.Size(&size);
  if (r.ok()) r = ReadAll(file, std::min(size, kIndexReach), bytes);
  if (!r.ok() && read_fails_stop) return Status::Stop(r, "reading", index_.path());
  if (!r.ok())
    return Status::Refuse(line + "reading it failed (" + ErrorText(r) + "). Nothing is changed.");
  for (const Change& c : adopted_) {
    if (c.file != kTosscanIndexFile || c.kind != Change::Kind::kPatch) continue;
    const std::vector<uint8_t> made = c.Bytes();
    if (c.offset + made.size() > kIndexReach) continue;
    if (bytes->size() < c.offset + made.size()) bytes->resize(c.offset + made.size(), 0);
    std::copy(made.begin(), made.end(), bytes->begin() + std::ptrdiff_t(c.offset));
    size = std::max<uint64_t>(size, c.offset + made.size());
  }
  if (size < I::kIndexLength + 2) {
    return Status::Refuse(line + "it holds fewer than 6 bytes. Nothing is changed.");
  }
  *index = ReadTosscanIndex(*bytes, size);
  // A length that ends past the file or inside an entry: the next entry
  // would land behind bytes that are no entries, or over one.
  if (whole && !index->whole()) {
    return Status::Refuse(line + index->NotWhole() + ". echoforge --repair rebuilds it from " +
                          Quoted(areas_.shown()) + ". Nothing is changed.");
  }
  return Status::Ok();
}

Status TosscanOutput::TornAreaFile(uint64_t size) const {
  const uint64_t whole = TosscanWholeRecordsEnd(size);
  return Status::Refuse(
      "I can`t use " + Quoted(areas_.shown()) + " as a Tosscan area file: behind its 4-byte head " +
      "it holds " +
      Count((whole - kTosscanAreaFileHead) / R::kSize, "whole record", "whole records") + " and " +
      Count(size - whole, "byte", "bytes") + " of one cut off. echoforge --check " +
      "names its area, and echoforge --repair writes it whole when those bytes begin the record " +
      "it writes for that area; otherwise cut the file to its first " + std::to_string(whole) +
      " bytes. Nothing is changed.");
}

void TosscanOutput::Adopt(const Change& change) {
  if (checking_) return;  // a check looks at the files as they are
  if (change.file == kTosscanAreaFile || change.file == kTosscanIndexFile) {
    adopted_.push_back(change);
  }
}

Status TosscanOutput::AreasSize(uint64_t* size) {
  EF_TRY(Status::Check(areas_.file().Size(size), "reading the length of", areas_.path()));
  for (const Change& c : adopted_) {
    if (c.file == kTosscanAreaFile && c.kind == Change::Kind::kAppend) {
      *size = c.offset + c.Bytes().size();
    }
  }
  return Status::Ok();
}

Status TosscanOutput::Prime() {
  TosscanIndexContent index;
  std::vector<uint8_t> bytes;
  EF_TRY(ReadIndex(&index, &bytes, !checking_, false));
  uint64_t areas_size = 0;
  EF_TRY(AreasSize(&areas_size));
  if (areas_size < kTosscanAreaFileHead) {
    return Status::Refuse("I can`t use " + Quoted(areas_.shown()) +
                          " as a Tosscan area file: it has no 4-byte head. Nothing is changed.");
  }
  // A record behind one cut off would be read by nobody; written over it,
  // it would take the place another area's record had, and its entry.
  if (!checking_ && TosscanWholeRecordsEnd(areas_size) != areas_size) {
    return TornAreaFile(areas_size);
  }
  admitted_length_ = index.length;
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

Status TosscanOutput::PlanEntries(Commit* commit, std::span<const RepairHint> hints,
                                  LostEntries* lost) {
  // Both files as they are now, not as Prime found them: a program may
  // have added areas meanwhile.
  CommitFile areas_file, index_file;
  const auto check = [&](IoResult r, ReopenedFile& f) {
    return Status::Check(r, "opening", f.path());
  };
  EF_TRY(check(areas_.Reopen(), areas_));
  EF_TRY(check(index_.Reopen(), index_));
  EF_TRY(check(areas_.Describe(kTosscanAreaFile, &areas_file), areas_));
  EF_TRY(check(index_.Describe(kTosscanIndexFile, &index_file), index_));
  // A run writes only onto whole files; a repair mends them.
  TosscanIndexContent index;
  std::vector<uint8_t> index_bytes;
  EF_TRY(ReadIndex(&index, &index_bytes, !checking_, true));
  uint64_t size = 0;
  EF_TRY(AreasSize(&size));
  if (size < kTosscanAreaFileHead) {
    return Status::Refuse("I can`t use " + Quoted(areas_.shown()) +
                          " as a Tosscan area file: it has no 4-byte head. Nothing is changed.");
  }
  const uint64_t whole_end = TosscanWholeRecordsEnd(size);
  if (!checking_ && whole_end != size) return TornAreaFile(size);
  std::vector<uint8_t> areas;
  if (checking_) {
    if (size > kMostAreaFile) {
      return Status::Refuse("I can`t repair " + Quoted(areas_.shown()) + ": it holds " +
                            std::to_string(size) +
                            " bytes, more than its areas can need. Nothing is changed.");
    }
    EF_TRY(Status::Check(ReadAll(areas_.file(), size, &areas), "reading", areas_.path()));
  }
  const std::span<const uint8_t> cut_off =
      checking_ ? std::span<const uint8_t>(areas).subspan(std::size_t(whole_end))
                : std::span<const uint8_t>();

  // The records go behind the whole ones: the one cut off there is written
  // whole first, when the bytes that stand begin it.
  Change records;
  records.kind = Change::Kind::kAppend;
  records.file = kTosscanAreaFile;
  records.offset = whole_end;
  records.size_before = size;
  records.prior.assign(cut_off.begin(), cut_off.end());
  const auto settings_for = [&](std::size_t a) {
    TosscanSettings s = settings_;
    if (a < hints.size()) {
      s.days = hints[a].days.value_or(s.days);
      s.maxi = hints[a].maxi.value_or(s.maxi);
    }
    return s;
  };
  const auto stands = [&](std::size_t a) {
    return a < hints.size() ? hints[a].stands : RepairHint::kNothingStands;
  };
  std::size_t completed = commit->areas.size();  // the area whose record cut off is made whole
  std::string why;                               // why the areas that need a record get none
  for (std::size_t a = 0; a < commit->areas.size(); ++a) {
    if (stands(a) != kTosscanRecordCutOff) continue;
    const auto record =
        BuildTosscanRecord(commit->areas[a].tag, commit->areas[a].number, settings_for(a));
    if (cut_off.empty() || hints[a].offset != whole_end) {
      why = "the area file changed since it was checked";
    } else if (!std::equal(cut_off.begin(), cut_off.end(), record.begin())) {
      why = "the " + Count(cut_off.size(), "byte", "bytes") +
            " of its record cut off there are not the start of the record a run writes for it";
    } else {
      completed = a;
      records.pieces.push_back({uint16_t(a), {record.begin(), record.end()}});
    }
    break;
  }
  if (!cut_off.empty() && completed == commit->areas.size() && why.empty()) {
    why = "it ends in " + Count(cut_off.size(), "byte", "bytes") +
          " of a record cut off, behind which no reader would find a record";
  }
  // Where each area's entry points, for the areas that get one.
  struct Planned {
    uint16_t area;
    uint64_t at;
  };
  std::vector<Planned> planned;
  uint64_t p = whole_end + records.pieces.size() * R::kSize;
  for (std::size_t a = 0; a < commit->areas.size(); ++a) {
    const CommitArea& area = commit->areas[a];
    if (a == completed || stands(a) == kTosscanRecordStands) {
      const uint64_t at = a == completed ? whole_end : hints[a].offset;
      // An entry that points at the record already is its entry.
      const bool indexed = std::any_of(index.entries.begin(), index.entries.end(), [&](auto& e) {
        return e.record == at && EqualsIgnoringCase(e.tag, area.tag);
      });
      if (!indexed) planned.push_back({uint16_t(a), at});
      continue;
    }
    if (!why.empty()) {
      lost->push_back({uint16_t(a), areas_.shown(), why});
      continue;
    }
    const auto record = BuildTosscanRecord(area.tag, area.number, settings_for(a));
    records.pieces.push_back({uint16_t(a), {record.begin(), record.end()}});
    planned.push_back({uint16_t(a), p});
    p += R::kSize;
  }
  // Both files, also for entries alone: an index that cannot be written
  // takes its records back.
  const auto add_files = [&] {
    commit->files.push_back(std::move(areas_file));
    commit->files.push_back(std::move(index_file));
  };
  if (checking_) {
    // An index that is not whole, or whose entries point where no record
    // of their tag stands, is made anew from the records. An entry of the
    // record cut off is its area's, as the check has it.
    const std::string cut_name = TosscanCutOffName(cut_off);
    const bool astray = std::any_of(index.entries.begin(), index.entries.end(), [&](auto& e) {
      if (PointsAtItsRecord(areas, e.record, e.tag)) return false;
      return cut_name.empty() || e.record != whole_end || !EqualsIgnoringCase(e.tag, cut_name);
    });
    if (!index.whole() || astray) {
      add_files();
      return PlanRebuild(commit, areas, whole_end, records, index, index_bytes);
    }
  }
  if (planned.empty() && records.pieces.empty()) return Status::Ok();
  add_files();
  if (!records.pieces.empty()) commit->changes.push_back(std::move(records));
  if (planned.empty()) return Status::Ok();  // a record whose entry stands already
  std::vector<Piece> pieces;
  uint32_t new_length = index.length;
  for (const Planned& e : planned) {
    const std::string& tag = commit->areas[e.area].tag;
    EF_TRY(CheckRoom(new_length, TosscanIndexEntry::SizeFor(tag.size())));
    pieces.push_back({e.area, BuildTosscanIndexEntry(tag, uint32_t(e.at))});
    new_length += uint32_t(TosscanIndexEntry::SizeFor(tag.size()));
  }
  // What the entries replace: whatever stood behind the old entries.
  Change entries =
      Entries(index, index_bytes, I::kEntries + index.length, new_length - index.length);
  entries.pieces = std::move(pieces);
  commit->changes.push_back(std::move(entries));
  commit->changes.push_back(LengthField(index, new_length));
  return Status::Ok();
}

Status TosscanOutput::PlanRebuild(Commit* commit, const std::vector<uint8_t>& areas, uint64_t from,
                                  const Change& records, const TosscanIndexContent& index,
                                  const std::vector<uint8_t>& index_bytes) {
  // The area file as the commit leaves it: the whole records, then the
  // commit's own.
  std::vector<uint8_t> image(areas.begin(), areas.begin() + std::ptrdiff_t(from));
  const std::vector<uint8_t> appended = records.Bytes();
  image.insert(image.end(), appended.begin(), appended.end());
  std::vector<uint8_t> rebuilt = TosscanIndexOf(image);
  EF_TRY(CheckRoom(0, rebuilt.size()));
  const uint32_t length = uint32_t(rebuilt.size());
  Change entries = Entries(index, index_bytes, I::kEntries, rebuilt.size());
  // One piece of every area: it holds the entries of records that are no
  // area's of this commit too.
  entries.pieces.push_back({kEveryArea, std::move(rebuilt)});
  if (!records.pieces.empty()) commit->changes.push_back(records);
  commit->changes.push_back(std::move(entries));
  commit->changes.push_back(LengthField(index, length));
  return Status::Ok();
}

std::string TosscanOutput::CheckChange(const Change& c, const Commit& commit) const {
  const Change* appended = nullptr;
  const Change* entries = nullptr;
  const Change* head = nullptr;
  int of_areas = 0, of_index = 0;
  for (const Change& o : commit.changes) {
    if (o.file == kTosscanAreaFile) {
      ++of_areas;
      appended = &o;
    } else if (o.file == kTosscanIndexFile) {
      ++of_index;
      (o.offset == TosscanIndexFile::kIndexLength ? head : entries) = &o;
    }
  }
  if (c.file == kTosscanAreaFile) {
    if (of_areas != 1 || c.offset < kTosscanAreaFileHead ||
        TosscanWholeRecordsEnd(c.offset) != c.offset || c.prior.size() >= R::kSize ||
        c.size_before != c.offset + c.prior.size()) {
      return "does not begin behind the whole records of the area file";
    }
    for (const Piece& p : c.pieces) {
      if (p.area == kEveryArea || p.bytes.size() != R::kSize) return "is no record";
      const std::string& tag = commit.areas[p.area].tag;
      if (!std::equal(tag.begin(), tag.end(), p.bytes.begin()) || p.bytes[tag.size()] != 0) {
        return "is not the record of its area";
      }
    }
    // What stands of a record cut off stays: the first record begins so.
    if (!std::equal(c.prior.begin(), c.prior.end(), c.pieces.front().bytes.begin())) {
      return "does not complete the record cut off at the end of the area file";
    }
    return "";
  }
  // The index: its entries and its length field, one of each.
  if (of_index != 2 || entries == nullptr || head == nullptr) {
    return "is not one of an index's entries and its length field";
  }
  if (head->pieces.size() != 1 || head->pieces[0].bytes.size() != 2 || head->prior.size() != 2) {
    return "is no length field";
  }
  const uint32_t before = GetLe16(head->prior.data());
  const uint32_t after = GetLe16(head->pieces[0].bytes.data());
  const std::vector<uint8_t> bytes = entries->Bytes();
  const bool rebuilt = std::any_of(entries->pieces.begin(), entries->pieces.end(),
                                   [](const Piece& p) { return p.area == kEveryArea; });
  if (rebuilt) {
    if (entries->offset != I::kEntries || entries->pieces.size() != 1) return "is no rebuilt index";
    if (after != bytes.size()) return "gives the index a length its entries do not have";
  } else {
    if (entries->offset != I::kEntries + before || entries->offset > entries->size_before) {
      return "does not begin behind the index's entries";
    }
    if (after != before + bytes.size()) return "gives the index a length its entries do not have";
  }
  if (after > I::kMaxIndexLength) return "gives the index more than it can hold";
  if (&c != entries) return "";
  if (!rebuilt) {
    for (const Piece& p : c.pieces) {
      const std::string& tag = commit.areas[p.area].tag;
      const std::vector<uint8_t>& e = p.bytes;
      if (e.size() != E::SizeFor(tag.size()) || GetLe32(&e[E::kMark]) != 0xFFFFFFFF ||
          !std::equal(tag.begin(), tag.end(), e.begin() + E::kName) || e.back() != 0) {
        return "is not the index entry of its area";
      }
    }
  }
  // Where the entries point: at records of their tags in the area file as
  // it stands with the commit's records; rebuilt, exactly the index those
  // give.
  std::unique_ptr<File> file;
  uint64_t size = 0;
  std::vector<uint8_t> areas;
  IoResult r = OpenDataFile(platform_, areas_.path(), OpenMode::kReadOnly, &file);
  if (r.ok()) r = file->Size(&size);
  if (r.ok() && size <= kMostAreaFile) r = ReadAll(*file, size, &areas);
  if (file) (void)file->Close();
  if (!r.ok()) {
    return "cannot be checked against " + Quoted(areas_.shown()) + " (" + ErrorText(r) + ")";
  }
  if (size > kMostAreaFile) {
    return "cannot be checked against " + Quoted(areas_.shown()) + ", which holds " +
           std::to_string(size) + " bytes";
  }
  const uint64_t from = appended != nullptr ? appended->offset : TosscanWholeRecordsEnd(size);
  // An area file cut below the commit's records: those are lost, and the
  // index is left as it is (commit.h).
  if (from > size) return "";
  areas.resize(std::size_t(from));
  if (appended != nullptr) {
    const std::vector<uint8_t> records = appended->Bytes();
    areas.insert(areas.end(), records.begin(), records.end());
  }
  if (rebuilt) {
    if (bytes != TosscanIndexOf(areas)) {
      return "is not the index that the records of " + Quoted(areas_.shown()) + " give";
    }
    return "";
  }
  for (const Piece& p : c.pieces) {
    const std::span<const uint8_t> record = RecordAt(areas, GetLe32(&p.bytes[E::kRecordPosition]));
    if (record.empty() || IsDeletedTosscanRecord(record) ||
        !EqualsIgnoringCase(TosscanRecordName(record), commit.areas[p.area].tag)) {
      return "points at no record of its area";
    }
  }
  return "";
}

Status TosscanOutput::Close() {
  EF_TRY(areas_.Close());
  return index_.Close();
}

}  // namespace echoforge
