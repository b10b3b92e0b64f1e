#ifndef ECHOFORGE_OUTPUTS_TOSSCAN_H_
#define ECHOFORGE_OUTPUTS_TOSSCAN_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/counted_string.h"
#include "common/file_helpers.h"
#include "outputs/area_output.h"
#include "outputs/entry_reading.h"
#include "outputs/output_kind.h"
#include "outputs/reopened_file.h"

namespace echoforge {

// Tosscan's areafile.fd and areafile.fdx, in the directory "Tosscan:"
// names: a record and an index entry per new area.
const OutputKind& TosscanKind();

// What the control file's "Tosscan:" line sets: the directory of both
// files, cut to 64 characters.
struct TosscanConfig : OutputConfig {
  CountedString<64> directory;
  bool Take(std::size_t key, std::string_view value, std::string* named) override;
  std::string Kept(std::size_t key) const override;
};

// What a repair finds standing of an area's entry (RepairHint::stands).
inline constexpr uint8_t kTosscanRecordStands = 1;  // its record, at the hint's offset
// Its record, cut off at the end of the area file (at the hint's offset).
inline constexpr uint8_t kTosscanRecordCutOff = 2;

// The area file and its index, by their roles' numbers in the journal.
inline constexpr FileRole kTosscanAreaFile = FileRole(3);
inline constexpr FileRole kTosscanIndexFile = FileRole(4);

// Tosscan's areafile.fd: a 4-byte head, then the records. The mail
// processor and the editors skip the head before the first record.
inline constexpr std::size_t kTosscanAreaFileHead = 4;

// The description that marks a record of ours (the version follows).
inline constexpr std::string_view kTosscanNote = "Area_generated_by_Echoforge_";

// One record of Tosscan's areafile.fd; numbers are 16-bit, little-endian.
struct TosscanAreaRecord {
  static constexpr std::size_t kSize = 650;
  static constexpr std::size_t kName = 0;  // 102 bytes: the echo tag, zero-filled
  // Of those, the echo name's field; the path follows, empty for an area
  // of the message base.
  static constexpr std::size_t kNameSize = 51;
  static constexpr std::size_t kFlags = 102;
  static constexpr std::size_t kOrigin = 103;
  static constexpr std::size_t kFeeds = 104;  // 60 empty feed addresses of 8 bytes
  static constexpr std::size_t kGroup = 588;
  static constexpr std::size_t kBoard = 589;  // the area number, one byte
  static constexpr std::size_t kMaxMessages = 592;
  static constexpr std::size_t kDays = 594;
  static constexpr std::size_t kDeleted = 596;      // 32-bit; not 0: deleted (FMail)
  static constexpr std::size_t kDescription = 600;  // 41 bytes, zero-filled
  static constexpr uint8_t kSecurityFlag = 2;
  static constexpr uint8_t kDeletedFlag = 0x10;  // of kFlags
  static constexpr uint8_t kGroupA = 'A';
};

// A record's echo name: its name field up to the first 0 byte.
std::string TosscanRecordName(std::span<const uint8_t> record);
// Tosscan keeps a deleted area's record and marks it; its readers pass it
// over, by the flag or by the 32-bit field the mail processor reads.
bool IsDeletedTosscanRecord(std::span<const uint8_t> record);
// Where the whole records of an area file of `size` bytes end: the rest
// is a record cut off.
uint64_t TosscanWholeRecordsEnd(uint64_t size);
// The echo name a record cut off begins with; empty when its 0 byte did
// not make it to the file (the name may go on).
std::string TosscanCutOffName(std::span<const uint8_t> cut_off);

// Tosscan's areafile.fdx: IndexLength counts the bytes of the entries that
// follow from kEntries.
struct TosscanIndexFile {
  static constexpr std::size_t kIndexLength = 4;  // 16-bit
  static constexpr std::size_t kEntries = 10;
  // The entry offset is a signed 16-bit number to Tosscan.
  static constexpr uint32_t kMaxIndexLength = 32767;
};

// One entry of the index: 9 bytes and the tag.
struct TosscanIndexEntry {
  static constexpr std::size_t kMark = 0;            // FF FF FF FF
  static constexpr std::size_t kRecordPosition = 4;  // 32-bit offset in areafile.fd
  static constexpr std::size_t kName = 8;            // the tag, then one 0 byte
  static constexpr std::size_t SizeFor(std::size_t tag_size) { return kName + tag_size + 1; }
};

// An index as it is read back: its entries from the head on, as far as
// they are whole and its length field reaches. A run, a dry run and the
// check take "whole" from here, and say how it is not in its words.
struct TosscanIndexContent {
  struct Entry {
    uint64_t at = 0;      // where it stands in the index
    uint32_t record = 0;  // the offset in areafile.fd it gives
    std::string tag;
  };
  uint16_t length = 0;  // the length field
  uint64_t size = 0;    // the file's length
  std::vector<Entry> entries;
  uint64_t whole_to = TosscanIndexFile::kEntries;  // where its whole entries end
  // Where the entry ends that the length field ends inside of; 0: none.
  uint64_t crossing_end = 0;

  // Its entries end where its length field says, within the file.
  bool whole() const { return whole_to == TosscanIndexFile::kEntries + length; }
  // How it is not whole, as the numbers stand: "it holds a 10-byte head and
  // 37 bytes of entries; its length field says 42, past its end".
  std::string NotWhole() const;
};
// `index`: the file's bytes, at least its first 6 (up to 10 + 65535 of them
// matter); `size`: its length.
TosscanIndexContent ReadTosscanIndex(std::span<const uint8_t> index, uint64_t size);

// The index the records give: an entry for each whole record in use (a
// name, not deleted), in the order of the file, each pointing at its
// record. `areas`: the area file as it stands with the records a commit
// appends; a record cut off at its end has none.
std::vector<uint8_t> TosscanIndexOf(std::span<const uint8_t> areas);

// Tosscan's area file and index, as read back.
struct TosscanContent {
  // The whole records with a name. Ours: a description "Area_generated_by_
  // Echoforge_" and a version; the others are hand-made.
  std::vector<ListEntry> records;
  struct IndexEntry {
    uint64_t at = 0;      // where it stands in areafile.fdx
    uint32_t record = 0;  // the offset in areafile.fd it gives
    std::string tag;
    int points_at = -1;           // the record of `records` there, when that holds its tag
    bool points_at_torn = false;  // at the record cut off at the end, which holds its tag
  };
  std::vector<IndexEntry> entries;
  uint16_t length = 0;     // the index length field
  uint64_t broken_at = 0;  // where the index stops being whole before its length ends; 0: whole
  std::string not_whole;   // how it is not whole, as a run's refusal says it; empty: whole
  uint64_t torn_tail = 0;  // bytes of areafile.fd behind its last whole record
  uint64_t torn_at = 0;    // where they begin
  std::string torn_name;   // the echo name they begin with, when its 0 byte is among them
};
// `areas` with its 4-byte head and `index` with at least its first 6 bytes,
// as a check's Prime has accepted them.
TosscanContent ReadTosscan(std::span<const uint8_t> areas, std::span<const uint8_t> index);

// The fields of the NewAreaProfile that a Tosscan record holds.
struct TosscanSettings {
  uint8_t origin;
  int16_t days;
  int16_t maxi;
};

std::array<uint8_t, TosscanAreaRecord::kSize> BuildTosscanRecord(std::string_view tag,
                                                                 AreaNumber number,
                                                                 const TosscanSettings& settings);
std::vector<uint8_t> BuildTosscanIndexEntry(std::string_view tag, uint32_t record_position);

// Appends a record per area to areafile.fd and an entry for each to
// areafile.fdx. Prime refuses an index shorter than 6 bytes, and an area
// file without its head; for a run (not for --check and --repair, which
// report and mend them) also an index that is not whole and an area file
// that ends in a record cut off: a run's entry would land inside another,
// its record behind one that no reader can read. The records come first,
// then their entries and the new IndexLength, so that no entry ever points
// at a record that is not there.
class TosscanOutput : public AreaOutput {
 public:
  TosscanOutput(Platform& platform, OpenedFile areas, OpenedFile index, TosscanSettings settings,
                OpenMode mode, bool checking = false)
      : platform_(platform), areas_(platform, std::move(areas), mode),
        index_(platform, std::move(index), mode), settings_(settings), checking_(checking) {}

  // A dry run judges the files as an earlier run's commit leaves them.
  void Adopt(const Change& change) override;
  Status Prime() override;
  // Counts the area's index entry against the room the index has.
  Status Admit(const NewArea& area) override;
  // An area whose record stands already (kTosscanRecordStands) gets only
  // its index entry, pointing at that record, unless one points at it
  // already; a record cut off at the end of the area file
  // (kTosscanRecordCutOff) is written whole there when the bytes that
  // stand are the start of the record a run writes for the area, else the
  // areas that need a record are lost. An index that is not whole, or one
  // with an entry that points at no record of its tag, is rebuilt from the
  // records: the entries patch from offset 10 on is exactly
  // TosscanIndexOf() of the area file with this commit's records.
  Status PlanEntries(Commit* commit, std::span<const RepairHint> hints, LostEntries* lost) override;
  // The index is whole with its records or not written at all, and its
  // entries are the records' entries.
  void Files(std::vector<RunFile>* files) const override {
    files->push_back(
        PlainFile(kTosscanAreaFile, areas_.path(), this, Change::Kind::kAppend, areas_.shown()));
    files->push_back({kTosscanIndexFile, index_.path(), this, Change::Kind::kPatch,
                      RunFile::Needs::kEveryChange, kTosscanAreaFile, kTosscanAreaFile,
                      index_.shown()});
  }
  // A rebuilt index is taken only as the one the records give, read from
  // the area file now: a forged journal cannot point a tag at another
  // area's record.
  std::string CheckChange(const Change& change, const Commit& commit) const override;
  Status ReadBack(std::unique_ptr<EntryReading>* reading) override;
  Status Close() override;

 private:
  Status CheckRoom(uint32_t length, std::size_t entry_size) const;
  // The index as it stands, and a refusal when it holds fewer than 6 bytes,
  // or is not whole and `whole` is asked for; one that cannot be read is a
  // refusal, or a stop with `read_fails_stop`, once the run has worked its
  // areas out.
  Status ReadIndex(TosscanIndexContent* index, std::vector<uint8_t>* bytes, bool whole,
                   bool read_fails_stop);
  // The area file's length, as the adopted changes leave it.
  Status AreasSize(uint64_t* size);
  // The refusal of an area file that ends in a record cut off.
  Status TornAreaFile(uint64_t size) const;
  Status PlanRebuild(Commit* commit, const std::vector<uint8_t>& areas, uint64_t from,
                     const Change& records, const TosscanIndexContent& index,
                     const std::vector<uint8_t>& index_bytes);

  Platform& platform_;
  ReopenedFile areas_;
  ReopenedFile index_;
  const TosscanSettings settings_;
  const bool checking_;
  std::vector<Change> adopted_;  // of both files, in the order they are made
  // The length the index will have with the areas admitted so far.
  uint32_t admitted_length_ = 0;
};

}  // namespace echoforge

#endif  // ECHOFORGE_OUTPUTS_TOSSCAN_H_
