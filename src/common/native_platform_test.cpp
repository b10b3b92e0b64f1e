/*
 * Checks the native platform against real files in scratch directories: opening without creating,
 * appending over an end mark, listing and making directories. The last test turns to
 * FaultyPlatform, the wrapper that makes a chosen call fail, and shows that it disturbs that call
 * alone. Other tests lean on this, since a fault that hit the wrong call would prove nothing.
 */
#include "common/native_platform.h"

#include <cerrno>
#include <set>

#include <gtest/gtest.h>

#include "support/faulty_platform.h"
#include "support/scratch.h"

namespace echoforge {
namespace {

using testing::Fault;
using testing::FaultyPlatform;
using testing::B;
using testing::Bytes;
using testing::ScratchDir;

TEST(NativePlatform, OpenExistingNeverCreates) {
  ScratchDir dir;
  NativePlatform platform;
  std::unique_ptr<File> file;
  for (OpenMode mode : {OpenMode::kReadWrite, OpenMode::kReadOnly, OpenMode::kReadOnlyIfWritable}) {
    EXPECT_EQ(platform.OpenExisting(dir.Path("none"), mode, &file).code, ENOENT);
  }
  EXPECT_EQ(platform.OpenForAppend(dir.Path("none"), &file).code, ENOENT);
  // The error code alone would not show a file made along the way, so the directory is looked at
  // too.
  EXPECT_FALSE(dir.Exists("none"));
}

TEST(NativePlatform, AppendOpeningCutsAtTheFirstEndMarkOfTheLast128Bytes) {
  // The 128-byte edge: x, the mark and 127 y make 129 bytes, so the last 128 begin at the mark and
  // the file is cut to "x". One more y puts the mark just outside and the whole text stays.
  const struct { const char* name; std::string content, want; } kCases[] = {
      {"no mark", "abc", "abc"},
      {"empty", "", ""},
      {"mark at the end", "abc\x1a", "abc"},
      {"first of several", "ab\x1a" "c\x1a" "d", "ab"},
      {"mark 128 bytes from the end", "x\x1a" + std::string(127, 'y'), "x"},
      {"mark 129 bytes from the end stays", "x\x1a" + std::string(128, 'y'),
       "x\x1a" + std::string(128, 'y')},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.Write("list", c.content);
    NativePlatform platform;
    std::unique_ptr<File> file;
    ASSERT_TRUE(platform.OpenForAppend(dir.Path("list"), &file).ok());
    const Bytes line = B("NEW\r\n");
    ASSERT_TRUE(file->Write(line.data(), line.size()).ok());
    ASSERT_TRUE(file->Close().ok());
    EXPECT_EQ(dir.Read("list"), c.want + "NEW\r\n");
  }
}

TEST(NativePlatform, DirectoryListsEveryKindOfEntry) {
  ScratchDir dir;
  dir.Write("a.msg", "");
  dir.Write(".hidden", "");
  dir.MakeDir("sub.msg");
  NativePlatform platform;
  std::unique_ptr<Directory> search;
  ASSERT_TRUE(platform.OpenDirectory(dir.dir(), &search).ok());
  std::set<std::string> names;
  DirEntry entry;
  for (bool found; search->Next(&entry, &found).ok() && found;) {
    names.insert(entry.name);
    std::unique_ptr<File> file;
    // The subdirectory is listed like a file, despite its .msg name, but must not open as one.
    EXPECT_EQ(search->OpenFile(entry, OpenMode::kReadWrite, &file).ok(), entry.name != "sub.msg");
  }
  // A set, because a directory gives its entries in no fixed order. The exact match also shows
  // that "." and ".." are left out.
  EXPECT_EQ(names, (std::set<std::string>{"a.msg", ".hidden", "sub.msg"}));
  EXPECT_EQ(platform.OpenDirectory(dir.Path("none/"), &search).code, ENOENT);
}

TEST(NativePlatform, MakeDirectory) {
  ScratchDir dir;
  NativePlatform platform;
  EXPECT_TRUE(platform.MakeDirectory(dir.Path("new")).ok());
  EXPECT_TRUE(dir.Exists("new"));
  EXPECT_EQ(platform.MakeDirectory(dir.Path("new")).code, EEXIST);
  EXPECT_EQ(platform.MakeDirectory(dir.Path("none/new")).code, ENOENT);
}

TEST(FaultyPlatform, FailsTheChosenCallOnly) {
  ScratchDir dir;
  dir.Write("f", "0123456789");
  NativePlatform base;
  // What the file holds afterwards shows where the read left the position. A short read of 5 puts
  // AB at offset 5, giving 01234AB789; a failed read leaves offset 0, giving AB23456789.
  const struct { Fault fault; std::size_t got; int read_code, write_code; std::string after; } kCases[] = {
      {Fault{}, 10, 0, 0, "0123456789AB"},
      {Fault{2, Fault::Kind::kError, EIO}, 0, EIO, 0, "AB23456789"},  // nothing was read
      {Fault{2, Fault::Kind::kShort}, 5, 0, 0, "01234AB789"},
      {Fault{3, Fault::Kind::kError, ENOSPC}, 10, 0, ENOSPC, "0123456789"},
      {Fault{3, Fault::Kind::kShort}, 10, 0, IoResult::kShortWrite, "0123456789A"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fault.call);
    dir.Write("f", "0123456789");
    FaultyPlatform platform(base, c.fault);
    std::unique_ptr<File> file;
    ASSERT_TRUE(platform.OpenExisting(dir.Path("f"), OpenMode::kReadWrite, &file).ok());  // call 1
    uint8_t buffer[10];
    // A value no read here can give, so the check below shows that got is set even when the read
    // fails.
    std::size_t got = 99;
    EXPECT_EQ(file->Read(buffer, sizeof buffer, &got).code, c.read_code);  // call 2
    EXPECT_EQ(got, c.got);
    const Bytes ab = B("AB");
    EXPECT_EQ(file->Write(ab.data(), ab.size()).code, c.write_code);  // call 3
    EXPECT_TRUE(file->Close().ok());
    EXPECT_EQ(dir.Read("f"), c.after);
    // Open, read, write and close: a failing call is counted as well.
    EXPECT_EQ(platform.calls().size(), 4u);
    EXPECT_EQ(platform.fault_hit(), c.fault.call != 0);
  }
}

}  // namespace
}  // namespace echoforge
