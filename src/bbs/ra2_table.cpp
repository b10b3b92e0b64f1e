// RemoteAccess 2.x message-area files as a table of Hudson boards, and the
// 2.5x index kept right beside them.
#include "bbs/ra2_table.h"

#include <algorithm>

#include "bbs/area_table_image.h"
#include "bbs/ra_table.h"
#include "commit/journal.h"
#include "common/ascii.h"
#include "common/bytes.h"

namespace echoforge {
namespace {

using R = Ra2AreaRecord;

// The longest index read: an entry for every number a record can carry.
constexpr std::size_t kMaxRdxSize = kRdxEntrySize * 0xFFFF;

// How the report names a file: as the control file writes it.
const std::string& Shown(const OpenedFile& f) { return f.shown.empty() ? f.path : f.shown; }

// The directory part of a name as written, DOS or host.
std::string WrittenDirectoryOf(const std::string& name) {
  const std::size_t last = name.find_last_of("/\\:");
  return last == std::string::npos ? std::string() : name.substr(0, last + 1);
}

// Reads the whole of a file, from where it stands, when it is no longer
// than `most`; *size receives its length.
IoResult ReadAll(File& file, std::size_t most, std::vector<uint8_t>* bytes, uint64_t* size) {
  bytes->clear();
  if (IoResult r = file.Size(size); !r.ok()) return r;
  if (*size > most) return IoResult::Ok();
  bytes->resize(std::size_t(*size));
  return ReadFully(file, bytes->data(), bytes->size());
}

class Ra2Table final : public AreaTable {
 public:
  Ra2Table(TableSetup& setup, Ra2Version version)
      : platform_(setup.platform), version_(version), mode_(setup.mode),
        table_(std::move(setup.files.at(0))) {
    if (version == Ra2Version::k25 && setup.files.size() > 1) index_ = std::move(setup.files[1]);
  }

  Status Load() override;
  SlotAnswer FindSlot(const AreaTag& tag) const override;
  void FillSlot(AreaNumber slot, const AreaTag& tag, const NewAreaProfile& profile) override;
  Status Plan(Commit* commit) override;
  void Adopt(const Change& change) override;
  std::vector<SlotInfo> UsedSlots() const override;
  AreaNumber Slots() const override { return Boards(); }
  int FreeSlots() const override;
  void Files(std::vector<RunFile>* files) const override;
  std::string CheckChange(const Change& change, const Commit& commit) const override;
  Status Close() override;

 private:
  Status Refuse(const std::string& reason) const {
    return Status::Refuse("I can`t read " + Quoted(Shown(table_)) + " as a " + Product() +
                          " area table: " + reason + ". Nothing is changed.");
  }
  std::string Product() const {
    return version_ == Ra2Version::k25 ? "RemoteAccess 2.5x" : "RemoteAccess 2.0x";
  }
  Status LoadIndex();
  std::size_t Records() const { return image_.size() / R::kSize; }
  // The Hudson boards the file has records for.
  AreaNumber Boards() const { return AreaNumber(std::min<std::size_t>(Records(), kHudsonBoards)); }
  std::span<uint8_t, R::kSize> Record(std::size_t n) {
    return std::span<uint8_t, R::kSize>(image_.data() + R::kSize * (n - 1), R::kSize);
  }
  std::span<const uint8_t, R::kSize> Record(std::size_t n) const {
    return std::span<const uint8_t, R::kSize>(image_.data() + R::kSize * (n - 1), R::kSize);
  }
  // Whether record n of the image is as it was loaded.
  bool AsLoaded(std::size_t n) const {
    return std::equal(image_.begin() + std::ptrdiff_t(R::kSize * (n - 1)),
                      image_.begin() + std::ptrdiff_t(R::kSize * n),
                      loaded_.begin() + std::ptrdiff_t(R::kSize * (n - 1)));
  }
  bool Free(AreaNumber board) const {
    return IsFreeRa2Slot(Record(board), board, version_, index_bytes_) && !carried_[board];
  }
  AreaNumber FirstFree(AreaNumber from) const {
    for (AreaNumber b = from; b <= Boards(); ++b) {
      if (Free(b)) return b;
    }
    return 0;
  }
  // Brings the names, the numbers carried and the lowest free board up to
  // the image and the index.
  void Index();
  // The index's changes of the areas whose records this run filled, in
  // front of the records' (Plan).
  void PlanIndex(Commit* commit) const;
  std::string CheckIndexChange(const Change& c, AreaNumber board) const;

  Platform& platform_;
  const Ra2Version version_;
  const OpenMode mode_;
  OpenedFile table_;
  OpenedFile index_;  // 2.5x: MESSAGES.RDX
  std::vector<uint8_t> image_, loaded_;
  std::vector<uint8_t> index_bytes_, index_loaded_;
  CaseBlindNames names_;
  // By board: another record carries its number (2.5x). An index rebuilt
  // from the records could then name that one for the board.
  std::vector<bool> carried_ = std::vector<bool>(kHudsonBoards + 1, false);
  AreaNumber lowest_free_ = 0;  // 0: none
};

Status Ra2Table::Load() {
  uint64_t size = 0;
  if (IoResult r = ReadAll(*table_.file, kMaxRa2Records * R::kSize, &image_, &size); !r.ok()) {
    return Refuse("reading it failed (" + ErrorText(r) + ")");
  }
  if (size > kMaxRa2Records * R::kSize) {
    return Refuse("it holds " + std::to_string(size) + " bytes, more records than " +
                  std::string(kRdxName) + " can number (" + std::to_string(kMaxRa2Records) + ")");
  }
  if (size % R::kSize != 0) {
    std::string reason = "it holds " + std::to_string(size) +
                         " bytes, no whole number of records of " + std::to_string(R::kSize) +
                         " bytes";
    // Never the other way round: a 1.x file is no multiple of 224 bytes.
    if (size == kRaImageSize) {
      reason +=
          " (as many as a RemoteAccess 1.x file has: without `RA-Version:` the table is "
          "read as one)";
    }
    return Refuse(reason);
  }
  // A name longer than its field means another layout, another product's
  // file or damage: writing our records into it would ruin it.
  for (std::size_t n = 1; n <= Records(); ++n) {
    const Ra2RecordView v = ReadRa2Record(Record(n));
    if (v.name_length > R::kNameCapacity) {
      return Refuse("record " + std::to_string(n) + " has a name length of " +
                    std::to_string(v.name_length) + " (at most " +
                    std::to_string(R::kNameCapacity) + ")");
    }
  }
  EF_TRY(LoadIndex());
  loaded_ = image_;
  index_loaded_ = index_bytes_;
  Index();
  return Status::Ok();
}

Status Ra2Table::LoadIndex() {
  const std::string dir = DirectoryPart(platform_, table_.path);
  if (version_ == Ra2Version::k20) {
    // EleBBS and the doors take a file with an index beside it for 2.5x,
    // and would not see a 2.0x area, which the index does not name.
    if (const std::string rdx = FindInAnyCase(platform_, dir, std::string(kRdxName));
        !rdx.empty()) {
      return Refuse(Quoted(WrittenDirectoryOf(Shown(table_)) + rdx) +
                    " stands beside it, the area index of RemoteAccess 2.5x, which "
                    "`RA-Version: 2.5` names");
    }
    return Status::Ok();
  }
  if (!index_) {
    return Refuse(Quoted(WrittenDirectoryOf(Shown(table_)) + std::string(kRdxName)) +
                  " is not open");
  }
  const std::string named = "its index " + Quoted(Shown(index_));
  uint64_t size = 0;
  if (IoResult r = ReadAll(*index_.file, kMaxRdxSize, &index_bytes_, &size); !r.ok()) {
    return Refuse("reading " + named + " failed (" + ErrorText(r) + ")");
  }
  if (size > kMaxRdxSize) {
    return Refuse(named + " holds " + std::to_string(size) + " bytes, more entries than there " +
                  "are area numbers");
  }
  // Written beside an index that names other records than the file has,
  // a new area could be lost to the BBS, or take another's place in it.
  if (const std::string why = RdxDisagreement(image_, index_bytes_); !why.empty()) {
    return Refuse(named + " does not agree with it: " + why);
  }
  return Status::Ok();
}

void Ra2Table::Index() {
  names_.clear();
  std::fill(carried_.begin(), carried_.end(), false);
  for (std::size_t n = 1; n <= Records(); ++n) {
    const Ra2RecordView v = ReadRa2Record(Record(n));
    if (v.used) names_.insert(v.name);
    if (version_ == Ra2Version::k25 && v.area_number >= 1 && v.area_number <= kHudsonBoards &&
        v.area_number != n) {
      carried_[v.area_number] = true;
    }
  }
  lowest_free_ = FirstFree(1);
}

SlotAnswer Ra2Table::FindSlot(const AreaTag& tag) const {
  // As the other tables: case-blind, the tag cut to the name field, a
  // defined tag wherever it lies (a JAM area's too), else the lowest free
  // board.
  const std::string_view stored = tag.view().substr(0, R::kNameCapacity);
  if (names_.contains(stored)) return {SlotAnswer::Kind::kDefined, 0};
  if (lowest_free_ == 0) return {SlotAnswer::Kind::kFull, 0};
  return {SlotAnswer::Kind::kFree, lowest_free_};
}

void Ra2Table::FillSlot(AreaNumber slot, const AreaTag& tag, const NewAreaProfile& profile) {
  FillRa2Record(Record(slot), tag.view(), profile, profile.ra2, version_, slot);
  if (version_ == Ra2Version::k25) SetRdxRecord(&index_bytes_, slot, slot);
  names_.insert(ReadRa2Record(Record(slot)).name);
  if (lowest_free_ == slot) lowest_free_ = FirstFree(AreaNumber(slot + 1));
}

Status Ra2Table::Plan(Commit* commit) {
  FileAgain table;
  EF_TRY(ReadFileAgain(platform_, FileRole::kTable, table_.path, mode_, loaded_.size(), &table));
  if (table.changed) return TableChanged(Shown(table_));
  const std::vector<uint8_t>& now = table.bytes;
  const auto record_now = [&](std::size_t n) {
    return std::span<const uint8_t, R::kSize>(now.data() + R::kSize * (n - 1), R::kSize);
  };
  for (const CommitArea& a : commit->areas) {
    const std::size_t at = R::kSize * (a.number - 1);
    if (!std::equal(now.begin() + std::ptrdiff_t(at), now.begin() + std::ptrdiff_t(at + R::kSize),
                    loaded_.begin() + std::ptrdiff_t(at))) {
      return TableChanged(Shown(table_));
    }
  }
  // The run's tags must still be new: not given meanwhile to another
  // record, a JAM area's included.
  for (std::size_t n = 1; n <= Records(); ++n) {
    const Ra2RecordView is = ReadRa2Record(record_now(n));
    const Ra2RecordView was = ReadRa2Record(
        std::span<const uint8_t, R::kSize>(loaded_.data() + R::kSize * (n - 1), R::kSize));
    if (!is.used || (was.used && is.name == was.name)) continue;
    for (const CommitArea& a : commit->areas) {
      if (EqualsIgnoringCase(std::string_view(a.tag).substr(0, R::kNameCapacity), is.name)) {
        return TableChanged(Shown(table_));
      }
    }
  }
  FileAgain index;
  if (version_ == Ra2Version::k25) {
    EF_TRY(ReadFileAgain(platform_, kRdxFile, index_.path, mode_, index_loaded_.size(), &index));
    // Another program's areas may change meanwhile, as in the file; the
    // entries of the run's areas must still hold what they held.
    if (index.changed) return TableChanged(Shown(index_));
    for (const CommitArea& a : commit->areas) {
      const std::size_t at = RdxEntryOffset(a.number);
      if (at < index_loaded_.size() &&
          (index.bytes[at] != index_loaded_[at] || index.bytes[at + 1] != index_loaded_[at + 1])) {
        return TableChanged(Shown(index_));
      }
    }
    PlanIndex(commit);
  }
  for (std::size_t a = 0; a < commit->areas.size(); ++a) {
    const std::size_t at = R::kSize * (commit->areas[a].number - 1);
    const auto from = [&](const std::vector<uint8_t>& image) {
      return std::vector<uint8_t>(image.begin() + std::ptrdiff_t(at),
                                  image.begin() + std::ptrdiff_t(at + R::kSize));
    };
    commit->changes.push_back(PatchChange(FileRole::kTable, at, loaded_.size(), from(loaded_),
                                          from(image_), uint16_t(a)));
  }
  commit->files.push_back(std::move(table.described));
  if (version_ == Ra2Version::k25) commit->files.push_back(std::move(index.described));
  return Status::Ok();
}

void Ra2Table::PlanIndex(Commit* commit) const {
  // The entry of a new area comes before its record: the commit makes them
  // in its order, syncing the index before the file is written (commit.h,
  // step 3). A power cut between the two leaves entry b naming record b,
  // whose name is still empty and whose number is 0 or b: that agrees with
  // the file (RdxDisagreement) and leaves the board free (IsFreeRa2Slot),
  // so that the next run finds both as the commit found them and makes it
  // again, and a reader that looks area b up finds a record without a
  // name, no area. The other order would leave a record in use that the
  // index does not name: out of the readers' reach, and refused by the
  // next run's check of agreement before the journal could finish it.
  // A repair fills no record and so changes no entry.
  std::vector<std::pair<AreaNumber, uint16_t>> filled;  // board, area
  for (std::size_t a = 0; a < commit->areas.size(); ++a) {
    if (!AsLoaded(commit->areas[a].number))
      filled.push_back({commit->areas[a].number, uint16_t(a)});
  }
  std::sort(filled.begin(), filled.end());
  // An index shorter than an entry grows by that entry and those of 0
  // before it, from its end: no change leaves a hole for the system to
  // fill, and each is whole on its own.
  const std::size_t size = index_loaded_.size();
  std::size_t end = size;
  for (const auto& [board, area] : filled) {
    const std::size_t at = RdxEntryOffset(board);
    std::vector<uint8_t> entry(kRdxEntrySize);
    PutLe16(entry.data(), RdxRecordOf(index_bytes_, board));
    if (at < size) {
      commit->changes.push_back(
          PatchChange(kRdxFile, at, size,
                      {index_loaded_.begin() + std::ptrdiff_t(at),
                       index_loaded_.begin() + std::ptrdiff_t(at + kRdxEntrySize)},
                      std::move(entry), area));
      continue;
    }
    std::vector<uint8_t> grown(at - end, 0);
    grown.insert(grown.end(), entry.begin(), entry.end());
    commit->changes.push_back(PatchChange(kRdxFile, end, size, {}, std::move(grown), area));
    end = at + kRdxEntrySize;
  }
}

std::string Ra2Table::CheckChange(const Change& c, const Commit& commit) const {
  if (c.pieces.size() != 1 || c.pieces[0].area == kEveryArea) return "fills no one slot";
  const AreaNumber board = commit.areas[c.pieces[0].area].number;
  const std::size_t size = c.pieces[0].bytes.size();
  if (c.file == kRdxFile && version_ == Ra2Version::k25) return CheckIndexChange(c, board);
  if (c.file != FileRole::kTable) return "is no change of the table's";
  if (c.size_before % R::kSize != 0 || c.size_before < R::kSize * board || c.prior.size() != size) {
    return "is not a slot's";
  }
  if (c.offset >= R::kSize * (board - 1) && c.offset + size <= R::kSize * board) return "";
  return "reaches beyond the slot of its area";
}

std::string Ra2Table::CheckIndexChange(const Change& c, AreaNumber board) const {
  const std::vector<uint8_t>& bytes = c.pieces[0].bytes;
  const std::size_t at = RdxEntryOffset(board);
  if (bytes.size() < kRdxEntrySize || c.offset + bytes.size() != at + kRdxEntrySize ||
      c.size_before % kRdxEntrySize != 0) {
    return "is not the index entry of its area";
  }
  // The entry in place, or the index grown from its end to the entry.
  const bool in_place =
      c.offset == at && c.offset < c.size_before && c.prior.size() == kRdxEntrySize;
  const bool grown = c.offset >= c.size_before && c.offset % kRdxEntrySize == 0 && c.prior.empty();
  if (!in_place && !grown) return "is not the index entry of its area";
  if (GetLe16(&bytes[bytes.size() - kRdxEntrySize]) != board ||
      std::any_of(bytes.begin(), bytes.end() - kRdxEntrySize, [](uint8_t b) { return b != 0; })) {
    return "names another record than its area's";
  }
  return "";
}

void Ra2Table::Adopt(const Change& change) {
  if (change.kind != Change::Kind::kPatch) return;
  const std::vector<uint8_t> bytes = change.Bytes();
  if (change.file == FileRole::kTable) {
    if (change.offset > image_.size()) return;
    const std::size_t n = std::min(bytes.size(), image_.size() - std::size_t(change.offset));
    std::copy_n(bytes.begin(), n, image_.begin() + std::ptrdiff_t(change.offset));
  } else if (change.file == kRdxFile && version_ == Ra2Version::k25) {
    if (change.offset + bytes.size() > kMaxRdxSize) return;
    const std::size_t end = std::size_t(change.offset) + bytes.size();
    if (index_bytes_.size() < end) index_bytes_.resize(end, 0);
    std::copy(bytes.begin(), bytes.end(), index_bytes_.begin() + std::ptrdiff_t(change.offset));
  } else {
    return;
  }
  Index();
}

std::vector<SlotInfo> Ra2Table::UsedSlots() const {
  std::vector<SlotInfo> used;
  for (AreaNumber n = 1; n <= Boards(); ++n) {
    const auto r = Record(n);
    const Ra2RecordView v = ReadRa2Record(r);
    if (!v.used) continue;
    SlotInfo info;
    info.number = n;
    info.name = std::string(v.name);
    info.type = r[R::kType];
    // Its echomail is what the default Type: 3 gives; 3 and 4 (Internet,
    // newsgroups) count as echomail too.
    info.control_type = info.type == R::kHighestType ? NewAreaProfile().type : info.type;
    info.kinds = r[R::kKinds];
    info.days = r[R::kDays];
    info.maxi = static_cast<int16_t>(GetLe16(&r[R::kMaxi]));
    info.readlevel = GetLe16(&r[R::kReadLevel]);
    info.writelevel = GetLe16(&r[R::kWriteLevel]);
    info.sysoplevel = GetLe16(&r[R::kSysopLevel]);
    used.push_back(std::move(info));
  }
  return used;
}

int Ra2Table::FreeSlots() const {
  int free = 0;
  for (AreaNumber b = 1; b <= Boards(); ++b) free += Free(b) ? 1 : 0;
  return free;
}

void Ra2Table::Files(std::vector<RunFile>* files) const {
  if (version_ == Ra2Version::k25) {
    RunFile index = PlainFile(kRdxFile, index_.path, this, Change::Kind::kPatch, Shown(index_));
    index.told_as = FileRole::kTable;
    index.of_slots = true;
    files->push_back(std::move(index));
  }
  files->push_back(
      PlainFile(FileRole::kTable, table_.path, this, Change::Kind::kPatch, Shown(table_)));
}

Status Ra2Table::Close() {
  Status closed = Status::Ok();
  for (OpenedFile* f : {&table_, &index_}) {
    if (!f->file) continue;
    const IoResult r = f->file->Close();
    f->file.reset();
    if (closed.ok()) closed = Status::Check(r, "closing", f->path);
  }
  return closed;
}

std::unique_ptr<AreaTable> Make20(TableSetup& setup) {
  return std::make_unique<Ra2Table>(setup, Ra2Version::k20);
}

std::unique_ptr<AreaTable> Make25(TableSetup& setup) {
  return std::make_unique<Ra2Table>(setup, Ra2Version::k25);
}

constexpr std::string_view kBeside25[] = {kRdxName};
constexpr FileRole kRoles25[] = {kRdxFile};

const TableKind kKind20 = {.name = "RemoteAccess 2.0x",
                           .key = "RA:",
                           .version_key = "RA-Version:",
                           .version = "2",
                           .slots = kHudsonBoards,
                           .size = 0,
                           .journal_version = kJournalLayout,
                           .make = Make20};
// The index's role came with journal version 4.
const TableKind kKind25 = {.name = "RemoteAccess 2.5x",
                           .key = "RA:",
                           .version_key = "RA-Version:",
                           .version = "2.5",
                           .slots = kHudsonBoards,
                           .size = 0,
                           .beside = kBeside25,
                           .roles = kRoles25,
                           .journal_version = 4,
                           .make = Make25};

}  // namespace

const TableKind& Ra20Kind() { return kKind20; }
const TableKind& Ra25Kind() { return kKind25; }

}  // namespace echoforge
