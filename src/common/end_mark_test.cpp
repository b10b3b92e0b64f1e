/*
 * Writes small files, runs FindListEnd on them through the native platform and compares the
 * reported end, length and tail with the content, which must stay unchanged.
 */
#include "common/end_mark.h"

#include <gtest/gtest.h>

#include "platform/native_platform.h"
#include "support/scratch.h"

namespace echoforge {
namespace {

using testing::ScratchDir;

// The two long cases sit on either side of the window's edge. Of 129 bytes the last 128 start at
// offset 1 and take in the mark there; of 130 they start at offset 2, so the mark at 1 is passed
// over.
TEST(FindListEnd, TheFirstEndMarkOfTheLast128Bytes) {
  const struct {
    const char* name;
    std::string content;
    std::size_t end;
  } kCases[] = {
      {"no mark", "abc", 3},
      {"empty", "", 0},
      {"mark at the end", "abc\x1a", 3},
      {"first of several",
       "ab\x1a"
       "c\x1a"
       "d",
       2},
      {"mark 128 bytes from the end", "x\x1a" + std::string(127, 'y'), 1},
      {"mark 129 bytes from the end stays", "x\x1a" + std::string(128, 'y'), 130},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    dir.Write("list", c.content);
    NativePlatform platform;
    std::unique_ptr<File> file;
    ASSERT_TRUE(platform.OpenExisting(dir.Path("list"), OpenMode::kReadOnly, &file).ok());
    uint64_t end = 0, size = 0;
    std::vector<uint8_t> tail;
    ASSERT_TRUE(FindListEnd(*file, &end, &size, &tail).ok());
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(size, c.content.size());
    EXPECT_EQ(std::string(tail.begin(), tail.end()), c.content.substr(c.end));
    EXPECT_EQ(dir.Read("list"), c.content);  // looked at, never cut
  }
}

}  // namespace
}  // namespace echoforge
