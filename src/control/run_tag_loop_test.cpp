// The tag loop: which tags make areas, in which slots, with which entries
// in every output; the echo list, Maxnew and the reading threads.
#include "control/run.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "control/control_file.h"
#include "support/captured_run.h"
#include "support/faulty_platform.h"
#include "support/fixtures.h"
#include "support/run_fixture.h"
#include "support/scenario.h"
#include "support/scratch.h"

namespace echoforge::testing {
namespace {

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

TEST(Run, TagLoopLines) {
  const struct {
    const char* name;
    std::initializer_list<std::string> tags;
    std::vector<std::string> names;
    int code;
    std::string lines;
  } kCases[] = {
      {"leading blanks",
       {" FIDONEWS", "  TWO", " "},
       {},
       1,
       "New area: FIDONEWS, used as Area 1\nArea tag  TWO refused: blanks make no area name\n"},
      {"same tag twice",
       {"NEW", "NEW"},
       {},
       1,
       "New area: NEW, used as Area 1\nArea NEW is existing!                \r"},
      {"every tag defined",
       {"A1", "A2"},
       {"A1", "A2"},
       0,
       "Area A1 is existing!                \rArea A2 is existing!                \r"},
      {"slot 200 is usable",
       {"NEW"},
       testing::FullNames({200}),
       1,
       "New area: NEW, used as Area 200\n"},
      {"full table",
       {"NEW", "AREA3"},
       testing::FullNames(),
       0,
       "Your config-file is full! No area for NEW.\nArea AREA3 is existing!                \r"},
      {"one created, then full",
       {"NEW", "NEWER"},
       testing::FullNames({123}),
       1,
       "New area: NEW, used as Area 123\nYour config-file is full! No area for NEWER.\n"},
      {"letter case",
       {"fidonews", "FidoNews", "newecho", "NEWECHO"},
       {"FIDONEWS"},
       1,
       "Area fidonews is existing!                \rArea FidoNews is existing!                \r"
       "New area: newecho, used as Area 2\nArea NEWECHO is existing!                \r"},
      {"hostile tags",
       {"EVIL\r\nLINE", "..", "A/B", "OK\x1b[2J", "C:\\X", "con.x", "TWO WORDS",
        "ABCDEFGHIJKLMNOPQRSTUV"},
       {},
       0,
       "Area tag EVIL^M^JLINE refused: control characters make no area name\n"
       "Area tag .. refused: . and .. make no area name\n"
       "Area tag A/B refused: slashes make no area name\n"
       "Area tag OK^[[2J refused: control characters make no area name\n"
       "Area tag C:\\X refused: slashes make no area name\n"
       "Area tag con.x refused: it is the name of a DOS device\n"
       "Area tag TWO WORDS refused: blanks make no area name\n"
       "Area tag ABCDEFGHIJKLMNOPQRSTUV refused: it is longer than 16 characters\n"},
      {"C1 bytes shown, stored as they are",
       {"\x9B"
        "2J",
        "\x8E"
        "BER"},
       {},
       1,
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
  dir.Write(
      "echoforg.ctl",
      ControlFile({"Dbridge: " + dir.dir(), "RA: " + dir.Path("messages.ra"), "Fd-Version: 1.99c",
                   "FroDo: " + dir.Path("folder.fd"), "Tosscan: " + dir.dir(),
                   "Areas: " + dir.Path("areas.lst"), "Dutchie: " + dir.Path("dutchie.lst"),
                   "Dutpath: " + dir.Path("dut/"), "Dutcommand: -c", "Type: 0", "Origin: 4"}));
  const CapturedRun r = RunIn(dir);
  ASSERT_EQ(r.code, 1);
  EXPECT_EQ(r.console, kStart +
                           "New area: FIRST, used as Area 2\n"
                           "New area: ABCDEFGHIJKLMNOP, used as Area 3\n" +
                           kDone);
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
  EXPECT_EQ(dir.Read("areas.lst"),
            "  2   FIRST              0/0\r\n"
            "  3   ABCDEFGHIJKLMNOP   0/0\r\n");
  EXPECT_EQ(dir.Read("dutchie.lst"),
            dir.Path("dut/") +
                "FIRST         FIRST_defined_by_Echoforge_1.6    -c     FIRST"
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

TEST(Run, LostEntryIsReportedAndTheRunGoesOn) {
  const struct {
    std::string file, reopen;
  } kCases[] = {
      {"folder.fd", "open "},
      {"areas.lst", "open "},
      {"dutchie.lst", "open "},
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
  const struct {
    std::string tag;
    bool remove_dut;
    std::string dir, reason;
  } kCases[] = {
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

TEST(EchoList, OnlyListedTagsCreateAreas) {
  // Comments, an empty line, a description behind the tag, every line end.
  const std::string list =
      "\xEF\xBB\xBF"
      "FIRST.ECHO  behind a UTF-8 byte-order mark\r\n"
      "; FidoNet backbone\r\nLINUX.BBS  Linux users\r\n\nretro.computing Old machines\r"
      "   ; COMMENTED.OUT\n  INDENTED   with blanks in front\n"
      "# another style of comment\r\n[Zone 2 Backbone]\r\n---- Section two ----\r\n";
  const struct {
    const char* name;
    std::string tag;
    bool created;
  } kCases[] = {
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
    EXPECT_EQ(r.console, kStart +
                             (c.created ? "New area: " + c.tag + ", used as Area 1\n"
                                        : "Area tag " + c.tag +
                                              " refused: not in the echo list `backbone.na`\n") +
                             kDone);
  }
  // An area the table has is no matter of the list.
  DbridgeRun defined({"KNOWN"}, {"KNOWN"});
  defined.dir.Write("backbone.na", "OTHER\r\n");
  defined.dir.Write("echoforg.ctl", defined.dir.Read("echoforg.ctl") + "Echolist: backbone.na\r\n");
  EXPECT_EQ(RunIn(defined.dir).console,
            kStart + "Area KNOWN is existing!                \r" + kDone);
  // A list that cannot be read is refused like the other named files.
  DbridgeRun missing({"NEW"}, {});
  AddLines(missing, {"Echolist: none.na"});
  const auto before = missing.dir.Snapshot();
  const CapturedRun r = RunIn(missing.dir);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.console,
            BannerLine() +
                "I can`t get access to `none.na` !!!\n(No such file or directory. Line 4 "
                "names it. Nothing is changed.)\n");
  EXPECT_EQ(missing.dir.Snapshot(), before);
}

// The list is read once, at the first tag that needs it, for every tag the
// run will ask about, whichever source and however many reading threads:
// the report, the exit code and every byte written are those a list read
// whole gives. A run whose tags the table holds does not read it at all.
TEST(EchoList, IsReadOnceForTheTagsOfTheWholeRun) {
  const auto numbered = [](std::string prefix, int i) { return prefix += std::to_string(i); };
  // Listed tags far down a list of many lines, in another letter case too.
  std::string list = "; a list of many echoes\r\n";
  for (int i = 0; i < 3000; ++i) list += numbered("FILLER.", i) + "  an echo\r\n";
  for (int i = 0; i < 20; i += 2) list += numbered("L", i) + "  listed\r\n";
  list += "l1  listed in lower case\r\n";
  const std::size_t list_reads = (list.size() + 4095) / 4096;
  // The tags of the messages, round and round: held by the table, listed,
  // not listed, refused by the tag rules.
  std::vector<std::string> cycle = {"KNOWN.A", "known.b", "TWO WORDS"};
  for (int i = 0; i < 20; ++i) cycle.push_back(numbered("L", i));
  for (int i = 0; i < 5; ++i) cycle.push_back(numbered("UNLISTED.", i));
  const auto tag_of = [&](std::size_t n) { return cycle[(n * 7) % cycle.size()]; };
  // What a run makes of them, message by message; with -q, without the
  // lines of held tags and with the summary.
  const auto expected = [&](std::size_t messages, bool quiet) {
    std::set<std::string> held = {"known.a", "known.b"};
    std::string report = kStart;
    int slot = 2, existing = 0, refused = 0;
    for (std::size_t n = 0; n < messages; ++n) {
      const std::string tag = tag_of(n);
      std::string lower = tag;
      for (char& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      const bool listed = lower[0] == 'l' && (std::stoi(lower.substr(1)) % 2 == 0 || lower == "l1");
      if (tag == "TWO WORDS") {
        report += "Area tag TWO WORDS refused: blanks make no area name\n";
        ++refused;
      } else if (held.count(lower) == 1) {
        if (!quiet) report += "Area " + tag + " is existing!                \r";
        ++existing;
      } else if (!listed) {
        report += "Area tag " + tag + " refused: not in the echo list `backbone.na`\n";
        ++refused;
      } else {
        held.insert(lower);
        report += "New area: " + tag + ", used as Area " + std::to_string(++slot) + "\n";
      }
    }
    if (!quiet) return report + kDone;
    return report + std::string(52, ' ') + "\n" + std::to_string(slot - 2) + " new areas, " +
           std::to_string(existing) + " tags of existing areas, " + std::to_string(refused) +
           " refused, 0 without a slot\nDone ...\n";
  };
  const auto reads_of = [](const FaultyPlatform& platform, const std::string& path) {
    return std::count_if(platform.calls().begin(), platform.calls().end(),
                         [&](const testing::CallRecord& c) { return c.name == "read " + path; });
  };
  for (const auto& [jobs, quiet] :
       {std::pair{1, false}, {2, false}, {8, false}, {1, true}, {8, true}}) {
    SCOPED_TRACE(std::to_string(jobs) + (quiet ? " -q" : ""));
    ScratchDir dir;
    dir.MakeDir("mail");
    constexpr std::size_t kMessages = 600;  // more than a chunk of the reading threads
    for (std::size_t n = 0; n < kMessages; ++n) {
      dir.Write("mail/" + std::to_string(n + 1) + ".msg",
                testing::Message("AREA:" + tag_of(n) + "\rtext\r"));
    }
    MailToQbbs(dir, QbbsFile({"KNOWN.A", "KNOWN.B"}));
    dir.Write("echoforg.ctl", dir.Read("echoforg.ctl") + "Echolist: backbone.na\r\n");
    dir.Write("backbone.na", list);
    CapturePlatform base;
    FaultyPlatform platform(base, Fault{});
    RunOptions options{dir.dir()};
    options.jobs = jobs;
    options.quiet = quiet;
    EXPECT_EQ(RunEchoforge(platform, options), 1);
    EXPECT_EQ(base.console, expected(kMessages, quiet));
    EXPECT_EQ(reads_of(platform, "backbone.na"), list_reads);
  }
  // The D'Bridge list, read ahead to its end.
  DbridgeRun run({"KNOWN.A", "L0", "UNLISTED.1", "L2", "l1", "L0", "UNLISTED.1"}, {"KNOWN.A"});
  run.dir.Write("backbone.na", list);
  AddLines(run, {"Echolist: backbone.na"});
  CapturePlatform base;
  FaultyPlatform platform(base, Fault{});
  EXPECT_EQ(RunEchoforge(platform, {run.dir.dir()}), 1);
  EXPECT_EQ(base.console, kStart +
                              "Area KNOWN.A is existing!                \r"
                              "New area: L0, used as Area 2\n"
                              "Area tag UNLISTED.1 refused: not in the echo list `backbone.na`\n"
                              "New area: L2, used as Area 3\n"
                              "New area: l1, used as Area 4\n"
                              "Area L0 is existing!                \r"
                              "Area tag UNLISTED.1 refused: not in the echo list `backbone.na`\n" +
                              kDone);
  EXPECT_EQ(reads_of(platform, "backbone.na"), list_reads);
  // Only tags the table holds: the list is opened, and never read.
  DbridgeRun held({"KNOWN.A", "known.a"}, {"KNOWN.A"});
  held.dir.Write("backbone.na", list);
  AddLines(held, {"Echolist: backbone.na"});
  CapturePlatform held_base;
  FaultyPlatform held_platform(held_base, Fault{});
  EXPECT_EQ(RunEchoforge(held_platform, {held.dir.dir()}), 0);
  EXPECT_EQ(reads_of(held_platform, "backbone.na"), 0);
}

TEST(Maxnew, AtMostThatManyNewAreasPerRun) {
  DbridgeRun run({"A1", "A2", "A3", "OLD", "A4", "A5"}, {});
  AddLines(run, {"Maxnew: 2"});
  const std::string left = " is left for the next run: at most 2 new areas per run\n";
  const struct {
    std::string report;
    int code;
  } kRuns[] = {
      {"New area: A1, used as Area 1\nNew area: A2, used as Area 2\nArea A3" + left + "Area OLD" +
           left + "Area A4" + left + "Area A5" + left,
       1},
      {"Area A1 is existing!                \rArea A2 is existing!                \r"
       "New area: A3, used as Area 3\nNew area: OLD, used as Area 4\nArea A4" +
           left + "Area A5" + left,
       1},
      {"Area A1 is existing!                \rArea A2 is existing!                \r"
       "Area A3 is existing!                \rArea OLD is existing!                \r"
       "New area: A4, used as Area 5\nNew area: A5, used as Area 6\n",
       1},
  };
  for (const auto& expected : kRuns) {
    const CapturedRun r = RunIn(run.dir);
    EXPECT_EQ(r.code, expected.code);
    EXPECT_EQ(r.console, kStart + expected.report + kDone);
  }
  // One is one area.
  DbridgeRun one({"B1", "B2"}, {});
  AddLines(one, {"Maxnew: 1"});
  EXPECT_EQ(RunIn(one.dir).console,
            kStart +
                "New area: B1, used as Area 1\n"
                "Area B2 is left for the next run: at most 1 new area per run\n" +
                kDone);
  // 0, or nothing behind the key: no limit; above 200: all 200.
  for (const auto& [line, limit] :
       {std::pair{"Maxnew: 0", 0}, {"Maxnew: 999", 200}, {"Maxnew: -3", 0}}) {
    Settings s;
    ProcessControlLine(line, &s);
    EXPECT_EQ(s.maxnew, limit) << line;
  }
}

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
    if (name == "run.log")
      content =
          std::regex_replace(content, std::regex("[0-9][0-9]:[0-9][0-9]:[0-9][0-9]"), "hh:mm:ss");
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
    Scenario serial(testing::kMessagesToQbbs, 150), parallel(testing::kMessagesToQbbs, 150);
    CapturedRun runs[2];
    for (int i = 0; i < 2; ++i) {
      const Scenario& s = i == 0 ? serial : parallel;
      CapturePlatform base;
      const Fault fault =
          *failing == '\0' ? Fault{} : Fault::Named(failing + s.dir.Path("mail/77.msg"), EIO);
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
      EXPECT_NE(runs[0].errors.find("closing `<dir>/mail/77.msg`"), std::string::npos)
          << runs[0].errors;
    }
  }
}

}  // namespace
}  // namespace echoforge::testing
