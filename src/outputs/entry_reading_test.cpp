#include "outputs/entry_reading.h"

#include <gtest/gtest.h>

namespace echoforge {
namespace {

TEST(EntryReading, ListLinesEndAtTheEndOfFileMark) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  } kCases[] = {
      {"CR LF, LF and no end", "a\r\nb\nc", {"a", "b", "c"}},
      {"a mark behind the last line", std::string("a\r\n\x1a junk\r\n", 11), {"a"}},
      {"a mark far in front of the end is text",
       "x\x1ay\r\n" + std::string(130, 'z') + "\r\n",
       {"x\x1ay", std::string(130, 'z')}},
      {"empty", "", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string_view> lines = ListLines(c.text);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end()), c.lines);
  }
}

TEST(EntryReading, ACutTagNamesTheAreasWhoseNamesBeginWithIt) {
  const std::string tag19 = "ABCDEFGHIJKLMNOPQRS";
  ListEntry cut;
  cut.tag = tag19;
  cut.cut = true;
  EXPECT_TRUE(NamesTag(cut, tag19 + "TUV"));
  EXPECT_TRUE(NamesTag(cut, "abcdefghijklmnopqrs"));
  EXPECT_FALSE(NamesTag(cut, "ABCDEF"));
}

}  // namespace
}  // namespace echoforge
