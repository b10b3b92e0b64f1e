#include "outputs/dutchie_list.h"

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace echoforge {
namespace {

using testing::ScratchDir;

TEST(DutchieLine, ExampleOf91Characters) {
  const std::string line = DutchieLine("D:\\DUT\\", "X", "FIDONEWS", {500, 12});
  EXPECT_EQ(line,
            "D:\\DUT\\FIDONEWS      FIDONEWS_defined_by_Echoforge_1.6    X     FIDONEWS"
            "             500/12\r\n");
  EXPECT_EQ(line.size(), 91u + 2);
}

TEST(DutchieLine, TagLengths) {
  const struct { std::string tag, want; } kCases[] = {
      {"ABCDEFGHIJKL", "P/ABCDEFGHIJKL  ABCDEFGHIJKL_defined_by_Echoforge_1.6    C     ABCDEFGHIJKL         0/0\r\n"},
      {"ABCDEFGHIJKLMNO", "P/ABCDEFGHIJKL  ABCDEFGHIJKLMNO_defined_by_Echoforge_1.6    C     ABCDEFGHIJKLMNO      0/0\r\n"},
      {"ABCDEFGHIJKLMNOPQRS", "P/ABCDEFGHIJKL  ABCDEFGHIJKLMNOPQRS_defined_by_Echoforge_1.6    C     ABCDEFGHIJKLMNOPQRS  0/0\r\n"},
      {"ABCDEFGHIJKLMNOPQRSTUV", "P/ABCDEFGHIJKL  ABCDEFGHIJKLMNOPQRSTUV_defined_by_Echoforge_1.6    C     ABCDEFGHIJKLMNOPQRS  0/0\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(DutchieLine("P/", "C", c.tag, {0, 0}), c.want);
  }
  EXPECT_EQ(DutchieLine("D:\\DUT", "", "FIDONEWS", {1, 2}).substr(0, 20), "D:\\DUTFIDONEWS      ");
}

TEST(DutchieDirectory, NamesWhatTheLinesPathColumnShows) {
  EXPECT_EQ(DutchieDirectory("/dut/", "FIDONEWS"), "/dut/FIDONEWS");
  EXPECT_EQ(DutchieDirectory("/dut/", "ABCDEFGHIJKLMNO"), "/dut/ABCDEFGHIJKL");
  EXPECT_EQ(DutchieDirectory("/dut", "FIDONEWS"), "/dutFIDONEWS");
}

TEST(DutchieListOutput, DirectoryAndLinePerArea) {
  ScratchDir dir;
  dir.Write("dutchie.lst", std::string("OLD\r\n\x1a", 6));
  dir.MakeDir("dut/EXISTING");
  NativePlatform platform;
  std::unique_ptr<File> file;
  ASSERT_TRUE(platform.OpenForAppend(dir.Path("dutchie.lst"), &file).ok());
  const DutchieSettings s{dir.Path("dut/"), "-x"};
  DutchieListOutput output(platform, OpenedFile{std::move(file), dir.Path("dutchie.lst")}, s);
  LostEntries lost;
  const AreaTag a("ABCDEFGHIJKLMNO"), b("EXISTING");
  ASSERT_TRUE(output.Append(NewArea{a, 1, {500, 12}}, &lost).ok());
  ASSERT_TRUE(output.Append(NewArea{b, 2, {0, 0}}, &lost).ok());
  ASSERT_TRUE(output.Close().ok());
  EXPECT_TRUE(dir.Exists("dut/ABCDEFGHIJKL"));
  EXPECT_FALSE(dir.Exists("dut/ABCDEFGHIJKLMNO"));
  EXPECT_EQ(dir.Read("dutchie.lst"),
            "OLD\r\n" + DutchieLine(s.path, "-x", "ABCDEFGHIJKLMNO", {500, 12}) +
                DutchieLine(s.path, "-x", "EXISTING", {0, 0}));
  EXPECT_TRUE(lost.empty());
}

}  // namespace
}  // namespace echoforge
