// Runs that the configuration decides: the control file, the table and the
// files they name, and a control file from a DOS machine.
#include "control/run.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/captured_run.h"
#include "support/fixtures.h"
#include "support/growing_file.h"
#ifndef _WIN32
#include "support/plant.h"
#endif
#include "support/run_fixture.h"
#include "support/scratch.h"

namespace echoforge::testing {
namespace {

// The separator that closes a host directory in the notes.
#ifdef _WIN32
constexpr char kHostClose[] = "\\";
#else
// Put into the expected note on `Dutpath: dut`, which quotes the separator the path should have
// ended with.
constexpr char kHostClose[] = "/";
#endif

TEST(Run, ConfigurationChecks) {
  const struct {
    const char* name;
    std::vector<std::string> lines;
    std::string console;
  } kCases[] = {
      {"empty control file", {}, "I have no source-files. So no new areas will be created ...\n"},
      {"no table", {"Mail: /m/"}, "I have no BBS-config-file to store the new areas ...\n"},
      {"no source",
       {"Qbbs: TABLE"},
       "I have no source-files. So no new areas will be created ...\n"},
      {"no D'Bridge list",
       {"Dbridge: DIR", "Qbbs: TABLE"},
       "I can`t get access to `DIRdbridge.aa1` !!!\n(No such file or directory. Line 1 names it. "
       "Nothing is changed.)\n"},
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

// RemoteAccess 2.5x as a sysop runs it: a dry run, the run, the listing
// and the check; the index's entry goes with the record, a JAM area behind
// the boards is an existing area; and what a run refuses of the files.
TEST(Run, RemoteAccess2x) {
  const Bytes table = Ra2File({"FIDONEWS", "", ""}, true, {"JAM.ONE"}, 3);
  const auto bbs = [&](ScratchDir& dir, const std::string& version) {
    Mail(dir, {"AREA:NEWECHO", "AREA:jam.one"});
    dir.Write("MESSAGES.RA", table);
    dir.Write("MESSAGES.RDX", Ra2Index(table));
    dir.Write("areas.lst", "");
    std::vector<std::string> lines = {"Mail: " + dir.Path("mail/"),
                                      "RA: " + dir.Path("MESSAGES.RA"),
                                      "Areas: " + dir.Path("areas.lst")};
    if (!version.empty()) lines.insert(lines.begin() + 2, "RA-Version: " + version);
    dir.Write("echoforg.ctl", ControlFile(lines));
  };
  const std::string lines =
      "New area: NEWECHO, used as Area 2\n"
      "Area jam.one is existing!                \r";
  ScratchDir dir;
  bbs(dir, "2.5");
  RunOptions dry;
  dry.dry_run = true;
  const CapturedRun would = RunIn(dir, dry);
  EXPECT_EQ(would.code, 1) << would.console;
  EXPECT_EQ(would.console, kStart + lines + kDone + "Dry run: nothing was changed.\n");
  EXPECT_EQ(dir.ReadBytes("MESSAGES.RA"), table);
  EXPECT_EQ(dir.ReadBytes("MESSAGES.RDX"), Ra2Index(table));
  const CapturedRun run = RunIn(dir);
  EXPECT_EQ(run.code, 1) << run.console << run.errors;
  EXPECT_EQ(run.console, kStart + lines + kDone);
  EXPECT_EQ(dir.ReadBytes("MESSAGES.RA"), ExpectedRa2File(table, 2, "NEWECHO", {}, true));
  EXPECT_EQ(dir.ReadBytes("MESSAGES.RDX"), ExpectedRa2Index(Ra2Index(table), 2));
  EXPECT_EQ(dir.Read("areas.lst"), ExpectedAreasLine(2, "NEWECHO", "500/12") + "\r\n");
  RunOptions list;
  list.list = true;
  const CapturedRun listed = RunIn(dir, list);
  EXPECT_EQ(listed.code, 0);
  EXPECT_TRUE(
      Contains(listed.console, "   2  NEWECHO              2      1      5     20  10000\n"))
      << listed.console;
  // The JAM area in record 4 takes its place among the boards.
  EXPECT_TRUE(listed.console.ends_with("1 of 4 slots free.\n")) << listed.console;
  RunOptions check;
  check.check = true;
  EXPECT_EQ(RunIn(dir, check).code, 0);

  const std::string ra = "`" + dir.Path("MESSAGES.RA") + "`";
  const struct {
    const char* name;
    std::string version;
    void (*damage)(const ScratchDir&);
    std::string refusal;
  } kCases[] = {
      {"2.5x without its index", "2.5",
       [](const ScratchDir& d) { std::filesystem::remove(d.Path("MESSAGES.RDX")); },
       "I can`t get access to `" + dir.Path("MESSAGES.RDX") +
           "` !!!\n(No such file or directory. Line 2 names it. Nothing is changed.)"},
      {"2.5x with an index that does not agree", "2.5",
       [](const ScratchDir& d) {
         d.Write("MESSAGES.RDX", Bytes{1, 0, 0, 0, 0, 0, 0, 0});
       },
       "I can`t read " + ra + " as a RemoteAccess 2.5x area table: its index `" +
           dir.Path("MESSAGES.RDX") +
           "` does not agree with it: area 4 is in record 4, but the index names no record. "
           "Nothing is changed."},
      {"2.0x with an index beside", "2", [](const ScratchDir&) {},
       "I can`t read " + ra + " as a RemoteAccess 2.0x area table: `" + dir.Path("MESSAGES.RDX") +
           "` stands beside it, the area index of RemoteAccess 2.5x, which `RA-Version: 2.5` "
           "names. Nothing is changed."},
      {"no version", "", [](const ScratchDir&) {},
       "I can`t read " + ra +
           " as a RemoteAccess area table: it holds 896 bytes where 25600 are needed (records "
           "of 224 bytes: for RemoteAccess 2.0x or 2.5x, add `RA-Version: 2` or `RA-Version: "
           "2.5`). Nothing is changed."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir d;
    bbs(d, c.version);
    c.damage(d);
    const Bytes index = d.Exists("MESSAGES.RDX") ? d.ReadBytes("MESSAGES.RDX") : Bytes();
    std::string refusal = c.refusal;
    for (std::size_t at; (at = refusal.find(dir.dir())) != std::string::npos;) {
      refusal.replace(at, dir.dir().size(), d.dir());
    }
    const CapturedRun r = RunIn(d);
    EXPECT_EQ(r.code, 2) << r.console;
    EXPECT_TRUE(r.console.ends_with(refusal + "\n")) << r.console;
    EXPECT_EQ(d.ReadBytes("MESSAGES.RA"), table);
    if (d.Exists("MESSAGES.RDX")) {
      EXPECT_EQ(d.ReadBytes("MESSAGES.RDX"), index);
    }
    EXPECT_EQ(d.Read("areas.lst"), "");
  }
}

TEST(Run, FailedLoadIsReportedAndNothingIsWritten) {
  ScratchDir dir;
  Mail(dir, {"AREA:NEW"});
  // A table of the right size with one byte spoiled: the name length of area 9 becomes 40 where 16
  // is the limit. It gets past a check of the size and has to be caught by a look at the entries.
  const Bytes bad = [] {
    Bytes b = QbbsFile({});
    b[testing::kQbbsEntry(9)] = 40;
    return b;
  }();
  // The two tables fail for different reasons, 100 bytes being too short and the other having a
  // bad entry. The size is used below to tell which reason to expect.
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
    // Compared with the damaged bytes themselves: a refused table is neither repaired nor
    // rewritten.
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
      {"a mail directory that is not there",
       {},
       "none/",
       2,
       "",
       "I can`t read the mail directory `DIR/none/`: No such file or directory\n"},
      {"a number that is not one",
       {"Readlevel: 50x", "Days: 14 "},
       "",
       1,
       "Line 4: Readlevel: `50x` is not a number, 0 is used\n",
       "New area: NEWECHO, used as Area 1\n",
       [] {
         NewAreaProfile p;
         p.readlevel = 0;
         return p;
       }()},
      {"lines that do nothing",
       {"Kind: 0", "KINDS: 0", "Dutpath: dut", "\x1aLog: echoforg.log"},
       "",
       1,
       "Line 4: `Kind:` is no key; did you mean `Kinds:`?\n"
       "Line 5: `KINDS:` is no key; the key is `Kinds:`\n"
       "Line 6: Dutpath: `dut` has no closing `" +
           std::string(kHostClose) +
           "`; directories are made as `dutTAG` beside `dut`\n"
           "Lines after the end-of-file mark (^Z) in `echoforg.ctl` are not read (the mark is in "
           "line 7)\n",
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
    if (const auto at = report.find("DIR/"); at != std::string::npos)
      report.replace(at, 4, dir.dir());
    const CapturedRun r = RunIn(dir);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.console,
              BannerLine() + c.after_banner + "\n\n" + report + (c.code == 2 ? "" : kDone));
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

// The mail holds a tag that would create an area. The report goes from kStart straight to the
// refusal with no line for that tag, which shows that the index is read before the tag loop
// begins.
TEST(Run, FailedPrimeIsReportedAndNoTagProcessed) {
  ScratchDir dir;
  Mail(dir, {"AREA:NEW"});
  dir.Write("config.bbs", QbbsFile({}));
  dir.Write("areafile.fd", "");
  // Five bytes, one short of the six the index must have.
  dir.Write("areafile.fdx", "12345");
  // Tosscan: names a directory; the two areafile names written above are looked for inside it.
  dir.Write("echoforg.ctl",
            ControlFile({"Mail: " + dir.Path("mail/"), "Qbbs: " + dir.Path("config.bbs"),
                         "Tosscan: " + dir.dir()}));
  const CapturedRun r = RunIn(dir);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.console, kStart + "I can`t read `" + dir.Path("areafile.fdx") +
                           "` as a Tosscan index: it holds fewer than 6 bytes. Nothing is "
                           "changed.\n");
  EXPECT_EQ(dir.ReadBytes("config.bbs"), QbbsFile({}));
}

// Names that are no regular file are refused, and never block the run.
TEST(Run, NamesThatAreNoRegularFileAreRefused) {
  const struct {
    const char* name;
    const char* replaced;
    const char* kind;
  } kCases[] = {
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
    // The name must be free first: neither a FIFO nor a link can be made over an existing file.
    std::filesystem::remove(path);
#ifndef _WIN32
    // Nobody writes to this FIFO, so a plain open for reading would wait for ever. A run that
    // opens before it looks at the kind of file would hang here instead of failing an expectation.
    if (std::string(c.kind) == "fifo") {
      ASSERT_TRUE(testing::MakeFifo(path));
    }
    // The link leads to a device that delivers zeros without end. The check has to judge what the
    // link points to, and has to do so before reading to the end of the file.
    if (std::string(c.kind) == "zero") std::filesystem::create_symlink("/dev/zero", path);
#endif
    if (std::string(c.kind) == "dir") run.dir.MakeDir(c.replaced);
    const CapturedRun r = RunIn(run.dir);
    EXPECT_EQ(r.code, 2);
    // The control file is reported by its bare name, the others by the full path that the control
    // file gives for them.
    const std::string shown = std::string(c.replaced) == "echoforg.ctl" ? "echoforg.ctl" : path;
    EXPECT_NE(r.console.find("I can`t use `" + shown + "`: it is not a regular file"),
              std::string::npos)
        << r.console;
    // Where the table itself was replaced there is nothing to compare, and reading the FIFO or the
    // endless device here would block the test.
    if (std::string(c.replaced) != "config.bbs") {
      EXPECT_EQ(run.dir.ReadBytes("config.bbs"), QbbsFile({}));
    }
  }
}

// Every file read for the run has a length beyond which it is no file of
// its kind: read through, a sparse file of a few blocks on disk would hold
// the run (and every later one, waiting for its lock) for as long as its
// length says. The refusal names the file and the length; nothing is
// changed. At the longest, each is read.
TEST(Run, FilesLongerThanTheirKindCanBeAreRefused) {
  const struct {
    const char* name;
    const char* file;
    uint64_t most;
    std::string refusal;
  } kCases[] = {
      {"the control file", "echoforg.ctl", 65536,
       "I can`t read `echoforg.ctl` as a control file: it holds 65537 bytes, more than the "
       "65536 a control file may have."},
      {"the D'Bridge list", "dbridge.aa1", 4915125,
       "I can`t read `<dir>dbridge.aa1` as a D'Bridge area list: it holds 4915126 bytes, more "
       "than a list of 65535 areas (4915125 bytes). Nothing is changed."},
      {"the echo list", "backbone.na", 268435456,
       "I can`t read `backbone.na` as an echo list: it holds 268435457 bytes, more than the "
       "268435456 an echo list may have. Nothing is changed."},
  };
  for (const auto& c : kCases) {
    for (const uint64_t size : {c.most, c.most + 1}) {
      SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(size) + " bytes");
      // The echo list is opened, and read only for a tag the table lacks.
      DbridgeRun run({"ONE"}, {"ONE"});
      testing::AddLines(run, {"Echolist: backbone.na"});
      run.dir.Write("backbone.na", "ONE\r\n");
      // Sparse: the file has that length, and no block is written for it.
      std::filesystem::resize_file(run.dir.Path(c.file), size);
      const CapturedRun r = RunIn(run.dir);
      EXPECT_EQ(run.dir.ReadBytes("config.bbs"), QbbsFile({"ONE"}));
      EXPECT_EQ(run.dir.Read("areas.lst"), "");
      EXPECT_EQ(std::filesystem::file_size(run.dir.Path(c.file)), size);
      if (size == c.most) {
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.console, kStart + "Area ONE is existing!                \r" + kDone);
        continue;
      }
      std::string refusal = c.refusal;
      if (const std::size_t at = refusal.find("<dir>"); at != std::string::npos) {
        refusal.replace(at, 5, run.dir.dir());
      }
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(r.console, BannerLine() + refusal + "\n");
    }
  }
}

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A file that another program writes to while the run reads it is read as
// far as it was long when it was opened: what the writer adds is not read.
TEST(Run, FilesThatGrowWhileReadAreReadToTheirLengthWhenOpened) {
  const struct {
    const char* name;
    const char* file;
    std::string growth;
  } kCases[] = {
      {"the control file", "echoforg.ctl", "Echolist: none.na\r\n"},
      {"the D'Bridge list", "dbridge.aa1", Text(testing::DbridgeRecord("LATE"))},
      {"the echo list", "backbone.na", "LATE\r\nTWO\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    DbridgeRun run({"ONE", "TWO"}, {});
    testing::AddLines(run, {"Echolist: backbone.na"});
    run.dir.Write("backbone.na", "ONE\r\n" + std::string(9000, ';') + "\r\n");
    testing::CapturePlatform base;
    const std::string opened =
        std::string(c.file) == "dbridge.aa1" ? run.dir.Path(c.file) : std::string(c.file);
    testing::GrowingPlatform platform(base, opened, run.dir.Path(c.file), c.growth, 1000);
    EXPECT_EQ(RunEchoforge(platform, {run.dir.dir()}), 1);
    EXPECT_GT(platform.grown(), 0);
    EXPECT_EQ(base.console, kStart +
                                "New area: ONE, used as Area 1\n"
                                "Area tag TWO refused: not in the echo list `backbone.na`\n" +
                                kDone);
  }
}

// A control file copied unchanged from the DOS machine, with two Drive:
// lines. Drive C: lies deep in the host's tree, so that every host path is
// longer than the 64 characters DOS allowed; the names are in upper case,
// as DOS left them.
struct DosInstallation {
  DosInstallation() {
    c = dir.Path("dosemu/" + std::string(60, 'x') + "/c");
    d = dir.Path("dosemu/d");
    for (const char* sub : {"/QBBS", "/FD/BAD", "/TOSSCAN"})
      std::filesystem::create_directories(c + sub);
    std::filesystem::create_directories(d + "/DUTCHIE");
    const auto write = [](const std::string& path, const Bytes& bytes) {
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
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
  // Where a dry run says each DOS path of the control file is, in the
  // order of the lines.
  std::string Mappings() const {
    return "C:\\FD\\BAD\\ is " + c + "/FD/BAD/\nC:\\QBBS\\CONFIG.BBS is " + c +
           "/QBBS/CONFIG.BBS\nc:\\fd\\folder.fd is " + c +
           (testing::kCaseBlindNames ? "/fd/folder.fd\n" : "/FD/FOLDER.FD\n") +
           "C:\\TOSSCAN\\ is " + c + "/TOSSCAN/\nC:\\QBBS\\AREAS.BBS is " + c +
           "/QBBS/AREAS.BBS\nD:\\DUTCHIE\\DUTCHIE.LST is " + d +
           "/DUTCHIE/DUTCHIE.LST\nD:\\DUTCHIE\\ is " + d + "/DUTCHIE/\n";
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
  EXPECT_EQ(dry.console, report + "Dry run: nothing was changed.\n" + dos.Mappings());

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
// where every DOS path of it is before anything it refuses, also those the
// run would use only behind the one refused.
TEST(DryRun, ShowsWhereItsDosPathsAreBeforeItRefuses) {
  DosInstallation dos;
  std::filesystem::remove(dos.c + "/QBBS/CONFIG.BBS");
  const CapturedRun dry = RunIn(dos.dir.Path("run/"), RunOptions{"", true});
  EXPECT_EQ(dry.code, 2);
  EXPECT_EQ(dry.console, BannerLine() + dos.Mappings() +
                             "I can`t get access to `C:\\QBBS\\CONFIG.BBS` !!!\n(it is `" + dos.c +
                             "/QBBS/CONFIG.BBS`: No such file or directory. Line 2 names it. "
                             "Nothing is changed.)\n");
  // D'Bridge's directory and the log, which a run that refuses never opens.
  dos.dir.Write("run/ECHOFORG.CTL",
                ControlFile({"Dbridge: C:\\FD\\BAD\\", "Qbbs: C:\\QBBS\\CONFIG.BBS",
                             "Log: C:\\FD\\RUN.LOG", "Drive: C: " + dos.c}));
  const CapturedRun dbridge = RunIn(dos.dir.Path("run/"), RunOptions{"", true});
  EXPECT_EQ(dbridge.code, 2);
  EXPECT_EQ(dbridge.console.substr(0, dbridge.console.find("I can`t")),
            BannerLine() + "C:\\FD\\BAD\\ is " + dos.c + "/FD/BAD/\nC:\\QBBS\\CONFIG.BBS is " +
                dos.c + "/QBBS/CONFIG.BBS\nC:\\FD\\RUN.LOG is " + dos.c + "/FD/RUN.LOG\n");
}

TEST(Run, DosPathsThatCannotBePlacedAreRefused) {
  const struct {
    std::string line, says;
  } kCases[] = {
      {"Drive: E: /nonexistent/e",
       "Drive: `E:` is `/nonexistent/e`, which is no directory. Nothing is changed."},
      {"Drive: E:", "Drive: `E:` names no drive letter and directory. Nothing is changed."},
#ifdef _WIN32  // drive letters are the system's own: E: is opened as it is
      {"Areas: E:\\AREAS.BBS",
       "I can`t get access to `E:\\AREAS.BBS` !!!\n(No such file or directory. Line LINE names it. "
       "Nothing is changed.)"},
#else
      {"Areas: E:\\AREAS.BBS",
       "No Drive: line says where `E:` is, which line LINE uses: Areas: "
       "`E:\\AREAS.BBS`"},
#endif
      {"Areas: C:AREAS.BBS",
       "I can`t place `C:AREAS.BBS`: a path on a DOS drive begins at its top, as `C:\\AREAS.BBS`"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    DosInstallation dos;
    std::string control = dos.dir.Read("run/ECHOFORG.CTL");
    dos.dir.Write("run/ECHOFORG.CTL", control + c.line + "\r\n");
    const auto before = dos.dir.Snapshot();
    const CapturedRun r = RunIn(dos.dir.Path("run/"));
    EXPECT_EQ(r.code, 2);
    // The line appended is the control file's last.
    std::string says = c.says;
    if (const std::size_t at = says.find("LINE"); at != std::string::npos) {
      says.replace(at, 4, std::to_string(std::count(control.begin(), control.end(), '\n') + 1));
    }
    EXPECT_EQ(r.console, BannerLine() + says + "\n");
    EXPECT_EQ(dos.dir.Snapshot(), before);
  }
}

}  // namespace
}  // namespace echoforge::testing
