#ifndef ECHOFORGE_CONTROL_CHECK_H_
#define ECHOFORGE_CONTROL_CHECK_H_

// echoforge --check and --repair. What a run makes of an area must agree
// across the table's slot and the entries of every configured output (a
// list line, a record and its index entry, a line and the directory it
// names), each output reading its own (outputs/entry_reading.h). Some
// ways to lose an entry remain by design (a list that could not be
// reopened, a directory that could not be made, a file changed since an
// interrupted run), and a sysop's tools change the table without the
// lists; the check reads every file back and says where they disagree, and
// the repair gives each area the entries it lacks, through the journal and
// the commit of a run. It never removes or rewrites an entry, but where an
// output's entries are all made anew from others (an index from its
// records: EntryReading::Rebuilds).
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
#include <memory>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bbs/area_table.h"
#include "commit/areas_record.h"
#include "commit/change.h"
#include "common/status.h"
#include "outputs/area_output.h"
#include "outputs/entry_reading.h"

namespace echoforge {

// One entry a repair writes, for its report: "Area 5 NEWECHO: wrote its
// line in `/bbs/areas.lst`".
struct RepairEntry {
  uint16_t area = 0;  // index into the commit's areas
  // The file whose lost entries name it when it cannot be made: its
  // output's first (RunFile::told_as), or the record.
  FileRole role = FileRole::kAreasRecord;
  std::string done;     // the line of the report
  std::string would;    // the same, for a dry run
  bool counted = true;  // an entry of a list, not a change of the record
};

class AreaCheck {
 public:
  struct Setup {
    // The journal's record of echoforge's areas; null where it keeps none.
    const AreasRecord* record = nullptr;
    // Where a repair's commit changes the record: the journal, when it may
    // keep it (Journal::CanRecord); empty when it may not.
    std::string record_file;
    // Tags (in lower case) the sysop adopts as echoforge's, or gives up
    // as theirs: --adopt and --disown.
    std::set<std::string> adopt, disown;
  };

  // `outputs`: the run's, in the order it plans them.
  AreaCheck(std::vector<AreaOutput*> outputs, Setup setup)
      : outputs_(std::move(outputs)), setup_(std::move(setup)) {}

  // Reads every output's files back, reading only, and compares them with
  // the table's areas in use. `pending`: the commit the journal `journal`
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
  // those that lack an entry of an output, each with the entry a run
  // writes for it or the part of it that is missing. The node is 0/0,
  // which the table does not keep; the area's Type, and with RemoteAccess
  // its Days and Maxi, are the table's. Its table changes write what the
  // slots hold (Commit::IsRepair). `leave`: areas left out. *entries: what
  // it writes; *lost: entries that cannot be worked out now (as Plan has
  // them); *notes: entries no repair makes, as report lines.
  Status PlanRepair(AreaTable& table, const std::vector<AreaNumber>& leave, Commit* commit,
                    std::vector<RepairEntry>* entries, LostEntries* lost,
                    std::vector<std::string>* notes) const;

 private:
  struct Need {
    std::vector<Lack> lacks;  // per output
    SlotInfo slot;            // its number, its tag and its properties, as the table keeps them
    bool recorded = false;    // the record has it as echoforge's already
  };
  // Whether the area in `slot` is echoforge's, and whether the record has
  // it so already.
  bool IsOurs(const SlotInfo& slot, bool any_entry_of_ours, bool* recorded) const;
  void AreaLine(AreaNumber number, const std::string& tag, const std::string& text);

  const std::vector<AreaOutput*> outputs_;
  const Setup setup_;
  std::vector<std::unique_ptr<EntryReading>> readings_;  // per output
  std::vector<SlotInfo> slots_;
  std::vector<std::string> lines_;
  std::map<AreaNumber, std::vector<std::string>> area_lines_;
  std::vector<std::string> file_lines_;
  std::vector<Need> needs_;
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
