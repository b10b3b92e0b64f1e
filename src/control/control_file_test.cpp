#include "control/control_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "bbs/qbbs_table.h"
#include "bbs/ra2_table.h"
#include "bbs/ra_table.h"
#include "bbs/table_kinds.h"
#include "control/data_files.h"
#include "outputs/areas_list.h"
#include "outputs/dutchie_list.h"
#include "outputs/frontdoor.h"
#include "outputs/registry.h"
#include "outputs/tosscan.h"
#include "support/faulty_platform.h"
#include "support/fixtures.h"
#include "support/scratch.h"

namespace echoforge {
namespace {

using testing::Bytes;
using testing::CapturePlatform;
using testing::ControlFile;
using testing::Ra2File;
using testing::ScratchDir;

// The separator that closes a host directory in the notes.
#ifdef _WIN32
const std::string kHostClose = "\\";
#else
const std::string kHostClose = "/";
#endif

// The output's place in the registry.
std::size_t PlaceOf(const OutputKind& kind) {
  for (std::size_t o = 0; o < Outputs().size(); ++o) {
    if (&Outputs()[o].kind == &kind) return o;
  }
  ADD_FAILURE() << kind.name << " is not registered";
  return 0;
}

bool Configures(const Settings& s, const OutputKind& kind) {
  return s.OutputLine(PlaceOf(kind)) != nullptr;
}

// The output's file `i` as the run opened it; none when it opened none.
const OpenedFile& FileOf(const DataFiles& files, const OutputKind& kind, std::size_t i = 0) {
  static const OpenedFile none;
  const std::size_t o = PlaceOf(kind);
  if (o >= files.outputs.size() || i >= files.outputs[o].size()) return none;
  return files.outputs[o][i];
}

struct Outcome {
  Settings settings;
  DataFiles files;
  std::optional<int> early_exit;
  std::string console;  // the line of a refusal, as the run shows it
};

// The control file read and the files it names opened, as a run does.
Outcome ReadAndOpen(Platform& platform, bool read_only = false) {
  Outcome o;
  Status s = ReadControlFile(platform, &o.settings);
  PathMapper mapper(platform, o.settings.drives);
  if (s.ok()) s = OpenNamedFiles(platform, o.settings, read_only, mapper, &o.files);
  EXPECT_NE(s.kind(), Status::Kind::kStop);
  if (!s.ok()) {
    o.early_exit = s.exit_code();
    o.console = s.line() + "\n";
  }
  return o;
}

// Reads `text` as echoforg.ctl in dir.
Outcome ReadIn(const ScratchDir& dir, const std::string& text,
               const char* name = kControlFileName) {
  dir.Write(name, text);
  CapturePlatform platform;
  EXPECT_TRUE(platform.ChangeDirectory(dir.dir()).ok());
  return ReadAndOpen(platform);
}

// The profile after the lines, each processed alone.
NewAreaProfile ProfileOf(std::initializer_list<std::string_view> lines) {
  Settings s;
  for (std::string_view line : lines) ProcessControlLine(line, &s);
  EXPECT_TRUE(s.named_files.empty());
  return s.profile;
}

TEST(ControlFile, NumberKeysAndTheirRules) {
  const struct {
    const char* line;
    int16_t days, recv, maxi;
    uint8_t origin, type;
  } kCases[] = {
      {"Days:14", 14, 14, 2000, 1, 3},         {"Days: 14", 14, 14, 2000, 1, 3},
      {"Days:   14", 14, 14, 2000, 1, 3},      {"Days: 14 ", 14, 14, 2000, 1, 3},
      {"Days: 14\t", 14, 14, 2000, 1, 3},      {"Days: 14x", 0, 14, 2000, 1, 3},
      {"Days: abc", 0, 14, 2000, 1, 3},        {"Days:", 0, 14, 2000, 1, 3},
      {"Days: $1E", 30, 14, 2000, 1, 3},       {"Days: 300", 14, 14, 2000, 1, 3},
      {"Days: -5", -5, 14, 2000, 1, 3},        {"Days: 65636", 100, 14, 2000, 1, 3},
      {"Days: 40000", -25536, 14, 2000, 1, 3}, {"Recv: 300", 14, 14, 2000, 1, 3},
      {"Recv: 255", 14, 255, 2000, 1, 3},      {"Maxi: 40000", 14, 14, -25536, 1, 3},
      {"Origin: 10", 14, 14, 2000, 0, 3},      {"Origin: -1", 14, 14, 2000, 0, 3},
      {"Origin: 265", 14, 14, 2000, 9, 3},     {"Type: 260", 14, 14, 2000, 1, 4},
      {"days: 5", 14, 14, 2000, 1, 3},         {" Days: 5", 14, 14, 2000, 1, 3},
      {";Days: 5", 14, 14, 2000, 1, 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    const NewAreaProfile p = ProfileOf({c.line});
    EXPECT_EQ(p.days, c.days);
    EXPECT_EQ(p.recv, c.recv);
    EXPECT_EQ(p.maxi, c.maxi);
    EXPECT_EQ(p.origin, c.origin);
    EXPECT_EQ(p.type, c.type);
  }
}

TEST(ControlFile, CombinedIsOnlyClearedAndAliasesOnlySet) {
  EXPECT_TRUE(ProfileOf({}).combined);
  EXPECT_FALSE(ProfileOf({"Combined: 0"}).combined);
  EXPECT_FALSE(ProfileOf({"Combined: 256"}).combined);
  EXPECT_TRUE(ProfileOf({"Combined: 1 "}).combined);   // a trailing blank is fine now
  EXPECT_FALSE(ProfileOf({"Combined: 1x"}).combined);  // not a number: 0
  EXPECT_FALSE(ProfileOf({"Combined: 0", "Combined: 1"}).combined);
  EXPECT_FALSE(ProfileOf({}).aliases);
  EXPECT_TRUE(ProfileOf({"Aliases: 257"}).aliases);
  EXPECT_TRUE(ProfileOf({"Aliases: 1", "Aliases: 0"}).aliases);
  EXPECT_FALSE(ProfileOf({"Aliases: 2"}).aliases);
}

TEST(ControlFile, ValuesThatAreNoNumberAreNoted) {
  const struct {
    std::string line;
    std::vector<std::string> notes;
  } kCases[] = {
      {"Readlevel: 50x", {"Readlevel: `50x` is not a number, 0 is used"}},
      {"Days: abc ", {"Days: `abc` is not a number, 0 is used"}},
      {"Maxi:", {"Maxi: `` is not a number, 0 is used"}},
      {"Sysop B: 1 2", {"Sysop B: `1 2` is not a number, 0 is used"}},
      {"Readlevel: 50 ", {}},
      {"Origin: $A\t", {}},
      {";Days: abc", {}},                                        // a comment
      {"days: abc", {"`days:` is no key; the key is `Days:`"}},  // no key, so no number
      {"Dutcommand: x", {}},                                     // a text value
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    Settings s;
    ProcessControlLine(c.line, &s);
    EXPECT_EQ(s.notes, c.notes);
  }
}

// Each line alone, as the line processor notes it; the reader adds the
// line's number (below).
TEST(ControlFile, LinesThatDoNothingAreNoted) {
  const struct {
    const char* line;
    const char* note;
  } kCases[] = {
      // A key in another letter case: the first seven keys are tested on
      // every line, the others behind the comment rule; both are named.
      {"QBBS: C:\\QBBS\\CONFIG.BBS", "`QBBS:` is no key; the key is `Qbbs:`"},
      {"mail: /m/", "`mail:` is no key; the key is `Mail:`"},
      {"ra: messages.ra", "`ra:` is no key; the key is `RA:`"},
      {"FRODO: folder.fd", "`FRODO:` is no key; the key is `FroDo:`"},
      {"read a: 5", "`read a:` is no key; the key is `Read A:`"},
      // One or two edits away: the nearest key.
      {"Kind: 0", "`Kind:` is no key; did you mean `Kinds:`?"},
      {"Toscan: /ts/", "`Toscan:` is no key; did you mean `Tosscan:`?"},
      {"Dutpaht: dut/", "`Dutpaht:` is no key; did you mean `Dutpath:`?"},
      {"Drives: C: /c", "`Drives:` is no key; did you mean `Drive:`?"},
      {"Echo list: x.na", "`Echo list:` is no key; did you mean `Echolist:`?"},
      {"Sysop  B: 1", "`Sysop  B:` is no key; did you mean `Sysop B:`?"},
      {"Read\tA: 1", "`Read^IA:` is no key; did you mean `Read A:`?"},
      // A tab is no blank: the line is no comment, and its key does not count.
      {"\tKinds: 0", "`^IKinds:` is no key; did you mean `Kinds:`?"},
      {"ReadA: 1", "`ReadA:` is no key; did you mean `Read A:`?"},
      // Farther, or too short to guess from.
      {"Note: call me", "`Note:` is no key"},
      {"See also: the manual", "`See also:` is no key"},
      {"To: x", "`To:` is no key"},
      {":", "`:` is no key"},
      {"Kindness: \x1b[2J", "`Kindness:` is no key"},
      // Lines that seem to name no key, and comments, are not noted.
      {"Kinds 0", nullptr},
      {"a line of prose", nullptr},
      {"; Kind: 0", nullptr},
      {" Kind: 0", nullptr},
      {"", nullptr},
      // A line that begins with a key is the key's.
      {"Kinds: 0", nullptr},
      {"Days:14", nullptr},
      {"Read A:1", nullptr},
      {"Mail: Areas: list", nullptr},
      {"Dutpath: Dutcommand: list",
       "Dutpath: `Dutcommand: list` has no closing `/`; directories are made as "
       "`Dutcommand: listTAG` beside `Dutcommand: list`"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    Settings s;
    ProcessControlLine(c.line, &s);
    EXPECT_EQ(s.notes, c.note ? std::vector<std::string>{c.note} : std::vector<std::string>{});
    EXPECT_TRUE(s.named_files.empty() || std::string_view(c.line).starts_with("Mail: Areas:"));
    EXPECT_TRUE(s.Config<DutchieConfig>().command.view().empty() ||
                std::string_view(c.line).starts_with("Dutpath:"));
  }
  // The key's effect is not taken from a line in another letter case.
  Settings s;
  ProcessControlLine("KINDS: 0", &s);
  EXPECT_EQ(s.profile.kinds, 1);
}

// The directory keys that file names are joined straight to: the note says
// where the names then stand. The mail directory is listed as it is named,
// with or without its separator: no note.
TEST(ControlFile, DirectoriesWithoutTheirClosingSeparatorAreNoted) {
  const std::string cut(64, 'd');  // 70 characters and a slash, cut to 64: the slash is lost
  const std::string dut_beside = "; directories are made as `dutTAG` beside `dut`";
  const struct {
    std::string line, posix, windows;
  } kCases[] = {
      {"Dutpath: /var/spool/dut",
       "Dutpath: `/var/spool/dut` has no closing `/`; directories are made as "
       "`/var/spool/dutTAG` beside `/var/spool/dut`",
       "Dutpath: `/var/spool/dut` has no closing `\\`; directories are made as "
       "`/var/spool/dutTAG` beside `/var/spool/dut`"},
      {"Dutpath: /var/spool/dut/", "", ""},
      {"Dutpath: dut", "Dutpath: `dut` has no closing `/`" + dut_beside,
       "Dutpath: `dut` has no closing `\\`" + dut_beside},
      {"Dutpath: D:\\DUTCHIE",
       "Dutpath: `D:\\DUTCHIE` has no closing `\\`; directories are made as `D:\\DUTCHIETAG` "
       "beside `D:\\DUTCHIE`",
       "Dutpath: `D:\\DUTCHIE` has no closing `\\`; directories are made as `D:\\DUTCHIETAG` "
       "beside `D:\\DUTCHIE`"},
      {"Dutpath: D:\\DUTCHIE\\", "", ""},
      {"Dutpath: d:/dutchie/", "", ""},  // DOS and the drive mapping take either slash
      {"Dutpath: dut\\",
       "Dutpath: `dut\\` has no closing `/`; directories are made as "
       "`dut\\TAG` beside `dut\\`",
       ""},
      {"Dutpath: dut/ ",
       "Dutpath: `dut/ ` has no closing `/`; directories are made as "
       "`dut/ TAG` beside `dut/ `",
       "Dutpath: `dut/ ` has no closing `\\`; directories are made as `dut/ TAG` beside `dut/ `"},
      {"Dutpath:", "", ""},  // the current directory
      {"Dbridge: D:\\DB",
       "Dbridge: `D:\\DB` has no closing `\\`; the list is looked for as `D:\\DBdbridge.aa1`",
       "Dbridge: `D:\\DB` has no closing `\\`; the list is looked for as `D:\\DBdbridge.aa1`"},
      {"Tosscan: tosscan",
       "Tosscan: `tosscan` has no closing `/`; its files are looked for as `tosscanareafile.fd` "
       "and `tosscanareafile.fdx`",
       "Tosscan: `tosscan` has no closing `\\`; its files are looked for as `tosscanareafile.fd` "
       "and `tosscanareafile.fdx`"},
      {"Tosscan: " + std::string(70, 'd') + "/",
       "Tosscan: `" + cut + "` has no closing `/`; its files are looked for as `" + cut +
           "areafile.fd` and `" + cut + "areafile.fdx`",
       "Tosscan: `" + cut + "` has no closing `\\`; its files are looked for as `" + cut +
           "areafile.fd` and `" + cut + "areafile.fdx`"},
      // The mail directory is opened as it is named: mail/*.msg is read.
      {"Mail: /var/spool/bad", "", ""},
      {"Mail: C:\\FD\\BAD", "", ""},
      {"Mail: mail", "", ""},
      {"Areas: areas", "", ""},  // a file, not a directory
      {"Dutcommand: -p", "", ""},
  };
  for (const auto& c : kCases) {
    for (const bool windows : {false, true}) {
      SCOPED_TRACE(c.line + (windows ? " (Windows)" : ""));
      const std::string& note = windows ? c.windows : c.posix;
      Settings s;
      ProcessControlLine(c.line, &s, windows);
      EXPECT_EQ(s.notes,
                note.empty() ? std::vector<std::string>{} : std::vector<std::string>{note});
    }
  }
  // A line that has no effect keeps its value from being looked at.
  Settings s;
  ProcessControlLine("Mail: C:\\MAIL\\", &s);
  ProcessControlLine("Dbridge: D:\\DB", &s);
  EXPECT_TRUE(s.notes.empty());
  EXPECT_EQ(s.source, SourceKind::kMessageFiles);
}

// The one character behind a text key is its separator, whatever it is: a
// line without the blank loses the value's first character, and says so.
TEST(ControlFile, ATextKeyWithoutABlankBehindItsColonIsNoted) {
  const struct {
    const char* line;
    std::vector<std::string> notes;
  } kCases[] = {
      {"Log:echoforg.log",
       {"`Log:echoforg.log` has no blank after the colon; the value read is `choforg.log`"}},
      {"Mail:mail/", {"`Mail:mail/` has no blank after the colon; the value read is `ail/`"}},
      {"Areas:x", {"`Areas:x` has no blank after the colon; the value read is empty"}},
      {"Fd-Version:1.99c",
       {"`Fd-Version:1.99c` has no blank after the colon; the value read is `.99c`"}},
      // Both notes of a directory value: its separator, then its end.
      {"Dutpath:dut",
       {"`Dutpath:dut` has no blank after the colon; the value read is `ut`",
        "Dutpath: `ut` has no closing `/`; directories are made as `utTAG` beside `ut`"}},
      // A tab separates as a blank does; a key that ends its line has no value.
      {"Log:\techoforg.log", {}},
      {"Log: echoforg.log", {}},
      {"Areas:", {}},
      // Numbers need no separator.
      {"Days:14", {}},
      {"Read A:1", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    Settings s;
    ProcessControlLine(c.line, &s);
    EXPECT_EQ(s.notes, c.notes);
  }
  // A key that has no effect reads no value.
  Settings s;
  ProcessControlLine("Mail: mail/", &s);
  ProcessControlLine("Dbridge:dbridge/", &s);
  EXPECT_TRUE(s.notes.empty());
}

TEST(ControlFile, NotesOfTheFileCarryTheirLineNumbers) {
  ScratchDir dir;
  const Outcome o =
      ReadIn(dir, ControlFile({"; the sysop's file", "Kind: 0", "Days: 9x", "Dutpath: /d", "",
                               "Kinds: 0", "Read A: 1", "Readlevel: $1G"}));
  EXPECT_FALSE(o.early_exit) << o.console;
  EXPECT_EQ(o.settings.notes,
            (std::vector<std::string>{"Line 2: `Kind:` is no key; did you mean `Kinds:`?",
                                      "Line 3: Days: `9x` is not a number, 0 is used",
                                      "Line 4: Dutpath: `/d` has no closing `" + kHostClose +
                                          "`; directories are made as `/dTAG` beside `/d`",
                                      "Line 8: Readlevel: `$1G` is not a number, 0 is used"}));
  // Every line end counts a line, and a cut long line is one line.
  const Outcome ends =
      ReadIn(dir, "Days: 1\nDays: 2\rDays: 3\r\n" + std::string(300, ';') + "\r\nKind: 0\r\n");
  EXPECT_EQ(ends.settings.notes,
            std::vector<std::string>{"Line 5: `Kind:` is no key; did you mean `Kinds:`?"});
}

// A refusal names the line a file or a DOS path came from.
TEST(ControlFile, NamedFilesAndValuesCarryTheirLines) {
  ScratchDir dir;
  dir.Write("a.lst", "");
  dir.Write("b.lst", "");
  const Outcome o = ReadIn(
      dir, ControlFile({"; two lists", "Areas: " + dir.Path("a.lst"), "", "Dutpath: D:\\DUT\\",
                        "Areas: " + dir.Path("b.lst"), "Dbridge: db/", "Days: 3"}));
  ASSERT_FALSE(o.early_exit) << o.console;
  ASSERT_EQ(o.settings.named_files.size(), 2u);
  EXPECT_EQ(o.settings.named_files[0].line, 2);
  EXPECT_EQ(o.settings.named_files[1].line, 5);
  std::vector<std::string> lines;
  for (const ValueLine& v : o.settings.value_lines) {
    lines.push_back(std::to_string(v.line) + " " + std::string(v.key) + " " + v.value);
  }
  EXPECT_EQ(lines,
            (std::vector<std::string>{"2 Areas: " + dir.Path("a.lst"), "4 Dutpath: D:\\DUT\\",
                                      "5 Areas: " + dir.Path("b.lst"), "6 Dbridge: db/"}));
  EXPECT_EQ(o.settings.LineOf("Areas:"), 5);  // the last holds
  EXPECT_EQ(o.settings.LineOf("Mail:"), 0);
  // Values as they are kept: a directory as its setting holds it.
  Settings s;
  ProcessControlLine("Dutpath: " + std::string(60, 'p'), &s);
  ProcessControlLine("Areas: " + std::string(70, 'a'), &s);
  ASSERT_EQ(s.value_lines.size(), 2u);
  EXPECT_EQ(s.value_lines[0].value, std::string(54, 'p'));
  EXPECT_EQ(s.value_lines[1].value, std::string(64, 'a'));
}

// DOS files often end in a ^Z, and a sysop appends Drive: or Log: below it.
TEST(ControlFile, TextBehindTheEndMarkIsNamedAndNotRead) {
  const std::string kNote = "Lines after the end-of-file mark (^Z) in `echoforg.ctl` are not read";
  const struct {
    const char* name;
    std::string text;
    std::string note;
  } kCases[] = {
      {"lines below the mark",
       std::string("Days: 9\r\n\x1a"
                   "Drive: C: /srv\r\nLog: x.log\r\n"),
       kNote + " (the mark is in line 2)"},
      {"the mark behind a line's text", std::string("Days: 9\x1a\r\nLog: x.log"),
       kNote + " (the mark is in line 1)"},
      {"the mark in line 3", std::string("Days: 9\r\n;\r\n\x1aX"),
       kNote + " (the mark is in line 3)"},
      {"the mark alone at the end", std::string("Days: 9\r\n\x1a"), ""},
      {"marks, line ends, blanks and NULs behind it",
       std::string("Days: 9\r\n\x1a\x1a\r\n \t\0\0", 17), ""},
      {"no mark", std::string("Days: 9\r\n"), ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const Outcome o = ReadIn(dir, c.text);
    EXPECT_FALSE(o.early_exit) << o.console;
    EXPECT_EQ(o.settings.notes,
              c.note.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.note});
    // Reading stays as it was: nothing behind the mark takes effect.
    EXPECT_EQ(o.settings.profile.days, 9);
    EXPECT_TRUE(o.settings.drives.empty());
    EXPECT_EQ(o.settings.log, "");
  }
  // The file is named as it was found.
  ScratchDir dir;
  const Outcome upper = ReadIn(dir, std::string("Days: 9\r\n\x1aLog: x\r\n"), "ECHOFORG.CTL");
  EXPECT_EQ(upper.settings.notes,
            std::vector<std::string>{std::string("Lines after the end-of-file mark (^Z) in `") +
                                     (testing::kCaseBlindNames ? "echoforg.ctl" : "ECHOFORG.CTL") +
                                     "` are not read (the mark is in line 2)"});
}

// A file system that finds names in any letter case, as Windows does: the
// control file opens under its own name while the directory lists it as
// it was copied.
class CaseBlindControlFile : public CapturePlatform {
 public:
  IoResult OpenExisting(const std::string& path, OpenMode mode, std::unique_ptr<File>* file,
                        bool follow_links) override {
    return CapturePlatform::OpenExisting(path == kControlFileName ? "ECHOFORG.CTL" : path, mode,
                                         file, follow_links);
  }
};

TEST(ControlFile, OneFileFoundInAnyLetterCaseIsNoSecondSpelling) {
  ScratchDir dir;
  dir.Write("ECHOFORG.CTL", ControlFile({"Days: 1"}));
  CaseBlindControlFile platform;
  ASSERT_TRUE(platform.ChangeDirectory(dir.dir()).ok());
  const Outcome o = ReadAndOpen(platform);
  EXPECT_EQ(o.settings.profile.days, 1);
  EXPECT_TRUE(o.settings.notes.empty()) << o.settings.notes.front();
}

TEST(ControlFile, OtherSpellingsOfTheControlFileAreNamed) {
  if (testing::kCaseBlindNames) GTEST_SKIP() << "one name in any letter case is one file here";
  ScratchDir dir;
  dir.Write("ECHOFORG.CTL", ControlFile({"Days: 1"}));
  dir.Write("Echoforg.Ctl", ControlFile({"Days: 2"}));
  dir.MakeDir("echoforg.CTL");  // a directory is no control file
  dir.Write("echoforg.ctl.bak", "");
  const Outcome exact = ReadIn(dir, ControlFile({"Days: 3", "Kind: 0"}));
  EXPECT_EQ(exact.settings.profile.days, 3);
  EXPECT_EQ(exact.settings.notes,
            (std::vector<std::string>{"`echoforg.ctl` is used; `ECHOFORG.CTL` is not read",
                                      "`echoforg.ctl` is used; `Echoforg.Ctl` is not read",
                                      "Line 2: `Kind:` is no key; did you mean `Kinds:`?"}));
  // Without the exact name the first in byte order is used.
  ScratchDir other;
  other.Write("Echoforg.Ctl", ControlFile({"Days: 2"}));
  other.Write("ECHOFORG.CTL", ControlFile({"Days: 1"}));
  CapturePlatform platform;
  ASSERT_TRUE(platform.ChangeDirectory(other.dir()).ok());
  const Outcome first = ReadAndOpen(platform);
  EXPECT_EQ(first.settings.profile.days, 1);
  EXPECT_EQ(first.settings.notes,
            std::vector<std::string>{"`ECHOFORG.CTL` is used; `Echoforg.Ctl` is not read"});
  // One spelling alone is no note.
  ScratchDir alone;
  EXPECT_TRUE(ReadIn(alone, ControlFile({"Days: 1"}), "ECHOFORG.CTL").settings.notes.empty());
}

TEST(ControlFile, LevelsAndFlags) {
  const NewAreaProfile d = ProfileOf({});
  EXPECT_EQ(d.readlevel, 5);
  EXPECT_EQ(d.writelevel, 20);
  EXPECT_EQ(d.sysoplevel, 10000);
  EXPECT_EQ(d.kinds, 1);
  const NewAreaProfile p =
      ProfileOf({"Readlevel: 70000", "Writelevel: -1", "Sysoplevel: $10", "Kinds: 256", "Read A: 1",
                 "Read B: 2", "Read C: 3", "Read D: 260", "Write A: 5", "Write D: 6", "Sysop B: 7",
                 "Sysop C: 8"});
  EXPECT_EQ(p.readlevel, 70000 & 0xFFFF);
  EXPECT_EQ(p.writelevel, 0xFFFF);
  EXPECT_EQ(p.sysoplevel, 16);
  EXPECT_EQ(p.kinds, 0);
  EXPECT_EQ(p.read_flags, (std::array<uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(p.write_flags, (std::array<uint8_t, 4>{5, 0, 0, 6}));
  EXPECT_EQ(p.sysop_flags, (std::array<uint8_t, 4>{0, 7, 8, 0}));
}

TEST(ControlFile, TextValueTakesOneSeparatorOfAnyKind) {
  const struct {
    const char* line;
    const char* dir;
  } kCases[] = {
      {"Mail: C:\\MAIL\\", "C:\\MAIL\\"},
      {"Mail:  C:\\MAIL\\", " C:\\MAIL\\"},
      {"Mail:C:\\MAIL\\", ":\\MAIL\\"},
      {"Mail: /m/ ", "/m/ "},
      {"Mail:", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    Settings s;
    ProcessControlLine(c.line, &s);
    EXPECT_EQ(s.source, SourceKind::kMessageFiles);
    EXPECT_EQ(s.mail_dir.view(), c.dir);
  }
}

TEST(ControlFile, LongDirectoriesAreCutTo64) {
  Settings s;
  ProcessControlLine("Mail: " + std::string(70, 'd'), &s);
  EXPECT_EQ(s.mail_dir.view(), std::string(64, 'd'));
  ProcessControlLine("Dutpath: " + std::string(60, 'p'), &s);
  EXPECT_EQ(s.Config<DutchieConfig>().path.size(), 54u);
}

TEST(ControlFile, ExclusiveKeysTakeTheFirst) {
  ScratchDir dir;
  dir.Write("x.bbs", testing::QbbsFile({}));
  dir.Write("y.ra", testing::RaFile({}));
  Outcome o = ReadIn(dir, ControlFile({"Dbridge: D:\\DB\\", "Mail: C:\\MAIL\\",
                                       "Qbbs: " + dir.Path("x.bbs"), "RA: " + dir.Path("y.ra")}));
  EXPECT_FALSE(o.early_exit);
  EXPECT_EQ(o.settings.source, SourceKind::kDbridgeList);
  EXPECT_EQ(o.settings.dbridge_list.view(), "D:\\DB\\dbridge.aa1");
  EXPECT_EQ(o.settings.table_kind, &QbbsKind());
  EXPECT_EQ(o.files.table.path, dir.Path("x.bbs"));
}

// The version beside "RA:" chooses the kind, in any order of the lines; a
// version no kind has is noted with its line, and the table read as 1.x.
TEST(ControlFile, RaVersionChoosesTheKindInAnyLineOrder) {
  const struct {
    std::vector<std::string> lines;
    const TableKind* kind;
    std::vector<std::string> notes;
  } kCases[] = {
      {{"RA: m.ra"}, &RaKind(), {}},
      {{"RA: m.ra", "RA-Version: 2"}, &Ra20Kind(), {}},
      {{"RA-Version: 2.5", "RA: m.ra"}, &Ra25Kind(), {}},
      {{"RA-Version:  2.5 \t", "RA: m.ra"}, &Ra25Kind(), {}},
      {{"RA-Version: 2", "RA: m.ra", "RA-Version: 2.5"}, &Ra25Kind(), {}},  // the last holds
      {{"RA: m.ra", "RA-Version: 3"},
       &RaKind(),
       {"Line 2: RA-Version: `3` is no version I know (2 or 2.5); the table is read as "
        "RemoteAccess 1.x"}},
      {{"RA-Version: 2.50", "RA: m.ra"},
       &RaKind(),
       {"Line 1: RA-Version: `2.50` is no version I know (2 or 2.5); the table is read as "
        "RemoteAccess 1.x"}},
      // Another table's line came first: it holds, whatever the version.
      {{"Qbbs: c.bbs", "RA-Version: 2.5", "RA: m.ra"}, &QbbsKind(), {}},
      {{"RA-Version: 2.5"}, nullptr, {}},
      {{"; RA-Version: 3", "RA: m.ra"}, &RaKind(), {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.lines.front());
    Settings s;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      const std::size_t noted = s.notes.size();
      ProcessControlLine(c.lines[i], &s);
      for (std::size_t n = noted; n < s.notes.size(); ++n) {
        s.notes[n].insert(0, "Line " + std::to_string(i + 1) + ": ");
      }
    }
    EXPECT_EQ(s.table_kind, c.kind);
    EXPECT_EQ(s.notes, c.notes);
  }
  // As the file is read, with the line numbers it gives.
  ScratchDir dir;
  dir.Write("m.ra", Ra2File({}, true));
  dir.Write("MESSAGES.RDX", Bytes());
  Outcome o = ReadIn(dir, ControlFile({"RA: " + dir.Path("m.ra"), "", "RA-Version: 2.6"}));
  EXPECT_EQ(o.settings.table_kind, &RaKind());
  EXPECT_EQ(o.settings.notes,
            std::vector<std::string>{"Line 3: RA-Version: `2.6` is no version I know (2 or 2.5); "
                                     "the table is read as RemoteAccess 1.x"});
}

// RemoteAccess 2.x's own fields of a new area: their low 8 or 16 bits, 0
// unless a line sets them.
TEST(ControlFile, TheKeysOfRemoteAccess2xFields) {
  EXPECT_EQ(ProfileOf({}).ra2, Ra2Extras());
  const NewAreaProfile p = ProfileOf(
      {"Readnot A: 1", "Readnot B: 2", "Readnot C: 3", "Readnot D: 260", "Writenot A: $11",
       "Writenot B: 18", "Writenot C: 19", "Writenot D: 20", "Sysopnot A: 33", "Sysopnot B: 34",
       "Sysopnot C: 35", "Sysopnot D: -1", "Group: 70000", "Altgroup 1: 2", "Altgroup 2: 3",
       "Altgroup 3: -2", "Allgroups: 1", "Age: 18"});
  Ra2Extras want;
  want.read_not_flags = {1, 2, 3, 4};
  want.write_not_flags = {0x11, 18, 19, 20};
  want.sysop_not_flags = {33, 34, 35, 255};
  want.group = 70000 - 65536;
  want.alt_groups = {2, 3, 0xFFFE};
  want.all_groups = true;
  want.age = 18;
  EXPECT_EQ(p.ra2, want);
  EXPECT_FALSE(ProfileOf({"Allgroups: 1", "Allgroups: 0"}).ra2.all_groups);
  // A value that is no number is noted as the others' are.
  Settings s;
  ProcessControlLine("Group: one", &s);
  EXPECT_EQ(s.notes, std::vector<std::string>{"Group: `one` is not a number, 0 is used"});
}

// 2.5x's index stands beside the file the line names, found in any letter
// case, opened with it; a missing one is refused as a missing file is,
// named as the control file would name it, with the table's line.
TEST(ControlFile, RemoteAccess25OpensItsIndexBesideTheFile) {
  ScratchDir dir;
  dir.MakeDir("RA");
  dir.Write("RA/MESSAGES.RA", Ra2File({}, true));
  Outcome missing =
      ReadIn(dir, ControlFile({"RA-Version: 2.5", "RA: " + dir.Path("RA/MESSAGES.RA")}));
  EXPECT_EQ(missing.early_exit, 2);
  EXPECT_EQ(missing.console, "I can`t get access to `" + dir.Path("RA/MESSAGES.RDX") +
                                 "` !!!\n(No such file or directory. Line 2 names it. Nothing is "
                                 "changed.)\n");
  dir.Write("RA/messages.rdx", Bytes());
  {
    // Closed before the file is removed, as Windows wants.
    Outcome o = ReadIn(dir, ControlFile({"RA-Version: 2.5", "RA: " + dir.Path("RA/MESSAGES.RA")}));
    EXPECT_FALSE(o.early_exit) << o.console;
    ASSERT_EQ(o.files.beside_table.size(), 1u);
    // Where the file system itself finds names in any case, as asked.
    EXPECT_EQ(o.files.beside_table[0].path,
              dir.Path(testing::kCaseBlindNames ? "RA/MESSAGES.RDX" : "RA/messages.rdx"));
  }
  // On a DOS drive: named as DOS names it, opened where the drive is.
  dir.Write("RA/MESSAGES.RA", Ra2File({}, true));
  std::filesystem::remove(dir.Path("RA/messages.rdx"));
  Outcome dos = ReadIn(
      dir, ControlFile({"Drive: C: " + dir.dir(), "RA-Version: 2.5", "RA: C:\\RA\\MESSAGES.RA"}));
  EXPECT_EQ(dos.console, "I can`t get access to `C:\\RA\\MESSAGES.RDX` !!!\n(it is `" +
                             dir.Path("RA/MESSAGES.RDX") +
                             "`: No such file or directory. Line 3 names it. Nothing is "
                             "changed.)\n");
  dir.Write("RA/messages.rdx", Bytes());
  // 2.0x opens none.
  Outcome o20 = ReadIn(dir, ControlFile({"RA-Version: 2", "RA: " + dir.Path("RA/MESSAGES.RA")}));
  EXPECT_FALSE(o20.early_exit) << o20.console;
  EXPECT_TRUE(o20.files.beside_table.empty());
}

TEST(ControlFile, CommentRuleAndKeyCase) {
  ScratchDir dir;
  dir.Write("x.bbs", testing::QbbsFile({}));
  for (const std::string& line : {";Qbbs: " + dir.Path("x.bbs"), "   Qbbs: " + dir.Path("x.bbs"),
                                  "qbbs: " + dir.Path("x.bbs"), std::string("")}) {
    SCOPED_TRACE(line);
    Outcome o = ReadIn(dir, ControlFile({line}));
    EXPECT_EQ(o.settings.table_kind, nullptr);
    EXPECT_FALSE(o.files.table);
  }
}

TEST(ControlFile, ATextValueIsSeenByTheKeysBehind) {
  // The line text shrinks as keys are taken: a value that starts with a key
  // is read as that key too.
  ScratchDir dir;
  dir.Write("list", "");
  Outcome o = ReadIn(dir, ControlFile({"Mail: Areas: " + dir.Path("list")}));
  EXPECT_TRUE(Configures(o.settings, AreasListKind()));
  EXPECT_EQ(FileOf(o.files, AreasListKind()).path, dir.Path("list"));
}

TEST(ControlFile, FdVersionMustComeBeforeFroDo) {
  ScratchDir dir;
  dir.Write("folder", "");
  const std::string frodo = "FroDo: " + dir.Path("folder");
  const struct {
    std::vector<std::string> lines;
    FrontDoorLayout want;
    std::string version;
  } kCases[] = {
      {{"Fd-Version: 1.99c", frodo}, FrontDoorLayout::k199b, "1.99b"},
      {{"Fd-Version: 1.99b", frodo}, FrontDoorLayout::k199b, "1.99b"},
      {{"Fd-Version: 1.99b2", frodo}, FrontDoorLayout::k199b, "1.99b"},
      {{"Fd-Version: 1.99", frodo}, FrontDoorLayout::k199, "1.99"},
      {{"Fd-Version: 1.99B", frodo}, FrontDoorLayout::kNone, "1.99B"},
      {{"Fd-Version: 1.99 ", frodo}, FrontDoorLayout::kNone, "1.99 "},
      {{frodo, "Fd-Version: 1.99"}, FrontDoorLayout::kNone, "1.99"},
      {{"Fd-Version: 1.99"}, FrontDoorLayout::kNone, "1.99"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.lines[0]);
    std::string text;
    for (const auto& l : c.lines) text += l + "\r\n";
    Outcome o = ReadIn(dir, text);
    EXPECT_FALSE(o.early_exit);
    EXPECT_EQ(o.settings.Config<FrontDoorConfig>().layout, c.want);
    EXPECT_EQ(bool(FileOf(o.files, FrontDoorKind())), c.want != FrontDoorLayout::kNone);
    EXPECT_EQ(o.settings.Config<FrontDoorConfig>().version.view(), c.version);
  }
}

TEST(ControlFile, FilesThatCannotBeOpenedEndTheRunWithTheirName) {
  ScratchDir dir;
  dir.Write("areafile.fd", "");  // the index is missing
  dir.Write("behind.lst", std::string("x\x1a", 2));
  const std::string kMissing = "(No such file or directory. Line 1 names it. Nothing is changed.)";
  const struct {
    std::string line, shown, why;
  } kCases[] = {
      {"Areas: " + dir.Path("new.lst"), dir.Path("new.lst"), kMissing},
      {"Dutchie: " + dir.Path("dut.lst"), dir.Path("dut.lst"), kMissing},
      {"Qbbs: " + dir.Path("none.bbs"), dir.Path("none.bbs"), kMissing},
      {"RA: " + dir.Path("none.ra"), dir.Path("none.ra"), kMissing},
      {"Tosscan: " + dir.dir(), dir.dir() + "areafile.*",  // the index is the one missing
       "(it is `" + dir.Path("areafile.fdx") +
           "`: No such file or directory. Line 1 names it. Nothing is changed.)"},
      {"Areas:", "", "(line 1 names no file. Nothing is changed.)"},
      {"Qbbs: " + std::string(70, 'q'), std::string(64, 'q'), kMissing},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    Outcome o = ReadIn(dir, ControlFile({c.line, "Areas: " + dir.Path("behind.lst")}));
    EXPECT_EQ(o.early_exit, 2);
    EXPECT_EQ(o.console, "I can`t get access to `" + c.shown + "` !!!\n" + c.why + "\n");
    EXPECT_FALSE(FileOf(o.files, AreasListKind()));  // the files behind are not opened
    EXPECT_EQ(dir.Read("behind.lst"), std::string("x\x1a", 2));
    EXPECT_FALSE(dir.Exists("new.lst"));  // nothing is created
  }
}

// Behind the DOS program's line, where the name is on this host and why it
// could not be opened: the commonest mistake of a migration is a Drive: line
// that points one directory off.
TEST(ControlFile, TheAccessMessageSaysWhereTheFileIsAndWhy) {
  ScratchDir dir;
  dir.MakeDir("QBBS");
  dir.MakeDir("TS");
  dir.Write("TS/AREAFILE.FD", "HEAD");
  dir.Write("QBBS/CONFIG.BBS", testing::QbbsFile({}));
  const std::string drive = "Drive: C: " + dir.dir();
  const struct {
    std::string line, shown, where;
  } kCases[] = {
      {"Qbbs: C:\\QBBS\\CONFIG.BB", "C:\\QBBS\\CONFIG.BB", dir.Path("QBBS/CONFIG.BB")},
      {"Areas: c:\\qbbs\\areas.bbs", "c:\\qbbs\\areas.bbs",  // found in any letter case
       dir.Path(testing::kCaseBlindNames ? "qbbs/areas.bbs" : "QBBS/areas.bbs")},
      {"Echolist: C:\\NA\\BACKBONE.NA", "C:\\NA\\BACKBONE.NA", dir.Path("NA/BACKBONE.NA")},
      {"Tosscan: C:\\TS\\", "C:\\TS\\areafile.*", dir.Path("TS/areafile.fdx")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    const Outcome o = ReadIn(dir, ControlFile({c.line, drive}));
    EXPECT_EQ(o.early_exit, 2);
    EXPECT_EQ(o.console, "I can`t get access to `" + c.shown + "` !!!\n(it is `" + c.where +
                             "`: No such file or directory. Line 1 names it. Nothing is "
                             "changed.)\n");
  }
  // The reason is the system's, whatever it is.
  dir.Write(kControlFileName, ControlFile({"Qbbs: C:\\QBBS\\CONFIG.BBS", drive}));
  CapturePlatform base;
  ASSERT_TRUE(base.ChangeDirectory(dir.dir()).ok());
  testing::FaultyPlatform denied(
      base, testing::Fault::Named("open " + dir.Path("QBBS/CONFIG.BBS"), EACCES));
  const Outcome o = ReadAndOpen(denied);
  EXPECT_EQ(o.console, "I can`t get access to `C:\\QBBS\\CONFIG.BBS` !!!\n(it is `" +
                           dir.Path("QBBS/CONFIG.BBS") +
                           "`: Permission denied; the run must write to it. Line 1 names it. "
                           "Nothing is changed.)\n");
  // The D'Bridge list, opened after the control file.
  dir.Write(kControlFileName, ControlFile({"Dbridge: C:\\DB\\", drive}));
  dir.MakeDir("DB");
  CapturePlatform platform;
  ASSERT_TRUE(platform.ChangeDirectory(dir.dir()).ok());
  Outcome read = ReadAndOpen(platform);
  ASSERT_FALSE(read.early_exit) << read.console;
  PathMapper mapper(platform, read.settings.drives);
  const Status s = OpenDbridgeList(platform, read.settings, mapper, &read.files);
  EXPECT_EQ(s.line(), "I can`t get access to `C:\\DB\\dbridge.aa1` !!!\n(it is `" +
                          dir.Path("DB/dbridge.aa1") +
                          "`: No such file or directory. Line 1 names it. Nothing is changed.)");
}

// A file the run may read but not write (a list of mode 0444, a run as
// another user): the line says what the run wants of it, which line names
// it, and that nothing is changed. A file only read is only not readable.
TEST(ControlFile, AFileTheRunMayNotWriteIsRefusedWithWhatItNeeds) {
  ScratchDir dir;
  dir.Write("areas.lst", "");
  dir.Write("backbone.na", "FIDONEWS\r\n");
  dir.Write("config.bbs", testing::QbbsFile({}));
  const struct {
    const char* name;
    std::string denied;  // the file whose open is denied
    std::string console;
  } kCases[] = {
      {"a list, written", "areas.lst",
       "I can`t get access to `areas.lst` !!!\n(Permission denied; the run must write to it. Line "
       "3 "
       "names it. Nothing is changed.)\n"},
      {"the table, written", "config.bbs",
       "I can`t get access to `config.bbs` !!!\n(Permission denied; the run must write to it. Line "
       "2 names it. Nothing is changed.)\n"},
      {"the echo list, read", "backbone.na",
       "I can`t get access to `backbone.na` !!!\n(Permission denied. Line 4 names it. Nothing is "
       "changed.)\n"},
  };
  dir.Write(kControlFileName, ControlFile({"; the lines are counted", "Qbbs: config.bbs",
                                           "Areas: areas.lst", "Echolist: backbone.na"}));
  for (const auto& c : kCases) {
    for (const bool dry : {false, true}) {  // a dry run refuses what a run could not write
      SCOPED_TRACE(std::string(c.name) + (dry ? " (dry run)" : ""));
      CapturePlatform base;
      ASSERT_TRUE(base.ChangeDirectory(dir.dir()).ok());
      testing::FaultyPlatform denied(base, testing::Fault::Named("open " + c.denied, EACCES));
      const Outcome o = ReadAndOpen(denied, dry);
      EXPECT_EQ(o.early_exit, 2);
      EXPECT_EQ(o.console, c.console);
    }
  }
}

TEST(ControlFile, RepeatedFileKeyUsesTheLastFile) {
  ScratchDir dir;
  dir.Write("a.lst", "");
  dir.Write("b.lst", "");
  Outcome o =
      ReadIn(dir, ControlFile({"Areas: " + dir.Path("a.lst"), "Areas: " + dir.Path("b.lst")}));
  EXPECT_EQ(FileOf(o.files, AreasListKind()).path, dir.Path("b.lst"));
}

TEST(ControlFile, TosscanOpensBothFilesInAnyLetterCase) {
  ScratchDir dir;
  dir.Write("AREAFILE.FD", "");
  dir.Write("areafile.fdx", "123456");
  Outcome o = ReadIn(dir, ControlFile({"Tosscan: " + dir.dir()}));
  EXPECT_FALSE(o.early_exit);
  EXPECT_TRUE(Configures(o.settings, TosscanKind()));
  // Found as they are spelt; where any spelling opens them, as written.
  EXPECT_EQ(FileOf(o.files, TosscanKind(), 0).path,
            dir.Path(testing::kCaseBlindNames ? "areafile.fd" : "AREAFILE.FD"));
  EXPECT_EQ(FileOf(o.files, TosscanKind(), 1).path, dir.Path("areafile.fdx"));
}

TEST(ControlFile, ControlFileInAnyLetterCaseAndMissing) {
  ScratchDir dir;
  Outcome o = ReadIn(dir, ControlFile({"Days: 9"}), "ECHOFORG.CTL");
  EXPECT_FALSE(o.early_exit);
  EXPECT_EQ(o.settings.profile.days, 9);

  ScratchDir empty;
  CapturePlatform platform;
  ASSERT_TRUE(platform.ChangeDirectory(empty.dir()).ok());
  const Outcome missing = ReadAndOpen(platform);
  EXPECT_EQ(missing.early_exit, 2);
  EXPECT_EQ(missing.console, testing::NoControlFileRefusal(empty));
}

TEST(ControlFile, EveryKindOfLineEndAndLongLinesAreCut) {
  ScratchDir dir;
  for (const char* text : {"Days: 9\nRecv: 8\n", "Days: 9\rRecv: 8\r", "Days: 9\r\nRecv: 8"}) {
    SCOPED_TRACE(text);
    const Outcome o = ReadIn(dir, text);
    EXPECT_EQ(o.settings.profile.days, 9);
    EXPECT_EQ(o.settings.profile.recv, 8);
  }

  Outcome longline = ReadIn(dir, "Days: 9" + std::string(293, ' ') + "\r\nRecv: 8\r\n");
  EXPECT_EQ(longline.settings.profile.days, 9);  // the blanks behind 9 stay within 255
  EXPECT_EQ(longline.settings.profile.recv, 8);
  Outcome cut = ReadIn(dir, "Dutcommand: " + std::string(243, 'c') + "XYZ\r\nDays: 3\r\n");
  EXPECT_EQ(cut.settings.Config<DutchieConfig>().command.view(), std::string(54, 'c'));
  EXPECT_EQ(cut.settings.profile.days, 3);
}

// The end-of-file mark goes with the first line appended, as part of its
// commit: opening a list cuts nothing, in a run or a dry run.
TEST(ControlFile, OpeningAListCutsNoEndMark) {
  ScratchDir dir;
  dir.Write("a.lst", std::string("LINE\r\n\x1a\x1a", 8));
  Outcome o = ReadIn(dir, ControlFile({"Areas: " + dir.Path("a.lst")}));
  EXPECT_TRUE(FileOf(o.files, AreasListKind()));
  EXPECT_EQ(dir.Read("a.lst"), std::string("LINE\r\n\x1a\x1a", 8));

  dir.Write("b.lst", std::string("LINE\r\n\x1a", 7));
  dir.Write(kControlFileName, ControlFile({"Areas: " + dir.Path("b.lst")}));
  CapturePlatform platform;
  ASSERT_TRUE(platform.ChangeDirectory(dir.dir()).ok());
  const Outcome dry = ReadAndOpen(platform, /*read_only=*/true);
  EXPECT_TRUE(FileOf(dry.files, AreasListKind()));
  EXPECT_EQ(dir.Read("b.lst"), std::string("LINE\r\n\x1a", 7));
}

// One key names one thing, whichever output or table it belongs to.
TEST(ControlKeys, NoKeyIsTwoKeys) {
  std::set<std::string_view> keys;
  for (const std::string_view key : ControlKeys()) EXPECT_TRUE(keys.insert(key).second) << key;
  for (const RegisteredOutput& o : Outputs()) {
    for (const OutputKey& key : o.kind.keys) EXPECT_EQ(keys.count(key.name), 1u) << key.name;
  }
  for (const TableKind* kind : TableKinds()) {
    EXPECT_EQ(keys.count(kind->key), 1u) << kind->key;
    if (!kind->version_key.empty()) {
      EXPECT_EQ(keys.count(kind->version_key), 1u) << kind->version_key;
    }
    // What the journal and its record of areas hold.
    EXPECT_LE(kind->slots, kAreaSlots) << kind->name;
  }
}

}  // namespace
}  // namespace echoforge

namespace echoforge {
namespace {

std::string ReadSource(const std::string& path) {
  std::ifstream in(std::string(ECHOFORGE_SOURCE_DIR) + "/" + path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The lines of a sample that ends each line in CR LF, as a sysop's copy
// must.
std::vector<std::string> DosLines(const std::string& dos) {
  EXPECT_EQ(std::count(dos.begin(), dos.end(), '\n'), std::count(dos.begin(), dos.end(), '\r'));
  EXPECT_TRUE(dos.ends_with("\r\n"));
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = dos.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(dos.substr(at, end - at));
  }
  return lines;
}

// A key that only a sysop's own machine can fill in stands as a comment
// that shows it: "; Drive: C: /srv/dosemu/c".
void ExpectEveryKeyNamed(const std::vector<std::string>& lines) {
  for (std::string_view key : ControlKeys()) {
    const bool named = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.starts_with(key) || l.starts_with("; " + std::string(key) + " ");
    });
    EXPECT_TRUE(named) << key;
  }
}

// The sample of the Windows ZIP names every key, in Windows's forms: drive
// letters and backslashes, nothing of the Linux sample's relative paths; it
// parses on Windows without a note, to the BBS in C:\BBS its comments
// describe.
TEST(SampleControlFile, TheWindowsSampleIsWrittenForWindows) {
  const std::string dos = ReadSource("examples/windows/echoforg.sam");
  const std::vector<std::string> lines = DosLines(dos);
  ExpectEveryKeyNamed(lines);
  // No Linux path, in a line or a comment's example: the one slash is the
  // Areas list's "net/node".
  std::string slashes = dos;
  slashes.erase(slashes.find("net/node") + 3, 1);
  EXPECT_EQ(slashes.find('/'), std::string::npos);
  EXPECT_EQ(dos.find("run-sample.sh"), std::string::npos);
  EXPECT_EQ(dos.find("dosemu"), std::string::npos);
  Settings s;
  for (const std::string& line : lines) ProcessControlLine(line, &s, /*windows_paths=*/true);
  EXPECT_TRUE(s.notes.empty()) << s.notes.front();
  EXPECT_EQ(s.source, SourceKind::kMessageFiles);
  EXPECT_EQ(s.mail_dir.view(), "C:\\BBS\\MAIL\\");
  EXPECT_EQ(s.table_kind, &QbbsKind());
  std::vector<std::string> named;
  for (const NamedFile& f : s.named_files) named.push_back(f.value);
  EXPECT_EQ(named, (std::vector<std::string>{"C:\\BBS\\CONFIG.BBS", "C:\\BBS\\AREAS.BBS"}));
  EXPECT_EQ(s.log, "C:\\BBS\\ECHOFORG.LOG");
  EXPECT_TRUE(s.drives.empty());
  // Every file and folder it names is one its comments list for the BBS.
  for (const char* path :
       {"C:\\BBS\\CONFIG.BBS", "C:\\BBS\\MAIL\\", "C:\\BBS\\AREAS.BBS", "C:\\BBS\\ECHOFORG.LOG"}) {
    EXPECT_NE(dos.find(";   " + std::string(path)), std::string::npos) << path;
  }
  EXPECT_EQ(s.profile.kinds, 0);
  EXPECT_EQ(s.profile.type, 3);
}

// The commented sample names every key and parses to what its lines say.
TEST(SampleControlFile, ParsesAndNamesEveryKey) {
  // A sysop copies the sample: it must carry the line ends the reader needs.
  const std::string dos = ReadSource("examples/echoforg.ctl");
  EXPECT_NE(dos.find("\r\n"), std::string::npos);
  const std::vector<std::string> lines = DosLines(dos);
  ExpectEveryKeyNamed(lines);
  ScratchDir dir;
  for (const char* file : {"config.bbs", "messages.ra", "areas.lst", "folder.fd", "dutchie.lst",
                           "tosscan/areafile.fd", "tosscan/areafile.fdx"}) {
    if (std::string(file).starts_with("tosscan/")) dir.MakeDir("tosscan");
    dir.Write(file, "");
  }
  Outcome o = ReadIn(dir, dos);
  EXPECT_FALSE(o.early_exit) << o.console;
  EXPECT_TRUE(o.settings.notes.empty()) << o.settings.notes.front();  // a sample names no mistake
  EXPECT_EQ(o.settings.source, SourceKind::kMessageFiles);
  EXPECT_EQ(o.settings.mail_dir.view(), "mail/");
  EXPECT_EQ(o.settings.table_kind, &QbbsKind());
  EXPECT_EQ(o.files.table.path, "config.bbs");
  EXPECT_TRUE(Configures(o.settings, AreasListKind()) && Configures(o.settings, DutchieKind()) &&
              Configures(o.settings, TosscanKind()));
  EXPECT_EQ(o.settings.Config<FrontDoorConfig>().layout, FrontDoorLayout::k199b);
  EXPECT_EQ(o.settings.Config<DutchieConfig>().path.view(), "dut/");
  EXPECT_EQ(o.settings.Config<DutchieConfig>().command.view(), "-p");
  const NewAreaProfile& p = o.settings.profile;
  EXPECT_EQ(p.type, 3);
  EXPECT_EQ(p.kinds, 0);
  EXPECT_TRUE(p.combined);
  EXPECT_FALSE(p.aliases);
  EXPECT_EQ(p.readlevel, 5);
  EXPECT_EQ(p.writelevel, 20);
  EXPECT_EQ(p.sysoplevel, 10000);
  EXPECT_EQ(p.days, 14);
  EXPECT_EQ(p.recv, 14);
  EXPECT_EQ(p.maxi, 2000);
  EXPECT_EQ(p.origin, 1);
}

}  // namespace
}  // namespace echoforge
