// Tosscan's kind (its control-file key, its files) and its two files read
// back for --check and --repair: the records, the index entries pointing at
// them, and what a repair writes of both.
#include <algorithm>

#include "common/ascii.h"
#include "outputs/tosscan.h"

namespace echoforge {
namespace {

using R = TosscanAreaRecord;

// The field runs from byte 600 to 640 of the 650-byte record, so FieldText stays inside it.
constexpr std::size_t kDescriptionSize = 41;

// The directory is joined as it stands, with no separator put in: "X/" gives "X/areafile.fd", but
// "X" gives "Xareafile.fd".
std::string FilesBeside(const std::string& dir) {
  return "its files are looked for as " + Quoted(dir + "areafile.fd") + " and " +
         Quoted(dir + "areafile.fdx");
}

constexpr OutputKey kKeys[] = {{"Tosscan:", true, FilesBeside}};
// Same order as kRoles below and as the files Make takes over: the area file is 0, the index 1.
// Change one and the others must follow, or records and entries change places.
constexpr std::string_view kFiles[] = {"areafile.fd", "areafile.fdx"};
constexpr FileRole kRoles[] = {kTosscanAreaFile, kTosscanIndexFile};

// Moves both opened files out of the setup, which no longer holds them afterwards.
Status Make(OutputSetup& s, std::unique_ptr<AreaOutput>* output) {
  const NewAreaProfile& p = s.profile;
  *output = std::make_unique<TosscanOutput>(
      s.platform, std::move(s.files[0]), std::move(s.files[1]),
      TosscanSettings{p.origin, p.days, p.maxi}, s.mode, s.checking);
  return Status::Ok();
}

const OutputKind kKind = {"Tosscan",
                          kKeys,
                          kFiles,
                          "areafile.*",
                          kRoles,
                          3,
                          [] { return std::unique_ptr<OutputConfig>(new TosscanConfig); },
                          Make};

// The text ends before the first 0 byte; a field without one gives all its `size` bytes. The
// record must reach to at + size.
std::string FieldText(std::span<const uint8_t> record, std::size_t at, std::size_t size) {
  const auto field = record.subspan(at, size);
  const auto end = std::find(field.begin(), field.end(), uint8_t(0));
  return std::string(field.begin(), end);
}

// The records and the index entries pointing at them, in the check's words.
class TosscanReading : public EntryReading {
 public:
  // The base takes content.records before `content` is moved into t_, and indexed_ is sized from
  // t_, so it relies on t_ being declared ahead of it.
  TosscanReading(std::string areas, std::string index, TosscanContent content)
      : EntryReading(std::move(areas), content.records), index_(std::move(index)),
        t_(std::move(content)), indexed_(t_.records.size(), 0) {
    // An entry that points astray holds -1 and counts for no record; two entries at one record
    // make its count 2.
    for (const auto& entry : t_.entries) {
      if (entry.points_at >= 0) ++indexed_[std::size_t(entry.points_at)];
    }
    // The index is made anew by a repair when it is not whole or points
    // astray; it then serves every area of the table with a record in use.
    rebuild_ = !t_.not_whole.empty() ||
               std::any_of(t_.entries.begin(), t_.entries.end(),
                           [](const auto& e) { return e.points_at < 0 && !e.points_at_torn; });
  }

  std::string_view Place() const override { return "record"; }

  // Fills the finding for one area and may claim the record cut off. Conclude and FileLines read
  // that claim, so the areas have to be judged before either is called.
  void Judge(const CheckedArea& area, std::span<const ListEntry* const> ours,
             std::span<const ListEntry* const> hand, Finding* finding) override {
    // The pointers must point into entries() itself: their distance from its start is the index
    // that indexed_ is counted by.
    const auto record_index = [&](const ListEntry* e) { return std::size_t(e - entries().data()); };
    // Listed: a record of the area that the index points at, or one
    // Tosscan keeps for the area it deleted (the sysop's to bring back).
    // One of ours (its board the area's) that it does not point at gets
    // the entry; a record of the area cut off at the end of the file is
    // written whole.
    bool listed = false;
    const ListEntry* unindexed = nullptr;
    for (const auto group : {ours, hand}) {
      for (const ListEntry* e : group) {
        if (e->deleted || indexed_[record_index(e)] > 0) listed = true;
        // The first such record is kept when several lack an entry. It matters only while no other
        // record of the area is listed.
        if (!e->deleted && indexed_[record_index(e)] == 0 && e->ours && unindexed == nullptr) {
          unindexed = e;
        }
      }
    }
    const std::string fd = Quoted(file()), fdx = Quoted(index_);
    if (!listed) {
      // Conclude looks at this hint again: an area left without one needs a whole new record,
      // which cannot go behind a record cut off.
      RepairHint& hint = finding->lack.hint;
      if (unindexed != nullptr) {
        hint = {kTosscanRecordStands, unindexed->offset, {}};
        Missing(area,
                "its record in " + fd + " (record " + std::to_string(unindexed->place) +
                    ") has no index entry in " + fdx,
                finding);
      } else if (t_.torn_tail != 0 && !torn_claimed_ &&
                 EqualsIgnoringCase(t_.torn_name, area.name)) {
        // There is one such record at most, so the first area of its name takes it; a later match
        // falls through to the plain "no record".
        torn_claimed_ = true;
        hint = {kTosscanRecordCutOff, t_.torn_at, {}};
        // Places count from 1 behind the head: a record cut off at offset 1304 is (1304 - 4) / 650
        // + 1 = record 3.
        Missing(area,
                "its record in " + fd + " (record " +
                    std::to_string((t_.torn_at - kTosscanAreaFileHead) / R::kSize + 1) +
                    ") is cut off after " + std::to_string(t_.torn_tail) + " of its " +
                    std::to_string(R::kSize) + " bytes",
                finding);
      } else {
        Missing(area, "no record in " + fd + " and no index entry in " + fdx, finding);
      }
    }
    if (ours.size() > 1) {
      Doubled(ours, "records", "records", finding);
    } else if (!ours.empty()) {
      // With a single record of ours, the index may still name it more than once: three entries
      // pointing at it add 2 to `doubled`.
      std::vector<std::string> at;
      for (const auto& e : t_.entries) {
        if (e.points_at >= 0 && &entries()[std::size_t(e.points_at)] == ours[0]) {
          at.push_back(std::to_string(e.at));
        }
      }
      if (at.size() > 1) {
        finding->lines.push_back(Places(at.size(), "index entries", index_, "at offsets", at));
        finding->doubled += int(at.size()) - 1;
      }
    }
  }

  void Conclude(std::span<const CheckedArea> table,
                std::span<const std::pair<const CheckedArea*, Lack*>> lacking) override {
    if (rebuild_) {
      // At most one hint per area, for its first record in use, ours or hand-made. Deleted ones
      // are passed over because a rebuilt index has no entry for them.
      for (const CheckedArea& area : table) {
        for (const ListEntry& e : entries()) {
          if (NamesArea(e, area.number, area.name) && !e.deleted) {
            served_.push_back({area.number, {kTosscanRecordStands, e.offset, {}}});
            break;
          }
        }
      }
    }
    // Behind a record cut off that no area's repair writes whole, no record
    // can be written: no reader would find it there.
    if (t_.torn_tail == 0 || torn_claimed_) return;
    // Passed over are areas that lack no record, those whose hint says a record stands (they need
    // only an index entry, nothing behind the torn bytes), and those already unmendable, whose
    // first reason is kept.
    for (const auto& [area, lack] : lacking) {
      if (!lack->missing || lack->hint.stands != RepairHint::kNothingStands ||
          !lack->unmendable.empty()) {
        continue;
      }
      lack->unmendable = "its last " + std::to_string(t_.torn_tail) +
                         " bytes are no whole record, behind which no reader would find one";
      lack->file = file();
    }
  }

  // Adds to *not_whole without resetting it. An entry pointing at a deleted record is not
  // reported, since deleted records are among t_.records too.
  void FileLines(std::vector<std::string>* lines, int* not_whole) const override {
    for (const auto& entry : t_.entries) {
      if (entry.points_at >= 0 || entry.points_at_torn) continue;
      ++*not_whole;
      lines->push_back(Quoted(index_) + ": the index entry of " + VisibleTag(entry.tag) +
                       " at offset " + std::to_string(entry.at) + " points at no record of it in " +
                       Quoted(file()));
    }
    if (!t_.not_whole.empty()) {
      ++*not_whole;
      lines->push_back(Quoted(index_) + ": " + t_.not_whole);
    }
    // A claimed one is already told in its area's finding and would be counted twice here.
    if (t_.torn_tail != 0 && !torn_claimed_) {
      ++*not_whole;
      lines->push_back(Quoted(file()) + ": its last " + std::to_string(t_.torn_tail) +
                       " bytes are no whole record");
    }
  }

  // Hands on what Conclude gathered, so it must come after it. *none is set whether or not any
  // area is served.
  bool Rebuilds(std::vector<std::pair<AreaNumber, RepairHint>>* served,
                std::string* none) const override {
    if (!rebuild_) return false;
    *served = served_;
    *none = "The index " + Quoted(index_) +
            " is not rebuilt: no area of the table has a record in " + Quoted(file()) +
            ", and it is the sysop's to mend";
    return true;
  }

  // A piece's area is an index into `hints`, unless it is kEveryArea; both lists must have the
  // same order.
  void Describe(const Commit& planned, std::span<const RepairHint> hints, std::vector<Mend>* mends,
                Rebuilt* whole) const override {
    // What the changes write of each area; an index made anew, of all.
    std::vector<bool> writes(hints.size(), false), entry(hints.size(), false);
    bool rebuilt = false;
    for (const Change& c : planned.changes) {
      for (const Piece& p : c.pieces) {
        if (p.area == kEveryArea) {
          // Only a change at offset 10 counts as a rebuild; a patch of the length field at offset
          // 4 does not, even when it stands for every area.
          rebuilt =
              rebuilt || (c.file == kTosscanIndexFile && c.offset == TosscanIndexFile::kEntries);
          continue;
        }
        writes[p.area] = true;
        if (c.file == kTosscanIndexFile) entry[p.area] = true;
      }
    }
    const std::string fd = Quoted(file()), fdx = Quoted(index_);
    if (rebuilt) {
      const std::string what = " the index " + fdx + " from the records of " + fd;
      *whole = {"Rebuilt" + what, "Would rebuild" + what};
    }
    mends->clear();
    // One Mend per hint, at the same index, including those that are not told.
    for (std::size_t i = 0; i < hints.size(); ++i) {
      Mend& m = mends->emplace_back();
      // Those whose entry stands meanwhile have no line of their own.
      m.told = writes[i] || rebuilt;
      if (hints[i].stands == kTosscanRecordStands) {
        m.written = "the index entry of its record in " + fdx;
      } else if (hints[i].stands == kTosscanRecordCutOff) {
        // The entry is named only if this commit writes one: an entry may have pointed at the torn
        // record before.
        m.written =
            "its record in " + fd + " whole" + (entry[i] ? " and its index entry in " + fdx : "");
      } else {
        m.written = "its record in " + fd + " and its index entry in " + fdx;
      }
    }
  }

 private:
  const std::string index_;
  const TosscanContent t_;
  std::vector<int> indexed_;  // per record: the index entries pointing at it
  bool rebuild_ = false;
  bool torn_claimed_ = false;  // the record cut off is an area's, which a repair writes whole
  std::vector<std::pair<AreaNumber, RepairHint>> served_;
};

}  // namespace

const OutputKind& TosscanKind() { return kKind; }

// Hands back the directory as kept, so a value over 64 characters is seen already cut. No value is
// turned down.
bool TosscanConfig::Take(std::size_t, std::string_view value, std::string* named) {
  directory.Assign(value);
  *named = directory.str();
  return true;
}

std::string TosscanConfig::Kept(std::size_t) const { return directory.str(); }

// The two files are read independently up to the matching of entries: without a whole area file
// head there are no records, and each index entry then points at none.
TosscanContent ReadTosscan(std::span<const uint8_t> areas, std::span<const uint8_t> index) {
  TosscanContent t;
  if (areas.size() >= kTosscanAreaFileHead) {
    const uint64_t whole = TosscanWholeRecordsEnd(areas.size());
    for (uint64_t at = kTosscanAreaFileHead; at < whole; at += R::kSize) {
      const std::span<const uint8_t> r = areas.subspan(std::size_t(at), R::kSize);
      ListEntry e;
      // Counted from the offset, so nameless records, skipped below, still take up a number:
      // behind a nameless record 3 comes record 4.
      e.place = std::size_t((at - kTosscanAreaFileHead) / R::kSize) + 1;
      e.offset = at;
      e.tag = TosscanRecordName(r);
      if (e.tag.empty()) continue;
      e.deleted = IsDeletedTosscanRecord(r);
      const std::string description = FieldText(r, R::kDescription, kDescriptionSize);
      // The note alone is not enough; at least one character of version must follow. Hand-made
      // records get no number from their board byte.
      e.ours = description.starts_with(kTosscanNote) && description.size() > kTosscanNote.size();
      if (e.ours) e.number = r[R::kBoard];
      t.records.push_back(std::move(e));
    }
    // Set even when nothing is cut off, so torn_tail has to be tested before torn_at is used. A
    // file of 1964 bytes gives torn_at 1954 and torn_tail 10.
    t.torn_at = whole;
    t.torn_tail = areas.size() - whole;
    t.torn_name = TosscanCutOffName(areas.subspan(std::size_t(whole)));
  }
  // The length field takes bytes 4 and 5. A shorter index leaves `not_whole` empty, which here
  // does not mean that it is whole.
  if (index.size() < TosscanIndexFile::kIndexLength + 2) return t;
  const TosscanIndexContent read = ReadTosscanIndex(index, index.size());
  t.length = read.length;
  // With two 14-byte entries and a length of 20, the whole entries end at 24 instead of 30, so
  // broken_at is 24.
  if (!read.whole()) {
    t.broken_at = read.whole_to;
    t.not_whole = read.NotWhole();
  }
  for (const auto& e : read.entries) {
    TosscanContent::IndexEntry entry;
    entry.at = e.at;
    entry.record = e.record;
    entry.tag = e.tag;
    // Offset and tag must both match, letter case aside: an entry "GONE" at the offset of NEWONE's
    // record keeps -1. Offsets differ between records, so no second one can match.
    for (std::size_t k = 0; k < t.records.size(); ++k) {
      if (t.records[k].offset == entry.record && EqualsIgnoringCase(t.records[k].tag, entry.tag)) {
        entry.points_at = int(k);
      }
    }
    // Without the test for an empty name, an entry with an empty tag would match a record cut off
    // inside its name.
    entry.points_at_torn = t.torn_tail != 0 && entry.record == t.torn_at && !t.torn_name.empty() &&
                           EqualsIgnoringCase(t.torn_name, entry.tag);
    t.entries.push_back(std::move(entry));
  }
  return t;
}

// Reads both files anew by their paths. When either read fails, its status is returned and
// *reading stays as it was.
Status TosscanOutput::ReadBack(std::unique_ptr<EntryReading>* reading) {
  std::vector<uint8_t> areas, index;
  EF_TRY(ReadWholeFile(platform_, areas_.path(), areas_.shown(), &areas));
  EF_TRY(ReadWholeFile(platform_, index_.path(), index_.shown(), &index));
  *reading =
      std::make_unique<TosscanReading>(areas_.shown(), index_.shown(), ReadTosscan(areas, index));
  return Status::Ok();
}

}  // namespace echoforge
