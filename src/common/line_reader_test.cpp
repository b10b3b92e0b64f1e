#include "common/line_reader.h"

#include <gtest/gtest.h>

#include "support/faulty_platform.h"
#include "support/growing_file.h"
#include "support/scratch.h"

namespace echoforge {
namespace {

using testing::Fault;
using testing::FaultyPlatform;
using testing::GrowingFile;
using testing::ScratchDir;

// Reads the file the way the control-file reader does: a line, then the
// test for the end, so that an empty file still gives one empty line.
std::vector<std::string> LinesOf(LineReader& reader, IoResult* failed) {
  std::vector<std::string> lines;
  for (bool end = false; !end;) {
    std::string line;
    *failed = reader.ReadLine(&line);
    if (!failed->ok()) break;
    lines.push_back(line);
    *failed = reader.AtEnd(&end);
    if (!failed->ok()) break;
  }
  return lines;
}

std::vector<std::string> Lines(Platform& platform, const std::string& path, IoResult* failed) {
  std::unique_ptr<File> file;
  EXPECT_TRUE(platform.OpenExisting(path, OpenMode::kReadOnly, &file).ok());
  LineReader reader(*file);
  return LinesOf(reader, failed);
}

TEST(LineReader, LineEndsOfEveryKind) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  } kCases[] = {
      {"empty file", "", {""}},
      {"CR LF", "A\r\nB\r\n", {"A", "B"}},
      {"CR alone", "A\rB", {"A", "B"}},
      {"LF alone, as a Unix editor saves", "A\nB\n", {"A", "B"}},
      {"all three mixed", "A\r\nB\nC\rD", {"A", "B", "C", "D"}},
      {"LF CR is two line ends", "A\n\rB", {"A", "", "B"}},
      {"empty lines", "\r\n\r\nX", {"", "", "X"}},
      {"^Z ends the file",
       "A\r\n\x1a"
       "B\r\n",
       {"A"}},
      {"^Z inside a line",
       "AB\x1a"
       "CD",
       {"AB"}},
      {"no line end at all", "ABC", {"ABC"}},
      {"NUL is a character", std::string("A\0B", 3), {std::string("A\0B", 3)}},
  };
  NativePlatform platform;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.Write("f", c.text);
    IoResult failed = IoResult::Ok();
    EXPECT_EQ(Lines(platform, dir.Path("f"), &failed), c.want);
    EXPECT_TRUE(failed.ok());
    // However the reads cut the text (a CR here, its LF in the next read),
    // the lines are the same.
    for (std::size_t chunk : {1, 2, 3}) {
      SCOPED_TRACE(chunk);
      GrowingFile file(c.text, chunk);
      LineReader reader(file, c.text.size());
      EXPECT_EQ(LinesOf(reader, &failed), c.want);
      EXPECT_TRUE(failed.ok());
    }
  }
}

// No byte beyond the limit is read: given the file's length when it was
// opened, a file that another program keeps writing to ends there, and so
// does a line it is in the middle of.
TEST(LineReader, ReadsNoFurtherThanItsLimit) {
  const struct {
    const char* name;
    std::string text;
    uint64_t limit;
    std::vector<std::string> want;
    bool ended;
  } kCases[] = {
      {"its length when opened", "A\r\nB\r\n", 6, {"A", "B"}, true},
      {"a line the writer has not ended", "A\r\nBC", 5, {"A", "BC"}, false},
      {"within a line", "A\r\nBCD\r\n", 4, {"A", "B"}, false},
      {"between CR and LF", "A\r\nB", 2, {"A"}, true},
      {"nothing", "A\r\n", 0, {""}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (std::size_t chunk : {1, 4096}) {
      GrowingFile file(c.text, chunk, "GROWN\r\n\x1aX");
      LineReader reader(file, c.limit);
      IoResult failed = IoResult::Ok();
      EXPECT_EQ(LinesOf(reader, &failed), c.want);
      EXPECT_EQ(reader.line_ended(), c.ended);
      EXPECT_FALSE(reader.TextBehindEndMark());  // the mark came behind the limit
      EXPECT_EQ(file.read(), c.limit);
    }
  }
}

TEST(LineReader, LongLineIsCutAndItsRestSkipped) {
  ScratchDir dir;
  // The third line has no line end and is far longer than the reader's 4096-byte buffer, so
  // skipping its rest has to go on over many refills up to the end of the file.
  dir.Write("f", std::string(300, 'x') + "\r\nNEXT\r\n" + std::string(100000, 'y'));
  NativePlatform platform;
  IoResult failed = IoResult::Ok();
  const auto lines = Lines(platform, dir.Path("f"), &failed);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::string(255, 'x'));
  EXPECT_EQ(lines[1], "NEXT");
  EXPECT_EQ(lines[2], std::string(255, 'y'));
}

// Where the control-file reader finds the ^Z and whether anything follows
// it; the lines read stay those of the table above.
TEST(LineReader, WhatStandsBehindTheEndMark) {
  // The filler case gives its length, 11, because the text ends in a NUL that a plain C string
  // would lose. In the last case the B is byte 9005, so the search must refill the buffer to reach
  // it.
  const struct {
    const char* name;
    std::string text;
    bool ended, behind;
  } kCases[] = {
      {"no mark, a last line end", "A\r\nB\r\n", true, false},
      {"no mark, no last line end", "A\r\nB", false, false},
      {"the mark at the end", "A\r\n\x1a", true, false},
      {"the mark behind the text", "A\x1a", false, false},
      {"a line below the mark",
       "A\r\n\x1a"
       "B\r\n",
       true, true},
      {"text behind the mark in the line",
       "A\x1a"
       "B",
       false, true},
      {"only filler behind the mark", std::string("A\r\n\x1a\x1a\r\n\n \t\0", 11), true, false},
      {"text far behind the mark", "A\r\n\x1a" + std::string(9000, ' ') + "B", true, true},
  };
  NativePlatform platform;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.Write("f", c.text);
    std::unique_ptr<File> file;
    ASSERT_TRUE(platform.OpenExisting(dir.Path("f"), OpenMode::kReadOnly, &file).ok());
    LineReader reader(*file);
    std::string line;
    for (bool end = false; !end;) {
      ASSERT_TRUE(reader.ReadLine(&line).ok());
      ASSERT_TRUE(reader.AtEnd(&end).ok());
    }
    // TextBehindEndMark moves the reader on but leaves line_ended alone, so the flag still speaks
    // of the last line read.
    EXPECT_EQ(reader.line_ended(), c.ended);
    EXPECT_EQ(reader.TextBehindEndMark(), c.behind);
  }
}

// Nothing behind the mark is used: a read that fails there says no text.
TEST(LineReader, AFailingReadBehindTheMarkIsNoText) {
  ScratchDir dir;
  dir.Write("f", "A\r\n\x1a" + std::string(5000, ' ') + "B");
  NativePlatform base;
  // The file has 5005 bytes. The first read fills the 4096-byte buffer and serves both ReadLine
  // and AtEnd, so the second one, which fails, falls into the search behind the mark. The B beyond
  // it is never seen.
  FaultyPlatform platform(base, Fault::Named("read " + dir.Path("f"), EIO, 2));
  std::unique_ptr<File> file;
  ASSERT_TRUE(platform.OpenExisting(dir.Path("f"), OpenMode::kReadOnly, &file).ok());
  LineReader reader(*file);
  std::string line;
  ASSERT_TRUE(reader.ReadLine(&line).ok());
  bool end = false;
  ASSERT_TRUE(reader.AtEnd(&end).ok());
  ASSERT_TRUE(end);
  EXPECT_FALSE(reader.TextBehindEndMark());
  EXPECT_TRUE(platform.fault_hit());
}

TEST(LineReader, ReadFailureIsPassedOn) {
  ScratchDir dir;
  dir.Write("f", "A\r\nB\r\n");
  NativePlatform base;
  FaultyPlatform platform(base, Fault::Named("read " + dir.Path("f"), 5));
  IoResult failed = IoResult::Ok();
  // The very first read fails, so no line is added, not even the empty one that an empty file
  // would give.
  EXPECT_TRUE(Lines(platform, dir.Path("f"), &failed).empty());
  EXPECT_EQ(failed.code, 5);
}

}  // namespace
}  // namespace echoforge
