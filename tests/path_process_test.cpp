// A run as root in a tree that another user owns in part must never do
// what that user could not do: shown on real processes, with uid 65534 as
// the other user. A link of that user at any part of any configured path,
// not only at its last name; a part swapped while the run works; the
// control file's owner; second names of root's files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/process.h"
#include "support/scratch.h"

namespace echoforge::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A BBS whose every configured path has a directory of its own, named
// relative to the tree, so that each part can be swapped for a link:
// mail/, bbs/config.bbs, fd/folder.fd, ts/, al/areas.lst, dl/dutchie.lst,
// dp/dut/, lg/run.log, el/echo.na; or db/ for the D'Bridge list.
struct PartTree {
  explicit PartTree(bool dbridge = false) {
    for (const char* d :
         {"mail", "bbs", "fd", "ts", "al", "dl", "dp", "dp/dut", "lg", "el", "db"}) {
      dir.MakeDir(d);
    }
    dir.Write("mail/1.msg", Message("AREA:FIDONEWS\rbody\r", 500, 1));
    dir.Write("mail/2.msg", Message("AREA:NEWONE\rbody\r", 500, 12));
    Bytes db = DbridgeRecord("FIDONEWS");
    const Bytes second = DbridgeRecord("NEWONE");
    db.insert(db.end(), second.begin(), second.end());
    dir.Write("db/dbridge.aa1", db);
    std::vector<std::string> names = FullNames({2, 3});
    names[0] = "FIDONEWS";
    dir.Write("bbs/config.bbs", QbbsFile(names));
    dir.Write("fd/folder.fd", Bytes(122, 0x5A));
    dir.Write("ts/areafile.fd", OldTosscanAreas());
    dir.Write("ts/areafile.fdx", OldTosscanIndex());
    dir.Write("al/areas.lst", "  1   FIDONEWS           500/1\r\n");
    dir.Write("dl/dutchie.lst", "old line\r\n");
    dir.Write("el/echo.na", "FIDONEWS  news\r\nNEWONE  new\r\n");
    dir.Write("echoforg.ctl",
              ControlFile({dbridge ? "Dbridge: db/" : "Mail: mail/", "Qbbs: bbs/config.bbs",
                           "Fd-Version: 1.99b", "FroDo: fd/folder.fd", "Tosscan: ts/",
                           "Areas: al/areas.lst", "Dutchie: dl/dutchie.lst", "Dutpath: dp/dut/",
                           "Dutcommand: -p", "Log: lg/run.log", "Echolist: el/echo.na"}));
  }
  ScratchDir dir;
};

enum class Mode { kRun, kDryRun, kCheck, kRepair, kList };

std::vector<std::string> Arguments(Mode mode) {
  switch (mode) {
    case Mode::kRun: return {};
    case Mode::kDryRun: return {"-n"};
    case Mode::kCheck: return {"--check"};
    case Mode::kRepair: return {"--repair"};
    case Mode::kList: return {"--list"};
  }
  return {};
}

const char* Named(Mode mode) {
  switch (mode) {
    case Mode::kRun: return "a run";
    case Mode::kDryRun: return "a dry run";
    case Mode::kCheck: return "--check";
    case Mode::kRepair: return "--repair";
    case Mode::kList: return "--list";
  }
  return "";
}

constexpr char kLinkPart[] = " is a link of another user to a directory that is not theirs";

struct PartCase {
  const char* part;  // the directory swapped for a link
  bool dbridge;
  // The refusal, with @ for the link part as it is named: where the part's
  // files are read or written; nullptr where that mode does not reach it.
  const char* line;
  // The modes that read or write below the part.
  std::vector<Mode> reach;
};

const std::vector<PartCase> kParts = {
    {"mail",
     false,
     "I can`t read the mail directory `mail/`: `@`" /* + kLinkPart */,
     {Mode::kRun, Mode::kDryRun}},
    {"bbs",
     false,
     "I can`t use `bbs/config.bbs`: `@`",
     {Mode::kRun, Mode::kDryRun, Mode::kCheck, Mode::kRepair, Mode::kList}},
    {"fd",
     false,
     "I can`t use `fd/folder.fd`: `@`",
     {Mode::kRun, Mode::kDryRun, Mode::kCheck, Mode::kRepair}},
    {"ts",
     false,
     "I can`t use `ts/areafile.fd`: `@`",
     {Mode::kRun, Mode::kDryRun, Mode::kCheck, Mode::kRepair}},
    {"al",
     false,
     "I can`t use `al/areas.lst`: `@`",
     {Mode::kRun, Mode::kDryRun, Mode::kCheck, Mode::kRepair}},
    {"dl",
     false,
     "I can`t use `dl/dutchie.lst`: `@`",
     {Mode::kRun, Mode::kDryRun, Mode::kCheck, Mode::kRepair}},
    {"dp",
     false,
     "I can`t use `dp/dut/` in `Dutpath:`: `@`",
     {Mode::kRun, Mode::kDryRun, Mode::kCheck, Mode::kRepair}},
    {"dp/dut",
     false,
     "I can`t use `dp/dut/` in `Dutpath:`: `@`",
     {Mode::kRun, Mode::kDryRun, Mode::kCheck, Mode::kRepair}},
    {"el",
     false,
     "I can`t use `el/echo.na`: `@`",
     {Mode::kRun, Mode::kDryRun, Mode::kCheck, Mode::kRepair}},
    {"db",
     true,
     "I can`t use `db/dbridge.aa1`: `@`",
     {Mode::kRun, Mode::kDryRun, Mode::kCheck, Mode::kRepair}},
};

std::string Expanded(const char* line, const std::string& part) {
  std::string text = line;
  text.replace(text.find('@'), 1, part);
  if (!text.starts_with("I can`t read the mail"))
    text += std::string(kLinkPart) + ". Nothing is changed.";
  else
    text += kLinkPart;
  return text;
}

// Each configured directory in turn swapped for another user's link to a
// root directory outside the tree holding the same files: every mode that
// reaches the part refuses with a line naming it (exit 2), every other
// goes on, and nothing outside the tree changes in any byte, owner, mode
// or time. The log's directory is not refused: the run goes on without its
// log, and says so.
TEST(PathParts, AnotherUsersLinkAtAnyPartIsRefused) {
  if (const std::string why = CannotPlantAsAnotherUser(); !why.empty()) GTEST_SKIP() << why;
  for (const PartCase& c : kParts) {
    for (const Mode mode : {Mode::kRun, Mode::kDryRun, Mode::kCheck, Mode::kRepair, Mode::kList}) {
      SCOPED_TRACE(std::string(c.part) + ", " + Named(mode));
      PartTree t(c.dbridge);
      ScratchDir victims, out;
      fs::create_directories(victims.Path(c.part).c_str());
      fs::remove(victims.Path(c.part));
      fs::rename(t.dir.Path(c.part), victims.Path(c.part));
      Link(victims.Path(c.part), t.dir.Path(c.part), kOtherUser);
      const auto before = Tree(victims.dir());
      std::vector<std::string> argv = {ECHOFORGE_BINARY};
      for (const std::string& a : Arguments(mode)) argv.push_back(a);
      Process run(argv, t.dir.dir(), out, "run");
      const int code = run.Wait();
      const bool reached = std::find(c.reach.begin(), c.reach.end(), mode) != c.reach.end();
      if (reached) {
        EXPECT_EQ(code, 2) << run.Out() << run.Err();
        const std::string line = Expanded(c.line, c.part);
        EXPECT_TRUE(HasLine(run.Out(), line)) << "wanted: " << line << "\n" << run.Out();
      } else {
        EXPECT_TRUE(code == 0 || code == 1) << run.Out() << run.Err();
      }
      EXPECT_EQ(Tree(victims.dir()), before) << "something outside the tree changed";
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(PathParts, AnotherUsersLinkAtTheLogsDirectoryKeepsTheLogOut) {
  if (const std::string why = CannotPlantAsAnotherUser(); !why.empty()) GTEST_SKIP() << why;
  PartTree t;
  ScratchDir victims, out;
  fs::rename(t.dir.Path("lg"), victims.Path("lg"));
  Link(victims.Path("lg"), t.dir.Path("lg"), kOtherUser);
  const auto before = Tree(victims.dir());
  Process run({ECHOFORGE_BINARY}, t.dir.dir(), out, "run");
  EXPECT_EQ(run.Wait(), 1) << run.Out() << run.Err();
  EXPECT_TRUE(HasLine(run.Out(), "I can`t write the log `lg/run.log` (`lg`" +
                                     std::string(kLinkPart) + "); the run goes on without it"))
      << run.Out();
  EXPECT_EQ(Tree(victims.dir()), before);
}

// The run's own links, at each part, are followed as before; and the tree
// itself reached through another user's link (-C) is refused.
TEST(PathParts, TheRunsOwnLinkAtAnyPartIsFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "the other user's tree needs root";
  for (const char* part : {"mail", "bbs", "fd", "ts", "al", "dl", "dp", "dp/dut", "lg", "el"}) {
    SCOPED_TRACE(part);
    PartTree t;
    ScratchDir elsewhere, out;
    fs::rename(t.dir.Path(part), elsewhere.Path("moved"));
    Link(elsewhere.Path("moved"), t.dir.Path(part), 0);
    Process run({ECHOFORGE_BINARY}, t.dir.dir(), out, "run");
    EXPECT_EQ(run.Wait(), 1) << run.Out() << run.Err();
    EXPECT_TRUE(HasLine(run.Out(), "New area: NEWONE, used as Area 2")) << run.Out();
  }
  PartTree t;
  ScratchDir holder, out;
  Link(WithoutSlash(t.dir), holder.Path("tree"), kOtherUser);
  Process run({ECHOFORGE_BINARY, "-C", holder.Path("tree")}, holder.dir(), out, "tree");
  EXPECT_EQ(run.Wait(), 2) << run.Out() << run.Err();
  EXPECT_TRUE(Contains(run.Err(), "`" + holder.Path("tree") + "`: it is a link of another user"))
      << run.Err();
}

// ---------------------------------------------------------------------------
// The control file's owner.

// Gives the tree, and every name in it, to `uid`; the tree's directory may
// be searched by all, so that its owner reaches it by its full path.
void GiveTree(const ScratchDir& d, uid_t uid) {
  ASSERT_EQ(::chown(WithoutSlash(d).c_str(), uid, uid), 0);
  ::chmod(WithoutSlash(d).c_str(), 0755);
  for (const auto& e : fs::recursive_directory_iterator(d.dir())) {
    ASSERT_EQ(::lchown(e.path().c_str(), uid, uid), 0) << e.path();
  }
}

uid_t OwnerOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : uid_t(-1);
}

constexpr char kWorkingAs[] = "Working as `nobody`, the owner of `echoforg.ctl`.";

// The tree is another user's and so is its control file: the run takes
// that user's rights before it opens anything else, says so first, and a
// file of root's that the control file names is refused as it would be to
// that user, unchanged; the files it makes are that user's.
TEST(ControlFileOwner, TheRunWorksWithTheOwnersRights) {
  if (const std::string why = CannotPlantAsAnotherUser(); !why.empty()) GTEST_SKIP() << why;
  {
    PartTree t;
    GiveTree(t.dir, kOtherUser);
    ScratchDir out;
    Process run({ECHOFORGE_BINARY}, t.dir.dir(), out, "run");
    EXPECT_EQ(run.Wait(), 1) << run.Out() << run.Err();
    const std::vector<std::string> lines = ConsoleLines(run.Out());
    ASSERT_GE(lines.size(), 2u) << run.Out();
    EXPECT_EQ(lines[1], kWorkingAs);
    EXPECT_TRUE(HasLine(run.Out(), "New area: NEWONE, used as Area 2")) << run.Out();
    EXPECT_EQ(OwnerOf(t.dir.Path("bbs/config.bbs-journal")), kOtherUser);
    EXPECT_EQ(OwnerOf(t.dir.Path("lg/run.log")), kOtherUser);
    EXPECT_EQ(OwnerOf(t.dir.Path("dp/dut/NEWONE")), kOtherUser);
    EXPECT_TRUE(Contains(t.dir.Read("lg/run.log"), kWorkingAs));
  }
  PartTree t;
  ScratchDir victims, out;
  ::chmod(WithoutSlash(victims).c_str(), 0755);
  victims.Write("root.lst", "root's list\n");
  std::string control = t.dir.Read("echoforg.ctl");
  control.replace(control.find("Areas: al/areas.lst"), 19, "Areas: " + victims.Path("root.lst"));
  t.dir.Write("echoforg.ctl", control);
  GiveTree(t.dir, kOtherUser);
  const auto before = Tree(victims.dir());
  Process run({ECHOFORGE_BINARY}, t.dir.dir(), out, "decoy");
  EXPECT_EQ(run.Wait(), 2) << run.Out() << run.Err();
  EXPECT_TRUE(HasLine(run.Out(), kWorkingAs)) << run.Out();
  EXPECT_TRUE(HasLine(run.Out(), "I can`t get access to `" + victims.Path("root.lst") + "` !!!"))
      << run.Out();
  EXPECT_TRUE(HasLine(run.Out(),
                      "(Permission denied; the run must write to it. Line 6 names it. "
                      "Nothing is changed.)"))
      << run.Out();
  EXPECT_EQ(Tree(victims.dir()), before);
}

// A list the run may read but not write (the owner's, mode 0444): the DOS
// program's line, then why, what the run wants of it, the line that names
// it and that nothing is changed; a dry run refuses it alike.
TEST(ControlFileOwner, AListTheRunMayNotWriteSaysWhatTheRunNeeds) {
  if (const std::string why = CannotPlantAsAnotherUser(); !why.empty()) GTEST_SKIP() << why;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"-n"}}) {
    SCOPED_TRACE(args.empty() ? "a run" : "a dry run");
    PartTree t;
    GiveTree(t.dir, kOtherUser);
    ASSERT_EQ(::chmod(t.dir.Path("al/areas.lst").c_str(), 0444), 0);
    const Bytes table = t.dir.ReadBytes("bbs/config.bbs");
    const std::string list = t.dir.Read("al/areas.lst");
    ScratchDir out;
    std::vector<std::string> argv = {ECHOFORGE_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    Process run(argv, t.dir.dir(), out, "run");
    EXPECT_EQ(run.Wait(), 2) << run.Out() << run.Err();
    // The refusal is the report's end.
    EXPECT_TRUE(run.Out().ends_with(
        "I can`t get access to `al/areas.lst` !!!\n(Permission denied; the run must write to it. "
        "Line 6 names it. Nothing is changed.)\n"))
        << run.Out();
    EXPECT_EQ(t.dir.ReadBytes("bbs/config.bbs"), table);
    EXPECT_EQ(t.dir.Read("al/areas.lst"), list);
  }
}

// A tree that runs as root worked in before: root's empty journal and
// root's log, which the owner's runs could not open. A dry run leaves both
// as they are and says so; a run gives them to the owner first, while it is
// still root, and the log keeps what it held.
TEST(ControlFileOwner, RootsJournalAndLogFromEarlierRunsGoToTheOwner) {
  if (const std::string why = CannotPlantAsAnotherUser(); !why.empty()) GTEST_SKIP() << why;
  PartTree t;
  t.dir.Write("bbs/config.bbs-journal", "");
  ::chmod(t.dir.Path("bbs/config.bbs-journal").c_str(), 0600);
  t.dir.Write("lg/run.log", "+ 01 Jan 00:00:00 EFRG Echoforge 1.6\n");
  GiveTree(t.dir, kOtherUser);
  ASSERT_EQ(::chown(t.dir.Path("bbs/config.bbs-journal").c_str(), 0, 0), 0);
  ASSERT_EQ(::chown(t.dir.Path("lg/run.log").c_str(), 0, 0), 0);
  const std::string journal = fs::canonical(t.dir.Path("bbs")).string() + "/config.bbs-journal";
  ScratchDir out;
  {
    Process dry({ECHOFORGE_BINARY, "-n"}, t.dir.dir(), out, "dry");
    EXPECT_EQ(dry.Wait(), 1) << dry.Out() << dry.Err();
    EXPECT_TRUE(HasLine(dry.Out(), "The journal `" + journal +
                                       "` is root's, made by an earlier run as root: a run that "
                                       "writes gives it to `nobody` first; this one leaves it "
                                       "unread"))
        << dry.Out();
    EXPECT_EQ(OwnerOf(journal), 0u);
    EXPECT_EQ(OwnerOf(t.dir.Path("lg/run.log")), 0u);
  }
  Process run({ECHOFORGE_BINARY}, t.dir.dir(), out, "run");
  EXPECT_EQ(run.Wait(), 1) << run.Out() << run.Err();
  EXPECT_TRUE(
      HasLine(run.Out(), "Gave `" + journal + "`, made by an earlier run as root, to `nobody`"))
      << run.Out();
  EXPECT_TRUE(HasLine(run.Out(), "Gave `lg/run.log`, made by an earlier run as root, to `nobody`"))
      << run.Out();
  EXPECT_TRUE(HasLine(run.Out(), "New area: NEWONE, used as Area 2")) << run.Out();
  EXPECT_EQ(OwnerOf(journal), kOtherUser);
  EXPECT_EQ(OwnerOf(t.dir.Path("lg/run.log")), kOtherUser);
  EXPECT_TRUE(t.dir.Read("lg/run.log").starts_with("+ 01 Jan 00:00:00 EFRG Echoforge 1.6\n"));
  // Given once: the next run has nothing to give.
  Process again({ECHOFORGE_BINARY}, t.dir.dir(), out, "again");
  EXPECT_EQ(again.Wait(), 0) << again.Out() << again.Err();
  EXPECT_FALSE(Contains(again.Out(), "Gave ")) << again.Out();
}

// A control file of root's that another user can change is refused, and
// nothing is changed; a sticky directory that others may write is no such
// place, and the run goes on.
TEST(ControlFileOwner, RootsControlFileThatAnotherUserCanChangeIsRefused) {
  if (const std::string why = CannotPlantAsAnotherUser(); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* what;
    mode_t file_mode;
    mode_t dir_mode;
    uid_t dir_owner;
    const char* who;  // nullptr: not refused
  } kCases[] = {
      {"its group may write it", 0664, 0755, 0, "the group `root`"},
      {"anyone may write it", 0646, 0755, 0, "every user"},
      {"its directory is another user's", 0644, 0755, kOtherUser, "`nobody`"},
      {"anyone may write its directory", 0644, 0777, 0, "every user"},
      {"its directory is sticky", 0644, 01777, 0, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    PartTree t;
    ASSERT_EQ(::chmod(t.dir.Path("echoforg.ctl").c_str(), c.file_mode), 0);
    ASSERT_EQ(::chown(WithoutSlash(t.dir).c_str(), c.dir_owner, 0), 0);
    ASSERT_EQ(::chmod(WithoutSlash(t.dir).c_str(), c.dir_mode), 0);
    const auto before = t.dir.Snapshot();
    ScratchDir out;
    Process run({ECHOFORGE_BINARY}, t.dir.dir(), out, "run");
    const int code = run.Wait();
    if (c.who == nullptr) {
      EXPECT_EQ(code, 1) << run.Out() << run.Err();
      continue;
    }
    EXPECT_EQ(code, 2) << run.Out() << run.Err();
    EXPECT_TRUE(HasLine(run.Out(), "I can`t use `echoforg.ctl`: " + std::string(c.who) +
                                       " can change it. Nothing is changed."))
        << run.Out();
    EXPECT_EQ(t.dir.Snapshot(), before);
  }
}

// ---------------------------------------------------------------------------
// Second names.

// A second name of a root file, in a directory another user may write, at
// each name the run writes: refused (the log is left out, and the run goes
// on), and the root file unchanged. What the name is matters, not who made
// it: with fs.protected_hardlinks off the other user can make it; root
// makes it here, which leaves the same names on the disk. The sysop's own
// second names, in directories only root may write, keep working.
TEST(HardLinks, ARootFilesSecondNameWhereOthersMayWriteIsRefused) {
  if (const std::string why = CannotPlantAsAnotherUser(); !why.empty()) GTEST_SKIP() << why;
  const struct {
    const char* name;
    int code;
    const char* line;  // @ for the name
  } kCases[] = {
      {"al/areas.lst", 2,
       "I can`t use `@`: it has further names (hard links), and others may write its directory. "
       "Nothing is changed."},
      {"dl/dutchie.lst", 2,
       "I can`t use `@`: it has further names (hard links), and others may write its directory. "
       "Nothing is changed."},
      {"fd/folder.fd", 2,
       "I can`t use `@`: it has further names (hard links), and others may write its directory. "
       "Nothing is changed."},
      {"lg/run.log", 1,
       "I can`t write the log `@` (it has further names (hard links), and others may write its "
       "directory); the run goes on without it"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    PartTree t;
    ScratchDir victims, out;
    const std::string name = t.dir.Path(c.name);
    victims.Write("secret", t.dir.Exists(c.name) ? t.dir.Read(c.name) : "root's\n");
    fs::remove(name);
    ASSERT_EQ(::link(victims.Path("secret").c_str(), name.c_str()), 0) << std::strerror(errno);
    const std::string dir = fs::path(name).parent_path().string();
    ASSERT_EQ(::chown(dir.c_str(), kOtherUser, kOtherUser), 0);
    const auto before = Tree(victims.dir());
    Process run({ECHOFORGE_BINARY}, t.dir.dir(), out, "run");
    EXPECT_EQ(run.Wait(), c.code) << run.Out() << run.Err();
    std::string line = c.line;
    line.replace(line.find('@'), 1, c.name);
    EXPECT_TRUE(HasLine(run.Out(), line)) << "wanted: " << line << "\n" << run.Out();
    EXPECT_EQ(Tree(victims.dir()), before);
  }
  // The sysop's own: root's directory, root's file with two names.
  PartTree t;
  ScratchDir keep, out;
  ASSERT_EQ(::link(t.dir.Path("al/areas.lst").c_str(), keep.Path("copy").c_str()), 0);
  Process run({ECHOFORGE_BINARY}, t.dir.dir(), out, "own");
  EXPECT_EQ(run.Wait(), 1) << run.Out() << run.Err();
  EXPECT_TRUE(Contains(keep.Read("copy"), "NEWONE")) << keep.Read("copy");
}

// ---------------------------------------------------------------------------
// Parts swapped while the run works.

// The nth call of `call` the run makes, counted by a first traced run,
// whose line holds `text`; 1-based among all of that call.
std::vector<int> CallsTouching(const std::string& call, const std::string& text,
                               const std::string& dir, const std::vector<std::string>& args) {
  ScratchDir out;
  std::vector<std::string> argv = {
      "strace", "-y", "-o", out.Path("trace"), "-e", "trace=" + call, ECHOFORGE_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  Process run(argv, dir, out, "count");
  (void)run.Wait();
  std::vector<int> found;
  std::istringstream lines(Process::Read(out.Path("trace")));
  int n = 0;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with(call + "(")) continue;
    ++n;
    if (Contains(line, text)) found.push_back(n);
  }
  return found;
}

// A directory of the tree swapped for another user's link to a root
// directory holding the same files, at each moment strace holds the run at
// a call that uses it (each look at the journal's directory and name, the
// Dutchie directory after the commit is written, the mail directory while
// it is listed): whatever the run then does, nothing outside the tree
// changes, and no tag of root's files reaches the lists.
TEST(PathRaces, APartSwappedBetweenALookAndItsUseLeadsNowhereElse) {
  if (const std::string why = CannotPlantAsAnotherUser(); !why.empty()) GTEST_SKIP() << why;
  if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
  const struct {
    const char* what;
    const char* part;
    const char* call;
    const char* text;  // in the traced call's line
  } kCases[] = {
      {"the journal's directory", "bbs", "openat", "config.bbs"},
      {"the Dutchie directory once the journal holds the commit", "dp/dut", "fsync", ""},
      {"the mail directory while it is listed", "mail", "getdents64", ""},
  };
  int held_runs = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::vector<int> calls;
    {
      PartTree probe;
      calls = CallsTouching(c.call, c.text, probe.dir.dir(), {});
    }
    if (calls.empty()) {
      ADD_FAILURE() << "the run never calls " << c.call << " on " << c.text;
      continue;
    }
    if (calls.size() > 12) calls.resize(12);
    for (const int n : calls) {
      SCOPED_TRACE(std::string(c.call) + " " + std::to_string(n));
      PartTree t;
      ScratchDir victims, out;
      fs::create_directories(victims.Path(c.part));
      fs::remove(victims.Path(c.part));
      fs::copy(t.dir.Path(c.part), victims.Path(c.part), fs::copy_options::recursive);
      if (std::string(c.part) == "mail") {
        victims.Write("mail/0.msg", Message("AREA:ROOT.SECRET\rbody\r"));
        ::chmod(victims.Path("mail/0.msg").c_str(), 0600);
      }
      const auto before = Tree(victims.dir());
      Process run(
          {"strace", "-f", "-o", "/dev/null", "-e", std::string("trace=") + c.call, "-e",
           std::string("inject=") + c.call + ":delay_enter=300000:when=" + std::to_string(n),
           ECHOFORGE_BINARY},
          t.dir.dir(), out, "run");
      const bool held = WaitUntilHeld(run, 10000);
      if (run.Ended() && run.Err().starts_with("strace:")) {
        GTEST_SKIP() << "strace cannot slow a run here: " << run.Err();
      }
      if (held) {
        ++held_runs;
        fs::rename(t.dir.Path(c.part), t.dir.Path(std::string(c.part) + ".moved"));
        Link(victims.Path(c.part), t.dir.Path(c.part), kOtherUser);
      }
      const int code = run.Wait();
      // Done, refused, or stopped at a name that leads elsewhere now (103).
      EXPECT_TRUE(code == 0 || code == 1 || code == 2 || code == 103) << run.Out() << run.Err();
      EXPECT_EQ(Tree(victims.dir()), before) << "something outside the tree changed";
      const std::string lists =
          t.dir.Read("al/areas.lst") +
          (t.dir.Exists("dl/dutchie.lst") ? t.dir.Read("dl/dutchie.lst") : "") +
          (t.dir.Exists("lg/run.log") ? t.dir.Read("lg/run.log") : "");
      EXPECT_FALSE(Contains(lists, "ROOT.SECRET")) << lists;
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GT(held_runs, 0) << "no run was ever held";
}

// The journal renamed away while a run holds its lock: a second run makes
// a journal of its own and runs, and the first, before it records its
// commit, finds that its journal's name leads elsewhere (or, where the
// second made its area first, that the table changed) and changes
// nothing. Exactly one of them makes the area.
TEST(PathRaces, AJournalRenamedUnderARunLetsOnlyOneRunMakeAreas) {
  if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
  std::vector<int> listing;
  {
    PartTree probe;
    listing = CallsTouching("getdents64", "/mail>", probe.dir.dir(), {});
  }
  ASSERT_FALSE(listing.empty());
  for (const bool second_run : {false, true}) {
    SCOPED_TRACE(second_run ? "with a second run meanwhile" : "alone");
    PartTree t;
    ScratchDir out;
    // Held while it lists the mail: the lock is taken by then.
    Process first({"strace", "-f", "-o", "/dev/null", "-e", "trace=getdents64", "-e",
                   "inject=getdents64:delay_enter=2000000:when=" + std::to_string(listing.front()),
                   ECHOFORGE_BINARY},
                  t.dir.dir(), out, "first");
    const bool held = WaitUntilHeld(first, 10000);
    if (first.Ended() && first.Err().starts_with("strace:")) {
      GTEST_SKIP() << "strace cannot slow a run here: " << first.Err();
    }
    ASSERT_TRUE(held) << "the first run was never held";
    fs::rename(t.dir.Path("bbs/config.bbs-journal"), t.dir.Path("bbs/moved-journal"));
    if (second_run) {
      Process second({ECHOFORGE_BINARY}, t.dir.dir(), out, "second");
      EXPECT_EQ(second.Wait(), 1) << second.Out() << second.Err();
      EXPECT_TRUE(HasLine(second.Out(), "New area: NEWONE, used as Area 2")) << second.Out();
    }
    EXPECT_EQ(first.Wait(), 2) << first.Out() << first.Err();
    const std::string journal = fs::canonical(t.dir.Path("bbs")).string() + "/config.bbs-journal";
    const bool renamed = HasLine(first.Out(), "The journal `" + journal +
                                                  "` was renamed or removed while this run held "
                                                  "its lock; nothing is changed. Run again.");
    const bool changed = HasLine(first.Out(),
                                 "The table `bbs/config.bbs` was changed while this run worked; "
                                 "nothing is changed. Run again.");
    EXPECT_TRUE(second_run ? renamed || changed : renamed) << first.Out();
    EXPECT_EQ(t.dir.Read("al/areas.lst"),
              second_run ? "  1   FIDONEWS           500/1\r\n  2   NEWONE             500/12\r\n"
                         : "  1   FIDONEWS           500/1\r\n");
  }
}

}  // namespace
}  // namespace echoforge::testing
