#ifndef ECHOFORGE_TESTS_SUPPORT_AGREEING_BBS_H_
#define ECHOFORGE_TESTS_SUPPORT_AGREEING_BBS_H_

#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "common/area_types.h"
#include "control/run.h"
#include "platform/platform.h"
#include "support/captured_run.h"
#include "support/faulty_platform.h"
#include "support/fixtures.h"
#include "support/scratch.h"

namespace echoforge::testing {

// A BBS whose files agree, for --check and --repair: the sysop's own area
// FIDONEWS in slot 1, with an entry in another layout than ours in every
// list (a folder record of FrontDoor's setup, a Tosscan record with its own
// description, an AREAS.BBS line with a zone, a hand-written Dutchie line),
// and the three areas NEWONE, NEWTWO and NEWTHREE, which a real run made
// from the mail (nodes 500/12, 500/13, 500/14) as Areas 2, 3 and 4 with
// all four outputs. Every path of the control file is absolute.
class AgreeingBbs {
 public:
  explicit AgreeingBbs(BbsTable table = BbsTable::kQbbs);

  // An in-process run in the BBS's directory, with the fault when given.
  CapturedRun Run(RunOptions options = {}, const Fault& fault = Fault{}) const;
  CapturedRun Check() const;
  CapturedRun Repair(bool dry_run = false) const;

  // Every file and directory below the BBS, with its bytes and its time of
  // last change: what a run that writes nothing leaves as it is.
  using State = std::map<std::string, std::pair<std::string, std::filesystem::file_time_type>>;
  State Now() const;

  // Damage, one change at a time.
  void RemoveLine(const std::string& list, const std::string& containing) const;
  void Erase(const std::string& file, std::size_t offset, std::size_t size) const;
  void Append(const std::string& file, const std::string& bytes) const;
  // Sets the Tosscan index's length field.
  void SetIndexLength(uint16_t length) const;
  // The sysop's editor empties the slot's name.
  void ClearSlot(int slot) const;
  // One change in every output at once: a directory and a whole Dutchie
  // entry (NEWONE, NEWTHREE), an index entry whose record stands and a
  // line (NEWTWO), a folder record (NEWTHREE). Returns what the files hold
  // once a repair has mended it, built from the layouts.
  std::map<std::string, std::string> DamageEveryOutput() const;
  // The Tosscan files as a run refuses them, which a repair rebuilds and
  // completes in one commit: the index's length ends inside its second
  // entry (NEWONE's), NEWTHREE's record is cut off after 300 bytes; and
  // NEWTWO's Areas line is missing. Returns what the files hold once
  // mended.
  std::map<std::string, std::string> DamageTosscan() const;
  // The files as `want` has them, the directories of all three areas, no
  // journal left, and a check that finds everything agreeing.
  void ExpectRepaired(const std::map<std::string, std::string>& want) const;
  // One more message, numbered behind the others.
  void AddMail(const std::string& tag, FeedNode feed);

  std::string Path(std::string_view name) const { return dir.Path(name); }
  std::string Journal() const;  // the table's journal, named as the run names it

  // The entries a run writes, built from the layouts, not by the code under
  // test.
  static std::string AreasLine(int number, const std::string& tag, const std::string& feed);
  // `directory`: the name its path column gives, when not the tag's first 12.
  std::string DutchieLine(const std::string& tag, const std::string& feed,
                          const std::string& directory = "") const;
  static std::string FolderRecord(const std::string& tag, int number);
  static std::string TosscanRecord(const std::string& tag, int number);
  static std::string IndexEntry(const std::string& tag, uint32_t record);
  // Where areafile.fd holds its record n (from 1).
  static uint32_t RecordOffset(int n) { return 4 + 650 * uint32_t(n - 1); }

  ScratchDir dir;
  const TableLayout& layout;
  std::string table;  // layout.file
  int mail = 3;       // the messages in mail/
};

}  // namespace echoforge::testing

#endif  // ECHOFORGE_TESTS_SUPPORT_AGREEING_BBS_H_
