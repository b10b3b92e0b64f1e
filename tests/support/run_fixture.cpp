/*
 * Lays out small scratch trees for whole in-process runs, and can hold a table's journal or stop a
 * run partway. Mail and MailToQbbs fill a directory that the test owns, while the run structs own
 * theirs and fill it in their constructors. The control files carry full paths into their scratch
 * directory, so a copied tree needs its control file rewritten before a run may use it.
 */
#include "support/run_fixture.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "control/journal_version.h"
#include "control/run.h"
#include "support/faulty_platform.h"
#include "support/fixtures.h"

namespace echoforge::testing {

std::string RealPathOf(const std::string& path) {
  NativePlatform platform;
  std::string real;
  EXPECT_TRUE(platform.RealPath(path, &real).ok()) << path;
  return real;
}

std::string JournalOf(const ScratchDir& dir, const std::string& table) {
  // The table's path is the one resolved, so the journal itself need not exist yet.
  return RealPathOf(dir.Path(table)) + "-journal";
}

bool HoldTable(Platform& platform, const ScratchDir& dir, std::unique_ptr<File>* held) {
  const std::string journal = JournalOf(dir);
  IoResult r = platform.OpenExisting(journal, OpenMode::kReadWrite, held);
  // Only a missing journal is created. After another error r stays failed and *held is not
  // dereferenced.
  if (r.code == ENOENT) r = platform.CreateNew(journal, held);
  return r.ok() && (*held)->Lock().ok();
}

void Mail(const ScratchDir& dir, std::initializer_list<std::string> first_lines) {
  dir.MakeDir("mail");
  int n = 0;
  for (const std::string& line : first_lines) {
    dir.Write("mail/" + std::to_string(++n) + ".msg", Message(line + "\rtext\r", 500, 12));
  }
}

void MailToQbbs(const ScratchDir& dir, const Bytes& table) {
  // The mail/ directory is not made here; Mail does that.
  dir.Write("config.bbs", table);
  dir.Write("areas.lst", "");
  dir.Write("echoforg.ctl",
            ControlFile({"Mail: " + dir.Path("mail/"), "Qbbs: " + dir.Path("config.bbs"),
                         "Areas: " + dir.Path("areas.lst")}));
}

DbridgeRun::DbridgeRun(std::initializer_list<std::string> tags,
                       const std::vector<std::string>& names) {
  Bytes list;
  for (const std::string& t : tags) {
    const Bytes r = DbridgeRecord(t);
    list.insert(list.end(), r.begin(), r.end());
  }
  dir.Write("dbridge.aa1", list);
  dir.Write("config.bbs", QbbsFile(names));
  dir.Write("areas.lst", "");
  dir.Write("echoforg.ctl", ControlFile({"Dbridge: " + dir.dir(), "Qbbs: " + dir.Path("config.bbs"),
                                         "Areas: " + dir.Path("areas.lst")}));
}

ListsRun::ListsRun(std::initializer_list<std::string> tags) : DbridgeRun(tags, {}) {
  dir.Write("folder.fd", "");
  dir.Write("dutchie.lst", "");
  dir.MakeDir("dut");
  // Write truncates, so this replaces the control file that the base constructor wrote.
  dir.Write(
      "echoforg.ctl",
      ControlFile({"Dbridge: " + dir.dir(), "Qbbs: " + dir.Path("config.bbs"), "Fd-Version: 1.99",
                   "FroDo: " + dir.Path("folder.fd"), "Areas: " + dir.Path("areas.lst"),
                   "Dutchie: " + dir.Path("dutchie.lst"), "Dutpath: " + dir.Path("dut/")}));
}

void AddLines(const DbridgeRun& run, const std::vector<std::string>& extra) {
  std::string control = run.dir.Read("echoforg.ctl");
  // The old text has to end in CR LF, as ControlFile leaves it, or the first new line would run
  // into the last old one.
  for (const std::string& line : extra) control += line + "\r\n";
  run.dir.Write("echoforg.ctl", control);
}

Commit LeftInTheJournal(const ScratchDir& dir) {
  CapturePlatform counting_base;
  ScratchDir copy;
  // Snapshot is sorted, so "mail" comes before "mail/1.msg" and the directory is there when its
  // files are written.
  for (const auto& [name, content] : dir.Snapshot()) {
    if (content == "<dir>") {
      copy.MakeDir(name);
    } else {
      copy.Write(name, content);
    }
  }
  // Count the calls on a copy, then kill the run on the real one.
  FaultyPlatform counting(counting_base, Fault{});
  std::string text = copy.Read("echoforg.ctl");
  // With its old paths the counting run would work on the real tree, which the killed run needs
  // untouched. Searching from the start each time ends because the copy's path does not contain
  // the real one.
  for (std::size_t at; (at = text.find(dir.dir())) != std::string::npos;) {
    text.replace(at, dir.dir().size(), copy.dir());
  }
  copy.Write("echoforg.ctl", text);
  (void)RunEchoforge(counting, {copy.dir()});
  const std::size_t synced = JournalSynced(counting.calls());
  CapturePlatform base;
  // The crash is set one past the count: 7 gives 8, while 0 stays 0.
  FaultyPlatform killed(base, Fault(synced == 0 ? 0 : int(synced) + 1, Fault::Kind::kCrash));
  (void)RunEchoforge(killed, {dir.dir()});
  Commit commit;
  EXPECT_EQ(DecodeJournal(dir.ReadBytes("config.bbs-journal"), &commit, nullptr, JournalVersion()),
            JournalContent::kCommit);
  return commit;
}

}  // namespace echoforge::testing
