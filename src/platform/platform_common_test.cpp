#include "platform/platform_common.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace echoforge {
namespace {

// The report as the run writes it, piece by piece, and what a CR LF host
// gets of it.
TEST(CrLfLines, EveryLineEndsInCrLfAndABareCrStaysBare) {
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    std::string want;
  } kCases[] = {
      {"one line", {"Done ...\n"}, "Done ...\r\n"},
      {"empty lines", {"\n\n"}, "\r\n\r\n"},
      {"a line in pieces",
       {"New area: ", "X", ", used as Area 5\n"},
       "New area: X, used as Area 5\r\n"},
      {"the existing line, overwritten by the next",
       {"Area A is existing!   \r", "New area: B\n"},
       "Area A is existing!   \rNew area: B\r\n"},
      {"CR LF already, in one piece", {"x\r\n"}, "x\r\n"},
      {"CR LF already, split between two pieces", {"x\r", "\n"}, "x\r\n"},
      {"a CR two pieces back counts for nothing", {"x\r", "y", "\n"}, "x\ry\r\n"},
      {"no line end", {"abc"}, "abc"},
      {"an empty piece keeps the CR before it", {"x\r", "", "\n"}, "x\r\n"},
      {"text behind the last line end", {"a\nb"}, "a\r\nb"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CrLfLines lines;
    std::string got;
    for (const std::string& piece : c.pieces) got += lines.Convert(piece);
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace echoforge
