#ifndef ECHOFORGE_TESTS_SUPPORT_RUN_FIXTURE_H_
#define ECHOFORGE_TESTS_SUPPORT_RUN_FIXTURE_H_

// The set-ups and report texts that the tests of whole in-process runs
// share (src/control/run_*_test.cpp).

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "commit/journal.h"
#include "support/scratch.h"

namespace echoforge::testing {

// What a report shows before its first tag: the banner, and the two lines
// that the notes on the control file would stand between.
inline const std::string kStart = BannerLine() + "\n\n";
// The end of the report of a run that went through.
inline const std::string kDone = std::string(52, ' ') + "\nDone ...\n";

// A file's path as the run names it in its report: full, with links
// resolved where the host resolves them.
std::string RealPathOf(const std::string& path);

// The journal of a table in the scratch directory: beside it, named after
// its path with links resolved.
std::string JournalOf(const ScratchDir& dir, const std::string& table = "config.bbs");

// Another run at work on the table: its journal, opened and locked, as
// long as *held is open.
bool HoldTable(Platform& platform, const ScratchDir& dir, std::unique_ptr<File>* held);

// The mail directory "mail/" with one message per tag, named 1.msg, 2.msg...
void Mail(const ScratchDir& dir, std::initializer_list<std::string> first_lines);

// The table, an empty Areas list and a control file naming mail/, both.
void MailToQbbs(const ScratchDir& dir, const Bytes& table);

// A run over D'Bridge records into a QuickBBS table with the given names.
struct DbridgeRun {
  DbridgeRun(std::initializer_list<std::string> tags, const std::vector<std::string>& names);
  ScratchDir dir;
};

// A run over D'Bridge records into QuickBBS with the FrontDoor, Areas and
// Dutchie outputs.
struct ListsRun : DbridgeRun {
  explicit ListsRun(std::initializer_list<std::string> tags);
};

// More lines behind a run's control file.
void AddLines(const DbridgeRun& run, const std::vector<std::string>& extra);

// The commit a run records, as a run killed right after it left it in the
// journal: nothing of it made yet.
Commit LeftInTheJournal(const ScratchDir& dir);

}  // namespace echoforge::testing

#endif  // ECHOFORGE_TESTS_SUPPORT_RUN_FIXTURE_H_
