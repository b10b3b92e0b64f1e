// Runs the built echoforge binary in scratch directories, as a batch file
// would: exit code, the redirected report and the files it leaves.
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "support/captured_run.h"
#include "support/fixtures.h"
#include "support/run_fixture.h"
#include "support/scratch.h"

namespace echoforge::testing {
namespace {

void TypicalSetup(const ScratchDir& dir) {
  dir.MakeDir("mail");
  dir.Write("mail/1.msg", Message("AREA:FIDONEWS\rHello\r", 500, 12));
  dir.Write("mail/2.msg", Message("AREA:NEWECHO\rHello\r", 500, 12));
  dir.Write("mail/3.msg", Message("Netmail, no area line\r", 500, 12));
  dir.Write("config.bbs", QbbsFile({"A1", "FIDONEWS", "A3", "A4"}));
  dir.Write("areas.lst", "");
  dir.Write("ECHOFORG.CTL", ControlFile({"; relative paths work from the run's directory",
                                         "Mail: mail/", "Qbbs: config.bbs", "Areas: areas.lst"}));
}

TEST(Binary, TypicalRunWithRedirectedReport) {
  ScratchDir dir;
  TypicalSetup(dir);
  const Bytes table = dir.ReadBytes("config.bbs");
  const CapturedRun o = RunBinary(dir);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.errors, "");
  // Plain text: no escape sequence reaches a file. The existing line ends
  // in a bare carriage return, as on the console.
  EXPECT_EQ(o.console.find('\x1b'), std::string::npos);
  const std::string existing = "Area FIDONEWS is existing!                \r";
  const std::string created = "New area: NEWECHO, used as Area 5\n";
  const std::string start = BannerLine() + "\n\n";
  // The messages in the order of their numbers, whatever the file system's.
  EXPECT_EQ(o.console, start + existing + created + kDone);
  EXPECT_EQ(dir.Read("areas.lst"), "  5   NEWECHO            500/12\r\n");
  Bytes want = table;
  const Bytes entry = B(std::string("\x07NEWECHO", 8));
  std::copy(entry.begin(), entry.end(), want.begin() + kQbbsEntry(5));
  const Bytes fields = {0x03, 0x01, 0x01, 0x00, 0x05, 0x00, 0,    0, 0, 0, 0x14,
                        0x00, 0,    0,    0,    0,    0x10, 0x27, 0, 0, 0, 0};
  std::copy(fields.begin(), fields.end(), want.begin() + kQbbsEntry(5) + 17);
  want[1089 + 5] = 0;
  EXPECT_EQ(Hex(dir.ReadBytes("config.bbs")), Hex(want));
}

// On a terminal the screen is cleared and the report coloured: yellow
// banner, light red tag lines, the terminal's own colours at the end.
// Runs the binary on a pseudo-terminal; the exit code, and what the terminal
// received in *tty. False where no pseudo-terminal can be had.
bool RunOnTerminal(const ScratchDir& dir, int* code, std::string* tty) {
#ifdef _WIN32
  // A console is no stream to capture; the Windows console is not tested.
  (void)dir, (void)code, (void)tty;
  return false;
#else
  if (std::system("command -v script >/dev/null 2>&1") != 0) return false;
  ScratchDir capture;
  const std::string command = "cd '" + dir.dir() + "' && script -q -e -c '" + ECHOFORGE_BINARY +
                              "' /dev/null >'" + capture.Path("tty") + "' </dev/null";
  const int status = std::system(command.c_str());
  *tty = capture.Read("tty");
  *code = WEXITSTATUS(status);
  return tty->find("Echoforge") != std::string::npos;
#endif
}

TEST(Binary, ColoursOnlyOnATerminal) {
  ScratchDir dir;
  TypicalSetup(dir);
  int code = 0;
  std::string tty;
  if (!RunOnTerminal(dir, &code, &tty)) GTEST_SKIP() << "no script(1) or no pseudo-terminal here";
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(tty.starts_with("\x1b[H\x1b[2J\x1b[93mEchoforge V 1.6")) << tty;
  EXPECT_NE(tty.find("\x1b[91m"), std::string::npos);
  EXPECT_NE(tty.find("\x1b[93m" + std::string(52, ' ')), std::string::npos);
  EXPECT_TRUE(tty.ends_with("Done ...\r\n\x1b[0m")) << tty;
}

// A run that ends early leaves the terminal in its own colours too.
TEST(Binary, ColoursAreResetAtEveryEnd) {
  ScratchDir refused, stopped;
  refused.Write("echoforg.ctl", ControlFile({"Mail: mail/"}));  // no table: exit 2
  TypicalSetup(stopped);  // a Tosscan index that is full: a stop, exit 102
  stopped.Write("areafile.fd", "HEAD");
  stopped.Write("areafile.fdx", WholeTosscanIndex(32760));
  stopped.Write("ECHOFORG.CTL", ControlFile({"Mail: mail/", "Qbbs: config.bbs", "Tosscan: ./"}));
  for (const auto& [dir, want] : {std::pair{&refused, 2}, {&stopped, 102}}) {
    int code = 0;
    std::string tty;
    if (!RunOnTerminal(*dir, &code, &tty))
      GTEST_SKIP() << "no script(1) or no pseudo-terminal here";
    SCOPED_TRACE(tty);
    EXPECT_EQ(code, want);
    EXPECT_NE(tty.find("\x1b[0m"), std::string::npos);
    EXPECT_EQ(tty.find("Done ..."), std::string::npos);
  }
}

TEST(Binary, OptionsAndBadArguments) {
  ScratchDir dir, elsewhere;
  TypicalSetup(dir);
  const auto before = dir.Snapshot();
  const CapturedRun version = RunBinary(dir, {"--version"});
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.console, "echoforge 1.6\n");
  std::vector<std::string> help_options = {"--help", "-h"};
#ifdef _WIN32
  help_options.push_back("/?");  // as Windows programs are asked
  help_options.push_back("-?");
#endif
  for (const std::string& help_option : help_options) {
    const CapturedRun help = RunBinary(dir, {help_option});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.console.find("echoforg.ctl"), std::string::npos);
    EXPECT_NE(help.console.find("--dry-run"), std::string::npos);
    EXPECT_NE(help.console.find("--check [-C DIR] | --repair [-n] [--adopt TAG] [--disown TAG] "
                                "[-C DIR]"),
              std::string::npos);
    EXPECT_NE(help.console.find("  --check "), std::string::npos);
    EXPECT_NE(help.console.find("  --repair "), std::string::npos);
  }
  // The check and the repair with what they take; the set-up's table and
  // list agree: the list holds no entry of ours yet, and every area is the
  // sysop's.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--check", "-C", dir.dir()},
                                               {"-C" + dir.dir(), "--repair", "-n"}}) {
    const CapturedRun checked = RunBinary(elsewhere, args);
    EXPECT_EQ(checked.code, 0) << checked.console << checked.errors;
    EXPECT_NE(checked.console.find("4 areas checked: 0 agree, 0 with missing entries, 4 the "
                                   "sysop's, 0 entries naming no area, 0 doubled"),
              std::string::npos)
        << checked.console;
  }
  // The listing with -C, as the usage line allows.
  const CapturedRun list = RunBinary(elsewhere, {"--list", "-C", dir.dir()});
  EXPECT_EQ(list.code, 0);
  EXPECT_NE(list.console.find("196 of 200 slots free."), std::string::npos) << list.console;
  const struct {
    std::vector<std::string> args;
    const char* says;
  } kUsageErrors[] = {
      {{"--frobnicate"}, "unknown argument `--frobnicate`"},
      {{"-nqx"}, "unknown option `-x` in `-nqx`"},  // short options combine
#ifndef _WIN32
      {{"/?"}, "unknown argument `/?`"},  // a path here, no request for help
#else
      {{"/?", "-n"}, "`/?` takes no other argument"},
#endif
      {{"--help", "-n"}, "`--help` takes no other argument"},
      // --list takes -C and nothing else, in any order.
      {{"--list", "-n"}, "`--list` takes no `-n`; only -C goes with it"},
      {{"--dry-run", "--list"}, "`--list` takes no `--dry-run`; only -C goes with it"},
      {{"-C", elsewhere.dir(), "--list", "-q"}, "`--list` takes no `-q`; only -C goes with it"},
      {{"--list", "-j", "2"}, "`--list` takes no `-j`; only -C goes with it"},
      // The check takes -C alone; the repair -n and -C; one mode at a time.
      {{"--check", "-n"}, "`--check` takes no `-n`; only -C goes with it"},
      {{"-q", "--check"}, "`--check` takes no `-q`; only -C goes with it"},
      {{"--repair", "-q"},
       "`--repair` takes no `-q`; only -n, -C, --adopt and --disown go with it"},
      {{"--repair", "-j4"},
       "`--repair` takes no `-j4`; only -n, -C, --adopt and --disown go with it"},
      {{"--check", "--repair"}, "`--check` takes no `--repair`; only -C goes with it"},
      {{"--list", "--check"}, "`--list` takes no `--check`; only -C goes with it"},
      {{"-C", elsewhere.dir(), "--version"}, "`--version` takes no other argument"},
      {{"-h", "-h"}, "`-h` takes no other argument"},
      {{"-C"}, "option -C needs a directory"},
      {{"-n", "-C", ""}, "option -C needs a directory"},
  };
  for (const auto& c : kUsageErrors) {
    SCOPED_TRACE(c.args.front());
    const CapturedRun bad = RunBinary(dir, c.args);
    EXPECT_EQ(bad.code, 2);
    EXPECT_EQ(bad.console, "");
    EXPECT_NE(bad.errors.find(c.says), std::string::npos) << bad.errors;
    EXPECT_NE(bad.errors.find("usage: echoforge"), std::string::npos);
  }
  EXPECT_EQ(dir.Snapshot(), before);
}

TEST(Binary, MissingControlFileIsAConfigurationError) {
  ScratchDir dir;
  const CapturedRun o = RunBinary(dir);
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.console, BannerLine() + NoControlFileRefusal(dir));
}

// A first try in the folder the ZIP was unpacked into: the program, its
// sample beside it, no control file. The refusal says what to do with the
// sample; in any other folder, or without the sample, it says nothing of
// it.
TEST(Binary, AMissingControlFileBesideTheProgramPointsAtItsSample) {
  const std::string hint =
      "`echoforg.sam` here is the sample control file: copy it to `ECHOFORG.CTL` in the "
      "directory the run starts in (the BBS's; see README.TXT) and edit it there\n";
  ScratchDir unpacked, elsewhere;
  const std::string program = BuiltBinary().substr(BuiltBinary().find_last_of("/\\") + 1);
  std::filesystem::copy_file(BuiltBinary(), unpacked.Path(program));
  const std::string copy = unpacked.Path(program);
  const CapturedRun bare = RunBinaryAt(copy, unpacked);
  EXPECT_EQ(bare.code, 2);
  EXPECT_EQ(bare.console, BannerLine() + NoControlFileRefusal(unpacked));
  unpacked.Write("echoforg.sam", "; the sample\r\n");
  const CapturedRun beside = RunBinaryAt(copy, unpacked);
  EXPECT_EQ(beside.code, 2);
  EXPECT_EQ(beside.console, BannerLine() + NoControlFileRefusal(unpacked) + hint);
  // Started elsewhere: a sample there is not the program's.
  elsewhere.Write("echoforg.sam", "; a copy\r\n");
  const CapturedRun away = RunBinaryAt(copy, elsewhere);
  EXPECT_EQ(away.console, BannerLine() + NoControlFileRefusal(elsewhere));
  // -C into the program's folder is a run there.
  const CapturedRun entered = RunBinaryAt(copy, elsewhere, {"-C", unpacked.dir()});
  EXPECT_EQ(entered.console, BannerLine() + NoControlFileRefusal(unpacked) + hint);
  EXPECT_FALSE(unpacked.Exists("echoforg.ctl"));
}

// The notes say what follows from a line, and it does follow.
TEST(Binary, NotesSayWhatTheLinesMake) {
  ScratchDir dir;
  TypicalSetup(dir);
  dir.Write("dutchie.lst", "");
  dir.MakeDir("dut");
  dir.Write("ECHOFORG.CTL", ControlFile({"Mail: mail/", "Qbbs: config.bbs", "Areas: areas.lst",
                                         "Dutchie: dutchie.lst", "Dutpath: dut", "Dutcommand: -p",
                                         "Log:echoforg.log"}));
#ifdef _WIN32
  const std::string close = "\\";
#else
  const std::string close = "/";
#endif
  const CapturedRun o = RunBinary(dir);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.console, BannerLine() + "Line 5: Dutpath: `dut` has no closing `" + close +
                           "`; directories are made as `dutTAG` beside `dut`\n"
                           "Line 7: `Log:echoforg.log` has no blank after the colon; the value "
                           "read is `choforg.log`\n"
                           "\n\nArea FIDONEWS is existing!                \r"
                           "New area: NEWECHO, used as Area 5\n" +
                           kDone);
  EXPECT_TRUE(dir.Exists("dutNEWECHO"));
  EXPECT_TRUE(dir.Exists("choforg.log"));
  EXPECT_FALSE(dir.Exists("echoforg.log"));
#ifndef _WIN32  // there drive letters are the system's own
  // A drive no Drive: line places: the refusal names the line that uses it.
  dir.Write("ECHOFORG.CTL", ControlFile({"Mail: mail/", "Qbbs: config.bbs", "; the BBS's list",
                                         "Areas: D:\\BBS\\AREAS.BBS"}));
  const auto before = dir.Snapshot();
  const CapturedRun unplaced = RunBinary(dir);
  EXPECT_EQ(unplaced.code, 2);
  EXPECT_EQ(unplaced.console, BannerLine() +
                                  "No Drive: line says where `D:` is, which line 4 uses: Areas: "
                                  "`D:\\BBS\\AREAS.BBS`\n");
  EXPECT_EQ(dir.Snapshot(), before);
#endif
}

// A log on a DOS drive is shared with the DOS programs: lines appended to
// the mailer's CR LF log end in CR LF, and a new log there gets them too.
// A new log on a host path ends its lines as the host does.
TEST(Binary, ALogOnADosDriveEndsItsLinesAsTheDosPrograms) {
#ifdef _WIN32
  const std::string host_end = "\r\n";
#else
  const std::string host_end = "\n";
#endif
  const struct {
    const char* name;
    std::string log;     // the Log: value
    std::string before;  // the log as the mailer left it; empty: none
    std::string file;    // where it is
    std::string head;    // what of it stands before the run's lines
    std::string line_end;
  } kCases[] = {
      {"the mailer's log on drive C:", "C:\\LOGS\\BINKLEY.LOG", "! 23 Dec 18:30:02 BINK ok\r\n",
       "c/LOGS/BINKLEY.LOG", "! 23 Dec 18:30:02 BINK ok\r\n", "\r\n"},
      {"the mailer's log, ended by a mark", "C:\\LOGS\\BINKLEY.LOG",
       "! 23 Dec 18:30:02 BINK ok\r\n\x1a", "c/LOGS/BINKLEY.LOG", "! 23 Dec 18:30:02 BINK ok\r\n",
       "\r\n"},
      {"a new log on drive C:", "C:\\LOGS\\ECHOFORG.LOG", "", "c/LOGS/ECHOFORG.LOG", "", "\r\n"},
      {"a new log on the host", "echoforg.log", "", "echoforg.log", "", host_end},
      {"an LF log on the host", "echoforg.log", "+ 23 Dec 18:30:02 EFRG ok\n", "echoforg.log",
       "+ 23 Dec 18:30:02 EFRG ok\n", "\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    TypicalSetup(dir);
    dir.MakeDir("c/LOGS");
    if (!c.before.empty()) dir.Write(c.file, c.before);
    dir.Write("ECHOFORG.CTL", ControlFile({"Mail: mail/", "Qbbs: config.bbs", "Areas: areas.lst",
                                           "Drive: C: " + dir.Path("c"), "Log: " + c.log}));
    const CapturedRun o = RunBinary(dir);
    EXPECT_EQ(o.code, 1) << o.console;
    const std::string log = dir.Read(c.file);
    ASSERT_TRUE(log.starts_with(c.head)) << log;
    const std::string ours = log.substr(c.head.size());
    // Three lines: the start, the new area, the summary; each ends alike.
    std::size_t lines = 0;
    for (std::size_t at = 0; (at = ours.find(c.line_end, at)) != std::string::npos;
         at += c.line_end.size()) {
      ++lines;
    }
    EXPECT_EQ(lines, 3u) << ours;
    EXPECT_EQ(std::count(ours.begin(), ours.end(), '\n'), 3) << ours;
    EXPECT_EQ(std::count(ours.begin(), ours.end(), '\r'), c.line_end == "\r\n" ? 3 : 0) << ours;
    EXPECT_NE(ours.find("EFRG New area: NEWECHO, used as Area 5" + c.line_end), std::string::npos)
        << ours;
    EXPECT_EQ(ours.find('\x1a'), std::string::npos);
  }
}

TEST(Binary, DirectoryOption) {
  ScratchDir dir;
  TypicalSetup(dir);
  ScratchDir elsewhere;
  const CapturedRun o = RunBinary(elsewhere, {"-C", dir.dir()});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(dir.Read("areas.lst"), "  5   NEWECHO            500/12\r\n");
  const CapturedRun bad = RunBinary(elsewhere, {"-C", "/nonexistent/dir"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.errors.find("/nonexistent/dir"), std::string::npos);
  dir.Write("areas.lst", "");
  const CapturedRun joined = RunBinary(elsewhere, {"-C" + dir.dir()});  // -CDIR
  EXPECT_EQ(joined.code, 0);
  EXPECT_EQ(joined.errors, "");
}

TEST(Binary, DryRunChangesNoByte) {
  ScratchDir dir, copy;
  TypicalSetup(dir);
  TypicalSetup(copy);
  dir.Write("areas.lst", std::string("\x1a", 1));
  copy.Write("areas.lst", std::string("\x1a", 1));
  const auto before = dir.Snapshot();
  const CapturedRun dry = RunBinary(dir, {"--dry-run"});
  EXPECT_EQ(dir.Snapshot(), before);
  const CapturedRun real = RunBinary(copy);
  EXPECT_EQ(dry.code, real.code);
  EXPECT_EQ(dry.code, 1);
  EXPECT_EQ(dry.console, real.console + "Dry run: nothing was changed.\n");
  EXPECT_EQ(RunBinary(dir, {"-n"}).console, dry.console);
}

// Lines that do nothing are named right after the banner, with their line
// numbers; the run is otherwise the same.
TEST(Binary, LinesThatDoNothingAreNamed) {
  ScratchDir dir;
  TypicalSetup(dir);
  dir.Write("ECHOFORG.CTL", ControlFile({"Mail: mail/", "Qbbs: config.bbs", "Areas: areas.lst",
                                         "Kind: 0", "\x1aLog: echoforg.log"}));
  const CapturedRun o = RunBinary(dir);
  EXPECT_EQ(o.code, 1);
  const std::string found = kCaseBlindNames ? "echoforg.ctl" : "ECHOFORG.CTL";
  EXPECT_EQ(o.console, BannerLine() +
                           "Line 4: `Kind:` is no key; did you mean `Kinds:`?\n"
                           "Lines after the end-of-file mark (^Z) in `" +
                           found +
                           "` are not read (the mark is in line 5)\n"
                           "\n\nArea FIDONEWS is existing!                \r"
                           "New area: NEWECHO, used as Area 5\n" +
                           kDone);
  EXPECT_FALSE(dir.Exists("echoforg.log"));
}

TEST(Binary, DbridgeToRemoteAccessToAreasList) {
  ScratchDir dir;
  Bytes list = DbridgeRecord("FIDONEWS");
  const Bytes second = DbridgeRecord(" NEWONE");
  list.insert(list.end(), second.begin(), second.end());
  dir.Write("DBRIDGE.AA1", list);
  dir.Write("messages.ra", RaFile({"FIDONEWS"}));
  dir.Write("areas.lst", std::string("\x1a", 1));
  dir.Write("echoforg.ctl", ControlFile({"Dbridge: ./", "RA: messages.ra", "Areas: areas.lst"}));
  const CapturedRun o = RunBinary(dir);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.console, BannerLine() +
                           "\n\nArea FIDONEWS is existing!                \r"
                           "New area: NEWONE, used as Area 2\n" +
                           kDone);
  EXPECT_EQ(dir.Read("areas.lst"), "  2   NEWONE             0/0\r\n");
  EXPECT_EQ(dir.ReadBytes("DBRIDGE.AA1"), list);
  const Bytes ra = dir.ReadBytes("messages.ra");
  EXPECT_EQ(std::string(ra.begin() + kRaRecord(2), ra.begin() + kRaRecord(2) + 7), "\x06NEWONE");
  EXPECT_EQ(ra[kRaRecord(2) + 41], 2);  // the default Type 3 stored as 2

  // The list is never shortened: a second run is offered the same tags.
  const CapturedRun again = RunBinary(dir);
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.console, BannerLine() +
                               "\n\nArea FIDONEWS is existing!                \r"
                               "Area NEWONE is existing!                \r" +
                               kDone);
  EXPECT_EQ(dir.ReadBytes("DBRIDGE.AA1"), list);
  EXPECT_EQ(dir.ReadBytes("messages.ra"), ra);
}

}  // namespace
}  // namespace echoforge::testing
