#ifndef ECHOFORGE_CONTROL_CHECK_H_
#define ECHOFORGE_CONTROL_CHECK_H_

// echoforge --check and --repair. What a run makes of an area must agree
// across the table's slot and the entries of every configured output: the
// FrontDoor folder record, the Tosscan record and its index entry, the
// Areas list line, the Dutchie line and its directory. Some ways to lose an
// entry remain by design (a list that could not be reopened, a Dutchie
// directory that could not be made, a file changed since an interrupted
// run), and a sysop's tools change the table without the lists; the check
// reads every file back and says where they disagree, and the repair gives
// each area the entries it lacks, through the journal and the commit of a
// run. It never removes or rewrites an entry, but for the Tosscan index,
// which the area file's records determine: one that is not whole is
// rebuilt from them.
//
// Which areas are this program's own: those the journal's record says a
// run made, or the sysop adopted (commit/areas_record.h); of a record kept
// since the tree's first run, no other. Where the record says nothing (no
// record yet, or one begun in a tree older versions worked in), an area is
// one of ours when some list holds an entry in the layout a run writes.
// The check wants an entry of each of ours in every configured list, and
// leaves the sysop's areas alone, counted apart. Entries in other layouts
// are the sysop's; they are counted apart, never reported, and one naming
// an area counts as its entry, so that a repair does not double it.

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bbs/area_table.h"
#include "commit/areas_record.h"
#include "commit/change.h"
#include "common/status.h"
#include "control/dos_paths.h"
#include "outputs/area_output.h"
#include "outputs/areas_list.h"
#include "outputs/frontdoor.h"
#include "platform/platform.h"

namespace echoforge {

// One entry of a list or area file, as read back.
struct ListEntry {
  std::size_t place = 0;  // its line or record, counting from 1
  bool ours = false;      // in the layout a run writes
  AreaNumber number = 0;  // the area it names; 0: it names none (a Dutchie line, a hand-made entry)
  std::string tag;        // the tag it names; empty: none can be read from it
  bool cut = false;       // the tag stands cut to the 19 characters of a padded tag field
  // A Dutchie line of ours: Dutpath as its path column has it, and the
  // name of the directory behind it.
  std::string line_path;
  std::string directory;
  uint64_t offset = 0;   // a Tosscan record: where it stands in areafile.fd
  bool deleted = false;  // a Tosscan record that Tosscan keeps for an area it deleted
};

// Whether the entry's tag is `name`, in any ASCII letter case (a cut tag:
// the name's first 19 characters).
bool NamesTag(const ListEntry& entry, std::string_view name);

// The lines of a text list without their line ends (CR LF or LF), up to
// an end-of-file mark among its last 128 bytes, as a run's append finds
// the list's end.
std::vector<std::string_view> ListLines(std::string_view text);

// The Areas list. Ours: a line that is, byte for byte, the one a run writes
// for its number, tag and node ("  7   FIDONEWS           500/12"). Any
// other line that is not blank and no comment (;) is hand-made; its second
// word, as AREAS.BBS has it (board or path, tag, nodes), is its tag.
std::vector<ListEntry> ReadAreasList(std::string_view text);

// The Dutchie list. Ours: the line a run writes: Dutpath and the directory
// column of 12, two blanks, the tag with its note "_defined_by_Echoforge_"
// and a version, four blanks, the command, two blanks, the padded tag
// field, two blanks and a node. Any other line that is not blank and no
// comment is hand-made; its fourth word (path, description, flags, tag)
// is its tag.
std::vector<ListEntry> ReadDutchieList(std::string_view text);

// FrontDoor's folder records in the layout. Ours: a record that is, byte
// for byte, the one a run writes for its title and board with the flags
// of one of the Types and an Origin of 0 to 9 (those differ between runs
// as the control file changed). A record without a title is no entry; any
// other is hand-made (FrontDoor's own setup writes its password, users
// and paths).
std::vector<ListEntry> ReadFolderRecords(std::span<const uint8_t> bytes, FrontDoorLayout layout);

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

// One entry a repair writes, for its report: "Area 5 NEWECHO: wrote its
// line in `/bbs/areas.lst`".
struct RepairEntry {
  uint16_t area = 0;  // index into the commit's areas
  // The file whose lost entries name it when it cannot be made: kFolders,
  // kTosscanAreas, kAreasList or kDutchieList.
  FileRole role = kAreasListFile;
  std::string done;     // the line of the report
  std::string would;    // the same, for a dry run
  bool counted = true;  // an entry of a list, not a change of the record
};

// The outputs a run has; a null one is not configured.
struct CheckOutputs {
  AreaOutput* frontdoor = nullptr;
  AreaOutput* tosscan = nullptr;
  AreaOutput* areas = nullptr;
  AreaOutput* dutchie = nullptr;
};

class AreaCheck {
 public:
  // The files of the control file, as the run opens them; an empty name:
  // that output is not configured.
  struct Setup {
    std::string folders, tosscan_areas, tosscan_index, areas_list, dutchie_list;
    FrontDoorLayout layout = FrontDoorLayout::kNone;
    std::string dut_path;       // "Dutpath:" as written: what the lines name
    std::string dut_host_path;  // where it is on this host
    bool dos_names = false;     // Dutchie directories named as DOS finds them
    // The journal's record of echoforge's areas; null where it keeps none.
    const AreasRecord* record = nullptr;
    // Where a repair's commit changes the record: the journal, when it may
    // keep it (Journal::CanRecord); empty when it may not.
    std::string record_file;
    // Tags (in lower case) the sysop adopts as echoforge's, or gives up
    // as theirs: --adopt and --disown.
    std::set<std::string> adopt, disown;
  };

  AreaCheck(Platform& platform, PathMapper& mapper, Setup setup)
      : platform_(platform), mapper_(mapper), setup_(std::move(setup)) {}

  // Reads every configured file, reading only, and compares it with the
  // table's areas in use. `pending`: the commit the journal `journal`
  // holds, which the next run finishes; it is a disagreement of its own.
  Status Check(const std::vector<SlotInfo>& slots, const Commit* pending,
               const std::string& journal);

  // One line per disagreement: an area's, in the order of the areas'
  // numbers, then a file's (entries naming no area, an index not whole).
  const std::vector<std::string>& lines() const { return lines_; }
  // "12 areas checked: 10 agree, 2 with missing entries, 0 entries naming
  // no area, 0 doubled", with what else was found behind it.
  std::string Summary() const;
  bool agrees() const { return lines_.empty(); }

  // The repair: a commit (its table set by the caller) whose areas are
  // those that lack an entry of a configured output, each with the entry a
  // run writes for it or the part of it that is missing. The node is 0/0,
  // which the table does not keep; the area's Type, and with RemoteAccess
  // its Days and Maxi, are the table's. Its table changes write what the
  // slots hold (Commit::IsRepair). `leave`: areas left out. *entries: what
  // it writes; *lost: entries that cannot be worked out now (as Plan has
  // them); *notes: entries no repair makes, as report lines.
  Status PlanRepair(AreaTable& table, const CheckOutputs& outputs,
                    const std::vector<AreaNumber>& leave, Commit* commit,
                    std::vector<RepairEntry>* entries, LostEntries* lost,
                    std::vector<std::string>* notes) const;

 private:
  // The outputs, in the order a run plans them.
  enum Output { kFolders, kTosscan, kAreas, kDutchie, kOutputs };

  // What an area of ours lacks in one output.
  struct Missing {
    bool missing = false;
    RepairHint hint;         // what stands of it
    std::string unmendable;  // why no repair makes it; empty: one does
    std::string file;        // the file the reason is about
  };
  struct Need {
    Missing outputs[kOutputs];
    SlotInfo slot;          // its number, its tag and its properties, as the table keeps them
    bool recorded = false;  // the record has it as echoforge's already
  };
  // Whether the area in `slot` is echoforge's, and whether the record has
  // it so already.
  bool IsOurs(const SlotInfo& slot, bool any_entry_of_ours, bool* recorded) const;

  Status ReadWhole(const std::string& path, std::vector<uint8_t>* bytes) const;
  // Where the directory a Dutchie line of ours names is on this host;
  // empty when it cannot be placed.
  std::string DirectoryOf(const ListEntry& line);
  // What stands at a directory's name: 1 a directory, 0 nothing, -1
  // something else.
  int DirectoryAt(const std::string& path);
  // Whether the name is a directory the run's user has, no link: one a
  // commit takes for one it made.
  bool IsOurDirectory(const std::string& path);
  // Gives each area of `lost_lines` (places in needs_) whose Dutchie line
  // is lost the directory a run made for it, when one stands that no line
  // names (`named`: Dutpath and name, in lower case).
  void FindDutchieDirectories(const std::vector<std::size_t>& lost_lines,
                              const std::set<std::string>& named);
  void AreaLine(AreaNumber number, const std::string& tag, const std::string& text);
  void FileLine(const std::string& text) { file_lines_.push_back(text); }
  const std::string& FileOf(Output output) const;

  Platform& platform_;
  PathMapper& mapper_;
  const Setup setup_;
  std::vector<std::string> lines_;
  std::map<AreaNumber, std::vector<std::string>> area_lines_;
  std::vector<std::string> file_lines_;
  std::vector<Need> needs_;
  // The Tosscan index is rebuilt by a repair: it is not whole, or an entry
  // points at no record of its tag. Its commit then holds every area of the
  // table that has a Tosscan record in use, each with the record's offset.
  bool tosscan_rebuild_ = false;
  std::vector<std::pair<SlotInfo, uint64_t>> tosscan_served_;
  // Areas whose record a repair changes as the sysop asked: adopted
  // (kEchoforge) or given up (kSysop).
  std::vector<std::pair<SlotInfo, Whose>> reassigned_;
  struct Counts {
    int areas = 0, agree = 0, missing = 0, no_area = 0, doubled = 0, not_whole = 0, hand_made = 0,
        sysops = 0;
  } counts_;
};

}  // namespace echoforge

#endif  // ECHOFORGE_CONTROL_CHECK_H_
