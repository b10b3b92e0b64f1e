// What a run tells: the report, the log, -q, the dry run and --list.
#include "control/run.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/captured_run.h"
#include "support/fixtures.h"
#include "support/run_fixture.h"
#include "support/scratch.h"

namespace echoforge::testing {
namespace {

// Two identical directories: the dry run's, and a real run's to compare with.
void Everything(const ScratchDir& dir, const std::vector<std::string>& names,
                uint16_t index_length) {
  Mail(dir, {"AREA:FIDONEWS", "AREA:NEWONE", "AREA:NEWTWO", "AREA:EVIL/TAG", "AREA:NEWONE"});
  dir.Write("config.bbs", QbbsFile(names));
  dir.Write("folder.fd", "");
  dir.Write("areafile.fd", "HEAD");
  dir.Write("areafile.fdx", testing::WholeTosscanIndex(index_length));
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
  const struct {
    const char* name;
    std::vector<std::string> names;
    uint16_t index_length;
  } kCases[] = {
      {"new areas", {"FIDONEWS"}, 0},
      {"table full after one",
       [] {
         auto n = testing::FullNames({50});
         n[0] = "FIDONEWS";
         return n;
       }(),
       0},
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
        "+ 03 Dec 04:05:06 EFRG 1 new area, 3 tags of existing areas, 1 refused, 0 without a "
        "slot"}) {
    want.append(line).append(NativePlatform().LineEnd());
  }
  EXPECT_EQ(run.dir.Read("echoforg.log"), want);
  // The clock as it is: the format of every line.
  CapturePlatform now;
  (void)RunEchoforge(now, {run.dir.dir()});
  const std::string log = run.dir.Read("echoforg.log");
  const std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
  EXPECT_TRUE(std::regex_match(
      last, std::regex("\\+ [0-3][0-9] (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|"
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
  EXPECT_NE(r.console.find("I can`t get access to `" + shown + "` !!!"), std::string::npos)
      << r.console;
  EXPECT_EQ(r.console.find('\x1b'), std::string::npos);
  EXPECT_EQ(run.dir.Read("run.log").find('\x1b'), std::string::npos) << run.dir.Read("run.log");
}

// A cron job that reads only the log must see a refused run as refused:
// the refusal is the log's last line, with `!`, and no summary reads as a
// run that went through; nor does the report end with "Done ...".
TEST(Log, EveryRefusalIsTheLogsLastLine) {
  const struct {
    const char* name;
    std::function<void(DbridgeRun&)> make;
    std::string says;
  } kCases[] = {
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
       "for RemoteAccess 2.0x or 2.5x, add `RA-Version: 2` or `RA-Version: 2.5`"},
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
  const struct {
    const char* name;
    std::initializer_list<std::string> tags;
    int code;
    bool silent;
  } kCases[] = {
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

// Quiet, the messages of tags the table holds are passed over without an
// offer each, and counted all the same; with reading threads too, whose
// chunks the passing over must wait for.
TEST(Quiet, MessagesOfHeldTagsAreCountedWithoutTheirOffers) {
  const auto tag_of = [](int n) {
    return n % 101 == 0 ? "A/B" : n == 300 || (n > 300 && n % 5 == 0) ? "NEW" : "OLD";
  };
  int refused = 0, existing = 0;
  for (int n = 1; n <= 700; ++n) {
    refused += tag_of(n) == std::string("A/B");
    existing += tag_of(n) != std::string("A/B") && n != 300;
  }
  for (const int jobs : {1, 4}) {
    SCOPED_TRACE(jobs);
    ScratchDir loud, quiet;
    for (ScratchDir* dir : {&loud, &quiet}) {
      dir->MakeDir("mail");
      for (int n = 1; n <= 700; ++n) {
        dir->Write("mail/" + std::to_string(n) + ".msg",
                   testing::Message(std::string("AREA:") + tag_of(n) + "\rtext\r", 500, 12));
      }
      testing::MailToQbbs(*dir, QbbsFile({"OLD"}));
    }
    RunOptions options;
    options.jobs = jobs;
    const CapturedRun l = RunIn(loud, options);
    options.quiet = true;
    const CapturedRun q = RunIn(quiet, options);
    EXPECT_EQ(l.code, q.code);
    const std::string summary = "1 new area, " + std::to_string(existing) +
                                " tags of existing areas, " + std::to_string(refused) +
                                " refused, 0 without a slot\nDone ...\n";
    EXPECT_TRUE(q.console.ends_with(summary)) << q.console.substr(q.console.size() - 120);
    int shown = 0;
    for (std::size_t at = 0; (at = l.console.find(" is existing!", at)) != std::string::npos;
         ++at) {
      ++shown;
    }
    EXPECT_EQ(shown, existing);
    EXPECT_EQ(quiet.ReadBytes("config.bbs"), loud.ReadBytes("config.bbs"));
    EXPECT_EQ(quiet.Read("areas.lst"), loud.Read("areas.lst"));
  }
}

TEST(Log, StopsAndLostEntriesAreLoggedAndALogThatFailsIsToldOnce) {
  ListsRun run({"ONE"});
  run.dir.Write("echoforg.ctl",
                run.dir.Read("echoforg.ctl") + "Log: " + run.dir.Path("run.log") + "\r\n");
  std::filesystem::remove_all(run.dir.Path("dut"));
  (void)RunIn(run.dir);
  const std::string log = run.dir.Read("run.log");
  EXPECT_NE(
      log.find(" EFRG No entry for ONE in `" + run.dir.Path("dutchie.lst") + "`: its directory"),
      std::string::npos)
      << log;
  EXPECT_EQ(log.find("! "), log.find("EFRG No entry") - 18);
  // A stop: its report is the log's last event but the summary.
  DbridgeRun stopped({"ONE"}, {});
  AddLines(stopped, {"Log: run.log", "Tosscan: " + stopped.dir.dir()});
  stopped.dir.Write("areafile.fd", "HEAD");
  stopped.dir.Write("areafile.fdx", testing::WholeTosscanIndex(32760));
  EXPECT_EQ(RunIn(stopped.dir).code, kIndexFullStop);
  EXPECT_NE(stopped.dir.Read("run.log").find("! "), std::string::npos);
  EXPECT_NE(
      stopped.dir.Read("run.log").find("EFRG echoforge: run-time error 102 adding an index entry"),
      std::string::npos)
      << stopped.dir.Read("run.log");
  // A log that cannot be made: said once, the run goes on and creates.
  DbridgeRun unlogged({"ONE", "TWO"}, {});
  AddLines(unlogged, {"Log: /nonexistent/dir/run.log"});
  const CapturedRun r = RunIn(unlogged.dir);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.console,
            BannerLine() +
                "I can`t write the log `/nonexistent/dir/run.log` (No such file or directory); "
                "the run goes on without it\n\n\n"
                "New area: ONE, used as Area 1\nNew area: TWO, used as Area 2\n" +
                kDone);
}

// Every call on the log failing in turn, with EIO and with ENOSPC: the
// failure is told once, in the report before its last lines (with -q on
// standard error, and the report is shown), and the run is otherwise the
// same, its exit code too. The log is missing at first, in a directory of
// its own, so that its name is synced too.
TEST(Log, EachFailureOfTheLogIsToldOnceWithOrWithoutQuiet) {
  const auto new_areas = [](const ScratchDir&) {};
  const auto bad_table = [](const ScratchDir& dir) { dir.Write("config.bbs", Bytes(100, 0)); };
  const auto no_source = [](const ScratchDir& dir) {
    dir.Write("echoforg.ctl", ControlFile({"Qbbs: config.bbs", "Log: logs/run.log"}));
  };
  const struct {
    const char* name;
    std::vector<std::string> names;  // the table's areas
    std::function<void(const ScratchDir&)> change;
    int code;
  } kCases[] = {
      {"new areas", {}, new_areas, 1},
      {"nothing new", {"ONE", "TWO"}, new_areas, 0},
      {"refused at the table's load", {}, bad_table, 2},
      {"refused before the table", {}, no_source, 2},
  };
  for (const auto& c : kCases) {
    for (const bool quiet : {false, true}) {
      RunOptions options;
      options.quiet = quiet;
      const auto setup = [&](DbridgeRun& run) {
        AddLines(run, {"Log: logs/run.log"});
        run.dir.MakeDir("logs");
        c.change(run.dir);
      };
      DbridgeRun clean({"ONE", "TWO"}, c.names);
      setup(clean);
      CapturePlatform counted_base;
      testing::FaultyPlatform counted(counted_base, testing::Fault{});
      options.directory = clean.dir.dir();
      ASSERT_EQ(RunEchoforge(counted, options), c.code) << c.name;
      ASSERT_EQ(counted_base.errors, "");
      std::vector<int> log_calls;
      for (std::size_t k = 0; k < counted.calls().size(); ++k) {
        const std::string& call = counted.calls()[k].name;
        if (call.ends_with(" logs/run.log") || call == "sync directory logs/") {
          log_calls.push_back(int(k + 1));
        }
      }
      ASSERT_GE(log_calls.size(), std::size_t(5)) << c.name;  // open, write, sync at least
      for (const int call : log_calls) {
        for (const int error : {EIO, ENOSPC}) {
          SCOPED_TRACE(std::string(c.name) + (quiet ? ", -q, " : ", ") +
                       counted.calls()[call - 1].name + ", " + std::strerror(error));
          DbridgeRun run({"ONE", "TWO"}, c.names);
          setup(run);
          CapturedRun r = RunIn(run.dir.dir(), options,
                                testing::Fault(call, testing::Fault::Kind::kError, error));
          // The report names the same files in both directories.
          for (std::size_t at; (at = r.console.find(run.dir.dir())) != std::string::npos;) {
            r.console.replace(at, run.dir.dir().size(), clean.dir.dir());
          }
          EXPECT_EQ(r.code, c.code);
          const std::string told =
              "I can`t write the log `logs/run.log` (" + std::string(std::strerror(error)) + "); ";
          const std::string& where = quiet ? r.errors : r.console;
          const std::size_t at = where.find(told);
          ASSERT_NE(at, std::string::npos) << r.console << r.errors;
          const std::size_t end = where.find('\n', at) + 1;
          EXPECT_EQ(where.find("I can`t write the log", end), std::string::npos) << where;
          if (quiet) {
            EXPECT_EQ(r.errors, r.errors.substr(at, end - at));  // nothing else
            EXPECT_EQ(r.console.find("I can`t write the log"), std::string::npos);
            // Something to say: the report is shown, whole.
            EXPECT_EQ(r.console, !counted_base.console.empty()
                                     ? counted_base.console
                                     : kStart + std::string(52, ' ') +
                                           "\n0 new areas, 2 tags of existing areas, 0 refused, "
                                           "0 without a slot\nDone ...\n");
          } else {
            EXPECT_EQ(r.errors, "");
            // The line is among the report's, never behind its last one.
            std::string without = r.console;
            without.erase(at, end - at);
            EXPECT_EQ(without, counted_base.console);
            EXPECT_LT(end, r.console.size());
          }
        }
      }
    }
  }
}

// The log's end comes before the report's last lines; a console that fails
// at those is a stop that the log still gets.
TEST(Log, AConsoleThatFailsAtTheReportsLastLineIsLoggedToo) {
  const auto setup = [](const DbridgeRun& run) { AddLines(run, {"Log: run.log"}); };
  DbridgeRun clean({"ONE"}, {});
  setup(clean);
  CapturePlatform counted_base;
  testing::FaultyPlatform counted(counted_base, testing::Fault{});
  ASSERT_EQ(RunEchoforge(counted, {clean.dir.dir()}), 1);
  int writes = 0;
  for (const testing::CallRecord& call : counted.calls()) writes += call.name == "console write";
  DbridgeRun run({"ONE"}, {});
  setup(run);
  const CapturedRun r =
      RunIn(run.dir.dir(), {}, testing::Fault::Named("console write", EIO, writes));
  EXPECT_EQ(r.code, StopExitCode(IoResult::OsError(EIO)));
  const std::string log = run.dir.Read("run.log");
  const std::string stop = " EFRG echoforge: run-time error 5 writing `the console`: " +
                           std::string(std::strerror(EIO)) + "; stopped with exit code 5";
  EXPECT_TRUE(log.ends_with(stop + "\n") || log.ends_with(stop + "\r\n")) << log;
  EXPECT_NE(log.find(" EFRG 1 new area, 0 tags of existing areas"), std::string::npos) << log;
}

// Cron stays silent only for a run with nothing to say: a log that cannot
// be opened at all is said on standard error, and the report is shown.
TEST(Quiet, ALogThatCannotBeOpenedIsNeverSilent) {
  const struct {
    const char* log;
    const char* why;
  } kCases[] = {
      {"nodir/run.log", "No such file or directory"},
      {"logs", "it is not a regular file"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.log);
    DbridgeRun run({"ONE"}, {"ONE"});
    run.dir.MakeDir("logs");
    AddLines(run, {std::string("Log: ") + c.log});
    const CapturedRun r = RunIn(run.dir, RunOptions{"", false, 60000, true});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.errors, std::string("I can`t write the log `") + c.log + "` (" + c.why +
                            "); the run goes on without it\n");
    EXPECT_EQ(r.console, kStart + std::string(52, ' ') +
                             "\n0 new areas, 1 tag of existing areas, 0 refused, 0 without a "
                             "slot\nDone ...\n");
  }
}

TEST(Quiet, TheSameReportWithoutTheExistingLinesAndASummary) {
  const std::initializer_list<std::string> tags = {"OLD", "NEW", "A/B", "NEW", "OLD"};
  DbridgeRun full(tags, {"OLD"}), quiet(tags, {"OLD"});
  const CapturedRun f = RunIn(full.dir);
  const CapturedRun q = RunIn(quiet.dir, RunOptions{"", false, 60000, true});
  EXPECT_EQ(f.code, q.code);
  EXPECT_EQ(q.console, kStart +
                           "New area: NEW, used as Area 2\n"
                           "Area tag A/B refused: slashes make no area name\n" +
                           std::string(52, ' ') +
                           "\n"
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
            "   1  ONE                  -      -      -      -      -  unfinished: the next run "
            "finishes it\n"
            "   2  TWO                  -      -      -      -      -  unfinished: the next run "
            "finishes it\n"
            "200 of 200 slots free.\n");
}

TEST(List, TheTablesAreasAndItsFreeSlots) {
  ScratchDir dir;
  Bytes qbbs = QbbsFile({"FIDONEWS", "", "LINUX.BBS"});
  qbbs[testing::kQbbsEntry(3) + 17] = 3;     // Type
  qbbs[testing::kQbbsEntry(3) + 18] = 0;     // Kinds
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
    return std::to_string(qbbs[testing::kQbbsEntry(slot) + at] |
                          qbbs[testing::kQbbsEntry(slot) + at + 1] << 8);
  };
  const auto pad = [](const std::string& s, std::size_t w) {
    return std::string(w - s.size(), ' ') + s;
  };
  std::string want = "Area  Name              Type  Kinds   Read  Write  Sysop\n";
  for (const auto& [slot, name] :
       {std::pair{std::size_t(1), std::string("FIDONEWS")}, {3, "LINUX.BBS"}}) {
    std::string n = name;
    n.resize(16, ' ');
    want += pad(std::to_string(slot), 4) + "  " + n + "  " + pad(field(slot, 17), 4) + "  " +
            pad(field(slot, 18), 5) + "  " + pad(level(slot, 21), 5) + "  " +
            pad(level(slot, 27), 5) + "  " + pad(level(slot, 33), 5) + "\n";
  }
  EXPECT_EQ(platform.console, want + "198 of 200 slots free.\n");
  EXPECT_NE(platform.console.find("   3  LINUX.BBS            3      0  12345     20  10000\n"),
            std::string::npos);
  EXPECT_EQ(dir.Snapshot(), before);  // no end mark cut, nothing written
  // A table that load refuses is refused here too.
  dir.Write("config.bbs", Bytes(100, 0));
  CapturePlatform refused;
  EXPECT_EQ(RunEchoforge(refused, options), 2);
  EXPECT_EQ(refused.console,
            "I can`t read `config.bbs` as a QuickBBS area table: it holds 100 bytes "
            "where 9711 are needed. Nothing is changed.\n");
}

}  // namespace
}  // namespace echoforge::testing
