/*
 * Runs the whole program against small BBS trees in scratch directories and compares console
 * lines, exit codes and file bytes with what a check, a repair, a run and their dry runs must
 * give. The table-driven tests damage a set-up, take a snapshot, let the reading modes prove they
 * change nothing, and only then let a repair write; that order matters, because the snapshot is
 * also the base of the expected result. Faults injected into a run leave a commit in the journal
 * for the next command to finish or drop. The later tests build their own trees around a control
 * file.
 */
#include "control/check.h"

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "commit/journal.h"
#include "control/journal_version.h"
#include "support/agreeing_bbs.h"
#include "support/fixtures.h"
#include "support/scratch.h"

namespace echoforge {
namespace {

using testing::AgreeingBbs;
using testing::Bytes;
using testing::ExpectedDutchieLine;
using testing::Fault;

// Turns bytes into a string so that they can stand in the map of expected contents, which is
// compared with files read as strings. Zero bytes survive, since the length comes from the
// iterators and not from a terminator.
std::string Record(const Bytes& b) { return std::string(b.begin(), b.end()); }

// ---------------------------------------------------------------------------
// Damaged set-ups, each made from an agreeing one by one change.

std::vector<std::string> Lines(const std::string& console) {
  // Splits at each newline and keeps empty lines, so "a\n\nb\n" gives three entries. Text behind
  // the last newline is dropped: a comparison through this function does not notice an unfinished
  // last line.
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = console.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(console.substr(at, end - at));
  }
  return lines;
}

// Takes its first list by value and appends to that copy. The cases rely on this: they pass the
// check's lines to build the repair's, and the check's list must stay as it was.
std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Lists what stands directly in the directory, plain files included, which one case below counts
// on. The names come back sorted because directory_iterator promises no order, so expected lists
// must be written in byte order: NEWFOU0 before NEWONE, and NEWFOUR before NEWFOUR~1.
std::vector<std::string> DirectoriesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What each case must give.
struct Expected {
  std::vector<std::string> check;  // the lines of --check, its summary last
  // 1 when the check finds something to mend or to finish, 0 when all agrees. A hand-made entry
  // alone leaves it at 0.
  int check_code = 0;
  std::vector<std::string> repair;  // the lines of --repair, its last included
  // Tells whether the repair changed something, not whether all agrees afterwards. A stray list
  // entry gives check_code 1 and repair_code 0, because the repair leaves it alone; finishing a
  // journal gives 1 even with "Wrote 0 entries.".
  int repair_code = 0;
  // Whole contents keyed by the file's name in the tree. The cases build them from the file as the
  // damage left it, so such an expression must be evaluated after the damage is done. Files not
  // named here must come out of the repair unchanged.
  std::map<std::string, std::string> written;  // files a repair changes, as it leaves them
  std::vector<std::string> directories = {"NEWONE", "NEWTHREE", "NEWTWO"};  // in dut/ after it
  // False where the remaining disagreement is left to the sysop: the second check then still
  // returns 1, while a second repair returns 0 in both cases.
  bool mended = true;  // a second --check finds everything agreeing
};

// The tail of the summary for the agreeing set-up. It starts with its own semicolon because
// Summary puts it straight behind "doubled"; trees without hand-made entries pass an empty tail
// instead.
const char kHandMade[] = "; 4 entries not made by echoforge";

// `sysops`: the areas of the table that are the sysop's, as the record of
// echoforge's areas has them (the agreeing BBS's FIDONEWS).
std::string Summary(int areas, int agree, int missing, int no_area, int doubled,
                    const char* tail = kHandMade, int sysops = 0) {
  // Summary(4, 2, 1, 0, 0, kHandMade, 1) gives "4 areas checked: 2 agree, 1 with missing entries,
  // 1 the sysop's, 0 entries naming no area, 0 doubled; 4 entries not made by echoforge". The
  // sysop's part is left out at 0, and the singular is used for exactly 1. Agreeing, missing and
  // sysop's areas need not add up to the total: an area with a doubled entry is in none of the
  // three.
  return std::to_string(areas) + (areas == 1 ? " area" : " areas") +
         " checked: " + std::to_string(agree) + " agree, " + std::to_string(missing) +
         " with missing entries, " +
         (sysops > 0 ? std::to_string(sysops) + " the sysop's, " : std::string()) +
         std::to_string(no_area) + (no_area == 1 ? " entry" : " entries") + " naming no area, " +
         std::to_string(doubled) + " doubled" + tail;
}

TEST(Check, DamagedSetUpsAreFoundAndRepaired) {
  using B = AgreeingBbs;
  // Messages set file names between backquotes, with the path as the control file gives it.
  const auto q = [](const B& b, const char* name) { return "`" + b.Path(name) + "`"; };
  // Built with a count because a literal of zero bytes would end at its first zero and give an
  // empty string.
  const std::string fdx_head = std::string(4, '\0');
  // Builds a complete index image from tags and record numbers: 4 zero bytes, the length of the
  // entries, 5 zero bytes, then the entries, so the head takes 10 bytes. The length is put in a
  // single byte, which holds while the entries stay below 256 bytes; the four agreeing ones take
  // 17 + 15 + 15 + 17 = 64.
  const auto index = [&](std::initializer_list<std::pair<std::string, int>> entries) {
    std::string e;
    // An entry stores the byte offset of its record, not its number. With a 4-byte head and
    // 650-byte records, record 4 is at 4 + 3 * 650 = 1954. The order of the list given is the
    // order in the file.
    for (const auto& [tag, record] : entries) e += B::IndexEntry(tag, B::RecordOffset(record));
    return fdx_head + char(e.size()) + std::string(5, '\0') + e;
  };
  const struct {
    const char* name;
    // Breaks the set-up it is given and returns what check and repair must make of it. Doing both
    // in one function lets the expected contents be read from the tree just after the damage.
    std::function<Expected(B&)> damage;
  } kCases[] = {
      {"a line missing in the Areas list",
       [&](B& b) {
         // The other files still name Area 3, so it counts as one area with missing entries: 2
         // agree, 1 lacks an entry and 1 is the sysop's, 4 in all.
         b.RemoveLine("areas.lst", "NEWTWO");
         Expected e;
         e.check = {"Area 3 NEWTWO: no line in " + q(b, "areas.lst"),
                    Summary(4, 2, 1, 0, 0, kHandMade, 1)};
         e.check_code = 1;
         e.repair = Joined(
             e.check, {"Area 3 NEWTWO: wrote its line in " + q(b, "areas.lst"), "Wrote 1 entry."});
         e.repair_code = 1;
         // The repaired line goes to the end of the list, behind Area 4, and not back to its old
         // place. Its address is 0/0 where the lines made from mail carry the sending node, such
         // as 500/12. The FIDONEWS line is in a layout of its own and must pass through untouched.
         e.written["areas.lst"] = "1 FIDONEWS 2:2500/1\r\n" + B::AreasLine(2, "NEWONE", "500/12") +
                                  B::AreasLine(4, "NEWTHREE", "500/14") +
                                  B::AreasLine(3, "NEWTWO", "0/0");
         return e;
       }},
      {"a line missing in the Dutchie list: its directory is the area's",
       [&](B& b) {
         // The directory dut/NEWTWO stays, so the repair must say that it names the directory and
         // not that it made one.
         b.RemoveLine("dutchie.lst", "NEWTWO_defined");
         Expected e;
         e.check = {"Area 3 NEWTWO: no line in " + q(b, "dutchie.lst"),
                    Summary(4, 2, 1, 0, 0, kHandMade, 1)};
         e.check_code = 1;
         e.repair = Joined(e.check, {"Area 3 NEWTWO: wrote its line in " + q(b, "dutchie.lst") +
                                         ", naming its directory " + q(b, "dut/NEWTWO"),
                                     "Wrote 1 entry."});
         e.repair_code = 1;
         // Read after the line was removed, so this is the damaged list with the new line behind
         // it.
         e.written["dutchie.lst"] = b.dir.Read("dutchie.lst") + b.DutchieLine("NEWTWO", "0/0");
         return e;
       }},
      {"a folder record missing",
       [&](B& b) {
         // Takes out the third record: the first two fill bytes 0 to 243, and the next 122 bytes
         // from 244 are NEWTWO's.
         b.Erase("folder.fd", 2 * 122, 122);
         Expected e;
         e.check = {"Area 3 NEWTWO: no folder record in " + q(b, "folder.fd"),
                    Summary(4, 2, 1, 0, 0, kHandMade, 1)};
         e.check_code = 1;
         e.repair = Joined(
             e.check,
             {"Area 3 NEWTWO: wrote its folder record in " + q(b, "folder.fd"), "Wrote 1 entry."});
         e.repair_code = 1;
         // The record is appended, so the file then holds the areas in the order 1, 2, 4, 3. The
         // record is made for area number 3, whatever its place in the file.
         e.written["folder.fd"] = b.dir.Read("folder.fd") + B::FolderRecord("NEWTWO", 3);
         return e;
       }},
      {"a Tosscan index entry missing: its record stands",
       [&](B& b) {
         // The entry begins behind the 10-byte head, FIDONEWS with 17 bytes and NEWONE with 15,
         // that is at offset 42, and is 15 bytes long.
         b.Erase("ts/areafile.fdx", 10 + 17 + 15, 15);
         // The length field has to follow the cut, 64 - 15 = 49. Left at 64 it would point past
         // the end, and the index would count as not whole, which is a different damage with
         // different lines.
         b.SetIndexLength(17 + 15 + 17);
         Expected e;
         e.check = {"Area 3 NEWTWO: its record in " + q(b, "ts/areafile.fd") +
                        " (record 3) has no index entry in " + q(b, "ts/areafile.fdx"),
                    Summary(4, 2, 1, 0, 0, kHandMade, 1)};
         e.check_code = 1;
         e.repair = Joined(e.check, {"Area 3 NEWTWO: wrote the index entry of its record in " +
                                         q(b, "ts/areafile.fdx"),
                                     "Wrote 1 entry."});
         e.repair_code = 1;
         // The record itself was never lost, so the new entry points to record 3 again and stands
         // behind NEWTHREE's. The area file is not among the changed files: a second record for
         // the area would be a failure here.
         e.written["ts/areafile.fdx"] =
             index({{"FIDONEWS", 1}, {"NEWONE", 2}, {"NEWTHREE", 4}, {"NEWTWO", 3}});
         return e;
       }},
      {"a Tosscan area missing, record and index entry",
       [&](B& b) {
         // The last record begins at 1954, so the cut leaves exactly three whole records and no
         // partial one.
         b.Erase("ts/areafile.fd", B::RecordOffset(4), 650);
         // NEWTHREE's entry begins at 10 + 17 + 15 + 15 = 57 and ends the file at 74; the length
         // below falls to 47 to match.
         b.Erase("ts/areafile.fdx", 10 + 17 + 15 + 15, 17);
         b.SetIndexLength(17 + 15 + 15);
         Expected e;
         e.check = {"Area 4 NEWTHREE: no record in " + q(b, "ts/areafile.fd") +
                        " and no index entry in " + q(b, "ts/areafile.fdx"),
                    Summary(4, 2, 1, 0, 0, kHandMade, 1)};
         e.check_code = 1;
         e.repair =
             Joined(e.check, {"Area 4 NEWTHREE: wrote its record in " + q(b, "ts/areafile.fd") +
                                  " and its index entry in " + q(b, "ts/areafile.fdx"),
                              "Wrote 1 entry."});
         e.repair_code = 1;
         // Record and index entry are counted as one entry in "Wrote 1 entry.", and the new entry
         // must point to the place where the record was appended.
         e.written["ts/areafile.fd"] =
             b.dir.Read("ts/areafile.fd") + B::TosscanRecord("NEWTHREE", 4);
         e.written["ts/areafile.fdx"] =
             index({{"FIDONEWS", 1}, {"NEWONE", 2}, {"NEWTWO", 3}, {"NEWTHREE", 4}});
         return e;
       }},
      {"a Dutchie directory missing",
       [&](B& b) {
         // std::filesystem::remove takes a directory only when it is empty, which holds here
         // because the set-up puts nothing into it.
         std::filesystem::remove(b.Path("dut/NEWTWO"));
         Expected e;
         e.check = {"Area 3 NEWTWO: its line in " + q(b, "dutchie.lst") +
                        " (line 3) names the directory " + q(b, "dut/NEWTWO") +
                        ", which is missing",
                    Summary(4, 2, 1, 0, 0, kHandMade, 1)};
         e.check_code = 1;
         e.repair = Joined(e.check, {"Area 3 NEWTWO: made its directory " + q(b, "dut/NEWTWO") +
                                         ", which its line in " + q(b, "dutchie.lst") + " names",
                                     "Wrote 1 entry."});
         // No file content is expected to change: the line was right, and just the directory it
         // names is made. The default list of directories proves that it came back.
         e.repair_code = 1;
         return e;
       }},
      {"a list entry for an area the table lacks",
       [&](B& b) {
         b.Append("areas.lst", B::AreasLine(9, "GONE.ECHO", "500/1"));
         Expected e;
         e.check = {q(b, "areas.lst") + " line 5: Area 9 GONE.ECHO is not in the table",
                    Summary(4, 3, 0, 1, 0, kHandMade, 1)};
         e.check_code = 1;
         e.repair = Joined(e.check, {"Wrote 0 entries."});
         e.mended = false;  // the sysop's to remove
         return e;
       }},
      {"an area the sysop's editor took out of the table",
       [&](B& b) {
         // Clearing the slot orphans the area's entries in four files. The Dutchie line carries no
         // area number, so its message names the tag alone, while the other three give "Area 3".
         // The table then has 3 areas, and none of them is missing anything.
         b.ClearSlot(3);
         Expected e;
         e.check = {q(b, "folder.fd") + " record 3: Area 3 NEWTWO is not in the table",
                    q(b, "ts/areafile.fd") + " record 3: Area 3 NEWTWO is not in the table",
                    q(b, "areas.lst") + " line 3: Area 3 NEWTWO is not in the table",
                    q(b, "dutchie.lst") + " line 3: NEWTWO is not in the table",
                    "3 areas checked: 2 agree, 0 with missing entries, 1 the sysop's, 4 entries "
                    "naming no area, 0 doubled; 4 entries not made by echoforge"};
         e.check_code = 1;
         e.repair = Joined(e.check, {"Wrote 0 entries."});
         e.mended = false;
         return e;
       }},
      {"an area moved to another slot",
       [&](B& b) {
         // Slot 3 is emptied first and the name then put into slot 9, so the table holds the tag
         // once, under a number the other files do not know.
         b.ClearSlot(3);
         std::string t = b.dir.Read(b.table);
         const std::size_t at =
             b.table == "config.bbs" ? testing::kQbbsEntry(9) : testing::kRaRecord(9);
         // The name is stored with its length in front: one byte 6, then the six letters, 7 bytes
         // in all. The replacement has the same size as what it covers, so the table keeps its
         // length and the slots behind it their places.
         t.replace(at, 7, std::string(1, '\6') + "NEWTWO");
         b.dir.Write(b.table, t);
         Expected e;
         // Area 9 lacks three entries and not four: the Dutchie line has no number and serves the
         // tag wherever the table keeps it. For the same reason just three old entries name no
         // area.
         e.check = {"Area 9 NEWTWO: no folder record in " + q(b, "folder.fd"),
                    "Area 9 NEWTWO: no record in " + q(b, "ts/areafile.fd") +
                        " and no index entry in " + q(b, "ts/areafile.fdx"),
                    "Area 9 NEWTWO: no line in " + q(b, "areas.lst"),
                    q(b, "folder.fd") +
                        " record 3: Area 3 NEWTWO is not in the table (it has "
                        "NEWTWO as Area 9)",
                    q(b, "ts/areafile.fd") +
                        " record 3: Area 3 NEWTWO is not in the table (it has "
                        "NEWTWO as Area 9)",
                    q(b, "areas.lst") +
                        " line 3: Area 3 NEWTWO is not in the table (it has NEWTWO "
                        "as Area 9)",
                    "4 areas checked: 2 agree, 1 with missing entries, 1 the sysop's, 3 entries "
                    "naming no area, 0 doubled; 4 entries not made by echoforge"};
         e.check_code = 1;
         // A second entry for the tag, under the new number, would give the
         // lists one tag twice: the old entries are the sysop's to mend.
         const std::string first = "; that entry is the sysop's to mend first";
         e.repair = Joined(e.check, {"No entry for NEWTWO in " + q(b, "folder.fd") +
                                         ": record 3 there names it as Area 3" + first,
                                     "No entry for NEWTWO in " + q(b, "ts/areafile.fd") +
                                         ": record 3 there names it as Area 3" + first,
                                     "No entry for NEWTWO in " + q(b, "areas.lst") +
                                         ": line 3 there names it as Area 3" + first,
                                     "Wrote 0 entries."});
         e.mended = false;  // the entries of Area 3 are left to the sysop
         return e;
       }},
      {"a doubled line",
       [&](B& b) {
         b.Append("areas.lst", B::AreasLine(2, "NEWONE", "500/12"));
         Expected e;
         e.check = {"Area 2 NEWONE: 2 lines in " + q(b, "areas.lst") + " (lines 2 and 5)",
                    Summary(4, 2, 0, 0, 1, kHandMade, 1)};
         e.check_code = 1;
         e.repair = Joined(e.check, {"Wrote 0 entries."});
         e.mended = false;
         return e;
       }},
      {"a hand-made line in another layout",
       [&](B& b) {
         // Area 5 is not in the table, yet no disagreement is reported, because a line that does
         // not have echoforge's layout is not held against the table. It raises the count of
         // entries not made by echoforge from 4 to 5, and both codes stay 0.
         b.Append("areas.lst", "5 SYSOP.CHAT 2:2500/1\r\n");
         Expected e;
         e.check = {Summary(4, 3, 0, 0, 0, "; 5 entries not made by echoforge", 1)};
         e.repair = Joined(e.check, {"Wrote 0 entries."});
         return e;
       }},
      {"a hand-made line standing for an area's own",
       [&](B& b) {
         // The hand-made line has another layout but names Area 3 and its tag, and that is enough
         // for the area to have its line. A repair that looked for its own layout alone would add
         // a second one.
         b.RemoveLine("areas.lst", "NEWTWO");
         b.Append("areas.lst", "3 NEWTWO 2:500/13\r\n");
         Expected e;
         e.check = {Summary(4, 3, 0, 0, 0, "; 5 entries not made by echoforge", 1)};
         e.repair = Joined(e.check, {"Wrote 0 entries."});
         return e;
       }},
      {"a pending journal",
       [&](B& b) {
         b.AddMail("NEWFOUR", {500, 15});
         // The table's write fails after the commit reached the journal, so the run ends with the
         // error's number as its exit code and the tree holds nothing of NEWFOUR outside the
         // journal.
         const auto stopped = b.Run({}, Fault::Named("write " + b.Path(b.table), EIO));
         EXPECT_EQ(stopped.code, EIO);
         Expected e;
         // The check does not finish the journal. It names the pending area in a line of its own
         // and counts the 4 areas the table has now.
         e.check = {"Area 5 NEWFOUR: the next run finishes area NEWFOUR, which the journal `" +
                        b.Journal() + "` holds",
                    Summary(4, 3, 0, 0, 0, kHandMade, 1)};
         e.check_code = 1;
         // Finished first, as a run would: the journal keeps its node.
         e.repair = {"Finished area NEWFOUR as Area 5, which an earlier run left unfinished",
                     Summary(5, 4, 0, 0, 0, kHandMade, 1), "Wrote 0 entries."};
         e.repair_code = 1;
         // The journal's entries are made in all the files, table included. The expected table is
         // worked out from its bytes before the repair, with slot 5 filled from the default
         // profile.
         e.written[b.table] = Record(
             testing::ExpectedQbbsFile(b.dir.ReadBytes(b.table), 5, "NEWFOUR", NewAreaProfile()));
         // The address is 500/15 and not 0/0: this entry comes from the journal, where the node of
         // the mail was kept.
         e.written["areas.lst"] = b.dir.Read("areas.lst") + B::AreasLine(5, "NEWFOUR", "500/15");
         e.written["dutchie.lst"] = b.dir.Read("dutchie.lst") + b.DutchieLine("NEWFOUR", "500/15");
         e.written["folder.fd"] = b.dir.Read("folder.fd") + B::FolderRecord("NEWFOUR", 5);
         e.written["ts/areafile.fd"] =
             b.dir.Read("ts/areafile.fd") + B::TosscanRecord("NEWFOUR", 5);
         e.written["ts/areafile.fdx"] = index(
             {{"FIDONEWS", 1}, {"NEWONE", 2}, {"NEWTWO", 3}, {"NEWTHREE", 4}, {"NEWFOUR", 5}});
         e.directories = {"NEWFOUR", "NEWONE", "NEWTHREE", "NEWTWO"};
         return e;
       }},
      // The damage the fault tests leave.
      {"a Dutchie entry lost to a directory that could not be made",
       [&](B& b) {
         // A run that fails to make one directory goes on: it reports the entry it left out and
         // ends with 1, and the area stands in the other files. The check then finds exactly the
         // Dutchie line missing.
         b.AddMail("NEWFOUR", {500, 15});
         const auto made =
             b.Run({}, Fault::Named("make directory " + b.Path("dut/NEWFOUR"), EEXIST));
         EXPECT_EQ(made.code, 1);
         EXPECT_NE(made.console.find("No entry for NEWFOUR in " + q(b, "dutchie.lst") +
                                     ": its directory " + q(b, "dut/NEWFOUR") +
                                     " could not be made (File exists)"),
                   std::string::npos)
             << made.console;
         Expected e;
         e.check = {"Area 5 NEWFOUR: no line in " + q(b, "dutchie.lst"),
                    Summary(5, 3, 1, 0, 0, kHandMade, 1)};
         e.check_code = 1;
         // Two actions in one line, since the directory was not there either. They still count as
         // one entry.
         e.repair = Joined(e.check, {"Area 5 NEWFOUR: made its directory " + q(b, "dut/NEWFOUR") +
                                         " and wrote its line in " + q(b, "dutchie.lst"),
                                     "Wrote 1 entry."});
         e.repair_code = 1;
         e.written["dutchie.lst"] = b.dir.Read("dutchie.lst") + b.DutchieLine("NEWFOUR", "0/0");
         e.directories = {"NEWFOUR", "NEWONE", "NEWTHREE", "NEWTWO"};
         return e;
       }},
      // A run names the directory of a tag whose name is taken with a
      // variant; the repair finds it by that name.
      {"a Dutchie line lost whose directory has a variant name",
       [&](B& b) {
         // With a plain file of that name in the way, the run cannot use dut/NEWFOUR and takes the
         // variant dut/NEWFOUR~1.
         b.dir.Write("dut/NEWFOUR", "");  // a file in the way
         b.AddMail("NEWFOUR", {500, 15});
         const auto made = b.Run();
         EXPECT_EQ(made.code, 1) << made.console;
         EXPECT_TRUE(std::filesystem::is_directory(b.Path("dut/NEWFOUR~1")));
         EXPECT_NE(b.dir.Read("dutchie.lst").find(b.DutchieLine("NEWFOUR", "500/15", "NEWFOUR~1")),
                   std::string::npos);
         // Now nothing but the directory itself tells which name the run chose. The repair must
         // find NEWFOUR~1 again and not make another directory.
         b.RemoveLine("dutchie.lst", "NEWFOUR_defined");
         Expected e;
         e.check = {"Area 5 NEWFOUR: no line in " + q(b, "dutchie.lst"),
                    Summary(5, 3, 1, 0, 0, kHandMade, 1)};
         e.check_code = 1;
         e.repair = Joined(e.check, {"Area 5 NEWFOUR: wrote its line in " + q(b, "dutchie.lst") +
                                         ", naming its directory " + q(b, "dut/NEWFOUR~1"),
                                     "Wrote 1 entry."});
         e.repair_code = 1;
         e.written["dutchie.lst"] =
             b.dir.Read("dutchie.lst") + b.DutchieLine("NEWFOUR", "0/0", "NEWFOUR~1");
         // NEWFOUR is the plain file, which the listing includes; it has to survive the repair.
         e.directories = {"NEWFOUR", "NEWFOUR~1", "NEWONE", "NEWTHREE", "NEWTWO"};
         return e;
       }},
      // Earlier versions named a variant by its last character: 0 to 9,
      // then A to Z. Those directories stay their areas'.
      {"a Dutchie line lost whose directory an earlier version named",
       [&](B& b) {
         b.AddMail("NEWFOUR", {500, 15});
         EXPECT_EQ(b.Run().code, 1);
         // Gives the directory the older form of variant, NEWFOUR with its last character replaced
         // by 0. With the line removed as well, the repair has to recognise that form from the
         // name alone.
         std::filesystem::rename(b.Path("dut/NEWFOUR"), b.Path("dut/NEWFOU0"));
         b.RemoveLine("dutchie.lst", "NEWFOUR_defined");
         Expected e;
         e.check = {"Area 5 NEWFOUR: no line in " + q(b, "dutchie.lst"),
                    Summary(5, 3, 1, 0, 0, kHandMade, 1)};
         e.check_code = 1;
         e.repair = Joined(e.check, {"Area 5 NEWFOUR: wrote its line in " + q(b, "dutchie.lst") +
                                         ", naming its directory " + q(b, "dut/NEWFOU0"),
                                     "Wrote 1 entry."});
         e.repair_code = 1;
         e.written["dutchie.lst"] =
             b.dir.Read("dutchie.lst") + b.DutchieLine("NEWFOUR", "0/0", "NEWFOU0");
         e.directories = {"NEWFOU0", "NEWONE", "NEWTHREE", "NEWTWO"};
         return e;
       }},
      {"a directory an earlier version named, missing",
       [&](B& b) {
         b.AddMail("NEWFOUR", {500, 15});
         EXPECT_EQ(b.Run().code, 1);
         std::filesystem::remove(b.Path("dut/NEWFOUR"));
         std::string list = b.dir.Read("dutchie.lst");
         const std::string line = b.DutchieLine("NEWFOUR", "500/15");
         const std::size_t at = list.find(line);
         EXPECT_NE(at, std::string::npos);
         list.replace(at, line.size(), b.DutchieLine("NEWFOUR", "500/15", "NEWFOU0"));
         b.dir.Write("dutchie.lst", list);
         Expected e;
         e.check = {"Area 5 NEWFOUR: its line in " + q(b, "dutchie.lst") +
                        " (line 5) names the directory " + q(b, "dut/NEWFOU0") +
                        ", which is missing",
                    Summary(5, 3, 1, 0, 0, kHandMade, 1)};
         e.check_code = 1;
         // The repair follows the name in the line and makes NEWFOU0. Making NEWFOUR, the name a
         // run would choose today, would leave the line pointing at nothing.
         e.repair = Joined(e.check, {"Area 5 NEWFOUR: made its directory " + q(b, "dut/NEWFOU0") +
                                         ", which its line in " + q(b, "dutchie.lst") + " names",
                                     "Wrote 1 entry."});
         e.repair_code = 1;
         e.directories = {"NEWFOU0", "NEWONE", "NEWTHREE", "NEWTWO"};
         return e;
       }},
      // NEWFOUR~1 is the first choice of one tag and a variant of another:
      // it is the area's whose first choice it is.
      {"two Dutchie lines lost, one directory that is the name of both tags",
       [&](B& b) {
         b.AddMail("NEWFOUR", {500, 15});
         b.AddMail("NEWFOUR~1", {500, 16});
         EXPECT_EQ(b.Run().code, 1);
         // Just the first tag's directory is removed, so NEWFOUR~1 is the one candidate left for
         // both tags. If Area 5 took it as its variant, two areas would share a directory; the
         // expected lines show Area 5 getting a new NEWFOUR and Area 6 keeping its own.
         std::filesystem::remove(b.Path("dut/NEWFOUR"));
         b.RemoveLine("dutchie.lst", "NEWFOUR_defined");
         b.RemoveLine("dutchie.lst", "NEWFOUR~1_defined");
         Expected e;
         e.check = {"Area 5 NEWFOUR: no line in " + q(b, "dutchie.lst"),
                    "Area 6 NEWFOUR~1: no line in " + q(b, "dutchie.lst"),
                    Summary(6, 3, 2, 0, 0, kHandMade, 1)};
         e.check_code = 1;
         e.repair = Joined(e.check, {"Area 5 NEWFOUR: made its directory " + q(b, "dut/NEWFOUR") +
                                         " and wrote its line in " + q(b, "dutchie.lst"),
                                     "Area 6 NEWFOUR~1: wrote its line in " + q(b, "dutchie.lst") +
                                         ", naming its directory " + q(b, "dut/NEWFOUR~1"),
                                     "Wrote 2 entries."});
         e.repair_code = 1;
         e.written["dutchie.lst"] = b.dir.Read("dutchie.lst") + b.DutchieLine("NEWFOUR", "0/0") +
                                    b.DutchieLine("NEWFOUR~1", "0/0");
         e.directories = {"NEWFOUR", "NEWFOUR~1", "NEWONE", "NEWTHREE", "NEWTWO"};
         return e;
       }},
      {"an Areas line lost to a list that could not be opened again",
       [&](B& b) {
         b.AddMail("NEWFOUR", {500, 15});
         // The fault strikes at the second opening of the list: the first one, when the run reads
         // it, succeeds, and the one for writing fails. The area is therefore made everywhere but
         // in this list.
         const auto made = b.Run({}, Fault::Named("open " + b.Path("areas.lst"), EACCES, 2));
         EXPECT_EQ(made.code, 1);
         EXPECT_NE(made.console.find("No entry for NEWFOUR in " + q(b, "areas.lst") +
                                     ": it could not be opened (Permission denied)"),
                   std::string::npos)
             << made.console;
         Expected e;
         e.check = {"Area 5 NEWFOUR: no line in " + q(b, "areas.lst"),
                    Summary(5, 3, 1, 0, 0, kHandMade, 1)};
         e.check_code = 1;
         e.repair = Joined(
             e.check, {"Area 5 NEWFOUR: wrote its line in " + q(b, "areas.lst"), "Wrote 1 entry."});
         e.repair_code = 1;
         e.written["areas.lst"] = b.dir.Read("areas.lst") + B::AreasLine(5, "NEWFOUR", "0/0");
         e.directories = {"NEWFOUR", "NEWONE", "NEWTHREE", "NEWTWO"};
         return e;
       }},
  };
  {
    // The undamaged tree first. If this fails, the expectations of the cases below mean little, as
    // they are all stated as changes from it.
    SCOPED_TRACE("the agreeing set-up");
    B b;
    const auto check = b.Check();
    EXPECT_EQ(check.code, 0);
    EXPECT_EQ(Lines(check.console), std::vector<std::string>{Summary(4, 3, 0, 0, 0, kHandMade, 1)});
  }
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new tree for every case, since the damage and the repairs change it.
    B b;
    // The damage may itself run the program, so it has to be finished before the snapshot below is
    // taken.
    const Expected e = c.damage(b);

    // The check reads everything and changes nothing, to the byte and the
    // time; so does the dry run of the repair.
    const B::State before = b.Now();
    const auto check = b.Check();
    EXPECT_EQ(check.code, e.check_code);
    EXPECT_EQ(Lines(check.console), e.check);
    EXPECT_EQ(check.errors, "");
    EXPECT_TRUE(b.Now() == before) << "the check changed a file";
    const auto dry = b.Repair(true);
    // The dry run returns the code of the real repair, so a caller can learn from it whether there
    // is anything to write.
    EXPECT_EQ(dry.code, e.repair_code);
    EXPECT_TRUE(b.Now() == before) << "the dry run of the repair changed a file";
    // The dry run's lines are derived from the real ones by changing the verbs, which keeps the
    // two reports from drifting apart.
    std::vector<std::string> would = e.repair;
    for (std::string& line : would) {
      // A line with two actions needs two replacements: "made its directory ... and wrote its
      // line" becomes "would make its directory ... and write its line", the second verb without a
      // "would" of its own. The colon in the first two patterns and the capital in the last keep
      // them from matching one another's text.
      for (const auto& [done, shown] :
           {std::pair{": wrote ", ": would write "}, std::pair{": made ", ": would make "},
            std::pair{" and wrote ", " and write "}, std::pair{"Wrote ", "Would write "}}) {
        if (const std::size_t at = line.find(done); at != std::string::npos) {
          line.replace(at, std::string(done).size(), shown);
        }
      }
      if (line.starts_with("Finished area")) line.clear();  // a dry run finishes nothing
    }
    std::erase(would, "");
    const std::vector<std::string> dry_lines = Lines(dry.console);
    if (e.repair.front().starts_with("Finished area")) {
      // Shown as the real run finishes it, and left out of the repair.
      EXPECT_EQ(dry_lines.front(), e.repair.front());
    } else {
      EXPECT_EQ(dry_lines, Joined(would, {"Dry run: nothing was changed."}));
    }

    // The repair writes what a run would have, and only that.
    std::map<std::string, std::string> want;
    // Starts from the contents before the repair and lays the expected changes over them, so a
    // file no case mentions is required to be unchanged. The first part of a state's entry is the
    // content; times are not compared here, as writing changes them.
    for (const auto& [name, content] : before) want[name] = content.first;
    for (const auto& [name, content] : e.written) want[name] = content;
    const auto repair = b.Repair();
    EXPECT_EQ(repair.code, e.repair_code);
    EXPECT_EQ(Lines(repair.console), e.repair);
    EXPECT_EQ(repair.errors, "");
    for (const auto& [name, content] : b.Now()) {
      // The log grows with each command and the journal is rewritten, so neither has a fixed
      // content here. The directories are compared by name just below.
      if (name == "run.log" || name.ends_with("-journal") || name.starts_with("dut/")) continue;
      // A file that was not there before is compared with the empty string the map supplies, so a
      // new file with content in it fails the test.
      EXPECT_TRUE(content.first == want[name]) << name << " is not as the repair must leave it";
    }
    EXPECT_EQ(DirectoriesIn(b.Path("dut")), e.directories);
    // The journal may stay as a file, but a commit left in it would be carried out again by the
    // next command.
    EXPECT_TRUE(testing::HoldsNoCommit(b.dir, b.table + "-journal"));
    // What it wrote is in the log as in its report.
    for (const std::string& line : e.repair) {
      // Picks the lines that tell of something done; with the "No entry" and "Finished" lines they
      // must be in the log. Lines of the check and the closing count are passed over.
      const bool written =
          line.find(": wrote ") != std::string::npos || line.find(": made ") != std::string::npos;
      if (!written && !line.starts_with("No entry") && !line.starts_with("Finished")) continue;
      EXPECT_NE(b.dir.Read("run.log").find("EFRG " + line), std::string::npos) << line;
    }

    const auto again = b.Check();
    // With everything mended, the check's report shrinks to its summary, one line.
    EXPECT_EQ(again.code, e.mended ? 0 : 1) << again.console;
    if (e.mended) {
      EXPECT_EQ(Lines(again.console).size(), 1u) << again.console;
    }
    // A second repair has nothing left to write.
    const auto second = b.Repair();
    // Holds for the unmended cases too: what is left to the sysop is no reason for a repair to
    // return 1.
    EXPECT_EQ(second.code, 0) << second.console;
  }
}

// The Tosscan files as a run, a check and a repair take them, image by
// image: what a run refuses as not whole, the check reports with the same
// numbers and the repair mends, the index rebuilt from the records byte for
// byte as an agreeing BBS has it, a record cut off written whole where its
// bytes begin it. The index's entries: FIDONEWS (17 bytes from offset 10),
// NEWONE (15 from 27), NEWTWO (15 from 42), NEWTHREE (17 from 57).
TEST(Check, TosscanImagesForTheRunTheCheckAndTheRepair) {
  using B = AgreeingBbs;
  const auto q = [](const B& b, const char* name) { return "`" + b.Path(name) + "`"; };
  // Uses the area's number as the record's number too. That holds in the agreeing set-up, where
  // area n has record n.
  const auto no_entry = [&](const B& b, int area, const char* tag) {
    return "Area " + std::to_string(area) + " " + tag + ": its record in " +
           q(b, "ts/areafile.fd") + " (record " + std::to_string(area) +
           ") has no index entry in " + q(b, "ts/areafile.fdx");
  };
  const auto wrote_entry = [&](const B& b, int area, const char* tag) {
    return "Area " + std::to_string(area) + " " + tag +
           ": wrote the index entry of its record in " + q(b, "ts/areafile.fdx");
  };
  const auto cut_off = [&](const B& b) {
    return "Area 4 NEWTHREE: its record in " + q(b, "ts/areafile.fd") +
           " (record 4) is cut off after 300 of its 650 bytes";
  };
  const auto rebuilt = [&](const B& b) {
    return "Rebuilt the index " + q(b, "ts/areafile.fdx") + " from the records of " +
           q(b, "ts/areafile.fd");
  };
  const auto index_line = [&](const B& b, const std::string& why) {
    return q(b, "ts/areafile.fdx") + ": it holds a 10-byte head and " + why;
  };
  // The index refused, and the area file.
  const auto refused_index = [&](const B& b, const std::string& why) {
    return "I can`t read " + q(b, "ts/areafile.fdx") + " as a Tosscan index: it holds a 10-byte " +
           "head and " + why + ". echoforge --repair rebuilds it from " + q(b, "ts/areafile.fd") +
           ". Nothing is changed.";
  };
  // 1954 is the end of the last whole record, 4 + 3 * 650. The refusal gives it so that the sysop
  // can cut the file by hand when the repair will not complete the record.
  const auto refused_areas = [&](const B& b) {
    return "I can`t use " + q(b, "ts/areafile.fd") +
           " as a Tosscan area file: behind its 4-byte head it holds 3 whole records and 300 "
           "bytes of one cut off. echoforge --check names its area, and echoforge --repair "
           "writes it whole when those bytes begin the record it writes for that area; "
           "otherwise cut the file to its first 1954 bytes. Nothing is changed.";
  };
  // "Not whole" counts the index alone. A record cut off in the area file is reported as its
  // area's missing entry and leaves this part out of the summary.
  const char* kNotWhole = ", 1 not whole; 4 entries not made by echoforge";
  // Keeps the first 300 bytes of record 4 and drops the other 350. The index is not touched, so
  // its entry still points at offset 1954, where the record begins.
  const auto cut_three = [](B& b) { b.Erase("ts/areafile.fd", B::RecordOffset(4) + 300, 350); };
  struct Want {
    // A constructor with defaults lets a case leave out the last values when the files must end up
    // exactly as the agreeing set-up had them.
    Want(std::string refusal, std::vector<std::string> check, std::vector<std::string> repair,
         bool mended = true, std::string fd = "", std::string fdx = "")
        : refusal(std::move(refusal)), check(std::move(check)), repair(std::move(repair)),
          mended(mended), fd(std::move(fd)), fdx(std::move(fdx)) {}
    std::string refusal;  // a run's and a dry run's; empty: they go through
    std::vector<std::string> check;
    std::vector<std::string> repair;  // behind the check's lines
    bool mended;                      // the files agree afterwards
    std::string fd, fdx;              // as they are then; empty: as at the start
  };
  const struct {
    const char* name;
    std::function<Want(B&)> damage;
  } kCases[] = {
      {"the length in the middle of the first entry",
       [&](B& b) {
         // 5 is less than the 17 bytes of the first entry, so no entry counts. NEWONE, NEWTWO and
         // NEWTHREE are named as lacking theirs; FIDONEWS lacks its own as well, but it is the
         // sysop's area and gets no line. The repair counts the rebuilt index and the three
         // entries, 4 in all.
         b.SetIndexLength(5);
         const std::string why =
             "64 bytes of entries; its length field says 5, which ends inside the entry at "
             "offset 10";
         return Want{
             refused_index(b, why),
             {no_entry(b, 2, "NEWONE"), no_entry(b, 3, "NEWTWO"), no_entry(b, 4, "NEWTHREE"),
              index_line(b, why), Summary(4, 0, 3, 0, 0, kNotWhole, 1)},
             {rebuilt(b), wrote_entry(b, 2, "NEWONE"), wrote_entry(b, 3, "NEWTWO"),
              wrote_entry(b, 4, "NEWTHREE"), "Wrote 4 entries."}};
       }},
      {"the length in the middle of the second entry",
       [&](B& b) {
         // 24 covers FIDONEWS's 17 bytes and 7 of the next entry, which begins at 10 + 17 = 27.
         // The lines for the areas are the same as with length 5, as FIDONEWS is not reported in
         // either case.
         b.SetIndexLength(17 + 7);
         const std::string why =
             "64 bytes of entries; its length field says 24, which ends inside the entry at "
             "offset 27";
         return Want{
             refused_index(b, why),
             {no_entry(b, 2, "NEWONE"), no_entry(b, 3, "NEWTWO"), no_entry(b, 4, "NEWTHREE"),
              index_line(b, why), Summary(4, 0, 3, 0, 0, kNotWhole, 1)},
             {rebuilt(b), wrote_entry(b, 2, "NEWONE"), wrote_entry(b, 3, "NEWTWO"),
              wrote_entry(b, 4, "NEWTHREE"), "Wrote 4 entries."}};
       }},
      {"the length past the end",
       [&](B& b) {
         // All four entries are there to be read, so 3 areas agree and none is missing anything.
         // The index is still refused by a run, and rebuilding it counts as 1 entry.
         b.SetIndexLength(64 + 6);
         const std::string why = "64 bytes of entries; its length field says 70, past its end";
         return Want{refused_index(b, why),
                     {index_line(b, why), Summary(4, 3, 0, 0, 0, kNotWhole, 1)},
                     {rebuilt(b), "Wrote 1 entry."}};
       }},
      {"the index 5 bytes short",
       [&](B& b) {
         // The file of 74 bytes loses the end of NEWTHREE's entry, while the length field keeps
         // saying 64. The first three entries take 47 of the 59 bytes left and still count, so
         // just NEWTHREE is missing.
         b.Erase("ts/areafile.fdx", 74 - 5, 5);
         const std::string why = "59 bytes of entries; its length field says 64, past its end";
         return Want{
             refused_index(b, why),
             {no_entry(b, 4, "NEWTHREE"), index_line(b, why), Summary(4, 2, 1, 0, 0, kNotWhole, 1)},
             {rebuilt(b), wrote_entry(b, 4, "NEWTHREE"), "Wrote 2 entries."}};
       }},
      {"whole",
       [&](B&) {
         // The control case: a run must go through here, which shows that the refusals of the
         // other cases come from the damage.
         return Want{"", {Summary(4, 3, 0, 0, 0, kHandMade, 1)}, {"Wrote 0 entries."}};
       }},
      {"a record cut off, its entry pointing at it",
       [&](B& b) {
         // The index needs no change: the record is completed in place at 1954, where its entry
         // already points. Afterwards both files must equal the agreeing ones.
         cut_three(b);
         return Want{refused_areas(b),
                     {cut_off(b), Summary(4, 2, 1, 0, 0, kHandMade, 1)},
                     {"Area 4 NEWTHREE: wrote its record in " + q(b, "ts/areafile.fd") + " whole",
                      "Wrote 1 entry."}};
       }},
      {"a record cut off, and the index's length in the middle of the second entry",
       [&](B& b) {
         // With both files damaged a run stops at the index and names that first. Area 4 gets the
         // line about its cut-off record and none about an index entry; the repair mends both, and
         // counts the index, two entries and the record as 4.
         cut_three(b);
         b.SetIndexLength(17 + 7);
         const std::string why =
             "64 bytes of entries; its length field says 24, which ends inside the entry at "
             "offset 27";
         return Want{refused_index(b, why),
                     {no_entry(b, 2, "NEWONE"), no_entry(b, 3, "NEWTWO"), cut_off(b),
                      index_line(b, why), Summary(4, 0, 3, 0, 0, kNotWhole, 1)},
                     {rebuilt(b), wrote_entry(b, 2, "NEWONE"), wrote_entry(b, 3, "NEWTWO"),
                      "Area 4 NEWTHREE: wrote its record in " + q(b, "ts/areafile.fd") + " whole",
                      "Wrote 4 entries."}};
       }},
      {"a record of an area Tosscan deleted, without its entry, and the length past the end",
       [&](B& b) {
         std::string fd = b.dir.Read("ts/areafile.fd");
         fd[B::RecordOffset(3) + 102] |= 0x10;
         b.dir.Write("ts/areafile.fd", fd);
         // Read before the length is changed, because the tail of this image is part of the
         // expected result.
         const std::string fdx = b.dir.Read("ts/areafile.fdx");
         b.SetIndexLength(64 + 6);
         const std::string why = "64 bytes of entries; its length field says 70, past its end";
         // No entry for the deleted area, nor a new record: the sysop took
         // it out of Tosscan. The rebuilt entries leave the old last 15
         // bytes behind them.
         const std::string entries = B::IndexEntry("FIDONEWS", B::RecordOffset(1)) +
                                     B::IndexEntry("NEWONE", B::RecordOffset(2)) +
                                     B::IndexEntry("NEWTHREE", B::RecordOffset(4));
         return Want{refused_index(b, why),
                     {index_line(b, why), Summary(4, 3, 0, 0, 0, kNotWhole, 1)},
                     {rebuilt(b), "Wrote 1 entry."},
                     true,
                     fd,
                     std::string(4, '\0') + char(entries.size()) + std::string(5, '\0') + entries +
                         fdx.substr(10 + entries.size())};
       }},
      {"a record cut off whose bytes are not those a run writes",
       [&](B& b) {
         cut_three(b);
         std::string fd = b.dir.Read("ts/areafile.fd");
         // Byte 103 lies within the 300 bytes that remain, so they no longer begin the record a
         // run writes for NEWTHREE. Completing it would mix two records, and the repair leaves the
         // file as it is.
         fd[B::RecordOffset(4) + 103] = 5;  // another Origin
         b.dir.Write("ts/areafile.fd", fd);
         return Want{refused_areas(b),
                     {cut_off(b), Summary(4, 2, 1, 0, 0, kHandMade, 1)},
                     {"No entry for NEWTHREE in " + q(b, "ts/areafile.fd") +
                          ": the 300 bytes of its record cut off there are not the start of the "
                          "record a run writes for it",
                      "Wrote 0 entries."},
                     false};
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    B b;
    const std::string agreeing_fd = b.dir.Read("ts/areafile.fd");
    const std::string agreeing_fdx = b.dir.Read("ts/areafile.fdx");
    const Want want = c.damage(b);
    const B::State before = b.Now();
    // The dry run and the real run must refuse alike. Both come before the check, so the tree the
    // check sees also proves that the refused runs changed nothing.
    for (const bool dry : {true, false}) {
      const auto run = b.Run(RunOptions{"", dry});
      if (want.refusal.empty()) {
        EXPECT_EQ(run.code, 0) << run.console;
      } else {
        EXPECT_EQ(run.code, 2);
        // Just the end is compared, as a run may print other lines ahead of its refusal.
        EXPECT_TRUE(run.console.ends_with(want.refusal + "\n")) << run.console;
      }
    }
    const auto check = b.Check();
    EXPECT_EQ(check.code, want.refusal.empty() ? 0 : 1);
    EXPECT_EQ(Lines(check.console), want.check);
    const auto dry = b.Repair(true);
    std::vector<std::string> would = Joined(want.check, want.repair);
    for (std::string& line : would) {
      for (const auto& [done, shown] :
           {std::pair{"Rebuilt the", "Would rebuild the"}, std::pair{": wrote ", ": would write "},
            std::pair{"Wrote ", "Would write "}}) {
        // A line saying that no entry was made tells of nothing done and reads the same in a dry
        // run.
        if (line.starts_with("No entry")) break;
        if (const std::size_t at = line.find(done); at != std::string::npos) {
          line.replace(at, std::string(done).size(), shown);
        }
      }
    }
    EXPECT_EQ(Lines(dry.console), Joined(would, {"Dry run: nothing was changed."}));
    const B::State now = b.Now();
    // One comparison covers both runs, the check and the dry repair: contents and times must be
    // those of the snapshot. A file that has vanished makes at() throw and fails the test as well.
    for (const auto& [name, content] : before) {
      if (name == "run.log") continue;
      EXPECT_TRUE(now.at(name) == content) << name << " changed";
    }
    const auto repair = b.Repair();
    // The exit code follows from the closing count: 0 when nothing was written, even though the
    // disagreement stays.
    const bool writes = want.repair.back() != "Wrote 0 entries.";
    EXPECT_EQ(dry.code, writes ? 1 : 0);
    EXPECT_EQ(repair.code, writes ? 1 : 0);
    EXPECT_EQ(Lines(repair.console), Joined(want.check, want.repair));
    EXPECT_EQ(repair.errors, "");
    EXPECT_TRUE(testing::HoldsNoCommit(b.dir, b.table + "-journal"));
    if (!want.mended) {
      // The repair left the record cut off, so a run goes on refusing the tree until the sysop
      // acts.
      EXPECT_EQ(b.Run().code, 2);
      continue;
    }
    // Byte for byte the files a run made, as the readers of both expect.
    EXPECT_TRUE(b.dir.Read("ts/areafile.fd") == (want.fd.empty() ? agreeing_fd : want.fd));
    // Compared as hex so that a failure shows which bytes differ; the index is short enough for
    // that, while the area file is compared with a plain true or false.
    EXPECT_EQ(testing::Hex(b.dir.ReadBytes("ts/areafile.fdx")),
              testing::Hex(testing::B(want.fdx.empty() ? agreeing_fdx : want.fdx)));
    EXPECT_EQ(b.Check().code, 0);
    EXPECT_EQ(b.Run().code, 0);
  }
}

// A dry run after an interrupted run looks at the Tosscan files as the
// real run will, once it has finished the journal: a record that the kill
// cut off is no reason to refuse.
TEST(DryRun, JudgesTheTosscanFilesAsTheJournalLeavesThem) {
  AgreeingBbs b;
  b.AddMail("NEWFOUR", {500, 15});
  // The commit is in the journal and the write of the area file fails, so the file does not yet
  // have record 5.
  const auto stopped = b.Run({}, Fault::Named("write " + b.Path("ts/areafile.fd"), EIO));
  ASSERT_EQ(stopped.code, EIO);
  // Without a commit in the journal the rest would test nothing, hence an assertion that ends the
  // test.
  ASSERT_FALSE(testing::HoldsNoCommit(b.dir, b.table + "-journal"));
  const std::string record = AgreeingBbs::TosscanRecord("NEWFOUR", 5);
  const std::string fd = b.dir.Read("ts/areafile.fd");
  // Adds the first 300 of the record's 650 bytes. Judged as it stands, the file would be refused
  // for a record cut off, as in the test above.
  b.dir.Write("ts/areafile.fd", fd + record.substr(0, 300));  // as the kill left it
  const AgreeingBbs::State before = b.Now();
  const std::string finished =
      "Finished area NEWFOUR as Area 5, which an earlier run left unfinished\n";
  const auto dry = b.Run(RunOptions{"", true});
  // The dry run reports 1, the finished area, where a refusal would give 2.
  EXPECT_EQ(dry.code, 1) << dry.console;
  EXPECT_NE(dry.console.find(finished), std::string::npos) << dry.console;
  EXPECT_NE(dry.console.find("Dry run: nothing was changed."), std::string::npos);
  const AgreeingBbs::State now = b.Now();
  for (const auto& [name, content] : before) {
    if (name == "run.log") continue;
    EXPECT_TRUE(now.at(name) == content) << name << " changed";
  }
  const auto run = b.Run();
  EXPECT_EQ(run.code, 1) << run.console;
  EXPECT_NE(run.console.find(finished), std::string::npos) << run.console;
  // The whole record stands once, behind the old content: finishing the journal writes over the
  // 300 bytes and does not append after them.
  EXPECT_TRUE(b.dir.Read("ts/areafile.fd") == fd + record);
  EXPECT_EQ(b.Check().code, 0);
}

// An index that serves no area of the table makes no commit of its own:
// the repair says that it is the sysop's.
TEST(Repair, AnIndexOfNoAreaOfTheTableIsTheSysops) {
  AgreeingBbs b;
  // Empties all four slots, so the area file's records serve no area the table holds.
  for (int slot = 1; slot <= 4; ++slot) b.ClearSlot(slot);
  // 70 against 64 bytes of entries, a damage that the repair mends when the table still has its
  // areas.
  b.SetIndexLength(64 + 6);
  const std::string fdx = b.dir.Read("ts/areafile.fdx");
  const auto repair = b.Repair();
  EXPECT_EQ(repair.code, 0);
  EXPECT_NE(repair.console.find("\nThe index `" + b.Path("ts/areafile.fdx") +
                                "` is not rebuilt: no area of the table has a record in `" +
                                b.Path("ts/areafile.fd") +
                                "`, and it is the sysop's to mend\nWrote 0 entries.\n"),
            std::string::npos)
      << repair.console;
  // The index must be byte for byte as it was, the wrong length included.
  EXPECT_EQ(b.dir.Read("ts/areafile.fdx"), fdx);
}

}  // namespace
}  // namespace echoforge

namespace echoforge {
namespace {

using testing::AgreeingBbs;
using testing::CapturePlatform;

// Another run at work on the table: its journal, open and locked.
std::unique_ptr<File> HoldTable(Platform& platform, const AgreeingBbs& b) {
  // The caller keeps the returned handle for as long as the table must look busy. The checks use
  // EXPECT because gtest's ASSERT macros return without a value and cannot stand in a function
  // that returns one.
  std::unique_ptr<File> held;
  EXPECT_TRUE(platform.OpenExisting(b.Journal(), OpenMode::kReadWrite, &held).ok());
  EXPECT_TRUE(held->Lock().ok());
  return held;
}

// The check takes the table's lock as a dry run does: it waits for a run
// at work, and makes no journal where there is none.
TEST(Check, TakesTheLockAsADryRunDoes) {
  AgreeingBbs b;
  {
    // The braces end the lock before the second half of the test. The handle is declared after its
    // platform and is therefore destroyed before it.
    CapturePlatform platform;
    const std::unique_ptr<File> held = HoldTable(platform, b);
    RunOptions options;
    options.check = true;
    // One second instead of the default wait keeps the test short, and it is what the message
    // reports as "1 second".
    options.lock_wait_ms = 1000;
    const auto r = b.Run(options);
    EXPECT_EQ(r.code, 2);
    // The waiting messages name the table by its canonical path, which can differ from the path in
    // the tree when the scratch directory is reached through a symbolic link.
    const std::string table =
        "`" + std::filesystem::canonical(b.Path(b.table)).generic_string() + "`";
    EXPECT_EQ(r.console, "Waiting for another run to finish with " + table +
                             " ...\nAnother run still works with " + table +
                             " after 1 second; I give up. Nothing is changed.\n");
  }
  // The journal exists since the set-up's run, so it is removed to see whether a check would make
  // it anew.
  std::filesystem::remove(b.Journal());
  const auto check = b.Check();
  EXPECT_EQ(check.code, 0) << check.console;
  EXPECT_FALSE(std::filesystem::exists(b.Journal()));
}

// What a run refuses, the check and the repair refuse, with the run's line
// and exit code 2; a journal cut off as it was written is no disagreement.
TEST(Check, RefusesWhatARunRefuses) {
  const struct {
    const char* name;
    std::function<std::string(AgreeingBbs&)> damage;  // the refusal's line
  } kCases[] = {
      {"a table of another size",
       [](AgreeingBbs& b) {
         // A single byte more is enough: the size has to be 9711 exactly, and a longer table is
         // refused just as a shorter one would not fit.
         b.Append(b.table, "x");
         return "I can`t read `" + b.Path(b.table) +
                "` as a QuickBBS area table: it holds 9712 bytes where 9711 are needed. Nothing "
                "is changed.";
       }},
      {"an index without its length field",
       [](AgreeingBbs& b) {
         // The length begins at byte 4, so a file of 5 bytes cannot hold the head up to byte 6,
         // the least the refusal asks for. Shorter damage than this cannot be mended by a rebuild,
         // unlike a wrong length.
         b.dir.Write("ts/areafile.fdx", std::string(5, '\0'));
         return "I can`t read `" + b.Path("ts/areafile.fdx") +
                "` as a Tosscan index: it holds fewer than 6 bytes. Nothing is changed.";
       }},
      {"a journal of another program",
       [](AgreeingBbs& b) {
         b.dir.Write(b.table + "-journal", "not ours");
         return "I can`t use the journal `" + b.Journal() +
                "`: it is not a journal of echoforge. Nothing is changed.";
       }},
      {"a list that is gone",
       [](AgreeingBbs& b) {
         std::filesystem::remove(b.Path("areas.lst"));
         return "I can`t get access to `" + b.Path("areas.lst") +
                "` !!!\n(No such file or directory. Line 6 names it. Nothing is changed.)";
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    AgreeingBbs b;
    // The damage comes before the snapshot, which then stands for the tree both commands must
    // leave alone.
    const std::string line = c.damage(b);
    const AgreeingBbs::State before = b.Now();
    // Check and repair work on the same tree, one after the other, so the repair also shows that
    // the check left it as it was.
    for (const bool repair : {false, true}) {
      const auto r = repair ? b.Repair() : b.Check();
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.console, line + "\n");
      // The loop below finds files that changed or vanished; the count finds those that were
      // added. Both are needed to prove that nothing happened to the tree.
      EXPECT_EQ(b.Now().size(), before.size());
      const AgreeingBbs::State now = b.Now();
      for (const auto& [name, content] : before) {
        if (name == "run.log") continue;
        EXPECT_TRUE(now.at(name) == content) << name;
      }
    }
  }

  AgreeingBbs b;
  // Twenty zero bytes are taken as a record that never got whole, unlike the foreign text in the
  // case above, which is refused.
  b.dir.Write(b.table + "-journal", std::string(20, '\0'));
  const std::string torn = "The journal `" + b.Journal() +
                           "` holds a record cut off as it was written; nothing of it was made, "
                           "and it is ignored\n";
  const auto check = b.Check();
  EXPECT_EQ(check.code, 0);
  EXPECT_EQ(check.console, torn + Summary(4, 3, 0, 0, 0, kHandMade, 1) + "\n");
  // The check reports the torn record but leaves its bytes, as it may not write even to the
  // journal.
  EXPECT_EQ(b.dir.Read(b.table + "-journal"), std::string(20, '\0'));
  const auto repair = b.Repair();
  EXPECT_EQ(repair.code, 0);
  EXPECT_EQ(repair.console, torn + Summary(4, 3, 0, 0, 0, kHandMade, 1) + "\nWrote 0 entries.\n");
  EXPECT_TRUE(testing::HoldsNoCommit(b.dir, b.table + "-journal"));
}

// The platform of a run during which the sysop's editor saves the table:
// the slot's Type changes as the journal is brought to disk.
class EditingPlatform : public CapturePlatform {
 public:
  EditingPlatform(std::string journal, std::string table, std::size_t at)
      : journal_(std::move(journal)), table_(std::move(table)), at_(at) {}
  // Acts once, at the first sync of the journal. By then the repair has read the table and worked
  // out its entries but has not written them, so the edit falls between the two. The call is then
  // passed on, and the sync goes its usual way.
  testing::Interception Intercept(const std::string& call, testing::CallKind kind) override {
    if (call == "sync " + journal_ && !edited_) {
      edited_ = true;
      // Opened for reading and writing so that the file is not truncated: one byte changes and the
      // rest stays. The stream closes at the end of this block, so the edit is in the file before
      // the run goes on.
      std::fstream file(table_, std::ios::binary | std::ios::in | std::ios::out);
      file.seekp(std::streamoff(at_));
      file.put('\x07');
    }
    return CapturePlatform::Intercept(call, kind);
  }

 private:
  const std::string journal_, table_;
  const std::size_t at_;
  // Later syncs of the same journal must not write again; the edit is meant to happen a single
  // time.
  bool edited_ = false;
};

// A repair's entries belong to its areas as the check found them: a slot
// edited while the repair works, or before the next run finishes it, makes
// none of them, and the next repair works them out anew.
TEST(Repair, MakesNothingForASlotEditedMeanwhile) {
  // The Type is at byte 17 of the slot's entry. The offset is that of a QuickBBS table, the kind
  // these set-ups use by default.
  const std::size_t type_of_area_3 = testing::kQbbsEntry(3) + 17;
  {
    SCOPED_TRACE("while the repair works");
    AgreeingBbs b;
    b.RemoveLine("areas.lst", "NEWTWO");
    const std::string damaged = b.dir.Read("areas.lst");
    // The program is called directly here so that it runs on this platform, and the options have
    // to name the directory themselves.
    EditingPlatform platform(b.Journal(), b.Path(b.table), type_of_area_3);
    RunOptions options;
    options.repair = true;
    options.directory = b.dir.dir();
    // The repair sees that the table is no longer the one it checked and gives up with 2. The list
    // must be as damaged, and the journal must not keep the commit, or the next command would
    // carry out outdated entries.
    EXPECT_EQ(RunEchoforge(platform, options), 2);
    EXPECT_NE(platform.console.find("The table `" + b.Path(b.table) +
                                    "` was changed while this run worked; nothing is repaired. Run "
                                    "again.\n"),
              std::string::npos)
        << platform.console;
    EXPECT_EQ(b.dir.Read("areas.lst"), damaged);
    EXPECT_TRUE(testing::HoldsNoCommit(b.dir, b.table + "-journal"));
    // The second repair reads the edited table and writes the missing line, which shows that the
    // first attempt left nothing in its way.
    EXPECT_EQ(b.Repair().code, 1);
    EXPECT_EQ(b.Check().code, 0);
  }
  {
    SCOPED_TRACE("before the next run finishes it");
    AgreeingBbs b;
    b.RemoveLine("areas.lst", "NEWTWO");
    const std::string damaged = b.dir.Read("areas.lst");
    RunOptions options;
    options.repair = true;
    // The write of the list fails after the commit is in the journal, so the entry waits there for
    // the next command.
    const auto stopped = b.Run(options, testing::Fault::Named("write " + b.Path("areas.lst"), EIO));
    EXPECT_EQ(stopped.code, EIO);
    EXPECT_FALSE(testing::HoldsNoCommit(b.dir, b.table + "-journal"));
    std::string table = b.dir.Read(b.table);
    // The edit comes between the two commands, with the commit worked out for the old Type still
    // pending.
    table[type_of_area_3] = 7;
    b.dir.Write(b.table, table);
    const auto next = b.Run();
    // The run drops the pending entry and has no mail of its own to work on, so it returns 0 and
    // not 1.
    EXPECT_EQ(next.code, 0);
    EXPECT_NE(next.console.find("`" + b.Path(b.table) +
                                "` changed since the run that was interrupted: the entries its "
                                "repair was to write are not made; run echoforge --repair again\n"),
              std::string::npos)
        << next.console;
    EXPECT_EQ(b.dir.Read("areas.lst"), damaged);
    EXPECT_TRUE(testing::HoldsNoCommit(b.dir, b.table + "-journal"));
    // The sysop's edit has to stay: dropping the commit must not bring the slot back to what the
    // journal remembers.
    EXPECT_EQ(b.dir.Read(b.table), table);
    EXPECT_EQ(b.Repair().code, 1);
    EXPECT_EQ(b.Check().code, 0);
  }
}

// A repaired entry carries the area's properties as the table keeps them,
// not as the control file says now: the FrontDoor flags of its Type
// (RemoteAccess keeps echomail as 2), and with RemoteAccess the Days and
// Maxi of its record; QuickBBS keeps no Days or Maxi, and the control
// file's are written.
TEST(Repair, EntriesCarryTheAreasPropertiesAsTheTableKeepsThem) {
  for (const testing::BbsTable table : testing::kBbsTables) {
    SCOPED_TRACE(testing::Layout(table).name);
    AgreeingBbs b(table);
    // Appended after the areas were made, so the control file now disagrees with what the table
    // keeps for them. An entry built from the new Type would differ from the old one.
    b.Append("echoforg.ctl", "Type: 0\r\nDays: 30\r\nMaxi: 500\r\n");
    // Two areas are damaged, one for each file: NEWTWO loses its folder record, NEWTHREE its
    // Tosscan record and index entry.
    b.Erase("folder.fd", 2 * 122, 122);
    b.Erase("ts/areafile.fd", AgreeingBbs::RecordOffset(4), 650);
    b.Erase("ts/areafile.fdx", 10 + 17 + 15 + 15, 17);
    b.SetIndexLength(17 + 15 + 15);
    const std::string folders = b.dir.Read("folder.fd"), areas = b.dir.Read("ts/areafile.fd");
    const auto repair = b.Repair();
    EXPECT_EQ(repair.code, 1) << repair.console;
    // Echomail flags (0x90000006), Origin 1 as the control file keeps it.
    EXPECT_TRUE(b.dir.Read("folder.fd") == folders + AgreeingBbs::FolderRecord("NEWTWO", 3));
    NewAreaProfile kept;
    // The default profile stands for what a RemoteAccess table kept of Days and Maxi. For QuickBBS
    // the expected record takes 30 and 500 from the lines added above.
    if (table == testing::BbsTable::kQbbs) {
      kept.days = 30;
      kept.maxi = 500;
    }
    const Bytes record = testing::ExpectedTosscanRecord("NEWTHREE", 4, kept);
    EXPECT_TRUE(b.dir.Read("ts/areafile.fd") == areas + std::string(record.begin(), record.end()));
  }
}

// Every line names a file as the control file writes it, the DOS name
// under a Drive: line, and a file found in another letter case as found;
// the first line that names one says once where it is on this host.
TEST(Check, NamesAsTheControlFileWritesThem) {
  testing::ScratchDir dir;
  dir.MakeDir("d");
  dir.MakeDir("d/TS");
  dir.MakeDir("mail");
  dir.Write("mail/1.msg", testing::Message("AREA:NEWONE\rbody\r", 500, 12));
  dir.Write("config.bbs", testing::QbbsFile({}));
  // Four bytes are the area file's head and no record. The index beside it is 10 zero bytes, a
  // head whose length says 0.
  dir.Write("d/TS/AREAFILE.FD", "HEAD");
  dir.Write("d/TS/AREAFILE.FDX", std::string(10, '\0'));
  dir.Write("d/DUTCHIE.LST", "");
  // Dutpath names a directory that does not exist, so the run cannot make NEWONE's directory in it
  // and leaves out the Dutchie line. The area is made in the other files, which is why the run
  // still returns 1.
  dir.Write("echoforg.ctl",
            testing::ControlFile({"Mail: " + dir.Path("mail/"), "Qbbs: " + dir.Path("config.bbs"),
                                  "Tosscan: D:\\TS\\", "Dutchie: D:\\DUTCHIE.LST",
                                  "Dutpath: D:\\GONE\\", "Drive: D: " + dir.Path("d")}));
  const std::string list = "`D:\\DUTCHIE.LST` (it is `" + dir.Path("d/DUTCHIE.LST") + "`)";
  CapturePlatform run;
  RunOptions options;
  options.directory = dir.dir();
  ASSERT_EQ(RunEchoforge(run, options), 1) << run.console;
  EXPECT_NE(run.console.find(
                "No entry for NEWONE in " + list + ": its directory `D:\\GONE\\NEWONE` (it is `" +
                dir.Path("d/GONE/NEWONE") + "`) could not be made (No such file or directory)\n"),
            std::string::npos)
      << run.console;
  // The record without its index entry, as another program may leave it.
  dir.Write("d/TS/AREAFILE.FDX", std::string(10, '\0'));
  options.check = true;
  CapturePlatform check;
  EXPECT_EQ(RunEchoforge(check, options), 1);
  // Where the file system itself finds names in any case, as asked.
  const std::string fd = testing::kCaseBlindNames ? "areafile.fd" : "AREAFILE.FD";
  // The control file names just the directory D:\TS\, so the file names come from the program.
  // Where the file system ignores case they are shown in the small letters asked for, elsewhere in
  // the capitals found on disk.
  const std::string fdx = fd + (testing::kCaseBlindNames ? "x" : "X");
  EXPECT_EQ(Lines(check.console)[0], "Area 1 NEWONE: its record in `D:\\TS\\" + fd + "` (it is `" +
                                         dir.Path("d/TS/" + fd) +
                                         "`) (record 1) has no index entry in `D:\\TS\\" + fdx +
                                         "` (it is `" + dir.Path("d/TS/" + fdx) + "`)");
  // The Dutchie list is named here for the first time in this output, so it too carries its place
  // on the host.
  EXPECT_EQ(Lines(check.console)[1], "Area 1 NEWONE: no line in " + list);
}

// Dutchie lines name their directories as DOS finds them: the check looks
// where the Drive: line places them, and the repair makes them there.
TEST(Check, DutchieDirectoriesOfADosPath) {
  testing::ScratchDir dir;
  dir.MakeDir("d");
  dir.MakeDir("d/DUT");
  dir.MakeDir("mail");
  dir.Write("mail/1.msg", testing::Message("AREA:RETRO.COMPUTING\rbody\r", 500, 12));
  // An empty table, so the first tag in the mail becomes Area 1.
  dir.Write("config.bbs", testing::QbbsFile({}));
  dir.Write("d/DUTCHIE.LST", "");
  dir.Write("echoforg.ctl",
            testing::ControlFile({"Mail: " + dir.Path("mail/"), "Qbbs: " + dir.Path("config.bbs"),
                                  "Dutchie: D:\\DUTCHIE.LST", "Dutpath: D:\\DUT\\",
                                  "Dutcommand: -p", "Drive: D: " + dir.Path("d")}));
  CapturePlatform platform;
  RunOptions options;
  options.directory = dir.dir();
  ASSERT_EQ(RunEchoforge(platform, options), 1) << platform.console;
  // The directory is the tag's 8.3 name, RETRO.COMPUTING with its extension cut to three letters,
  // RETRO.COM. The tag itself stays whole in the rest of the line.
  ASSERT_EQ(dir.Read("d/DUTCHIE.LST"),
            "D:\\DUT\\RETRO.COM     RETRO.COMPUTING_defined_by_Echoforge_1.6    -p     "
            "RETRO.COMPUTING      500/12\r\n");
  // Removed through the host's path, while the line goes on naming the DOS path; the check must
  // bring the two together.
  std::filesystem::remove(dir.Path("d/DUT/RETRO.COM"));
  options.check = true;
  CapturePlatform check;
  EXPECT_EQ(RunEchoforge(check, options), 1);
  // Names as the control file writes them, the host's path added once.
  EXPECT_EQ(check.console, "Area 1 RETRO.COMPUTING: its line in `D:\\DUTCHIE.LST` (it is `" +
                               dir.Path("d/DUTCHIE.LST") +
                               "`) (line 1) names the directory `D:\\DUT\\RETRO.COM` (it is `" +
                               dir.Path("d/DUT/RETRO.COM") + "`), which is missing\n" +
                               Summary(1, 0, 1, 0, 0, "") + "\n");
  options.check = false;
  options.repair = true;
  CapturePlatform repair;
  EXPECT_EQ(RunEchoforge(repair, options), 1) << repair.console;
  // The repair must make the directory below the place the Drive: line gives, not one literally
  // named with a drive letter and backslashes.
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path("d/DUT/RETRO.COM")));
  options.repair = false;
  options.check = true;
  CapturePlatform again;
  EXPECT_EQ(RunEchoforge(again, options), 0) << again.console;
}

// Under DOS a tag with nothing in front of its first dot has no 8.3 name
// of its own: it takes its variant, and keeps its slot and its line.
TEST(Check, ATagThatBeginsWithADotUnderADrive) {
  testing::ScratchDir dir;
  dir.MakeDir("d");
  dir.MakeDir("d/DUT");
  dir.MakeDir("mail");
  dir.Write("mail/1.msg", testing::Message("AREA:.DOTFIRST\rbody\r", 500, 12));
  dir.Write("config.bbs", testing::QbbsFile({}));
  dir.Write("d/DUTCHIE.LST", "");
  dir.Write("echoforg.ctl",
            testing::ControlFile({"Mail: " + dir.Path("mail/"), "Qbbs: " + dir.Path("config.bbs"),
                                  "Dutchie: D:\\DUTCHIE.LST", "Dutpath: D:\\DUT\\",
                                  "Dutcommand: -p", "Drive: D: " + dir.Path("d")}));
  CapturePlatform platform;
  RunOptions options;
  options.directory = dir.dir();
  ASSERT_EQ(RunEchoforge(platform, options), 1) << platform.console;
  EXPECT_NE(platform.console.find("New area: .DOTFIRST, used as Area 1\n"), std::string::npos);
  EXPECT_EQ(platform.console.find("No entry"), std::string::npos) << platform.console;
  // Without its dot the tag is DOTFIRST, and six of its letters with ~1 make the 8 characters DOS
  // allows: DOTFIR~1. The tag keeps its dot in the other fields.
  EXPECT_EQ(dir.Read("d/DUTCHIE.LST"),
            "D:\\DUT\\DOTFIR~1      .DOTFIRST_defined_by_Echoforge_1.6    -p     .DOTFIRST"
            "            500/12\r\n");
  EXPECT_EQ(DirectoriesIn(dir.Path("d/DUT")), std::vector<std::string>{"DOTFIR~1"});
  // The line still names the variant, so the repair has to make that very name again and not look
  // for a new one.
  std::filesystem::remove(dir.Path("d/DUT/DOTFIR~1"));
  options.repair = true;
  CapturePlatform repair;
  EXPECT_EQ(RunEchoforge(repair, options), 1) << repair.console;
  // As Dutpath is written; the check's line above said once where that is.
  EXPECT_NE(repair.console.find("made its directory `D:\\DUT\\DOTFIR~1`, which its line in "
                                "`D:\\DUTCHIE.LST` names"),
            std::string::npos)
      << repair.console;
  options.repair = false;
  options.check = true;
  CapturePlatform again;
  EXPECT_EQ(RunEchoforge(again, options), 0) << again.console;
}

// Two hundred tags that share their first 12 characters (on a host) or
// their 8.3 name (under a Drive: line) each get a directory and a line in
// a run; a line lost from among them is found again by its variant.
TEST(Check, TwoHundredTagsOfOneStem) {
  for (const bool dos : {false, true}) {
    SCOPED_TRACE(dos ? "DOS" : "host");
    testing::ScratchDir dir;
    dir.MakeDir("mail");
    dir.MakeDir("d");
    dir.MakeDir("d/DUT");
    std::vector<std::string> tags, names;
    for (int i = 0; i < 200; ++i) {
      // Adding 1000 and dropping the first digit pads with zeros: 7 gives "1007" and then "007".
      // All tags get the same length and differ just in these last three digits.
      const std::string number = std::to_string(1000 + i).substr(1);
      // The digits lie behind the part a directory name can keep. RU.LINUX.007 comes down to
      // RU.LIN, and FILLAREA.ECHO007 to its first 12 characters, FILLAREA.ECH, so all but the
      // first tag need a variant.
      tags.push_back((dos ? "RU.LINUX." : "FILLAREA.ECHO") + number);
      dir.Write("mail/" + std::to_string(i + 1) + ".msg",
                testing::Message("AREA:" + tags.back() + "\rbody\r", 500, 12));
      const std::string k = std::to_string(i);
      // A host variant stays at 12 characters, so a longer number takes letters from the stem:
      // FILLAREA.E~7, FILLAREA.~42, FILLAREA~150. Under DOS the number goes in front of the
      // extension, as in RU~150.LIN, whose first part stays within 8 characters.
      names.push_back(i == 0    ? (dos ? "RU.LIN" : "FILLAREA.ECH")
                      : dos     ? "RU~" + k + ".LIN"
                      : i < 10  ? "FILLAREA.E~" + k
                      : i < 100 ? "FILLAREA.~" + k
                                : "FILLAREA~" + k);
    }
    dir.Write("config.bbs", testing::QbbsFile({}));
    dir.Write("d/DUTCHIE.LST", "");
    dir.Write("areas.lst", "");  // with the Dutchie line lost, its line makes the area ours
    const std::string dut_path = dos ? "D:\\DUT\\" : dir.Path("d/DUT/");
    dir.Write("echoforg.ctl",
              testing::ControlFile({"Mail: " + dir.Path("mail/"), "Qbbs: " + dir.Path("config.bbs"),
                                    "Areas: " + dir.Path("areas.lst"),
                                    "Dutchie: " + dir.Path("d/DUTCHIE.LST"), "Dutpath: " + dut_path,
                                    "Dutcommand: -p", "Drive: D: " + dir.Path("d")}));
    CapturePlatform platform;
    RunOptions options;
    options.directory = dir.dir();
    ASSERT_EQ(RunEchoforge(platform, options), 1) << platform.console;
    EXPECT_EQ(platform.console.find("No entry"), std::string::npos) << platform.console;
    std::string list;
    for (std::size_t i = 0; i < tags.size(); ++i) {
      // The lines are expected in the order of the messages, which is also the order in which the
      // table's slots are filled. Comparing the whole list shows that no two tags got the same
      // directory.
      list += ExpectedDutchieLine(dut_path, names[i], tags[i], "-p", "500/12") + "\r\n";
      EXPECT_TRUE(std::filesystem::is_directory(dir.Path("d/DUT/" + names[i]))) << names[i];
    }
    EXPECT_TRUE(dir.Read("d/DUTCHIE.LST") == list);
    // The count rules out directories that were made while trying names and then left behind.
    EXPECT_EQ(DirectoriesIn(dir.Path("d/DUT")).size(), 200u);

    options.check = true;
    CapturePlatform check;
    EXPECT_EQ(RunEchoforge(check, options), 0) << check.console;

    // The line of Area 151, whose directory is a variant, is lost.
    const std::string lost =
        ExpectedDutchieLine(dut_path, names[150], tags[150], "-p", "500/12") + "\r\n";
    const std::size_t at = list.find(lost);
    ASSERT_NE(at, std::string::npos);
    // Erases from a copy, because the full list is needed again below to work out what the repair
    // must leave.
    dir.Write("d/DUTCHIE.LST", std::string(list).erase(at, lost.size()));
    const std::string file = "`" + dir.Path("d/DUTCHIE.LST") + "`";
    const std::string missing = "Area 151 " + tags[150] + ": no line in " + file;
    CapturePlatform found;
    EXPECT_EQ(RunEchoforge(found, options), 1);
    EXPECT_EQ(Lines(found.console),
              (std::vector<std::string>{missing, Summary(200, 199, 1, 0, 0, "")}));
    options.check = false;
    options.repair = true;
    CapturePlatform repair;
    EXPECT_EQ(RunEchoforge(repair, options), 1) << repair.console;
    const std::string named =
        dos ? "`D:\\DUT\\" + names[150] + "` (it is `" + dir.Path("d/DUT/" + names[150]) + "`)"
            : "`" + dir.Path("d/DUT/" + names[150]) + "`";
    EXPECT_NE(repair.console.find("Area 151 " + tags[150] + ": wrote its line in " + file +
                                  ", naming its directory " + named),
              std::string::npos)
        << repair.console;
    // The line returns at the end of the list and with 0/0, but with its old directory name. A
    // repair that took the next free variant would fail here, and also in the count of directories
    // that follows.
    EXPECT_TRUE(dir.Read("d/DUTCHIE.LST") ==
                std::string(list).erase(at, lost.size()) +
                    ExpectedDutchieLine(dut_path, names[150], tags[150], "-p", "0/0") + "\r\n");
    EXPECT_EQ(DirectoriesIn(dir.Path("d/DUT")).size(), 200u);
    options.repair = false;
    options.check = true;
    CapturePlatform again;
    EXPECT_EQ(RunEchoforge(again, options), 0) << again.console;
  }
}

// The record of echoforge's areas, kept in the journal from a tree's first
// run: a check names the lost entries of an area of ours even where no
// list holds one, leaves an area the sysop added alone (counted apart), and
// a repair writes entries only for areas of ours, or for one the sysop
// adopts; an area given up is theirs from then on.
TEST(Check, TheRecordTellsEchoforgesAreasFromTheSysops) {
  testing::ScratchDir dir;
  Bytes db;
  for (const char* tag : {"NEWONE", "NEWTWO"}) {
    const Bytes r = testing::DbridgeRecord(tag);
    // The records are put one behind the other, so both areas come from this one file and no mail
    // is needed.
    db.insert(db.end(), r.begin(), r.end());
  }
  dir.Write("dbridge.aa1", db);
  // FIDONEWS fills slot 1, which makes NEWONE Area 2 and NEWTWO Area 3. It is not in echoforge's
  // record and counts as the sysop's.
  dir.Write("config.bbs", testing::QbbsFile({"FIDONEWS"}));
  dir.Write("dutchie.lst", "");
  dir.MakeDir("dut");
  // One list alone: nothing but the record can tell whose an area is once
  // its line is gone.
  dir.Write("echoforg.ctl",
            testing::ControlFile({"Dbridge: " + dir.dir(), "Qbbs: " + dir.Path("config.bbs"),
                                  "Dutchie: " + dir.Path("dutchie.lst"),
                                  "Dutpath: " + dir.Path("dut/"), "Dutcommand: -p"}));
  // Each call gets a platform of its own, so the lines it returns belong to that command alone.
  // The options come by value, and setting the directory does not touch the caller's.
  const auto run = [&](RunOptions options) {
    options.directory = dir.dir();
    CapturePlatform platform;
    const int code = RunEchoforge(platform, options);
    return std::pair(code, Lines(platform.console));
  };
  RunOptions check, repair;
  check.check = true;
  repair.repair = true;
  ASSERT_EQ(run({}).first, 1);
  const std::string list = "`" + dir.Path("dutchie.lst") + "`";
  dir.Write("dutchie.lst", "");  // both lines lost
  // No file but the journal still connects these two areas with echoforge, and they are reported
  // as missing. Without the record, 0 agreeing and 2 missing would turn into areas the check knows
  // nothing about.
  EXPECT_EQ(run(check), std::pair(1, std::vector<std::string>{"Area 2 NEWONE: no line in " + list,
                                                              "Area 3 NEWTWO: no line in " + list,
                                                              Summary(3, 0, 2, 0, 0, "", 1)}));
  EXPECT_EQ(run(repair).first, 1);
  EXPECT_EQ(run(check), std::pair(0, std::vector<std::string>{Summary(3, 2, 0, 0, 0, "", 1)}));

  // The sysop's editor adds an area of their own: theirs, and let be.
  std::string table = dir.Read("config.bbs");
  const std::size_t at = testing::kQbbsEntry(9);
  // Fills the name of slot 9 as the table stores it, one length byte 6 and six letters. Neither
  // the journal nor the list hears of it.
  table.replace(at, 7, std::string(1, char(6)) + "HANDMD");
  dir.Write("config.bbs", table);
  const std::string kept = dir.Read("dutchie.lst");
  // The fourth area goes to the sysop's count, now 2, and gets no line about missing entries, so
  // the check still returns 0.
  EXPECT_EQ(run(check), std::pair(0, std::vector<std::string>{Summary(4, 2, 0, 0, 0, "", 2)}));
  EXPECT_EQ(run(repair), std::pair(0, std::vector<std::string>{Summary(4, 2, 0, 0, 0, "", 2),
                                                               "Wrote 0 entries."}));
  EXPECT_EQ(dir.Read("dutchie.lst"), kept);

  // Adopted, it is echoforge's: the check wants its line, the repair writes
  // it and records it.
  RunOptions adopt = repair;
  // Written in small letters on purpose of the case: the tag HANDMD is found in spite of it, and
  // the messages use the table's spelling.
  adopt.adopt = {"handmd"};
  const auto adopted = run(adopt);
  EXPECT_EQ(adopted.first, 1);
  // The adoption counts before the check part of the repair, so the missing line is reported and
  // written in the same command.
  EXPECT_EQ(adopted.second.front(), "Area 9 HANDMD: no line in " + list);
  EXPECT_NE(std::find(adopted.second.begin(), adopted.second.end(),
                      "Area 9 HANDMD: recorded as echoforge's"),
            adopted.second.end());
  EXPECT_EQ(adopted.second.back(), "Wrote 1 entry.");
  EXPECT_EQ(run(check), std::pair(0, std::vector<std::string>{Summary(4, 3, 0, 0, 0, "", 1)}));

  // Given up, NEWTWO is the sysop's: its lost line is no more missing.
  RunOptions disown = repair;
  disown.disown = {"NEWTWO"};
  // The list is not changed, yet the code is 1, because the journal's record was. The summary
  // already counts NEWTWO as the sysop's.
  EXPECT_EQ(run(disown),
            std::pair(1, std::vector<std::string>{Summary(4, 2, 0, 0, 0, "", 2),
                                                  "Area 3 NEWTWO: recorded as the sysop's",
                                                  "Wrote 0 entries."}));
  std::string without = dir.Read("dutchie.lst");
  const std::size_t newtwo = without.find("NEWTWO_defined");
  ASSERT_NE(newtwo, std::string::npos);
  const std::size_t begins = without.rfind("\r\n", newtwo);
  // Finds where NEWTWO's line begins: behind the line end before it, or at 0 when it is the first
  // line. The erase below then takes everything up to and including the line's own "\r\n", which
  // leaves the other lines whole.
  const std::size_t from = begins == std::string::npos ? 0 : begins + 2;
  without.erase(from, without.find("\r\n", newtwo) + 2 - from);
  dir.Write("dutchie.lst", without);
  // The same loss that was reported for Area 3 at the start of this test is now passed over, as
  // the record says that the area is not echoforge's.
  EXPECT_EQ(run(check), std::pair(0, std::vector<std::string>{Summary(4, 2, 0, 0, 0, "", 2)}));

  // An area the table does not hold cannot be adopted.
  adopt.adopt = {"NOSUCH"};
  const auto refused = run(adopt);
  // An unknown tag refuses the whole command with 2, before anything is repaired or recorded.
  EXPECT_EQ(refused.first, 2);
  EXPECT_EQ(refused.second.back(),
            "I can`t adopt the area NOSUCH: the table holds no area of that tag. Nothing is "
            "changed.");
}

// A tree that older versions worked in: its journal is there and empty, and
// keeps no record. Its areas are told by their entries' layout, as before;
// the areas made from now on are recorded.
TEST(Check, ATreeOlderVersionsWorkedInIsToldByTheLayout) {
  AgreeingBbs b;
  const std::string list = "`" + b.Path("areas.lst") + "`";
  // Emptying the journal takes away the record that the set-up's run made, while the files keep
  // their entries.
  b.dir.Write(b.table + "-journal", "");  // as the older version left it
  // The same summary as with a record: the three areas are known by the layout of their entries,
  // and FIDONEWS, whose entries have another one, stays the sysop's.
  EXPECT_EQ(Lines(b.Check().console),
            std::vector<std::string>{Summary(4, 3, 0, 0, 0, kHandMade, 1)});
  // The area's entries in the other files still have echoforge's layout, and from them the check
  // knows that the lost line was due.
  b.RemoveLine("areas.lst", "NEWTWO");
  EXPECT_EQ(Lines(b.Check().console),
            (std::vector<std::string>{"Area 3 NEWTWO: no line in " + list,
                                      Summary(4, 2, 1, 0, 0, kHandMade, 1)}));
  const auto repaired = b.Repair();
  EXPECT_EQ(repaired.code, 1) << repaired.console;
  // The repair began the record, with the area it gave its line.
  std::optional<AreasRecord> record;
  Commit unused;
  std::size_t end = 0;
  // kEmpty speaks of the commit: none is pending. The record is handed back beside it, so the file
  // itself is no longer empty.
  EXPECT_EQ(DecodeJournalFile(b.dir.ReadBytes(b.table + "-journal"), &record, &unused, &end,
                              JournalVersion()),
            JournalContent::kEmpty);
  ASSERT_TRUE(record.has_value());
  // An incomplete record does not speak for areas it lacks. They are unknown, not the sysop's, and
  // the layout decides; if the record counted as complete here, NEWONE and NEWTHREE would be lost
  // to the sysop.
  EXPECT_FALSE(record->complete());
  EXPECT_TRUE(record->At(3, "NEWTWO", Whose::kEchoforge));
  EXPECT_EQ(record->Of(2, "NEWONE"), Whose::kNotKnown);  // still told by its layout
  EXPECT_EQ(Lines(b.Check().console),
            std::vector<std::string>{Summary(4, 3, 0, 0, 0, kHandMade, 1)});
}

}  // namespace
}  // namespace echoforge
