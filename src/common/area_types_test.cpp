#include "common/area_types.h"

#include <gtest/gtest.h>

namespace echoforge {
namespace {

TEST(PaddedTagField, ThreeBlanksTagAndBlanksCutTo22) {
  const struct { std::string tag, want; } kCases[] = {
      {"A", "   A                  "},
      {"FIDONEWS", "   FIDONEWS           "},
      {"ABCDEFGHIJKLMNOPQR", "   ABCDEFGHIJKLMNOPQR "},
      {"ABCDEFGHIJKLMNOPQRS", "   ABCDEFGHIJKLMNOPQRS"},
      {"ABCDEFGHIJKLMNOPQRSTUV", "   ABCDEFGHIJKLMNOPQRS"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(PaddedTagField(c.tag), c.want);
    EXPECT_EQ(PaddedTagField(c.tag).size(), 22u);
  }
}

TEST(FeedText, SignedDecimal) {
  EXPECT_EQ(FeedText({500, 12}), "500/12");
  EXPECT_EQ(FeedText({-1, 0}), "-1/0");  // a net stored as 65535
  EXPECT_EQ(FeedText({0, 0}), "0/0");
}

TEST(AcceptableTag, RefusesControlBytesSeparatorsAndDirectoryNames) {
  const struct { std::string tag; bool ok; } kCases[] = {
      {"FIDONEWS", true},     {"A.B", true},         {"...", true},
      {" LEADING", true},     {"\x8E" "BER", true},  {".", false},
      {"..", false},          {"A/B", false},        {"A\\B", false},
      {"A\nB", false},        {"A\rB", false},       {std::string("A\0B", 3), false},
      {"A\x1b[2J", false},    {"DEL\x7F", false},    {"\x1f", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(VisibleTag(c.tag));
    EXPECT_EQ(IsAcceptableTag(c.tag), c.ok);
  }
}

TEST(VisibleTag, ShowsControlBytesAsCaret) {
  EXPECT_EQ(VisibleTag("A\nB"), "A^JB");
  EXPECT_EQ(VisibleTag(std::string("\0\x1b\x7F", 3)), "^@^[^?");
  EXPECT_EQ(VisibleTag("PLAIN"), "PLAIN");
}

TEST(AreaTag, CutsTo22AndComparesExactly) {
  AreaTag tag("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_EQ(tag.view(), "ABCDEFGHIJKLMNOPQRSTUV");
  EXPECT_FALSE(AreaTag("fidonews") == AreaTag("FIDONEWS"));
  EXPECT_FALSE(AreaTag("FIDONEWS ") == AreaTag("FIDONEWS"));
}

}  // namespace
}  // namespace echoforge
