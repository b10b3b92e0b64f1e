#include "control/run.h"

#include "control/control_file.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <cstring>
#include <functional>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "commit/journal.h"
#include "support/captured_run.h"
#include "support/faulty_platform.h"
#include "support/launch.h"
#include "outputs/tosscan.h"
#include "support/fixtures.h"
#include "support/scenario.h"
#include "support/scratch.h"

namespace echoforge {
namespace {

using testing::Fault;
using testing::FaultyPlatform;
using testing::BannerLine;
using testing::Bytes;
using testing::CapturePlatform;
using testing::CapturedRun;
using testing::ControlFile;
using testing::DbridgeRecord;
using testing::Message;
using testing::QbbsFile;
using testing::RunIn;
using testing::ScratchDir;

const std::string kStart = BannerLine() + "\n\n";
// The separator that closes a host directory in the notes.
#ifdef _WIN32
constexpr char kHostClose[] = "\\";
#else
constexpr char kHostClose[] = "/";
#endif
const std::string kDone = std::string(52, ' ') + "\nDone ...\n";

// A file's path as the run names it in its report: full, with links
// resolved where the host resolves them.
std::string RealPathOf(const std::string& path) {
  NativePlatform platform;
  std::string real;
  EXPECT_TRUE(platform.RealPath(path, &real).ok()) << path;
  return real;
}

// The journal of a table in the scratch directory: beside it, named after
// its path with links resolved.
std::string JournalOf(const ScratchDir& dir, const std::string& table = "config.bbs") {
  return RealPathOf(dir.Path(table)) + "-journal";
}

// Another run at work on the table: its journal, opened and locked, as
// long as *held is open.
bool HoldTable(Platform& platform, const ScratchDir& dir, std::unique_ptr<File>* held) {
  const std::string journal = JournalOf(dir);
  IoResult r = platform.OpenExisting(journal, OpenMode::kReadWrite, held);
  if (r.code == ENOENT) r = platform.CreateNew(journal, held);
  return r.ok() && (*held)->Lock().ok();
}

// The mail directory "mail/" with one message per tag, named 1.msg, 2.msg...
void Mail(const ScratchDir& dir, std::initializer_list<std::string> first_lines) {
  dir.MakeDir("mail");
  int n = 0;
  for (const std::string& line : first_lines) {
    dir.Write("mail/" + std::to_string(++n) + ".msg", Message(line + "\rtext\r", 500, 12));
  }
}

// The table, an empty Areas list and a control file naming mail/, both.
void MailToQbbs(const ScratchDir& dir, const Bytes& table) {
  dir.Write("config.bbs", table);
  dir.Write("areas.lst", "");
  dir.Write("echoforg.ctl", ControlFile({"Mail: " + dir.Path("mail/"), "Qbbs: " + dir.Path("config.bbs"),
                                         "Areas: " + dir.Path("areas.lst")}));
}

TEST(Run, TypicalRun) {
  ScratchDir dir;
  Mail(dir, {"AREA:NEWECHO"});
  const Bytes table = QbbsFile({"A1", "FIDONEWS", "A3", "A4"});
  MailToQbbs(dir, table);
  const CapturedRun r = RunIn(dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.console, kStart + "New area: NEWECHO, used as Area 5\n" + kDone);
  EXPECT_EQ(r.errors, "");
  EXPECT_EQ(dir.Read("areas.lst"), "  5   NEWECHO            500/12\r\n");
  const Bytes want = testing::ExpectedQbbsFile(table, 5, "NEWECHO", NewAreaProfile());
  EXPECT_EQ(dir.ReadBytes("config.bbs"), want);

  // The second run finds the area: exit code 0, the table rewritten unchanged.
  Mail(dir, {"AREA:FIDONEWS", "AREA:NEWECHO", "no tag"});
  const CapturedRun again = RunIn(dir);
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(dir.ReadBytes("config.bbs"), want);
  EXPECT_EQ(dir.Read("areas.lst"), "  5   NEWECHO            500/12\r\n");
}

TEST(Run, ConfigurationChecks) {
  const struct { const char* name; std::vector<std::string> lines; std::string console; } kCases[] = {
      {"empty control file", {}, "I have no source-files. So no new areas will be created ...\n"},
      {"no table", {"Mail: /m/"}, "I have no BBS-config-file to store the new areas ...\n"},
      {"no source", {"Qbbs: TABLE"}, "I have no source-files. So no new areas will be created ...\n"},
      {"no D'Bridge list", {"Dbridge: DIR", "Qbbs: TABLE"},
       "I can`t get access to `DIRdbridge.aa1` !!!\n(No such file or directory)\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.Write("config.bbs", QbbsFile({}));
    std::string text;
    for (std::string line : c.lines) {
      if (line == "Qbbs: TABLE") line = "Qbbs: " + dir.Path("config.bbs");
      if (line == "Dbridge: DIR") line = "Dbridge: " + dir.dir();
      text += line + "\r\n";
    }
    dir.Write("echoforg.ctl", text);
    std::string console = c.console;
    const std::size_t at = console.find("DIR");
    if (at != std::string::npos) console.replace(at, 3, dir.dir());
    const CapturedRun r = RunIn(dir);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.console, BannerLine() + console);
  }
  ScratchDir none;
  const CapturedRun r = RunIn(none);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.console, BannerLine() + testing::NoControlFileRefusal(none));
}

// A run over D'Bridge records into a QuickBBS table with the given names.
struct DbridgeRun {
  DbridgeRun(std::initializer_list<std::string> tags, const std::vector<std::string>& names) {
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
  ScratchDir dir;
};

TEST(Run, TagLoopLines) {
  const struct {
    const char* name;
    std::initializer_list<std::string> tags;
    std::vector<std::string> names;
    int code;
    std::string lines;
  } kCases[] = {
      {"leading blanks", {" FIDONEWS", "  TWO", " "}, {}, 1,
       "New area: FIDONEWS, used as Area 1\nArea tag  TWO refused: blanks make no area name\n"},
      {"same tag twice", {"NEW", "NEW"}, {}, 1,
       "New area: NEW, used as Area 1\nArea NEW is existing!                \r"},
      {"every tag defined", {"A1", "A2"}, {"A1", "A2"}, 0,
       "Area A1 is existing!                \rArea A2 is existing!                \r"},
      {"slot 200 is usable", {"NEW"}, testing::FullNames({200}), 1,
       "New area: NEW, used as Area 200\n"},
      {"full table", {"NEW", "AREA3"}, testing::FullNames(), 0,
       "Your config-file is full! No area for NEW.\nArea AREA3 is existing!                \r"},
      {"one created, then full", {"NEW", "NEWER"}, testing::FullNames({123}), 1,
       "New area: NEW, used as Area 123\nYour config-file is full! No area for NEWER.\n"},
      {"letter case", {"fidonews", "FidoNews", "newecho", "NEWECHO"}, {"FIDONEWS"}, 1,
       "Area fidonews is existing!                \rArea FidoNews is existing!                \r"
       "New area: newecho, used as Area 2\nArea NEWECHO is existing!                \r"},
      {"hostile tags", {"EVIL\r\nLINE", "..", "A/B", "OK\x1b[2J", "C:\\X", "con.x", "TWO WORDS",
                        "ABCDEFGHIJKLMNOPQRSTUV"}, {}, 0,
       "Area tag EVIL^M^JLINE refused: control characters make no area name\n"
       "Area tag .. refused: . and .. make no area name\n"
       "Area tag A/B refused: slashes make no area name\n"
       "Area tag OK^[[2J refused: control characters make no area name\n"
       "Area tag C:\\X refused: slashes make no area name\n"
       "Area tag con.x refused: it is the name of a DOS device\n"
       "Area tag TWO WORDS refused: blanks make no area name\n"
       "Area tag ABCDEFGHIJKLMNOPQRSTUV refused: it is longer than 16 characters\n"},
      {"C1 bytes shown, stored as they are", {"\x9B" "2J", "\x8E" "BER"}, {}, 1,
       "New area: \\x9B2J, used as Area 1\nNew area: \\x8EBER, used as Area 2\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    DbridgeRun run(c.tags, c.names);
    const CapturedRun r = RunIn(run.dir);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.console, kStart + c.lines + kDone);
  }
}

TEST(Run, NoCandidates) {
  DbridgeRun run({}, {});
  const CapturedRun r = RunIn(run.dir);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.console, kStart + kDone);
}

TEST(Run, FailedLoadIsReportedAndNothingIsWritten) {
  ScratchDir dir;
  Mail(dir, {"AREA:NEW"});
  const Bytes bad = [] { Bytes b = QbbsFile({}); b[testing::kQbbsEntry(9)] = 40; return b; }();
  for (const Bytes& table : {Bytes(100, 0), bad}) {
    MailToQbbs(dir, table);
    const CapturedRun r = RunIn(dir);
    EXPECT_EQ(r.code, 2);
    const std::string reason = table.size() == 100 ? "it holds 100 bytes where 9711 are needed"
                                                   : "area 9 has a name length of 40 (at most 16)";
    // The refusal is the report's last line: nothing that reads as a run
    // that went through.
    EXPECT_EQ(r.console, kStart + "I can`t read `" + dir.Path("config.bbs") +
                             "` as a QuickBBS area table: " + reason + ". Nothing is changed.\n");
    EXPECT_EQ(dir.ReadBytes("config.bbs"), table);
    EXPECT_EQ(dir.Read("areas.lst"), "");
  }
}

// Input that would quietly give nothing, or give it wrongly, is reported.
TEST(Run, WhatWouldGoUnseenIsReported) {
  const struct {
    const char* name;
    std::vector<std::string> extra_lines;  // behind Mail:, Qbbs: and Areas:
    std::string mail;                      // the Mail: value; empty: mail/
    int code;
    std::string after_banner, report;
    NewAreaProfile profile = {};  // of the area created
  } kCases[] = {
      {"a mail directory that is not there", {}, "none/", 2, "",
       "I can`t read the mail directory `DIR/none/`: No such file or directory\n"},
      {"a number that is not one", {"Readlevel: 50x", "Days: 14 "}, "", 1,
       "Line 4: Readlevel: `50x` is not a number, 0 is used\n",
       "New area: NEWECHO, used as Area 1\n", [] { NewAreaProfile p; p.readlevel = 0; return p; }()},
      {"lines that do nothing", {"Kind: 0", "KINDS: 0", "Dutpath: dut", "\x1aLog: echoforg.log"},
       "", 1,
       "Line 4: `Kind:` is no key; did you mean `Kinds:`?\n"
       "Line 5: `KINDS:` is no key; the key is `Kinds:`\n"
       "Line 6: Dutpath: `dut` has no closing `" + std::string(kHostClose) + "`\n"
       "Lines after the end-of-file mark (^Z) in `echoforg.ctl` are not read (the mark is in line 7)\n",
       "New area: NEWECHO, used as Area 1\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    Mail(dir, {"AREA:NEWECHO"});
    MailToQbbs(dir, QbbsFile({}));
    std::vector<std::string> lines = {"Mail: " + dir.Path(c.mail.empty() ? "mail/" : c.mail),
                                      "Qbbs: " + dir.Path("config.bbs"),
                                      "Areas: " + dir.Path("areas.lst")};
    lines.insert(lines.end(), c.extra_lines.begin(), c.extra_lines.end());
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    dir.Write("echoforg.ctl", text);
    std::string report = c.report;
    if (const auto at = report.find("DIR/"); at != std::string::npos) report.replace(at, 4, dir.dir());
    const CapturedRun r = RunIn(dir);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.console, BannerLine() + c.after_banner + "\n\n" + report + (c.code == 2 ? "" : kDone));
    if (c.code == 2) {
      EXPECT_EQ(dir.ReadBytes("config.bbs"), QbbsFile({}));
    }
    // The lines noted took no effect: the area has the default Kinds 1, and
    // the log below the mark was not made.
    if (c.code == 1) {
      EXPECT_EQ(dir.ReadBytes("config.bbs"),
                testing::ExpectedQbbsFile(QbbsFile({}), 1, "NEWECHO", c.profile));
    }
    EXPECT_FALSE(dir.Exists("echoforg.log"));
  }
}

TEST(Run, FailedPrimeIsReportedAndNoTagProcessed) {
  ScratchDir dir;
  Mail(dir, {"AREA:NEW"});
  dir.Write("config.bbs", QbbsFile({}));
  dir.Write("areafile.fd", "");
  dir.Write("areafile.fdx", "12345");
  dir.Write("echoforg.ctl", ControlFile({"Mail: " + dir.Path("mail/"), "Qbbs: " + dir.Path("config.bbs"),
                                         "Tosscan: " + dir.dir()}));
  const CapturedRun r = RunIn(dir);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.console, kStart + "I can`t read `" + dir.Path("areafile.fdx") +
                           "` as a Tosscan index: it holds fewer than 6 bytes. Nothing is "
                           "changed.\n");
  EXPECT_EQ(dir.ReadBytes("config.bbs"), QbbsFile({}));
}

// D'Bridge list, RemoteAccess table and all four outputs.
TEST(Run, EveryOutputInOrder) {
  DbridgeRun run({"FIRST", "ABCDEFGHIJKLMNOP"}, {});
  ScratchDir& dir = run.dir;
  dir.Write("messages.ra", testing::RaFile({"OLD"}));
  dir.Write("folder.fd", "");
  dir.Write("areafile.fd", "HEAD");
  dir.Write("areafile.fdx", Bytes(10, 0));
  dir.Write("dutchie.lst", "");
  dir.MakeDir("dut");
  dir.Write("echoforg.ctl",
            ControlFile({"Dbridge: " + dir.dir(), "RA: " + dir.Path("messages.ra"),
                         "Fd-Version: 1.99c", "FroDo: " + dir.Path("folder.fd"),
                         "Tosscan: " + dir.dir(), "Areas: " + dir.Path("areas.lst"),
                         "Dutchie: " + dir.Path("dutchie.lst"), "Dutpath: " + dir.Path("dut/"),
                         "Dutcommand: -c", "Type: 0", "Origin: 4"}));
  const CapturedRun r = RunIn(dir);
  ASSERT_EQ(r.code, 1);
  EXPECT_EQ(r.console, kStart + "New area: FIRST, used as Area 2\n"
                                "New area: ABCDEFGHIJKLMNOP, used as Area 3\n" + kDone);
  const std::string tag2 = "ABCDEFGHIJKLMNOP";  // the longest tag there is
  const std::array<uint8_t, 4> type0 = {0x04, 0, 0, 0x50};
  Bytes folders = testing::ExpectedFolderRecord(122, "FIRST", 2, 4, type0);
  const Bytes f2 = testing::ExpectedFolderRecord(122, tag2, 3, 4, type0);
  folders.insert(folders.end(), f2.begin(), f2.end());
  EXPECT_EQ(dir.ReadBytes("folder.fd"), folders);
  NewAreaProfile profile;
  profile.type = 0;
  profile.origin = 4;
  Bytes records = testing::B("HEAD");
  const Bytes r1 = testing::ExpectedTosscanRecord("FIRST", 2, profile);
  const Bytes r2 = testing::ExpectedTosscanRecord(tag2, 3, profile);
  records.insert(records.end(), r1.begin(), r1.end());
  records.insert(records.end(), r2.begin(), r2.end());
  EXPECT_EQ(dir.ReadBytes("areafile.fd"), records);
  EXPECT_EQ(testing::Hex(dir.ReadBytes("areafile.fdx")),
            "00 00 00 00 27 00 00 00 00 00"
            " FF FF FF FF 04 00 00 00 46 49 52 53 54 00"
            " FF FF FF FF 8E 02 00 00 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 00");
  EXPECT_EQ(dir.Read("areas.lst"), "  2   FIRST              0/0\r\n"
                                   "  3   ABCDEFGHIJKLMNOP   0/0\r\n");
  EXPECT_EQ(dir.Read("dutchie.lst"),
            dir.Path("dut/") + "FIRST         FIRST_defined_by_Echoforge_1.6    -c     FIRST"
                               "                0/0\r\n" +
                dir.Path("dut/") + "ABCDEFGHIJKL  " + tag2 +
                "_defined_by_Echoforge_1.6    -c     ABCDEFGHIJKLMNOP     0/0\r\n");
  EXPECT_TRUE(dir.Exists("dut/FIRST"));
  EXPECT_TRUE(dir.Exists("dut/ABCDEFGHIJKL"));
  Bytes ra = testing::RaFile({"OLD"});
  for (const auto& [slot, tag] : {std::pair{2, std::string("FIRST")}, {3, tag2}}) {
    std::array<uint8_t, 128> record;
    std::copy_n(ra.begin() + testing::kRaRecord(slot), 128, record.begin());
    record = testing::ExpectedRaRecord(record, tag, 0, profile);
    std::copy(record.begin(), record.end(), ra.begin() + testing::kRaRecord(slot));
  }
  EXPECT_EQ(dir.ReadBytes("messages.ra"), ra);
}

// A run over D'Bridge records into QuickBBS with the FrontDoor, Areas and
// Dutchie outputs.
struct ListsRun : DbridgeRun {
  explicit ListsRun(std::initializer_list<std::string> tags) : DbridgeRun(tags, {}) {
    dir.Write("folder.fd", "");
    dir.Write("dutchie.lst", "");
    dir.MakeDir("dut");
    dir.Write("echoforg.ctl",
              ControlFile({"Dbridge: " + dir.dir(), "Qbbs: " + dir.Path("config.bbs"),
                           "Fd-Version: 1.99", "FroDo: " + dir.Path("folder.fd"),
                           "Areas: " + dir.Path("areas.lst"), "Dutchie: " + dir.Path("dutchie.lst"),
                           "Dutpath: " + dir.Path("dut/")}));
  }
};

TEST(Run, LostEntryIsReportedAndTheRunGoesOn) {
  const struct { std::string file, reopen; } kCases[] = {
      {"folder.fd", "open "}, {"areas.lst", "open "}, {"dutchie.lst", "open "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    ListsRun run({"ONE"});
    CapturePlatform base;
    // The first open of the file is the control file's; the reopen follows.
    FaultyPlatform platform(base, Fault::Named(c.reopen + run.dir.Path(c.file), 13, 2));
    EXPECT_EQ(RunEchoforge(platform, {run.dir.dir()}), 1);
    // The area's line comes as it is worked out; what its commit could
    // not make, when the commit is made.
    EXPECT_EQ(base.console, kStart + "New area: ONE, used as Area 1\nNo entry for ONE in `" +
                                run.dir.Path(c.file) +
                                "`: it could not be opened (Permission denied)\n" + kDone);
    EXPECT_EQ(run.dir.Read(c.file), "");
    for (const char* other : {"folder.fd", "areas.lst", "dutchie.lst"}) {
      if (other != c.file) {
        EXPECT_NE(run.dir.Read(other), "") << other;
      }
    }
    EXPECT_EQ(run.dir.Exists("dut/ONE"), c.file != "dutchie.lst");
  }
}

// A directory that cannot be made loses the area's Dutchie entry, with the
// reason; the area itself is made.
TEST(Run, ADutchieDirectoryThatCannotBeMadeLosesItsEntry) {
  const struct { std::string tag; bool remove_dut; std::string dir, reason; } kCases[] = {
      {"ONE", true, "dut/ONE", "No such file or directory"},
#ifdef _WIN32
      // Windows drops a trailing dot from a name it makes: "ABC." would
      // make "ABC", which another area may own.
      {"ABC.", false, "dut/ABC.", "Invalid argument"},
#endif
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tag);
    ListsRun run({c.tag});
    if (c.remove_dut) std::filesystem::remove(run.dir.Path("dut"));
    const CapturedRun r = RunIn(run.dir);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.console, kStart + "New area: " + c.tag + ", used as Area 1\nNo entry for " + c.tag +
                             " in `" + run.dir.Path("dutchie.lst") + "`: its directory `" +
                             run.dir.Path(c.dir) + "` could not be made (" + c.reason + ")\n" +
                             kDone);
    EXPECT_EQ(run.dir.Read("dutchie.lst"), "");
    EXPECT_NE(run.dir.Read("areas.lst"), "");
    EXPECT_FALSE(run.dir.Exists("dut/ABC"));
  }
}

// A stop part-way through the commit leaves it in the journal; the next run
// finishes it before anything else, and nothing is lost or doubled.
TEST(Run, AStopLeavesItsCommitToTheNextRunAndMapsTheExitCode) {
  const struct { int error; int code; } kCases[] = {{28, 28}, {1, 201}, {2, 202}, {5, 5}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.error);
    DbridgeRun run({"ONE", "TWO"}, {});
    CapturePlatform base;
    FaultyPlatform platform(base, Fault::Named("write " + run.dir.Path("areas.lst"), c.error));
    EXPECT_EQ(RunEchoforge(platform, {run.dir.dir()}), c.code);
    EXPECT_EQ(base.console, kStart + "New area: ONE, used as Area 1\n"
                                     "New area: TWO, used as Area 2\n");  // no "Done ..."
    EXPECT_EQ(base.errors, "echoforge: run-time error " + std::to_string(c.error) + " writing `" +
                               run.dir.Path("areas.lst") + "`: " + ErrorText(IoResult::OsError(c.error)) +
                               "; stopped with exit code " + std::to_string(c.code) + "\n");
    EXPECT_EQ(run.dir.Read("areas.lst"), "");  // no torn line
    EXPECT_NE(run.dir.Read("config.bbs-journal"), "");

    const CapturedRun next = RunIn(run.dir);
    EXPECT_EQ(next.code, 1);
    EXPECT_EQ(next.console, kStart + "Finished area ONE as Area 1, which an earlier run left unfinished\n"
                                     "Finished area TWO as Area 2, which an earlier run left unfinished\n"
                                     "Area ONE is existing!                \r"
                                     "Area TWO is existing!                \r" + kDone);
    Bytes want = testing::ExpectedQbbsFile(QbbsFile({}), 1, "ONE", NewAreaProfile());
    want = testing::ExpectedQbbsFile(want, 2, "TWO", NewAreaProfile());
    EXPECT_EQ(run.dir.ReadBytes("config.bbs"), want);
    EXPECT_EQ(run.dir.Read("areas.lst"), "  1   ONE                0/0\r\n"
                                         "  2   TWO                0/0\r\n");
    EXPECT_EQ(run.dir.Read("config.bbs-journal"), "");
  }
}

// The commit a run records, as a run killed right after it left it in the
// journal: nothing of it made yet.
Commit LeftInTheJournal(const ScratchDir& dir) {
  CapturePlatform counting_base;
  ScratchDir copy;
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
  for (std::size_t at; (at = text.find(dir.dir())) != std::string::npos;) {
    text.replace(at, dir.dir().size(), copy.dir());
  }
  copy.Write("echoforg.ctl", text);
  (void)RunEchoforge(counting, {copy.dir()});
  int after = 0;
  for (std::size_t i = 0; i < counting.calls().size(); ++i) {
    if (counting.calls()[i].name.starts_with("sync ") &&
        counting.calls()[i].name.ends_with("-journal")) {
      after = int(i) + 2;
      break;
    }
  }
  CapturePlatform base;
  FaultyPlatform killed(base, Fault(after, Fault::Kind::kCrash));
  (void)RunEchoforge(killed, {dir.dir()});
  Commit commit;
  EXPECT_EQ(DecodeJournal(dir.ReadBytes("config.bbs-journal"), &commit), JournalContent::kCommit);
  return commit;
}

// A journal asks for changes: only those a run of this control file could
// have worked out are made. Anything else refuses the journal whole, with
// what the sysop can do, and nothing is changed.
TEST(Run, AJournalIsMadeOnlyWhereThisRunsFilesAllowIt) {
  const auto change_of = [](Commit& c, FileRole role) -> Change& {
    return *std::find_if(c.changes.begin(), c.changes.end(),
                         [&](const Change& ch) { return ch.file == role; });
  };
  ListsRun base({"ONE", "TWO"});
  const Commit left = LeftInTheJournal(base.dir);
  ASSERT_EQ(left.areas.size(), 2u);
  const std::string fits =
      "Run again with the control file the interrupted run used, or remove the journal to give "
      "up the areas it holds. Nothing is changed.";
  const struct {
    const char* name;
    std::function<void(const ScratchDir&, Commit&)> edit;
    std::string why;
  } kCases[] = {
      {"a file the control file does not name",
       [](const ScratchDir& d, Commit& c) {
         d.Write("victim", "root:x:0:0:\n");
         for (CommitFile& f : c.files) {
           if (f.role == FileRole::kAreasList) f.path = d.Path("victim");
         }
       },
       "it changes `VICTIM`, which this run's control file does not name"},
      {"a patch beyond its slot",
       [&](const ScratchDir&, Commit& c) { change_of(c, FileRole::kTable).offset -= 20; },
       "a change of `TABLE` reaches beyond the slot of its area"},
      {"an append that cuts the list",
       [&](const ScratchDir& d, Commit& c) {
         Change& ch = change_of(c, FileRole::kAreasList);
         ch.prior = testing::B(d.Read("areas.lst"));
         ch.offset = 0;
       },
       "a change of `LIST` cuts more of the list than an end-of-file mark"},
      {"a directory not its area's",
       [&](const ScratchDir&, Commit& c) {
         change_of(c, FileRole::kDutchieDirectory).pieces[0].bytes = testing::B("../../victim");
       },
       "a change of `DUT` makes a directory that is not its area's"},
      {"a line that is not its area's",
       [&](const ScratchDir&, Commit& c) {
         change_of(c, FileRole::kAreasList).pieces[0].bytes = testing::B("* * * * * root evil\r\n");
       },
       "a change of `LIST` is not the line of its area"},
      {"a journal of another tree",
       [](const ScratchDir& d, Commit& c) { c.table = d.Path("other/config.bbs"); },
       "it was written for the table `OTHER`"},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    ListsRun run({"ONE", "TWO"});
    run.dir.Write("areas.lst", "  7   OLD                1/1\r\n");
    Commit commit = LeftInTheJournal(run.dir);
    k.edit(run.dir, commit);
    run.dir.Write("config.bbs-journal", EncodeJournal(commit));
    const auto before = run.dir.Snapshot();
    std::string why = k.why;
    for (const auto& [word, path] : {std::pair{"VICTIM", run.dir.Path("victim")},
                                     {"TABLE", RealPathOf(run.dir.Path("config.bbs"))},
                                     {"LIST", RealPathOf(run.dir.Path("areas.lst"))},
                                     {"DUT", run.dir.Path("dut/")},
                                     {"OTHER", run.dir.Path("other/config.bbs")}}) {
      if (const std::size_t at = why.find(word); at != std::string::npos) why.replace(at, std::strlen(word), path);
    }
    const CapturedRun r = RunIn(run.dir);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.console, kStart + "I can`t finish what the journal `" + JournalOf(run.dir) +
                             "` holds: " + why + ". " + fits + "\n");
    EXPECT_EQ(run.dir.Snapshot(), before);
  }
  // Untouched, the same journal is made, and the areas are there.
  ListsRun run({"ONE", "TWO"});
  (void)LeftInTheJournal(run.dir);
  const CapturedRun r = RunIn(run.dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.console, kStart + "Finished area ONE as Area 1, which an earlier run left unfinished\n"
                                "Finished area TWO as Area 2, which an earlier run left unfinished\n"
                                "Area ONE is existing!                \rArea TWO is existing!                \r" +
                           kDone);
}

// Another program changed a place since the run that was interrupted: it
// keeps what it wrote. A slot taken keeps the area from being finished at
// all; the others are worked out again without it.
TEST(Run, WhatAnotherProgramWroteSinceAnInterruptedRunStays) {
  ListsRun run({"ONE", "TWO"});
  (void)LeftInTheJournal(run.dir);
  // The editor fills slot 1, which the journal gave ONE; a tosser adds an area line.
  Bytes table = run.dir.ReadBytes("config.bbs");
  table[testing::kQbbsEntry(1)] = 10;
  std::copy_n("SYSOP.EDIT", 10, table.begin() + std::ptrdiff_t(testing::kQbbsEntry(1) + 1));
  run.dir.Write("config.bbs", table);
  run.dir.Write("areas.lst", "  9   ADDED              1/1\r\n");
  const CapturedRun r = RunIn(run.dir);
  EXPECT_EQ(r.code, 1);
  const std::string table_path = RealPathOf(run.dir.Path("config.bbs"));
  const std::string list_path = RealPathOf(run.dir.Path("areas.lst"));
  EXPECT_EQ(r.console, kStart + "`" + table_path +
                           "` changed since the run that was interrupted: the entry of ONE is not made\n"
                           "`" + list_path +
                           "` changed since the run that was interrupted: the entry of TWO is not made\n"
                           "Finished area TWO as Area 2, which an earlier run left unfinished\n"
                           "New area: ONE, used as Area 3\n" +
                           "Area TWO is existing!                \r" + kDone);
  EXPECT_EQ(run.dir.Read("config.bbs").substr(testing::kQbbsEntry(1), 11),
            std::string("\x0aSYSOP.EDIT"));
  EXPECT_EQ(run.dir.Read("areas.lst"), "  9   ADDED              1/1\r\n"
                                       "  3   ONE                0/0\r\n");
  EXPECT_EQ(run.dir.Read("config.bbs-journal"), "");
}

TEST(Run, TosscanIndexFullStops) {
  DbridgeRun run({"ONE"}, {});
  ScratchDir& dir = run.dir;
  dir.Write("areafile.fd", "HEAD");
  Bytes fdx(10 + 32760, 0);
  fdx[4] = 0xF8;  // 32760
  fdx[5] = 0x7F;
  dir.Write("areafile.fdx", fdx);
  dir.Write("echoforg.ctl", ControlFile({"Dbridge: " + dir.dir(), "Qbbs: " + dir.Path("config.bbs"),
                                         "Tosscan: " + dir.dir(), "Areas: " + dir.Path("areas.lst")}));
  const CapturedRun r = RunIn(dir);
  EXPECT_EQ(r.code, kIndexFullStop);
  EXPECT_EQ(dir.ReadBytes("areafile.fdx"), fdx);
  EXPECT_EQ(dir.Read("areafile.fd"), "HEAD");
  EXPECT_NE(r.errors.find("the index is full"), std::string::npos) << r.errors;
  EXPECT_EQ(dir.ReadBytes("config.bbs"), QbbsFile({}));
}

}  // namespace
}  // namespace echoforge

namespace echoforge {
namespace {

// The whole run is recorded in the journal, and the journal brought to
// disk, before the first change; each file is written, then synced once,
// before the next; the table gets its slots' bytes, nothing else; and the
// journal, made once for good, is emptied at the end.
TEST(Run, OneCommitPerRunAndOneSyncPerFile) {
  ListsRun run({"ONE", "TWO"});
  CapturePlatform base;
  FaultyPlatform platform(base, Fault{});
  ASSERT_EQ(RunEchoforge(platform, {run.dir.dir()}), 1);
  const std::string journal = JournalOf(run.dir);
  std::vector<std::string> calls;
  for (const testing::CallRecord& c : platform.calls()) calls.push_back(c.name);
  const auto count = [&](const std::string& name) { return std::count(calls.begin(), calls.end(), name); };
  const auto first = [&](const std::string& name) {
    return std::size_t(std::find(calls.begin(), calls.end(), name) - calls.begin());
  };
  const auto last = [&](const std::string& name) {
    return calls.size() - 1 - std::size_t(std::find(calls.rbegin(), calls.rend(), name) - calls.rbegin());
  };
  EXPECT_EQ(count("write " + journal), 1);
  EXPECT_EQ(count("sync " + journal), 2);  // the commit, and the emptied journal
  const std::size_t recorded = first("sync " + journal);
  std::size_t previous = recorded;
  for (const char* file : {"config.bbs", "folder.fd", "areas.lst", "dutchie.lst"}) {
    SCOPED_TRACE(file);
    const std::string path = run.dir.Path(file);
    EXPECT_GT(first("write " + path), previous) << "written before the file in front of it was synced";
    EXPECT_EQ(count("sync " + path), 1);
    EXPECT_GT(first("sync " + path), last("write " + path));
    previous = first("sync " + path);
  }
  EXPECT_EQ(count("write " + run.dir.Path("config.bbs")), 4);  // per area: its entry and area byte
  EXPECT_EQ(count("sync directory " + run.dir.Path("dut/")), 1);
  EXPECT_LT(first("sync directory " + run.dir.Path("dut/")), first("write " + run.dir.Path("dutchie.lst")));
  EXPECT_GT(last("truncate " + journal), previous);
  EXPECT_EQ(run.dir.Read("config.bbs-journal"), "");

  // A run that creates nothing writes nothing, and syncs nothing.
  FaultyPlatform again(base, Fault{});
  ASSERT_EQ(RunEchoforge(again, {run.dir.dir()}), 0);
  for (const testing::CallRecord& c : again.calls()) {
    EXPECT_FALSE(c.name.starts_with("sync ") || c.name.starts_with("write ") ||
                 c.name.starts_with("truncate "))
        << c.name;
  }
}

}  // namespace
}  // namespace echoforge

namespace echoforge {
namespace {

// Two identical directories: the dry run's, and a real run's to compare with.
void Everything(const ScratchDir& dir, const std::vector<std::string>& names, uint16_t index_length) {
  Mail(dir, {"AREA:FIDONEWS", "AREA:NEWONE", "AREA:NEWTWO", "AREA:EVIL/TAG", "AREA:NEWONE"});
  dir.Write("config.bbs", QbbsFile(names));
  dir.Write("folder.fd", "");
  dir.Write("areafile.fd", "HEAD");
  Bytes fdx(10 + std::size_t(index_length), 0);
  fdx[4] = uint8_t(index_length);
  fdx[5] = uint8_t(index_length >> 8);
  dir.Write("areafile.fdx", fdx);
  dir.Write("areas.lst", std::string("old\r\n\x1a", 6));
  dir.Write("dutchie.lst", std::string("old\r\n\x1a", 6));
  dir.MakeDir("dut");
  dir.Write("echoforg.ctl",
            ControlFile({"Mail: " + dir.Path("mail/"), "Qbbs: " + dir.Path("config.bbs"),
                         "Fd-Version: 1.99", "FroDo: " + dir.Path("folder.fd"),
                         "Tosscan: " + dir.dir(), "Areas: " + dir.Path("areas.lst"),
                         "Dutchie: " + dir.Path("dutchie.lst"), "Dutpath: " + dir.Path("dut/")}));
}

TEST(DryRun, ChangesNothingAndReportsWhatTheRunDoes) {
  const struct { const char* name; std::vector<std::string> names; uint16_t index_length; } kCases[] = {
      {"new areas", {"FIDONEWS"}, 0},
      {"table full after one", [] { auto n = testing::FullNames({50}); n[0] = "FIDONEWS"; return n; }(), 0},
      {"every slot in use", testing::FullNames(), 0},
      {"Tosscan index full", {"FIDONEWS"}, 32750},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dry, real;
    Everything(dry, c.names, c.index_length);
    Everything(real, c.names, c.index_length);
    const auto before = dry.Snapshot();
    const CapturedRun d = RunIn(dry, RunOptions{"", true});
    EXPECT_EQ(dry.Snapshot(), before);
    const CapturedRun r = RunIn(real);
    EXPECT_EQ(d.code, r.code);
    std::string real_console = r.console;
    if (r.errors.empty()) real_console += "Dry run: nothing was changed.\n";
    EXPECT_EQ(d.console, real_console);
    // The report names the same files and lines in both directories.
    std::string dry_errors = d.errors;
    for (std::size_t at; (at = dry_errors.find(dry.dir())) != std::string::npos;) {
      dry_errors.replace(at, dry.dir().size(), real.dir());
    }
    EXPECT_EQ(dry_errors, r.errors);
  }
}

}  // namespace
}  // namespace echoforge

namespace echoforge {
namespace {

// One run at a time: a second run over the same table waits for the first,
// and gives up, having changed nothing, when the first does not finish.
TEST(Run, ASecondRunWaitsForTheTableAndGivesUpInTime) {
  for (const bool dry : {false, true}) {
    SCOPED_TRACE(dry ? "dry run" : "run");
    DbridgeRun run({"ONE"}, {});
    const auto before = run.dir.Snapshot();
    NativePlatform other;  // the other run
    std::unique_ptr<File> held;
    ASSERT_TRUE(HoldTable(other, run.dir, &held));
    RunOptions options{run.dir.dir(), dry, 1000};
    CapturePlatform platform;
    EXPECT_EQ(RunEchoforge(platform, options), 2);
    EXPECT_EQ(platform.console,
              BannerLine() + "Waiting for another run to finish with `" + run.dir.Path("config.bbs") +
                  "` ...\nAnother run still works with `" + run.dir.Path("config.bbs") +
                  "` after 1 second; I give up. Nothing is changed.\n");
    EXPECT_EQ(run.dir.Snapshot(), before);
  }
}

TEST(Run, ASecondRunGoesOnWhenTheFirstIsDone) {
  DbridgeRun run({"ONE"}, {});
  NativePlatform other;
  std::unique_ptr<File> held;
  ASSERT_TRUE(HoldTable(other, run.dir, &held));
  std::thread first([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    held.reset();
  });
  const CapturedRun r = RunIn(run.dir);
  first.join();
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.console, BannerLine() + "Waiting for another run to finish with `" +
                           run.dir.Path("config.bbs") + "` ...\n\n\n" +
                           "New area: ONE, used as Area 1\n" + kDone);
  // And the lock went with the run: another can take it now.
  EXPECT_TRUE(HoldTable(other, run.dir, &held));
}

// The interrupts' numbers as the run reports them, on every system.
constexpr int kHangUp = 1, kInterrupt = 2, kTerminate = 15;

// Interrupts noted by the platform from the nth look on.
class InterruptedPlatform : public CapturePlatform {
 public:
  InterruptedPlatform(int after, int signal) : after_(after), signal_(signal) {}
  int Interruption() override { return ++looks_ > after_ ? signal_ : 0; }

 private:
  const int after_, signal_;
  int looks_ = 0;
};

// An interrupt ends the run at the next tag: the areas made so far are
// whole, every file is closed, the last line says so, and the exit code is
// 128 and the signal's number; the next run makes the rest.
TEST(Run, AnInterruptEndsTheRunAtTheNextTag) {
  const struct { int signal, code; } kCases[] = {{kInterrupt, 130}, {kTerminate, 143}, {kHangUp, 129}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.signal);
    ListsRun run({"ONE", "TWO", "THREE"});
    InterruptedPlatform platform(2, c.signal);  // after two tags
    EXPECT_EQ(RunEchoforge(platform, {run.dir.dir()}), c.code);
    EXPECT_EQ(platform.console, kStart + "New area: ONE, used as Area 1\nNew area: TWO, used as Area 2\n" +
                                    std::string(52, ' ') +
                                    "\nInterrupted: the remaining tags are left for the next run.\n");
    EXPECT_EQ(run.dir.Read("areas.lst"), "  1   ONE                0/0\r\n  2   TWO                0/0\r\n");
    EXPECT_EQ(run.dir.Read("config.bbs-journal"), "");
    const CapturedRun next = RunIn(run.dir);
    EXPECT_EQ(next.code, 1);
    EXPECT_NE(next.console.find("New area: THREE, used as Area 3\n"), std::string::npos);
  }
  // While it waits for the table, an interrupt ends the run at once.
  DbridgeRun run({"ONE"}, {});
  NativePlatform other;
  std::unique_ptr<File> held;
  ASSERT_TRUE(HoldTable(other, run.dir, &held));
  InterruptedPlatform platform(3, kTerminate);
  EXPECT_EQ(RunEchoforge(platform, {run.dir.dir()}), 143);
  EXPECT_TRUE(platform.console.ends_with("Interrupted: the remaining tags are left for the next run.\n"));
  EXPECT_EQ(run.dir.ReadBytes("config.bbs"), QbbsFile({}));
}

// A terminal that closes under a run: SIGHUP, and then every console write
// fails. That is the interruption, not a stop: the areas worked out are
// made, the log says so, and the exit code is 129.
TEST(Run, AConsoleLostToAHangUpIsTheInterruption) {
  class HungUp : public CapturePlatform {
   public:
    int Interruption() override { return ++looks_ > 2 ? kHangUp : 0; }
    IoResult WriteConsole(std::string_view text) override {
      if (looks_ > 2) return IoResult::OsError(EIO);
      return CapturePlatform::WriteConsole(text);
    }
    IoResult FlushConsole() override { return looks_ > 2 ? IoResult::OsError(EIO) : IoResult::Ok(); }

   private:
    int looks_ = 0;
  };
  ListsRun run({"ONE", "TWO", "THREE"});
  run.dir.Write("echoforg.ctl", run.dir.Read("echoforg.ctl") + "Log: " + run.dir.Path("run.log") + "\r\n");
  HungUp platform;
  EXPECT_EQ(RunEchoforge(platform, {run.dir.dir()}), 129);
  EXPECT_EQ(platform.errors, "");
  EXPECT_EQ(run.dir.Read("areas.lst"), "  1   ONE                0/0\r\n  2   TWO                0/0\r\n");
  const std::string log = run.dir.Read("run.log");
  EXPECT_NE(log.find("Interrupted: the remaining tags are left for the next run."), std::string::npos)
      << log;
}

// Names that are no regular file are refused, and never block the run.
TEST(Run, NamesThatAreNoRegularFileAreRefused) {
  const struct { const char* name; const char* replaced; const char* kind; } kCases[] = {
#ifndef _WIN32  // Windows has no FIFOs in directories; its devices are tested with its platform
      {"a FIFO as the table", "config.bbs", "fifo"},
      {"a FIFO as the Areas list", "areas.lst", "fifo"},
      {"a FIFO as the D'Bridge list", "dbridge.aa1", "fifo"},
      {"a FIFO as the control file", "echoforg.ctl", "fifo"},
      {"a link to /dev/zero as the table", "config.bbs", "zero"},
#endif
      {"a directory as the Areas list", "areas.lst", "dir"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    DbridgeRun run({"ONE"}, {});
    const std::string path = run.dir.Path(c.replaced);
    std::filesystem::remove(path);
#ifndef _WIN32
    if (std::string(c.kind) == "fifo") {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    if (std::string(c.kind) == "zero") std::filesystem::create_symlink("/dev/zero", path);
#endif
    if (std::string(c.kind) == "dir") run.dir.MakeDir(c.replaced);
    const CapturedRun r = RunIn(run.dir);
    EXPECT_EQ(r.code, 2);
    const std::string shown = std::string(c.replaced) == "echoforg.ctl" ? "echoforg.ctl" : path;
    EXPECT_NE(r.console.find("I can`t use `" + shown + "`: it is not a regular file"),
              std::string::npos)
        << r.console;
    if (std::string(c.replaced) != "config.bbs") {
      EXPECT_EQ(run.dir.ReadBytes("config.bbs"), QbbsFile({}));
    }
  }
}

}  // namespace
}  // namespace echoforge

namespace echoforge {
namespace {

// A control file copied unchanged from the DOS machine, with two Drive:
// lines. Drive C: lies deep in the host's tree, so that every host path is
// longer than the 64 characters DOS allowed; the names are in upper case,
// as DOS left them.
struct DosInstallation {
  DosInstallation() {
    c = dir.Path("dosemu/" + std::string(60, 'x') + "/c");
    d = dir.Path("dosemu/d");
    for (const char* sub : {"/QBBS", "/FD/BAD", "/TOSSCAN"}) std::filesystem::create_directories(c + sub);
    std::filesystem::create_directories(d + "/DUTCHIE");
    const auto write = [](const std::string& path, const Bytes& bytes) {
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                  std::streamsize(bytes.size()));
    };
    write(c + "/FD/BAD/1.MSG", Message("AREA:NEWECHO\rtext\r"));
    write(c + "/QBBS/CONFIG.BBS", QbbsFile({"FIDONEWS"}));
    write(c + "/QBBS/AREAS.BBS", {});
    write(c + "/FD/FOLDER.FD", {});
    write(c + "/TOSSCAN/AREAFILE.FD", Bytes(4, 0));
    write(c + "/TOSSCAN/AREAFILE.FDX", Bytes(10, 0));
    write(d + "/DUTCHIE/DUTCHIE.LST", {});
    dir.MakeDir("run");
    dir.Write("run/ECHOFORG.CTL",
              ControlFile({"Mail: C:\\FD\\BAD\\", "Qbbs: C:\\QBBS\\CONFIG.BBS", "Fd-Version: 1.99b",
                           "FroDo: c:\\fd\\folder.fd", "Tosscan: C:\\TOSSCAN\\",
                           "Areas: C:\\QBBS\\AREAS.BBS", "Dutchie: D:\\DUTCHIE\\DUTCHIE.LST",
                           "Dutpath: D:\\DUTCHIE\\", "Dutcommand: -p", "Drive: C: " + c,
                           "Drive: d: " + d}));
  }
  std::string Read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  ScratchDir dir;
  std::string c, d;
};

TEST(Run, AControlFileFromTheDosMachineRunsWhereItsDrivesAre) {
  DosInstallation dos;
  ASSERT_GT(dos.c.size() + std::string("/QBBS/CONFIG.BBS").size(), 64u);
  const std::string report = kStart + "New area: NEWECHO, used as Area 2\n" + kDone;
  // The dry run first: the same report, then where each DOS path is.
  const auto before = dos.dir.Snapshot();
  const CapturedRun dry = RunIn(dos.dir.Path("run/"), RunOptions{"", true});
  EXPECT_EQ(dos.dir.Snapshot(), before);
  EXPECT_EQ(dry.console, report + "Dry run: nothing was changed.\n"
                         "C:\\QBBS\\CONFIG.BBS is " + dos.c + "/QBBS/CONFIG.BBS\n"
                         "c:\\fd\\folder.fd is " + dos.c +
                             (testing::kCaseBlindNames ? "/fd/folder.fd\n" : "/FD/FOLDER.FD\n") +
                         "C:\\TOSSCAN\\ is " + dos.c + "/TOSSCAN/\n"
                         "C:\\QBBS\\AREAS.BBS is " + dos.c + "/QBBS/AREAS.BBS\n"
                         "D:\\DUTCHIE\\DUTCHIE.LST is " + dos.d + "/DUTCHIE/DUTCHIE.LST\n"
                         "C:\\FD\\BAD\\ is " + dos.c + "/FD/BAD/\n"
                         "D:\\DUTCHIE\\ is " + dos.d + "/DUTCHIE/\n");

  const CapturedRun r = RunIn(dos.dir.Path("run/"));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.console, report) << r.errors;
  EXPECT_EQ(testing::B(dos.Read(dos.c + "/QBBS/CONFIG.BBS")),
            testing::ExpectedQbbsFile(QbbsFile({"FIDONEWS"}), 2, "NEWECHO", NewAreaProfile()));
  EXPECT_EQ(dos.Read(dos.c + "/QBBS/AREAS.BBS"), "  2   NEWECHO            500/12\r\n");
  EXPECT_EQ(testing::B(dos.Read(dos.c + "/FD/FOLDER.FD")),
            testing::ExpectedFolderRecord(122, "NEWECHO", 2, 1, {0x06, 0, 0, 0x90}));
  EXPECT_EQ(dos.Read(dos.c + "/TOSSCAN/AREAFILE.FD").size(), 4u + 650);
  // Dutchie, a DOS program, reads the DOS path; the directory is on the host.
  EXPECT_EQ(dos.Read(dos.d + "/DUTCHIE/DUTCHIE.LST"),
            "D:\\DUTCHIE\\NEWECHO       NEWECHO_defined_by_Echoforge_1.6    -p     NEWECHO"
            "              500/12\r\n");
  EXPECT_TRUE(std::filesystem::is_directory(dos.d + "/DUTCHIE/NEWECHO"));
  // Nothing was made where the run was started: no C: or D: directory.
  std::vector<std::string> here;
  for (const auto& e : std::filesystem::directory_iterator(dos.dir.Path("run"))) {
    here.push_back(e.path().filename().string());
  }
  EXPECT_EQ(here, std::vector<std::string>{"ECHOFORG.CTL"});
}

// The dry run is the tool for checking a migrated control file: it shows
// where the DOS paths it placed are also when it then refuses one.
TEST(DryRun, ShowsWhereItsDosPathsAreBeforeItRefuses) {
  DosInstallation dos;
  std::filesystem::remove(dos.c + "/QBBS/CONFIG.BBS");
  const CapturedRun dry = RunIn(dos.dir.Path("run/"), RunOptions{"", true});
  EXPECT_EQ(dry.code, 2);
  EXPECT_EQ(dry.console, BannerLine() + "C:\\QBBS\\CONFIG.BBS is " + dos.c + "/QBBS/CONFIG.BBS\n"
                         "I can`t get access to `C:\\QBBS\\CONFIG.BBS` !!!\n(it is `" + dos.c +
                         "/QBBS/CONFIG.BBS`: No such file or directory)\n");
}

TEST(Run, DosPathsThatCannotBePlacedAreRefused) {
  const struct { std::string line, says; } kCases[] = {
      {"Drive: E: /nonexistent/e", "Drive: `E:` is `/nonexistent/e`, which is no directory. Nothing is changed."},
      {"Drive: E:", "Drive: `E:` names no drive letter and directory. Nothing is changed."},
#ifdef _WIN32  // drive letters are the system's own: E: is opened as it is
      {"Areas: E:\\AREAS.BBS", "I can`t get access to `E:\\AREAS.BBS` !!!\n(No such file or directory)"},
#else
      {"Areas: E:\\AREAS.BBS", "No Drive: line says where `E:` is"},
#endif
      {"Areas: C:AREAS.BBS", "I can`t place `C:AREAS.BBS`: a path on a DOS drive begins at its top, as `C:\\AREAS.BBS`"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    DosInstallation dos;
    std::string control = dos.dir.Read("run/ECHOFORG.CTL");
    dos.dir.Write("run/ECHOFORG.CTL", control + c.line + "\r\n");
    const auto before = dos.dir.Snapshot();
    const CapturedRun r = RunIn(dos.dir.Path("run/"));
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.console, BannerLine() + c.says + "\n");
    EXPECT_EQ(dos.dir.Snapshot(), before);
  }
}

}  // namespace
}  // namespace echoforge

namespace echoforge {
namespace {

// More lines behind a run's control file.
void AddLines(const DbridgeRun& run, const std::vector<std::string>& extra) {
  std::string control = run.dir.Read("echoforg.ctl");
  for (const std::string& line : extra) control += line + "\r\n";
  run.dir.Write("echoforg.ctl", control);
}

TEST(EchoList, OnlyListedTagsCreateAreas) {
  // Comments, an empty line, a description behind the tag, every line end.
  const std::string list = "\xEF\xBB\xBF" "FIRST.ECHO  behind a UTF-8 byte-order mark\r\n"
                           "; FidoNet backbone\r\nLINUX.BBS  Linux users\r\n\nretro.computing Old machines\r"
                           "   ; COMMENTED.OUT\n  INDENTED   with blanks in front\n"
                           "# another style of comment\r\n[Zone 2 Backbone]\r\n---- Section two ----\r\n";
  const struct { const char* name; std::string tag; bool created; } kCases[] = {
      {"listed", "LINUX.BBS", true},
      {"listed in another letter case", "Retro.Computing", true},
      {"behind blanks", "INDENTED", true},
      {"not listed", "JUNK.ECHO", false},
      {"only in a comment", "COMMENTED.OUT", false},
      {"a word of a description", "Linux", false},
      {"the first, behind a byte-order mark", "FIRST.ECHO", true},
      {"the mark of a comment", "#", false},
      {"the first word of a heading", "[Zone", false},
      {"a line of dashes", "----", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    DbridgeRun run({c.tag}, {});
    run.dir.Write("backbone.na", list);
    run.dir.Write("echoforg.ctl", run.dir.Read("echoforg.ctl") + "Echolist: backbone.na\r\n");
    const CapturedRun r = RunIn(run.dir);
    EXPECT_EQ(r.code, c.created ? 1 : 0);
    EXPECT_EQ(r.console, kStart + (c.created ? "New area: " + c.tag + ", used as Area 1\n"
                                             : "Area tag " + c.tag +
                                                   " refused: not in the echo list `backbone.na`\n") +
                             kDone);
  }
  // An area the table has is no matter of the list.
  DbridgeRun defined({"KNOWN"}, {"KNOWN"});
  defined.dir.Write("backbone.na", "OTHER\r\n");
  defined.dir.Write("echoforg.ctl", defined.dir.Read("echoforg.ctl") + "Echolist: backbone.na\r\n");
  EXPECT_EQ(RunIn(defined.dir).console, kStart + "Area KNOWN is existing!                \r" + kDone);
  // A list that cannot be read is refused like the other named files.
  DbridgeRun missing({"NEW"}, {});
  AddLines(missing, {"Echolist: none.na"});
  const auto before = missing.dir.Snapshot();
  const CapturedRun r = RunIn(missing.dir);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.console, BannerLine() + "I can`t get access to `none.na` !!!\n(No such file or directory)\n");
  EXPECT_EQ(missing.dir.Snapshot(), before);
}

TEST(Maxnew, AtMostThatManyNewAreasPerRun) {
  DbridgeRun run({"A1", "A2", "A3", "OLD", "A4", "A5"}, {});
  AddLines(run, {"Maxnew: 2"});
  const std::string left = " is left for the next run: at most 2 new areas per run\n";
  const struct { std::string report; int code; } kRuns[] = {
      {"New area: A1, used as Area 1\nNew area: A2, used as Area 2\nArea A3" + left +
           "Area OLD" + left + "Area A4" + left + "Area A5" + left, 1},
      {"Area A1 is existing!                \rArea A2 is existing!                \r"
       "New area: A3, used as Area 3\nNew area: OLD, used as Area 4\nArea A4" + left + "Area A5" + left, 1},
      {"Area A1 is existing!                \rArea A2 is existing!                \r"
       "Area A3 is existing!                \rArea OLD is existing!                \r"
       "New area: A4, used as Area 5\nNew area: A5, used as Area 6\n", 1},
  };
  for (const auto& expected : kRuns) {
    const CapturedRun r = RunIn(run.dir);
    EXPECT_EQ(r.code, expected.code);
    EXPECT_EQ(r.console, kStart + expected.report + kDone);
  }
  // One is one area.
  DbridgeRun one({"B1", "B2"}, {});
  AddLines(one, {"Maxnew: 1"});
  EXPECT_EQ(RunIn(one.dir).console, kStart + "New area: B1, used as Area 1\n"
                                    "Area B2 is left for the next run: at most 1 new area per run\n" +
                                    kDone);
  // 0, or nothing behind the key: no limit; above 200: all 200.
  for (const auto& [line, limit] : {std::pair{"Maxnew: 0", 0}, {"Maxnew: 999", 200}, {"Maxnew: -3", 0}}) {
    Settings s;
    ProcessControlLine(line, &s);
    EXPECT_EQ(s.maxnew, limit) << line;
  }
}

// A platform whose clock stands still.
class FixedClock : public CapturePlatform {
 public:
  std::tm LocalTime() override {
    std::tm t{};
    t.tm_mday = 3;
    t.tm_mon = 11;
    t.tm_hour = 4;
    t.tm_min = 5;
    t.tm_sec = 6;
    return t;
  }
};

TEST(Log, EachRunAppendsItsEventsInTheSharedFormat) {
  DbridgeRun run({"NEW", "A/B", "NEW2", "OLD", "THIRD"}, {});
  AddLines(run, {"Log: echoforg.log", "Maxnew: 2"});
  run.dir.Write("config.bbs", QbbsFile({"OLD"}));
  EXPECT_FALSE(run.dir.Exists("echoforg.log"));  // made by the first run
  for (int i = 0; i < 2; ++i) {
    FixedClock platform;
    (void)RunEchoforge(platform, {run.dir.dir()});
  }
  // Lines end as the host's text files end theirs.
  std::string want;
  for (const char* line :
       {"+ 03 Dec 04:05:06 EFRG Echoforge 1.6",
        "+ 03 Dec 04:05:06 EFRG New area: NEW, used as Area 2",
        "! 03 Dec 04:05:06 EFRG Area tag A/B refused: slashes make no area name",
        "+ 03 Dec 04:05:06 EFRG New area: NEW2, used as Area 3",
        "! 03 Dec 04:05:06 EFRG Area THIRD is left for the next run: at most 2 new areas per run",
        "+ 03 Dec 04:05:06 EFRG 2 new areas, 1 tag of existing areas, 1 refused, 0 without a slot, "
        "1 left for the next run",
        "+ 03 Dec 04:05:06 EFRG Echoforge 1.6",
        "! 03 Dec 04:05:06 EFRG Area tag A/B refused: slashes make no area name",
        "+ 03 Dec 04:05:06 EFRG New area: THIRD, used as Area 4",
        "+ 03 Dec 04:05:06 EFRG 1 new area, 3 tags of existing areas, 1 refused, 0 without a slot"}) {
    want.append(line).append(NativePlatform().LineEnd());
  }
  EXPECT_EQ(run.dir.Read("echoforg.log"), want);
  // The clock as it is: the format of every line.
  CapturePlatform now;
  (void)RunEchoforge(now, {run.dir.dir()});
  const std::string log = run.dir.Read("echoforg.log");
  const std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
  EXPECT_TRUE(std::regex_match(last, std::regex("\\+ [0-3][0-9] (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|"
                                                "Oct|Nov|Dec) [0-2][0-9]:[0-5][0-9]:[0-6][0-9] EFRG [^\r]*\r?\n")))
      << last;
}

// Names come from control files and journals that others may write: the
// report and the log show their bytes, as they show tags.
TEST(Log, NamesInTheReportAndTheLogAreShownAsTagsAre) {
  DbridgeRun run({"ONE"}, {});
  const std::string planted = run.dir.Path("\x1b[31mred\x07.lst");
  AddLines(run, {"Log: " + run.dir.Path("run.log"), "Areas: " + planted});
  const CapturedRun r = RunIn(run.dir);
  EXPECT_EQ(r.code, 2);
  const std::string shown = run.dir.Path("^[[31mred^G.lst");
  EXPECT_NE(r.console.find("I can`t get access to `" + shown + "` !!!"), std::string::npos) << r.console;
  EXPECT_EQ(r.console.find('\x1b'), std::string::npos);
  EXPECT_EQ(run.dir.Read("run.log").find('\x1b'), std::string::npos) << run.dir.Read("run.log");
}

// A cron job that reads only the log must see a refused run as refused:
// the refusal is the log's last line, with `!`, and no summary reads as a
// run that went through; nor does the report end with "Done ...".
TEST(Log, EveryRefusalIsTheLogsLastLine) {
  const struct { const char* name; std::function<void(DbridgeRun&)> make; std::string says; } kCases[] = {
      {"a table of the wrong size", [](DbridgeRun& r) { r.dir.Write("config.bbs", Bytes(100, 0)); },
       "as a QuickBBS area table: it holds 100 bytes where 9711 are needed"},
      {"a RemoteAccess 2.x table",
       [](DbridgeRun& r) {
         r.dir.Write("messages.ra", Bytes(224 * 200, 0));
         std::string text = r.dir.Read("echoforg.ctl");
         text.replace(text.find("Qbbs: " + r.dir.Path("config.bbs")),
                      6 + r.dir.Path("config.bbs").size(), "RA: " + r.dir.Path("messages.ra"));
         r.dir.Write("echoforg.ctl", text);
       },
       "RemoteAccess 2.x files are not supported"},
      {"a Tosscan area file without its head",
       [](DbridgeRun& r) {
         r.dir.Write("areafile.fd", "");
         r.dir.Write("areafile.fdx", Bytes(10, 0));
         AddLines(r, {"Tosscan: " + r.dir.dir()});
       },
       "as a Tosscan area file: it has no 4-byte head"},
      {"a missing mail directory",
       [](DbridgeRun& r) {
         std::string text = r.dir.Read("echoforg.ctl");
         text.replace(text.find("Dbridge: " + r.dir.dir()), 9 + r.dir.dir().size(),
                      "Mail: " + r.dir.Path("none/"));
         r.dir.Write("echoforg.ctl", text);
       },
       "I can`t read the mail directory"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    DbridgeRun run({"ONE"}, {});
    AddLines(run, {"Log: " + run.dir.Path("run.log")});
    c.make(run);
    const CapturedRun r = RunIn(run.dir);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.console.find("Done ..."), std::string::npos) << r.console;
    EXPECT_NE(r.console.find(c.says), std::string::npos) << r.console;
    const std::string log = run.dir.Read("run.log");
    const std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
    EXPECT_TRUE(last.starts_with("! ")) << log;
    EXPECT_NE(last.find(c.says), std::string::npos) << log;
    EXPECT_EQ(log.find(" refused, "), std::string::npos) << "a summary in " << log;
  }
}

// -q for cron: a run that ends with 0 and has nothing to say prints nothing
// at all, so that cron mails only when something happened.
TEST(Quiet, ARunWithNothingToSayPrintsNothing) {
  const struct { const char* name; std::initializer_list<std::string> tags; int code; bool silent; } kCases[] = {
      {"every tag known", {"OLD", "old"}, 0, true},
      {"a new area", {"OLD", "NEW"}, 1, false},
      {"a refused tag", {"OLD", "TWO WORDS"}, 0, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    DbridgeRun run(c.tags, {"OLD"});
    RunOptions quiet;
    quiet.quiet = true;
    const CapturedRun r = RunIn(run.dir, quiet);
    EXPECT_EQ(r.code, c.code);
    if (c.silent) {
      EXPECT_EQ(r.console, "");
    } else {
      EXPECT_TRUE(r.console.starts_with(BannerLine())) << r.console;
      EXPECT_TRUE(r.console.ends_with(" refused, 0 without a slot\nDone ...\n")) << r.console;
    }
  }
}

TEST(Log, StopsAndLostEntriesAreLoggedAndALogThatFailsIsToldOnce) {
  ListsRun run({"ONE"});
  run.dir.Write("echoforg.ctl", run.dir.Read("echoforg.ctl") + "Log: " + run.dir.Path("run.log") + "\r\n");
  std::filesystem::remove_all(run.dir.Path("dut"));
  (void)RunIn(run.dir);
  const std::string log = run.dir.Read("run.log");
  EXPECT_NE(log.find(" EFRG No entry for ONE in `" + run.dir.Path("dutchie.lst") + "`: its directory"),
            std::string::npos) << log;
  EXPECT_EQ(log.find("! "), log.find("EFRG No entry") - 18);
  // A stop: its report is the log's last event but the summary.
  DbridgeRun stopped({"ONE"}, {});
  AddLines(stopped, {"Log: run.log", "Tosscan: " + stopped.dir.dir()});
  stopped.dir.Write("areafile.fd", "HEAD");
  stopped.dir.Write("areafile.fdx", std::string("\0\0\0\0\xF8\x7F\0\0\0\0", 10) + std::string(32760, '\0'));
  EXPECT_EQ(RunIn(stopped.dir).code, kIndexFullStop);
  EXPECT_NE(stopped.dir.Read("run.log").find("! "), std::string::npos);
  EXPECT_NE(stopped.dir.Read("run.log").find("EFRG echoforge: run-time error 102 adding an index entry"),
            std::string::npos) << stopped.dir.Read("run.log");
  // A log that cannot be made: said once, the run goes on and creates.
  DbridgeRun unlogged({"ONE", "TWO"}, {});
  AddLines(unlogged, {"Log: /nonexistent/dir/run.log"});
  const CapturedRun r = RunIn(unlogged.dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.console, BannerLine() +
                           "I can`t write the log `/nonexistent/dir/run.log` (No such file or directory); "
                           "the run goes on without it\n\n\n"
                           "New area: ONE, used as Area 1\nNew area: TWO, used as Area 2\n" + kDone);
}

TEST(Quiet, TheSameReportWithoutTheExistingLinesAndASummary) {
  const std::initializer_list<std::string> tags = {"OLD", "NEW", "A/B", "NEW", "OLD"};
  DbridgeRun full(tags, {"OLD"}), quiet(tags, {"OLD"});
  const CapturedRun f = RunIn(full.dir);
  const CapturedRun q = RunIn(quiet.dir, RunOptions{"", false, 60000, true});
  EXPECT_EQ(f.code, q.code);
  EXPECT_EQ(q.console, kStart + "New area: NEW, used as Area 2\n"
                                "Area tag A/B refused: slashes make no area name\n" +
                           std::string(52, ' ') + "\n"
                           "1 new area, 3 tags of existing areas, 1 refused, 0 without a slot\n"
                           "Done ...\n");
  std::string without_existing = f.console;
  for (std::size_t at; (at = without_existing.find(" is existing!")) != std::string::npos;) {
    const std::size_t from = without_existing.rfind("Area ", at);
    without_existing.erase(from, without_existing.find('\r', at) + 1 - from);
  }
  EXPECT_EQ(q.console.substr(0, q.console.find("1 new area")),
            without_existing.substr(0, without_existing.find("Done")));
  EXPECT_EQ(quiet.dir.ReadBytes("config.bbs"), full.dir.ReadBytes("config.bbs"));
  // A quiet dry run: the same, and the dry run's line.
  DbridgeRun dry(tags, {"OLD"});
  const CapturedRun d = RunIn(dry.dir, RunOptions{"", true, 60000, true});
  EXPECT_EQ(d.console, q.console + "Dry run: nothing was changed.\n");
}

// Areas a journal holds are shown too, as the next run will finish them.
TEST(List, MarksTheAreasAJournalLeftUnfinished) {
  ListsRun run({"ONE", "TWO"});
  (void)LeftInTheJournal(run.dir);
  CapturePlatform platform;
  RunOptions options{run.dir.dir()};
  options.list = true;
  EXPECT_EQ(RunEchoforge(platform, options), 0);
  EXPECT_EQ(platform.console,
            "Area  Name              Type  Kinds   Read  Write  Sysop\n"
            "   1  ONE                  -      -      -      -      -  unfinished: the next run finishes it\n"
            "   2  TWO                  -      -      -      -      -  unfinished: the next run finishes it\n"
            "200 of 200 slots free.\n");
}

TEST(List, TheTablesAreasAndItsFreeSlots) {
  ScratchDir dir;
  Bytes qbbs = QbbsFile({"FIDONEWS", "", "LINUX.BBS"});
  qbbs[testing::kQbbsEntry(3) + 17] = 3;  // Type
  qbbs[testing::kQbbsEntry(3) + 18] = 0;  // Kinds
  qbbs[testing::kQbbsEntry(3) + 21] = 0x39;  // Read level 12345
  qbbs[testing::kQbbsEntry(3) + 22] = 0x30;
  qbbs[testing::kQbbsEntry(3) + 27] = 20;  // Write level
  qbbs[testing::kQbbsEntry(3) + 28] = 0;
  qbbs[testing::kQbbsEntry(3) + 33] = 0x10;  // Sysop level 10000
  qbbs[testing::kQbbsEntry(3) + 34] = 0x27;
  dir.Write("config.bbs", qbbs);
  dir.Write("areas.lst", std::string("x\r\n\x1a", 4));
  dir.Write("echoforg.ctl", ControlFile({"Mail: mail/", "Qbbs: config.bbs", "Areas: areas.lst"}));
  const auto before = dir.Snapshot();
  CapturePlatform platform;
  RunOptions options{dir.dir()};
  options.list = true;
  EXPECT_EQ(RunEchoforge(platform, options), 0);
  const auto field = [&](std::size_t slot, std::size_t at) {
    return std::to_string(qbbs[testing::kQbbsEntry(slot) + at]);
  };
  const auto level = [&](std::size_t slot, std::size_t at) {
    return std::to_string(qbbs[testing::kQbbsEntry(slot) + at] | qbbs[testing::kQbbsEntry(slot) + at + 1] << 8);
  };
  const auto pad = [](const std::string& s, std::size_t w) { return std::string(w - s.size(), ' ') + s; };
  std::string want = "Area  Name              Type  Kinds   Read  Write  Sysop\n";
  for (const auto& [slot, name] : {std::pair{std::size_t(1), std::string("FIDONEWS")}, {3, "LINUX.BBS"}}) {
    std::string n = name;
    n.resize(16, ' ');
    want += pad(std::to_string(slot), 4) + "  " + n + "  " + pad(field(slot, 17), 4) + "  " +
            pad(field(slot, 18), 5) + "  " + pad(level(slot, 21), 5) + "  " + pad(level(slot, 27), 5) +
            "  " + pad(level(slot, 33), 5) + "\n";
  }
  EXPECT_EQ(platform.console, want + "198 of 200 slots free.\n");
  EXPECT_NE(platform.console.find("   3  LINUX.BBS            3      0  12345     20  10000\n"),
            std::string::npos);
  EXPECT_EQ(dir.Snapshot(), before);  // no end mark cut, nothing written
  // A table that load refuses is refused here too.
  dir.Write("config.bbs", Bytes(100, 0));
  CapturePlatform refused;
  EXPECT_EQ(RunEchoforge(refused, options), 2);
  EXPECT_EQ(refused.console, "I can`t read `config.bbs` as a QuickBBS area table: it holds 100 bytes "
                             "where 9711 are needed. Nothing is changed.\n");
}

}  // namespace
}  // namespace echoforge

namespace echoforge {
namespace {

// Every file of a scenario's directory, with the scratch path taken out,
// so that two scenarios' trees compare; and the log's times and the
// journal's checksum, which covers the paths, too.
std::vector<std::pair<std::string, std::string>> Tree(const testing::Scenario& s) {
  auto tree = s.dir.Snapshot();
  for (auto& [name, content] : tree) {
    if (name.ends_with("-journal") && content.size() >= 16) content.replace(12, 4, "CRC!");
    for (std::size_t at; (at = content.find(s.dir.dir())) != std::string::npos;) {
      content.replace(at, s.dir.dir().size(), "<dir>/");
    }
    if (name == "run.log") content = std::regex_replace(content, std::regex("[0-9][0-9]:[0-9][0-9]:[0-9][0-9]"), "hh:mm:ss");
  }
  return tree;
}

std::string Unplaced(std::string text, const testing::Scenario& s) {
  for (std::size_t at; (at = text.find(s.dir.dir())) != std::string::npos;) {
    text.replace(at, s.dir.dir().size(), "<dir>/");
  }
  return text;
}

// Reading ahead with many threads changes nothing behind the source: the
// report, the exit code and every byte written are those of one thread,
// also when a message's close fails part-way (a stop there).
TEST(Run, ManyReadingThreadsGiveTheRunOfOne) {
  using testing::Scenario;
  for (const char* failing : {"", "close ", "read "}) {
    SCOPED_TRACE(failing);
    Scenario serial(Scenario::Kind::kMessagesToQbbs, 150), parallel(Scenario::Kind::kMessagesToQbbs, 150);
    CapturedRun runs[2];
    for (int i = 0; i < 2; ++i) {
      const Scenario& s = i == 0 ? serial : parallel;
      CapturePlatform base;
      const Fault fault = *failing == '\0' ? Fault{}
                                           : Fault::Named(failing + s.dir.Path("mail/77.msg"), EIO);
      FaultyPlatform platform(base, fault);
      RunOptions options{s.dir.dir()};
      options.jobs = i == 0 ? 1 : 8;
      const int code = RunEchoforge(platform, options);
      runs[i] = {code, Unplaced(base.console, s), Unplaced(base.errors, s)};
    }
    EXPECT_EQ(runs[1].code, runs[0].code);
    EXPECT_EQ(runs[1].console, runs[0].console);
    EXPECT_EQ(runs[1].errors, runs[0].errors);
    const auto a = Tree(serial), b = Tree(parallel);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t f = 0; f < a.size(); ++f) {
      EXPECT_TRUE(a[f] == b[f]) << "the files differ: " << a[f].first << " " << b[f].first;
    }
    if (std::string(failing) == "close ") {
      EXPECT_EQ(runs[0].code, EIO);
      EXPECT_NE(runs[0].errors.find("closing `<dir>/mail/77.msg`"), std::string::npos) << runs[0].errors;
    }
  }
}

TEST(Run, AnInterruptWithThreadsReadingAheadJoinsThemAndClosesEveryFile) {
  testing::Scenario s(testing::Scenario::Kind::kMessagesToQbbs, 150);
  const int fds = testing::OpenHandles();
  InterruptedPlatform platform(20, kInterrupt);
  RunOptions options{s.dir.dir()};
  options.jobs = 8;
  EXPECT_EQ(RunEchoforge(platform, options), 130);
  EXPECT_EQ(testing::OpenHandles(), fds);
  const CapturedRun next = RunIn(s.dir);  // the rest, with what the first made
  EXPECT_EQ(next.code, 1);
  testing::ExpectConsistent(s);
}

}  // namespace
}  // namespace echoforge
