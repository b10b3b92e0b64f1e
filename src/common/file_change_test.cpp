#include "common/file_change.h"

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace echoforge {
namespace {

using testing::B;
using testing::Bytes;
using testing::ScratchDir;

// The states a file can be in when an append of "LINE\r\n" at offset 4
// (the file then 4 bytes long) is made, or made again by the next run.
TEST(MakeChange, AnAppendFindsWhatAnEarlierTryLeft) {
  const struct { const char* name; std::string file, after, lost; } kCases[] = {
      {"not yet made", "OLD\n", "OLD\nLINE\r\n", ""},
      {"made already", "OLD\nLINE\r\n", "OLD\nLINE\r\n", ""},
      {"cut off half-way", "OLD\nLI", "OLD\nLINE\r\n", ""},
      {"torn with other bytes", "OLD\nLXNE", "OLD\nLINE\r\n", ""},
      {"written to since", "OLD\nLINE\r\nNEXT\r\n", "OLD\nLINE\r\nNEXT\r\n", ""},
      {"something else since", "OLD\nOTHER ENTRY\r\n", "OLD\nOTHER ENTRY\r\n",
       "` has changed since the run that began the area"},
      {"shortened since", "OL", "OL", "` has changed since the run that began the area"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.Write("list", c.file);
    NativePlatform platform;
    std::string lost;
    ASSERT_TRUE(MakeChange(platform, FileChange::Append(dir.Path("list"), 4, 4, B("LINE\r\n")), &lost).ok());
    EXPECT_EQ(dir.Read("list"), c.after);
    EXPECT_EQ(lost, c.lost.empty() ? "" : std::string("`").append(dir.Path("list")).append(c.lost));
  }
}

TEST(MakeChange, ARecordOverATornTailAndPatchesAndDirectories) {
  ScratchDir dir;
  NativePlatform platform;
  std::string lost;
  // A folder file of one record and a torn tail: the record goes over the
  // tail, from the end of the last whole record.
  dir.Write("folders", "RRRRtt");
  ASSERT_TRUE(MakeChange(platform, FileChange::Append(dir.Path("folders"), 4, 6, B("NNNN")), &lost).ok());
  EXPECT_EQ(dir.Read("folders"), "RRRRNNNN");
  ASSERT_TRUE(MakeChange(platform, FileChange::Append(dir.Path("folders"), 4, 6, B("NNNN")), &lost).ok());
  EXPECT_EQ(dir.Read("folders"), "RRRRNNNN");  // made again: found
  // A patch is written again whatever the place holds.
  dir.Write("table", "0123456789");
  const FileChange patch = FileChange::Patch(dir.Path("table"), 3, B("AB"), B("34"), 10);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(MakeChange(platform, patch, &lost).ok());
  EXPECT_EQ(dir.Read("table"), "012AB56789");
  EXPECT_EQ(lost, "");
  // A directory that exists is taken as made; one that cannot be made is lost.
  ASSERT_TRUE(MakeChange(platform, FileChange::MakeDirectory(dir.Path("d")), &lost).ok());
  ASSERT_TRUE(MakeChange(platform, FileChange::MakeDirectory(dir.Path("d")), &lost).ok());
  EXPECT_EQ(lost, "");
  ASSERT_TRUE(MakeChange(platform, FileChange::MakeDirectory(dir.Path("none/d")), &lost).ok());
  EXPECT_EQ(lost, "its directory `" + dir.Path("none/d") +
                      "` could not be made (No such file or directory)");
  // A file that has gone loses its entry; the run goes on.
  ASSERT_TRUE(MakeChange(platform, FileChange::Append(dir.Path("gone"), 0, 0, B("X")), &lost).ok());
  EXPECT_EQ(lost, std::string("`").append(dir.Path("gone")).append(
                      "` could not be opened (No such file or directory)"));
}

TEST(UndoChange, TakesBackWhatWasMade) {
  ScratchDir dir;
  NativePlatform platform;
  std::string lost;
  dir.Write("table", "0123456789");
  const FileChange patch = FileChange::Patch(dir.Path("table"), 8, B("ABCD"), B("89"), 10);
  ASSERT_TRUE(MakeChange(platform, patch, &lost).ok());
  EXPECT_EQ(dir.Read("table"), "01234567ABCD");
  ASSERT_TRUE(UndoChange(platform, patch).ok());
  EXPECT_EQ(dir.Read("table"), "0123456789");  // the old bytes, the old length
  dir.Write("list", "OLD\n");
  const FileChange append = FileChange::Append(dir.Path("list"), 4, 4, B("NEW\n"));
  ASSERT_TRUE(MakeChange(platform, append, &lost).ok());
  ASSERT_TRUE(UndoChange(platform, append).ok());
  EXPECT_EQ(dir.Read("list"), "OLD\n");
  // An entry that no longer ends the file stays: what follows is not ours.
  dir.Write("list", "OLD\nNEW\nMORE\n");
  ASSERT_TRUE(UndoChange(platform, append).ok());
  EXPECT_EQ(dir.Read("list"), "OLD\nNEW\nMORE\n");
}

}  // namespace
}  // namespace echoforge
