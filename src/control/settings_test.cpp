/*
 * Runs ParseNumber over a table of texts in which 0 stands for a refusal, then asks of refused
 * texts whether they come back as no value at all.
 */
#include "control/settings.h"

#include <gtest/gtest.h>

namespace echoforge {
namespace {

TEST(ParseNumber, RulesOfTheControlFile) {
  const struct {
    const char* text;
    int32_t want;
  } kCases[] = {
      {"14", 14},         {" 14", 14},         {"   14", 14},
      {" 14 ", 14},       {" 14\t \t", 14},    {" $1E  ", 30},
      {" 14 x", 0},       {" abc", 0},         {"", 0},
      {"   ", 0},         {" $1E", 30},        {" $1e", 30},
      {" -5", -5},        {" +7", 7},          {" -", 0},
      {" $", 0},          {" 65636", 65636},   {" 2147483647", 2147483647},
      {" 2147483648", 0}, {" -2147483648", 0}, {" $FFFFFFFF", -1},
      {" $100000000", 0}, {" $0000000001", 1}, {" -$10", -16},
      {" 1x", 0},         {" 0x10", 0},        {"\t14", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string("[") + c.text + "]");
    const std::optional<int32_t> n = ParseNumber(c.text);
    // No row parses to a true zero, so 0 here means refused. " -2147483648" is refused too: the
    // limit applies to the digits before the sign does.
    EXPECT_EQ(n.value_or(0), c.want);
    if (c.want != 0) {
      EXPECT_TRUE(n.has_value());
    }
  }
  // value_or(0) above cannot tell a refusal from a parsed zero; this loop can.
  for (const char* no_number :
       {" 14 x", " abc", "", "   ", " -", " $", " 2147483648", " 1x", "\t14"}) {
    EXPECT_FALSE(ParseNumber(no_number).has_value()) << "[" << no_number << "]";
  }
}

}  // namespace
}  // namespace echoforge
