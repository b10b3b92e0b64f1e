#include "outputs/dutchie_list.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/commit_helper.h"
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
  EXPECT_EQ(DutchieLine("P/", "C", "NEWECHO", "NEWECH0", {1, 2}).substr(0, 24),
            "P/NEWECH0       NEWECHO_");
}

TEST(DutchieDirectoryName, TheTagsFirst12ThenItsLastCharacterReplaced) {
  const struct {
    std::string tag;
    int attempt;
    std::string want;
  } kCases[] = {
      {"FIDONEWS", 0, "FIDONEWS"},
      {"ABCDEFGHIJKLMNO", 0, "ABCDEFGHIJKL"},
      {"ABCDEFGHIJKLMNO", 1, "ABCDEFGHIJK0"},
      {"FIDONEWS", 10, "FIDONEW9"},
      {"FIDONEWS", 11, "FIDONEWA"},
      {"FIDONEWS", 36, "FIDONEWZ"},
      {"X", 2, "1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tag + " " + std::to_string(c.attempt));
    EXPECT_EQ(DutchieDirectoryName(c.tag, c.attempt), c.want);
  }
}

// What DOS looks up for a path component: cut to 8.3. A directory named
// so is found; one named after the 12-character column is not.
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
      {"FIDO_SUPPORT_ZN2", 1, "FIDO_SU0"},
      {"RETRO.COMPUTING", 11, "RETRA.COM"},
      // No name of DOS holds + , ; = [ or ].
      {"C++", 0, "C__"},
      {"ADA[95];X=1", 0, "ADA_95__"},
      {"A+B.C,D", 0, "A_B.C_D"},
      {"C++", 3, "C_2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tag + " " + std::to_string(c.attempt));
    EXPECT_EQ(DutchieDirectoryName(c.tag, c.attempt, true), c.want);
  }
  // A host's Dutpath keeps them.
  EXPECT_EQ(DutchieDirectoryName("C++", 0, false), "C++");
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
      {"a directory of that name", {"EXISTING"}, {"EXISTING"}, {{"EXISTING", "EXISTIN0"}}},
      {"a file of that name", {"file:FILEHERE"}, {"FILEHERE"}, {{"FILEHERE", "FILEHER0"}}},
      {"two tags share their first 12",
       {},
       {"ABCDEFGHIJKLMNO", "ABCDEFGHIJKLXYZ"},
       {{"ABCDEFGHIJKLMNO", "ABCDEFGHIJKL"}, {"ABCDEFGHIJKLXYZ", "ABCDEFGHIJK0"}}},
      // A case-blind view of the directory (DOS, a Samba share) would see
      // one directory for two echoes.
      {"two tags differ only in letter case",
       {},
       {"ABCDEFGHIJKLMN", "abcdefghijklXY"},
       {{"ABCDEFGHIJKLMN", "ABCDEFGHIJKL"}, {"abcdefghijklXY", "abcdefghijk0"}}},
      {"a directory in other letter case", {"newecho"}, {"NEWECHO"}, {{"NEWECHO", "NEWECH0"}}},
      {"0 to 9 taken",
       {"NEWECHO", "NEWECH0", "NEWECH1", "NEWECH2", "NEWECH3", "NEWECH4", "NEWECH5", "NEWECH6",
        "NEWECH7", "NEWECH8", "NEWECH9"},
       {"NEWECHO"},
       {{"NEWECHO", "NEWECHA"}}},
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
// directory as DOS finds it.
TEST(DutchieListOutput, UnderADriveTheDirectoriesAreNamedAsDosFindsThem) {
  DutchieRun run;
  const testing::Made made =
      run.Append({"FIDO_SUPPORT_ZN1", "FIDO_SUPPORT_ZN2", "RETRO.COMPUTING"}, "", true);
  EXPECT_TRUE(made.planned.empty() && made.lost.empty());
  std::string lines = "OLD\r\n";
  for (const auto& [tag, dir] : {std::pair{"FIDO_SUPPORT_ZN1", "FIDO_SUP"},
                                 {"FIDO_SUPPORT_ZN2", "FIDO_SU0"},
                                 {"RETRO.COMPUTING", "RETRO.COM"}}) {
    lines += DutchieLine("D:\\DUT\\", "-x", tag, dir, {500, 12});
    EXPECT_TRUE(std::filesystem::is_directory(run.dir.Path(std::string("dut/") + dir))) << dir;
  }
  EXPECT_EQ(run.dir.Read("dutchie.lst"), lines);
  EXPECT_EQ(lines.substr(5, 21), "D:\\DUT\\FIDO_SUP      ");
}

TEST(DutchieListOutput, NoDirectoryNoLineAndTheLossIsReported) {
  // Every name taken, and a Dutpath that does not exist.
  DutchieRun full;
  full.dir.MakeDir("dut/FULL");
  for (int attempt = 1; attempt <= kDutchieDirectoryAttempts; ++attempt) {
    full.dir.MakeDir("dut/" + DutchieDirectoryName("FULL", attempt));
  }
  DutchieRun missing;
  for (auto* run : {&full, &missing}) {
    const std::string dut = run == &full ? run->dir.Path("dut/") : run->dir.Path("none/");
    const testing::Made made = run->Append({"FULL", "NEXT"}, dut);
    ASSERT_EQ(made.planned.size(), run == &full ? 1u : 2u);
    EXPECT_EQ(made.planned[0].file, run->dir.Path("dutchie.lst"));
    const std::string reason = run == &full ? "File exists" : "No such file or directory";
    EXPECT_EQ(made.planned[0].why,
              "its directory `" + dut + "FULL` could not be made (" + reason + ")");
    // FULL gets no line; NEXT, where its directory could be made, does.
    EXPECT_EQ(run->dir.Read("dutchie.lst"),
              run == &full ? "OLD\r\n" + run->Line("NEXT", "NEXT") : std::string("OLD\r\n\x1a", 6));
  }
}

}  // namespace
}  // namespace echoforge
