#ifndef ECHOFORGE_OUTPUTS_ENTRY_READING_H_
#define ECHOFORGE_OUTPUTS_ENTRY_READING_H_

// An output's entries read back, for echoforge --check and --repair: each
// output reads its own layout and says, in its own words, what an area of
// ours lacks there and what a repair writes for it; the check
// (control/check.h) holds them up against the table.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commit/change.h"
#include "common/area_types.h"
#include "common/status.h"
#include "outputs/area_output.h"
#include "platform/platform.h"

namespace echoforge {

// One entry of a list or area file, as read back.
struct ListEntry {
  std::size_t place = 0;  // its line or record, counting from 1
  bool ours = false;      // in the layout a run writes
  AreaNumber number = 0;  // the area it names; 0: it names none (a Dutchie line, a hand-made entry)
  std::string tag;        // the tag it names; empty: none can be read from it
  bool cut = false;       // the tag stands cut to the 19 characters of a padded tag field
  // A directory it names besides: its path as the entry writes it, and the
  // name of the directory behind that (a Dutchie line).
  std::string line_path;
  std::string directory;
  uint64_t offset = 0;   // where it stands in its file, for a record
  bool deleted = false;  // kept by its program for an area it deleted (a Tosscan record)
};

// Whether the entry's tag is `name`, in any ASCII letter case (a cut tag:
// the name's first 19 characters).
bool NamesTag(const ListEntry& entry, std::string_view name);

// Whether the entry names the area: one in the layout a run writes by its
// tag and its number where it has one, any other by its tag.
bool NamesArea(const ListEntry& entry, AreaNumber number, std::string_view name);

// The lines of a text list without their line ends (CR LF or LF), up to
// an end-of-file mark among its last 128 bytes, as a run's append finds
// the list's end.
std::vector<std::string_view> ListLines(std::string_view text);

// The words of a line, separated by blanks and tabs.
std::vector<std::string_view> Words(std::string_view line);

// A blank line, or a comment (;): no entry at all.
bool IsNoEntry(std::string_view line);

// A node "net/node" as FeedText writes one: decimal, no leading zeros, a
// minus sign when negative, 16 bits each.
std::optional<FeedNode> ParseFeed(std::string_view text);

// "2 lines in `F` (lines 3 and 5)"
std::string Places(std::size_t n, const std::string& what, const std::string& file,
                   const std::string& place, const std::vector<std::string>& at);

// A file's bytes, read whole, reading only; one longer than any list of
// 200 areas can need is refused, named as `shown`.
Status ReadWholeFile(Platform& platform, const std::string& path, const std::string& shown,
                     std::vector<uint8_t>* bytes);

// An area of the table, as the check holds it up against the entries.
struct CheckedArea {
  AreaNumber number = 0;
  std::string name;
};

// What an area of ours lacks in one output, and what stands of it.
struct Lack {
  bool missing = false;
  RepairHint hint;         // what stands of it
  std::string unmendable;  // why no repair makes it; empty: one does
  std::string file;        // the file the reason is about
};

// What the check finds of an area of ours in one output.
struct Finding {
  std::vector<std::string> lines;  // the report's, each behind the area's name
  Lack lack;
  int doubled = 0;  // entries beyond one that name it
};

// The words of a repair's entry in its report: "made <made> and wrote
// <written>", either alone where the other is empty.
struct Mend {
  bool told = true;  // the report has a line for it
  std::string made, written;
};

// A change of every area's entries, in the report's words: "Rebuilt the
// index ...", "Would rebuild the index ...".
struct Rebuilt {
  std::string done, would;
};

// An output's entries, as the check reads them back, and what it makes of
// them.
class EntryReading {
 public:
  EntryReading(std::string file, std::vector<ListEntry> entries)
      : file_(std::move(file)), entries_(std::move(entries)) {}
  virtual ~EntryReading() = default;

  // Every entry of the output, in the order of its files.
  const std::vector<ListEntry>& entries() const { return entries_; }
  // The file the report names for the output's entries.
  const std::string& file() const { return file_; }
  // The entry's place, as "`F` line 3" names it: "line" or "record".
  virtual std::string_view Place() const = 0;

  // Judges an area of ours: `ours` and `hand` are its entries in the
  // layout a run writes and in others.
  virtual void Judge(const CheckedArea& area, std::span<const ListEntry* const> ours,
                     std::span<const ListEntry* const> hand, Finding* finding) = 0;
  // After every area of the table (`table`): gives the areas that lack an
  // entry here (`lacking`) what a repair finds standing of theirs, or the
  // reason none is made.
  virtual void Conclude(std::span<const CheckedArea> /*table*/,
                        std::span<const std::pair<const CheckedArea*, Lack*>> /*lacking*/) {}
  // The report's lines of the file itself (an index that is not whole);
  // *not_whole counts them.
  virtual void FileLines(std::vector<std::string>* /*lines*/, int* /*not_whole*/) const {}

  // An output whose entries a repair writes anew for every area that has
  // one (an index rebuilt): true, with those areas and what stands of
  // each in *served, and what a repair of none says in *none.
  virtual bool Rebuilds(std::vector<std::pair<AreaNumber, RepairHint>>* /*served*/,
                        std::string* /*none*/) const {
    return false;
  }
  // What a repair's changes (`planned`, its areas those of `hints`) write
  // of each area, in the report's words (one Mend per hint); *whole: a
  // change of every area's (the index rebuilt), left empty where there is
  // none.
  virtual void Describe(const Commit& planned, std::span<const RepairHint> hints,
                        std::vector<Mend>* mends, Rebuilt* whole) const = 0;

 protected:
  // The area lacks its entry: the report's `line`. An entry of ours with
  // its tag under another number makes it one no repair writes: a second
  // would give the list's readers one tag twice.
  void Missing(const CheckedArea& area, const std::string& line, Finding* finding) const;
  // Two or more entries of ours: "2 <what> in `F` (<places> 3 and 5)".
  void Doubled(std::span<const ListEntry* const> ours, const std::string& what,
               const std::string& places, Finding* finding) const;

 private:
  std::string file_;
  std::vector<ListEntry> entries_;
};

// A list of one entry per area in single lines or records, as most
// outputs have: an area without any lacks one ("no line in `F`"), two of
// ours are one too many ("2 lines in `F` (lines 3 and 5)").
class SingleEntryReading : public EntryReading {
 public:
  // `entry`: "line", "folder record"; `place`: "line", "record".
  SingleEntryReading(std::string file, std::vector<ListEntry> entries, std::string entry,
                     std::string place)
      : EntryReading(std::move(file), std::move(entries)), entry_(std::move(entry)),
        place_(std::move(place)) {}
  std::string_view Place() const override { return place_; }
  void Judge(const CheckedArea& area, std::span<const ListEntry* const> ours,
             std::span<const ListEntry* const> hand, Finding* finding) override;
  // "its line in `F`" for every area it writes.
  void Describe(const Commit& planned, std::span<const RepairHint> hints, std::vector<Mend>* mends,
                Rebuilt* whole) const override;

 private:
  const std::string entry_, place_;
};

}  // namespace echoforge

#endif  // ECHOFORGE_OUTPUTS_ENTRY_READING_H_
