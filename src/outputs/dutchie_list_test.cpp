#include "outputs/dutchie_list.h"

#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "common/ascii.h"
#include "support/commit_helper.h"
#include "support/fixtures.h"
#include "support/scratch.h"

namespace echoforge {
namespace {

using testing::ScratchDir;

TEST(DutchieLine, ExampleOf91Characters) {
  const std::string line = DutchieLine("D:\\DUT\\", "X", "FIDONEWS", "FIDONEWS", {500, 12});
  EXPECT_EQ(line,
            "D:\\DUT\\FIDONEWS      FIDONEWS_defined_by_Echoforge_1.6    X     FIDONEWS"
            "             500/12\r\n");
  EXPECT_EQ(line.size(), 91u + 2);
}

TEST(DutchieLine, TagLengths) {
  const struct {
    std::string tag, want;
  } kCases[] = {
      {"ABCDEFGHIJKL",
       "P/ABCDEFGHIJKL  ABCDEFGHIJKL_defined_by_Echoforge_1.6    C     ABCDEFGHIJKL         "
       "0/0\r\n"},
      {"ABCDEFGHIJKLMNO",
       "P/ABCDEFGHIJKL  ABCDEFGHIJKLMNO_defined_by_Echoforge_1.6    C     ABCDEFGHIJKLMNO      "
       "0/0\r\n"},
      {"ABCDEFGHIJKLMNOPQRS",
       "P/ABCDEFGHIJKL  ABCDEFGHIJKLMNOPQRS_defined_by_Echoforge_1.6    C     ABCDEFGHIJKLMNOPQRS  "
       "0/0\r\n"},
      {"ABCDEFGHIJKLMNOPQRSTUV",
       "P/ABCDEFGHIJKL  ABCDEFGHIJKLMNOPQRSTUV_defined_by_Echoforge_1.6    C     "
       "ABCDEFGHIJKLMNOPQRS  0/0\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(DutchieLine("P/", "C", c.tag, DutchieDirectoryName(c.tag), {0, 0}), c.want);
  }
  EXPECT_EQ(DutchieLine("D:\\DUT", "", "FIDONEWS", "FIDONEWS", {1, 2}).substr(0, 20),
            "D:\\DUTFIDONEWS      ");
  // The path column names the directory made; the tag stays the tag.
  EXPECT_EQ(DutchieLine("P/", "C", "NEWECHO", "NEWECHO~1", {1, 2}).substr(0, 24),
            "P/NEWECHO~1     NEWECHO_");
}

TEST(DutchieDirectoryName, TheTagsFirst12ThenATildeAndANumber) {
  const struct {
    std::string tag;
    int attempt;
    std::string want;
  } kCases[] = {
      {"FIDONEWS", 0, "FIDONEWS"},
      {"ABCDEFGHIJKLMNO", 0, "ABCDEFGHIJKL"},
      // The number at the end, the name cut to keep 12 characters.
      {"ABCDEFGHIJKLMNO", 1, "ABCDEFGHIJ~1"},
      {"ABCDEFGHIJKLMNO", 10, "ABCDEFGHI~10"},
      {"ABCDEFGHIJKLMNO", 100, "ABCDEFGH~100"},
      {"ABCDEFGHIJKLMNO", 999, "ABCDEFGH~999"},
      {"RETRO.COMPUTING", 1, "RETRO.COMP~1"},
      {"RETRO.COMPUTING", 12, "RETRO.COM~12"},
      {"ABCDEFGHIJK", 1, "ABCDEFGHIJ~1"},
      {"FIDONEWS", 1, "FIDONEWS~1"},
      {"FIDONEWS", 36, "FIDONEWS~36"},
      {"FIDONEWS", 999, "FIDONEWS~999"},
      {"X", 2, "X~2"},
      {"A~B", 1, "A~B~1"},
      // A host keeps what DOS would not take.
      {".DOTFIRST", 0, ".DOTFIRST"},
      {"C++", 0, "C++"},
      // No such attempt, no such name.
      {"FIDONEWS", 1000, ""},
      {"FIDONEWS", -1, ""},
      {"A/B", 0, ""},
      {"A/B", 1, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tag + " " + std::to_string(c.attempt));
    EXPECT_EQ(DutchieDirectoryName(c.tag, c.attempt), c.want);
  }
}

// What DOS looks up for a path component: cut to 8.3. A directory named
// so is found; one named after the 12-character column is not. The
// variants are short names as DOS and Windows make them.
TEST(DutchieDirectoryName, AsDosFindsItUnderADrive) {
  const struct {
    std::string tag;
    int attempt;
    std::string want;
  } kCases[] = {
      {"RETRO.COMPUTING", 0, "RETRO.COM"},
      {"FIDO_SUPPORT_ZN1", 0, "FIDO_SUP"},
      {"LINUX.BBS", 0, "LINUX.BBS"},
      {"NEWECHO", 0, "NEWECHO"},
      {"A.B.C", 0, "A.B"},
      {"ABCDEFGHIJKL.XYZ", 0, "ABCDEFGH"},  // the column has no dot
      {"ABC.", 0, "ABC"},
      {".HIDDEN", 0, ""},  // nothing in front of the dot
      // The number ends the part in front of the dot, cut to keep 8.
      {"RETRO.COMPUTING", 1, "RETRO~1.COM"},
      {"RETRO.COMPUTING", 10, "RETRO~10.COM"},
      {"RETRO.COMPUTING", 100, "RETR~100.COM"},
      {"RETRO.COMPUTING", 999, "RETR~999.COM"},
      {"FIDO_SUPPORT_ZN2", 1, "FIDO_S~1"},
      {"FIDO_SUPPORT_ZN2", 9, "FIDO_S~9"},
      {"FIDO_SUPPORT_ZN2", 10, "FIDO_~10"},
      {"FIDO_SUPPORT_ZN2", 100, "FIDO~100"},
      {"RU.LINUX", 1, "RU~1.LIN"},
      {"RU.LINUX.CHAINIK", 12, "RU~12.LIN"},
      {"NEWECHO", 1, "NEWECH~1"},
      {"A.B.C", 1, "A~1.B"},
      {"ABCDEFGHIJKL.XYZ", 1, "ABCDEF~1"},
      {"ABC.", 1, "ABC~1"},
      // Nothing in front of the dot: what follows the leading dots.
      {".HIDDEN", 1, "HIDDEN~1"},
      {".DOTFIRST", 1, "DOTFIR~1"},
      {".DOTFIRST", 10, "DOTFI~10"},
      {"..A.B", 2, "A~2.B"},
      {"...", 0, ""},
      {"...", 1, "_~1"},
      // No name of DOS holds + , ; = [ or ].
      {"C++", 0, "C__"},
      {"ADA[95];X=1", 0, "ADA_95__"},
      {"A+B.C,D", 0, "A_B.C_D"},
      {"C++", 3, "C__~3"},
      {"ADA[95];X=1", 1, "ADA_95~1"},
      {"A+B.C,D", 2, "A_B~2.C_D"},
      // A tag with a tilde keeps its own name first.
      {"RETRO~1.COM", 0, "RETRO~1.COM"},
      {"RETRO~1.COM", 1, "RETRO~~1.COM"},
      {"RETRO.COMPUTING", 1000, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tag + " " + std::to_string(c.attempt));
    EXPECT_EQ(DutchieDirectoryName(c.tag, c.attempt, true), c.want);
  }
  // A host's Dutpath keeps them.
  EXPECT_EQ(DutchieDirectoryName("C++", 0, false), "C++");
}

// Every name of a tag is one of its own, in any letter case, and of no
// attempt but its own; old trees' names are still their areas'.
TEST(DutchieDirectoryName, TheAttemptANameIsOf) {
  const int kOld = kDutchieDirectoryAttempts;  // the old variants follow every new one
  const struct {
    std::string tag, name;
    bool dos;
    int want;
  } kCases[] = {
      {"RETRO.COMPUTING", "RETRO.COMPUT", false, 0},
      {"RETRO.COMPUTING", "retro.comput", false, 0},
      {"RETRO.COMPUTING", "RETRO.COMP~1", false, 1},
      {"RETRO.COMPUTING", "Retro.Com~12", false, 12},
      {"RETRO.COMPUTING", "RETRO.CO~999", false, 999},
      {"RETRO.COMPUTING", "RETRO.COM~1", false, -1},  // not where attempt 1 cuts
      {"RETRO.COMPUTING", "RETRO.COMP~0", false, -1},
      {"RETRO.COMPUTING", "RETRO.COM~01", false, -1},
      {"RETRO.COMPUTING", "RETRO.C~1000", false, -1},
      {"RETRO.COMPUTING", "RETRO.COMPU~", false, -1},
      {"RETRO.COMPUTING", "RETRO.COMPUTING", false, -1},
      {"RETRO.COMPUTING", "RETRO.COM", false, -1},  // the DOS name is not the host's
      {"RETRO.COMPUTING", "LINUX.BBS", false, -1},
      {"RETRO.COMPUTING", "", false, -1},
      // What earlier versions made.
      {"RETRO.COMPUTING", "RETRO.COMPU0", false, kOld + 1},
      {"RETRO.COMPUTING", "RETRO.COMPU9", false, kOld + 10},
      {"RETRO.COMPUTING", "RETRO.COMPUz", false, kOld + 36},
      {"FIDONEWS", "FIDONEW0", false, kOld + 1},
      {"FIDONEW0", "FIDONEW0", false, 0},  // its own first choice before all
      // One name of two tags: each has it under its own attempt.
      {"A~B", "A~B~1", false, 1},
      {"FOO~1", "FOO~1", false, 0},
      {"FOO", "FOO~1", false, 1},
      {"FOO", "FOO~1/..", false, -1},
      // DOS.
      {"RETRO.COMPUTING", "RETRO.COM", true, 0},
      {"RETRO.COMPUTING", "RETRO~1.COM", true, 1},
      {"RETRO.COMPUTING", "retro~1.com", true, 1},
      {"RETRO.COMPUTING", "RETR~100.COM", true, 100},
      {"RETRO.COMPUTING", "RETRO~100.COM", true, -1},  // no 8.3 name
      {"RETRO.COMPUTING", "RETRO~1", true, -1},
      {"RETRO.COMPUTING", "RETRO.COMPUT", true, -1},
      {"RETRO.COMPUTING", "RETR0.COM", true, kOld + 1},
      {"RETRO.COMPUTING", "RETRA.COM", true, kOld + 11},
      {"RU.LINUX.CHAINIK", "RU~12.LIN", true, 12},
      {"FIDO_SUPPORT_ZN2", "FIDO_~10", true, 10},
      {"FIDO_SUPPORT_ZN2", "FIDO_SU0", true, kOld + 1},
      {".DOTFIRST", "DOTFIR~1", true, 1},
      {".DOTFIRST", ".DOTFIRST", true, -1},
      {".DOTFIRST", "", true, -1},
      {"C++", "C__~3", true, 3},
      {"C++", "C++", true, -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tag + " " + c.name + (c.dos ? " (DOS)" : ""));
    EXPECT_EQ(DutchieDirectoryAttempt(c.tag, c.name, c.dos), c.want);
  }
}

// Every attempt of a tag gives a name of its own, in any letter case, that
// fits the path column, that the tag rules take and that leads back to
// its attempt; under DOS an 8.3 name of characters DOS allows.
TEST(DutchieDirectoryName, EveryAttemptIsANameOfItsOwn) {
  for (const bool dos : {false, true}) {
    for (const std::string tag :
         {"FIDONEWS", "RETRO.COMPUTING", "RU.LINUX", "X", "C++", ".DOTFIRST", "ABCDEFGHIJKLMNOP"}) {
      SCOPED_TRACE(tag + (dos ? " (DOS)" : ""));
      std::set<std::string> seen;
      for (int attempt = dos && tag[0] == '.' ? 1 : 0; attempt <= kDutchieDirectoryAttempts;
           ++attempt) {
        const std::string name = DutchieDirectoryName(tag, attempt, dos);
        ASSERT_FALSE(name.empty()) << attempt;
        EXPECT_LE(name.size(), kDutchieColumn) << name;
        EXPECT_TRUE(IsAcceptableTag(name)) << name;
        EXPECT_TRUE(seen.insert(AsciiLowered(name)).second) << name;
        EXPECT_EQ(DutchieDirectoryAttempt(tag, name, dos), attempt) << name;
        if (attempt > 0) {
          EXPECT_NE(name.find('~'), std::string::npos) << name;
        }
        if (dos) {
          const std::size_t dot = name.find('.');
          EXPECT_LE(std::min(dot, name.size()), 8u) << name;
          if (dot != std::string::npos) {
            EXPECT_LE(name.size() - dot - 1, 3u) << name;
          }
          EXPECT_EQ(name.find_first_of("+,;=[]"), std::string::npos) << name;
          EXPECT_EQ(name.find('.', dot == std::string::npos ? 0 : dot + 1), std::string::npos);
        }
      }
    }
  }
}

// A Dutchie list in a scratch directory with Dutpath dut/.
struct DutchieRun {
  DutchieRun() {
    dir.Write("dutchie.lst", std::string("OLD\r\n\x1a", 6));
    dir.MakeDir("dut");
  }
  // A commit of an area for each tag: what it came to.
  testing::Made Append(std::initializer_list<std::string> tags, const std::string& dut_path = "",
                       bool dos = false) {
    std::unique_ptr<File> file;
    EXPECT_TRUE(platform.OpenExisting(dir.Path("dutchie.lst"), OpenMode::kReadWrite, &file).ok());
    const std::string dut = dut_path.empty() ? dir.Path("dut/") : dut_path;
    const DutchieSettings s{dos ? "D:\\DUT\\" : dut, "-x", dut, dos};
    DutchieListOutput output(platform, OpenedFile{std::move(file), dir.Path("dutchie.lst")}, s,
                             OpenMode::kReadWrite);
    std::vector<CommitArea> areas;
    AreaNumber n = 0;
    for (const std::string& tag : tags) areas.push_back({tag, ++n, {500, 12}});
    testing::Made made = testing::PlanAndMake(platform, dir, output, areas);
    EXPECT_TRUE(made.status.ok());
    EXPECT_TRUE(output.Close().ok());
    return made;
  }
  std::string Line(const std::string& tag, const std::string& made) const {
    return DutchieLine(dir.Path("dut/"), "-x", tag, made, {500, 12});
  }
  ScratchDir dir;
  NativePlatform platform;
};

TEST(DutchieListOutput, EachAreaGetsADirectoryOfItsOwnAndALineThatNamesIt) {
  const struct {
    const char* name;
    std::vector<std::string> taken;  // directories, or files when they start with "file:"
    std::initializer_list<std::string> tags;
    std::vector<std::pair<std::string, std::string>> want;  // tag, directory made
  } kCases[] = {
      {"free", {}, {"FIDONEWS"}, {{"FIDONEWS", "FIDONEWS"}}},
      {"a directory of that name", {"EXISTING"}, {"EXISTING"}, {{"EXISTING", "EXISTING~1"}}},
      {"a file of that name", {"file:FILEHERE"}, {"FILEHERE"}, {{"FILEHERE", "FILEHERE~1"}}},
      {"two tags share their first 12",
       {},
       {"ABCDEFGHIJKLMNO", "ABCDEFGHIJKLXYZ"},
       {{"ABCDEFGHIJKLMNO", "ABCDEFGHIJKL"}, {"ABCDEFGHIJKLXYZ", "ABCDEFGHIJ~1"}}},
      // A case-blind view of the directory (DOS, a Samba share) would see
      // one directory for two echoes.
      {"two tags differ only in letter case",
       {},
       {"ABCDEFGHIJKLMN", "abcdefghijklXY"},
       {{"ABCDEFGHIJKLMN", "ABCDEFGHIJKL"}, {"abcdefghijklXY", "abcdefghij~1"}}},
      {"a directory in other letter case", {"newecho"}, {"NEWECHO"}, {{"NEWECHO", "NEWECHO~1"}}},
      {"a variant in other letter case",
       {"NEWECHO", "newecho~1"},
       {"NEWECHO"},
       {{"NEWECHO", "NEWECHO~2"}}},
      {"~1 to ~9 taken",
       {"NEWECHO", "NEWECHO~1", "NEWECHO~2", "NEWECHO~3", "NEWECHO~4", "NEWECHO~5", "NEWECHO~6",
        "NEWECHO~7", "NEWECHO~8", "NEWECHO~9"},
       {"NEWECHO"},
       {{"NEWECHO", "NEWECHO~10"}}},
      // An earlier version's variant is a name like any other.
      {"an old variant stands", {"NEWECHO", "NEWECH0"}, {"NEWECHO"}, {{"NEWECHO", "NEWECHO~1"}}},
      {"a tag with a tilde",
       {},
       {"ABCDEFGHIJKLMN", "ABCDEFGHIJ~1", "ABCDEFGHIJKLXY"},
       {{"ABCDEFGHIJKLMN", "ABCDEFGHIJKL"},
        {"ABCDEFGHIJ~1", "ABCDEFGHIJ~1"},
        {"ABCDEFGHIJKLXY", "ABCDEFGHIJ~2"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (testing::kCaseBlindNames && std::string(c.name).find("letter case") != std::string::npos &&
        !c.taken.empty()) {
      continue;  // such a file system cannot hold both spellings anyway
    }
    DutchieRun run;
    for (const std::string& taken : c.taken) {
      if (taken.starts_with("file:")) {
        run.dir.Write("dut/" + taken.substr(5), "");
      } else {
        run.dir.MakeDir("dut/" + taken);
      }
    }
    const testing::Made made = run.Append(c.tags);
    EXPECT_TRUE(made.planned.empty() && made.lost.empty());
    std::string lines = "OLD\r\n";
    for (const auto& [tag, dir] : c.want) {
      lines += run.Line(tag, dir);
      EXPECT_TRUE(std::filesystem::is_directory(run.dir.Path("dut/" + dir))) << dir;
    }
    EXPECT_EQ(run.dir.Read("dutchie.lst"), lines);
  }
}

// Two tags that differ only behind the cut would share one directory under
// DOS: the second takes a variant of the cut name, and each line names its
// directory as DOS finds it. A tag with nothing in front of its first dot
// gets a name all the same.
TEST(DutchieListOutput, UnderADriveTheDirectoriesAreNamedAsDosFindsThem) {
  DutchieRun run;
  const testing::Made made = run.Append(
      {"FIDO_SUPPORT_ZN1", "FIDO_SUPPORT_ZN2", "RETRO.COMPUTING", "RETRO.COMPUTERS", ".DOTFIRST"},
      "", true);
  EXPECT_TRUE(made.planned.empty() && made.lost.empty());
  std::string lines = "OLD\r\n";
  for (const auto& [tag, dir] : {std::pair{"FIDO_SUPPORT_ZN1", "FIDO_SUP"},
                                 {"FIDO_SUPPORT_ZN2", "FIDO_S~1"},
                                 {"RETRO.COMPUTING", "RETRO.COM"},
                                 {"RETRO.COMPUTERS", "RETRO~1.COM"},
                                 {".DOTFIRST", "DOTFIR~1"}}) {
    lines += DutchieLine("D:\\DUT\\", "-x", tag, dir, {500, 12});
    EXPECT_TRUE(std::filesystem::is_directory(run.dir.Path(std::string("dut/") + dir))) << dir;
  }
  EXPECT_EQ(run.dir.Read("dutchie.lst"), lines);
  EXPECT_EQ(lines.substr(5, 21), "D:\\DUT\\FIDO_SUP      ");
  EXPECT_NE(lines.find("\r\nD:\\DUT\\DOTFIR~1      .DOTFIRST_defined_by_"), std::string::npos);
}

// Hundreds of tags that share their first 12 characters, or their 8.3
// name, each get a directory and a line.
TEST(DutchieListOutput, TwoHundredTagsOfOneStem) {
  for (const bool dos : {false, true}) {
    SCOPED_TRACE(dos ? "DOS" : "host");
    std::vector<std::string> tags, names;
    for (int i = 0; i < 200; ++i) {
      const std::string number = std::to_string(1000 + i).substr(1);
      tags.push_back((dos ? "RU.LINUX." : "FILLAREA.ECHO") + number);
      const std::string k = std::to_string(i);
      names.push_back(i == 0    ? (dos ? "RU.LIN" : "FILLAREA.ECH")
                      : dos     ? "RU~" + k + ".LIN"
                      : i < 10  ? "FILLAREA.E~" + k
                      : i < 100 ? "FILLAREA.~" + k
                                : "FILLAREA~" + k);
    }
    DutchieRun run;
    std::unique_ptr<File> file;
    ASSERT_TRUE(
        run.platform.OpenExisting(run.dir.Path("dutchie.lst"), OpenMode::kReadWrite, &file).ok());
    const std::string dut = run.dir.Path("dut/");
    const std::string path = dos ? "D:\\DUT\\" : dut;
    DutchieListOutput output(run.platform, OpenedFile{std::move(file), run.dir.Path("dutchie.lst")},
                             {path, "-x", dut, dos}, OpenMode::kReadWrite);
    std::vector<CommitArea> areas;
    for (std::size_t i = 0; i < tags.size(); ++i) areas.push_back({tags[i], AreaNumber(i + 1), {}});
    const testing::Made made = testing::PlanAndMake(run.platform, run.dir, output, areas);
    ASSERT_TRUE(made.status.ok());
    EXPECT_TRUE(made.planned.empty() && made.lost.empty());
    EXPECT_TRUE(output.Close().ok());
    std::string lines = "OLD\r\n";
    for (std::size_t i = 0; i < tags.size(); ++i) {
      std::string column = names[i];
      column.resize(12, ' ');
      lines += path + column + "  " + tags[i] + "_defined_by_Echoforge_1.6    -x  " +
               ("   " + tags[i] + std::string(18, ' ')).substr(0, 22) + "  0/0\r\n";
      EXPECT_TRUE(std::filesystem::is_directory(run.dir.Path("dut/" + names[i]))) << names[i];
    }
    EXPECT_EQ(run.dir.Read("dutchie.lst"), lines);
    std::size_t made_dirs = 0;
    for (const auto& e : std::filesystem::directory_iterator(run.dir.Path("dut"))) {
      made_dirs += e.is_directory();
    }
    EXPECT_EQ(made_dirs, 200u);
  }
}

TEST(DutchieListOutput, NoDirectoryNoLineAndTheLossIsReported) {
  // Every name taken, and a Dutpath that does not exist.
  DutchieRun full;
  full.dir.MakeDir("dut/FULL");
  for (int attempt = 1; attempt <= 999; ++attempt) {
    full.dir.MakeDir("dut/FULL~" + std::to_string(attempt));
  }
  DutchieRun missing;
  for (auto* run : {&full, &missing}) {
    const std::string dut = run == &full ? run->dir.Path("dut/") : run->dir.Path("none/");
    const testing::Made made = run->Append({"FULL", "NEXT"}, dut);
    ASSERT_EQ(made.planned.size(), run == &full ? 1u : 2u);
    EXPECT_EQ(made.planned[0].file, run->dir.Path("dutchie.lst"));
    EXPECT_EQ(made.planned[0].why, run == &full
                                       ? "no free directory name for FULL under `" + dut + "`"
                                       : "its directory `" + dut +
                                             "FULL` could not be made (No such file or directory)");
    // FULL gets no line; NEXT, where its directory could be made, does.
    EXPECT_EQ(run->dir.Read("dutchie.lst"),
              run == &full ? "OLD\r\n" + run->Line("NEXT", "NEXT") : std::string("OLD\r\n\x1a", 6));
  }
  // Under DOS a tag that has no first choice is named for its variant.
  DutchieRun dos;
  const std::string none = dos.dir.Path("none/");
  const testing::Made made = dos.Append({".DOTFIRST"}, none, true);
  ASSERT_EQ(made.planned.size(), 1u);
  // Named as Dutpath is written.
  EXPECT_EQ(made.planned[0].why,
            "its directory `D:\\DUT\\DOTFIR~1` could not be made (No such file or directory)");
}

// The replay takes a recorded change only where a run could have worked
// it out: a directory with a name of its area's tag, a line naming one.
TEST(DutchieListOutput, TheReplayTakesTheNamesOfTheAreasTag) {
  for (const bool dos : {false, true}) {
    SCOPED_TRACE(dos ? "DOS" : "host");
    DutchieRun run;
    std::unique_ptr<File> file;
    ASSERT_TRUE(
        run.platform.OpenExisting(run.dir.Path("dutchie.lst"), OpenMode::kReadWrite, &file).ok());
    const std::string dut = run.dir.Path("dut/");
    const std::string path = dos ? "D:\\DUT\\" : dut;
    const DutchieListOutput output(run.platform,
                                   OpenedFile{std::move(file), run.dir.Path("dutchie.lst")},
                                   {path, "-x", dut, dos}, OpenMode::kReadWrite);
    Commit commit;
    commit.areas = {{"RETRO.COMPUTING", 1, {500, 12}}, {"LINUX.BBS", 2, {500, 12}}};
    const struct {
      std::string name;
      bool taken;
    } kCases[] = {
        {dos ? "RETRO.COM" : "RETRO.COMPUT", true},
        {dos ? "RETRO~1.COM" : "RETRO.COMP~1", true},
        {dos ? "RETR~100.COM" : "RETRO.CO~100", true},
        {dos ? "RETR0.COM" : "RETRO.COMPU0", true},  // an earlier version's variant
        {dos ? "retro~1.com" : "retro.comp~1", true},
        {dos ? "RETRO.COMPUT" : "RETRO.COM", false},
        {dos ? "RETRO~01.COM" : "RETRO.COM~01", false},
        {"LINUX.BBS", false},  // the other area's
        {"..", false},
    };
    for (const auto& c : kCases) {
      SCOPED_TRACE(c.name);
      Change directory;
      directory.kind = Change::Kind::kMakeDirectory;
      directory.file = kDutchieDirectories;
      directory.pieces.push_back({0, {c.name.begin(), c.name.end()}});
      EXPECT_EQ(output.CheckChange(directory, commit),
                c.taken ? "" : "makes a directory that is not its area's");
      std::string column = c.name;
      column.resize(12, ' ');
      const std::string line = path + column + "  RETRO.COMPUTING_defined_by_Echoforge_1.6    -x" +
                               "     RETRO.COMPUTING      500/12\r\n";
      Change append;
      append.kind = Change::Kind::kAppend;
      append.file = kDutchieListFile;
      append.pieces.push_back({0, {line.begin(), line.end()}});
      EXPECT_EQ(output.CheckChange(append, commit), c.taken ? "" : "is not the line of its area");
    }
  }
}

TEST(DutchieListReading, LinesOfOursAndHandMadeOnes) {
  const struct {
    const char* name;
    std::string line;
    bool ours;
    std::string tag, path, dir;
  } kCases[] = {
      // The line of the format's own example, 91 characters.
      {"DutPath D:\\DUT\\, command X",
       "D:\\DUT\\FIDONEWS      FIDONEWS_defined_by_Echoforge_1.6    X     FIDONEWS             "
       "500/12",
       true, "FIDONEWS", "D:\\DUT\\", "FIDONEWS"},
      {"no command", testing::ExpectedDutchieLine("/bbs/dut/", "ONE", "ONE", "", "0/0"), true,
       "ONE", "/bbs/dut/", "ONE"},
      {"a command with blanks",
       testing::ExpectedDutchieLine("/bbs/dut/", "ONE", "ONE", "-p -x", "-1/7"), true, "ONE",
       "/bbs/dut/", "ONE"},
      {"a tag of 15 characters",
       testing::ExpectedDutchieLine("/d/", "RETRO.COMPUT", "RETRO.COMPUTING", "-p", "1/1"), true,
       "RETRO.COMPUTING", "/d/", "RETRO.COMPUT"},
      {"a DOS name",
       testing::ExpectedDutchieLine("D:\\DUT\\", "RETRO.COM", "RETRO.COMPUTING", "-p", "1/1"), true,
       "RETRO.COMPUTING", "D:\\DUT\\", "RETRO.COM"},
      {"Dutpath without its separator",
       testing::ExpectedDutchieLine("D:\\DUT", "FIDO_SUP", "FIDO_SUP", "-p", "1/1"), true,
       "FIDO_SUP", "D:\\DUT", "FIDO_SUP"},
      {"another version", testing::ExpectedDutchieLine("/d/", "ONE", "ONE", "-p", "1/1", "1.5"),
       true, "ONE", "/d/", "ONE"},
      {"a variant directory",
       testing::ExpectedDutchieLine("/d/", "ABCDEFGHIJ~1", "ABCDEFGHIJKLM", "-p", "1/1"), true,
       "ABCDEFGHIJKLM", "/d/", "ABCDEFGHIJ~1"},
      {"an earlier version's variant directory",
       testing::ExpectedDutchieLine("/d/", "ABCDEFGHIJK0", "ABCDEFGHIJKLM", "-p", "1/1"), true,
       "ABCDEFGHIJKLM", "/d/", "ABCDEFGHIJK0"},
      // Hand-made: path, description, flags, tag, nodes.
      {"another padded field",
       "/d/ONE           ONE_defined_by_Echoforge_1.6    -p     TWO       "
       "           1/1",
       false, "TWO", "/d/ONE", ""},
      {"no note", "D:\\DUT\\FIDO FidoNews -p FIDONEWS 2:500/1", false, "FIDONEWS", "D:\\DUT\\FIDO",
       ""},
      {"three words", "D:\\DUT\\FIDO FidoNews -p", false, "", "D:\\DUT\\FIDO", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<ListEntry> entries = ReadDutchieList(c.line + "\r\n");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].ours, c.ours);
    EXPECT_EQ(entries[0].tag, c.tag);
    EXPECT_EQ(entries[0].line_path, c.path);
    EXPECT_EQ(entries[0].directory, c.dir);
    EXPECT_EQ(entries[0].number, 0);
  }
}

}  // namespace
}  // namespace echoforge
