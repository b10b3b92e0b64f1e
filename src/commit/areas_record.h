#ifndef ECHOFORGE_COMMIT_AREAS_RECORD_H_
#define ECHOFORGE_COMMIT_AREAS_RECORD_H_

// Which areas of the table echoforge made: kept at the head of the journal,
// for good, and changed only in the commit that makes an area, so that a
// check can tell an area of echoforge's whose entries are lost from one of
// the sysop's that never had any. Its layout (numbers little-endian):
//
//   offset        size
//     0             4   "EFRA"
//     4             2   version: 1
//     6             2   0
//     8             2   n, the slots: 200
//    10             1   1: kept since the tree's first run, 0: since later
//    11             5   0
//    16 + 24(k-1)  24   slot k: u8 whose, u8 length, 22 bytes of the tag
//
// "whose" is kNotKnown (0: nothing is recorded), kEchoforge (1: a run made
// the area, or the sysop adopted it) or kSysop (2: the sysop's, or given
// up). A slot counts only while the table holds the same tag there: the
// sysop's editor may have moved or replaced the area since. Of a record
// kept since the tree's first run (its first commit made the journal), an
// area it does not name is the sysop's; of one that began in a tree that
// older versions worked in, such an area is told by its entries' layout,
// as before the record was kept.
//
// The record is written whole with the first commit of a journal that has
// none, in front of the commit and in the same write (journal.h), and each
// slot of it afterwards by a patch of the commit that makes or adopts the
// area: a cut leaves the record as the commit's other places are left, and
// the next run finishes it with them.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commit/change.h"
#include "commit/commit.h"
#include "common/area_types.h"

namespace echoforge {

struct AreasRecordLayout {
  static constexpr std::size_t kHead = 16;
  static constexpr std::size_t kEntry = 24;
  static constexpr std::size_t kWhose = 0;
  static constexpr std::size_t kTag = 1;  // a counted string
  static constexpr std::size_t kTagCapacity = 22;
  static constexpr std::size_t kSize = kHead + kAreaSlots * kEntry;
  static constexpr std::size_t EntryAt(AreaNumber slot) { return kHead + kEntry * (slot - 1); }
};

enum class Whose : uint8_t { kNotKnown = 0, kEchoforge = 1, kSysop = 2 };

struct RecordedArea {
  Whose whose = Whose::kNotKnown;
  std::string tag;
  friend bool operator==(const RecordedArea&, const RecordedArea&) = default;
};

// The record of every slot, 1 to 200 (index 0 unused).
class AreasRecord {
 public:
  AreasRecord() : slots_(kAreaSlots + 1) {}

  // Whether `bytes` begin with a record, and the record they hold. Bytes
  // too few for a whole one are a record whose writing was cut off.
  static bool StartsWith(std::span<const uint8_t> bytes);
  static bool Decode(std::span<const uint8_t> bytes, AreasRecord* record);
  std::vector<uint8_t> Encode() const;
  static std::array<uint8_t, AreasRecordLayout::kEntry> EncodeEntry(const RecordedArea& area);

  const RecordedArea& at(AreaNumber slot) const { return slots_[slot]; }
  void Set(AreaNumber slot, RecordedArea area) { slots_[slot] = std::move(area); }
  // Whose the area in `slot` with `tag` is, as the record says (kNotKnown
  // also where the slot records another tag).
  Whose Of(AreaNumber slot, std::string_view tag) const;
  // Kept since the tree's first run: every area echoforge made is in it.
  bool complete() const { return complete_; }
  void set_complete(bool complete) { complete_ = complete; }

 private:
  std::vector<RecordedArea> slots_;
  bool complete_ = false;
};

// The record's slots as a commit changes them: for each area of the
// commit, its slot set to `whose` (kEchoforge for a run's new areas), a
// patch of the journal's head, file FileRole::kAreasRecord at `journal`.
// Recorded as made where the slot holds it already.
void PlanAreasRecord(const AreasRecord& now, const std::string& journal, Whose whose,
                     const std::vector<uint16_t>& areas, Commit* commit);

// What a recorded commit may do to the record: patch whole slots of its
// own areas, with their tags.
class AreasRecordRules : public ChangeRules {
 public:
  std::string CheckChange(const Change& change, const Commit& commit) const override;
};

}  // namespace echoforge

#endif  // ECHOFORGE_COMMIT_AREAS_RECORD_H_
