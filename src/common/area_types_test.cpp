/*
 * Checks how area names and feed numbers are turned into fixed-width or printable text, and which
 * names are refused with which reason. The tests share no state, so their order does not matter.
 * The refusal table uses VisibleTag to label its own cases, because many of those names hold
 * control bytes that would otherwise reach the test output raw.
 */
#include "common/area_types.h"

#include <gtest/gtest.h>

namespace echoforge {
namespace {

// The field has room for 22 - 3 = 19 characters of the name: 18 letters leave one blank behind
// them, 19 fill it exactly, and 22 lose their last three.
TEST(PaddedTagField, ThreeBlanksTagAndBlanksCutTo22) {
  const struct {
    std::string tag, want;
  } kCases[] = {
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

// Device names are refused in either letter case and also in front of a dot, as in `Aux.Echo`,
// while CONSOLE, COM0 and LPT10 pass. Sixteen letters pass, seventeen do not. A tab counts as a
// control character, not as a blank.
TEST(TagRefusal, EachRuleNamesItsReason) {
  const std::string control = "control characters make no area name";
  const std::string blanks = "blanks make no area name";
  const std::string slashes = "slashes make no area name";
  const std::string reserved = "the characters : * ? \" < > | make no area name";
  const std::string dots = ". and .. make no area name";
  const std::string device = "it is the name of a DOS device";
  const std::string length = "it is longer than 16 characters";
  // The literal is split after \x8E because B and E are hex digits and would be drawn into the
  // escape. The name with a NUL byte needs its explicit length of 3, or it would end after the A.
  const struct {
    std::string tag, refusal;
  } kCases[] = {
      {"FIDONEWS", ""},
      {"A.B", ""},
      {"...", ""},
      {"\x8E"
       "BER",
       ""},
      {"ABCDEFGHIJKLMNOP", ""},
      {"CONSOLE", ""},
      {"COM0", ""},
      {"LPT10", ""},
      {"NULL.ECHO", ""},
      {"A\nB", control},
      {"A\rB", control},
      {std::string("A\0B", 3), control},
      {"A\x1b[2J", control},
      {"DEL\x7F", control},
      {"A\tB", control},
      {"A B", blanks},
      {" LEADING", blanks},
      {"TRAILING ", blanks},
      {"A/B", slashes},
      {"A\\B", slashes},
      {"C:ECHO", reserved},
      {"WHY?", reserved},
      {"A*", reserved},
      {"\"Q\"", reserved},
      {"<A>", reserved},
      {"A|B", reserved},
      {".", dots},
      {"..", dots},
      {"CON", device},
      {"nul", device},
      {"Aux.Echo", device},
      {"PRN", device},
      {"COM1", device},
      {"lpt9.x", device},
      {"ABCDEFGHIJKLMNOPQ", length},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(VisibleTag(c.tag));
    EXPECT_EQ(TagRefusal(c.tag), c.refusal);
    EXPECT_EQ(IsAcceptableTag(c.tag), c.refusal.empty());
  }
}

TEST(VisibleTag, ShowsControlBytesAsCaretAndC1BytesInHex) {
  // The caret form flips bit 64 of the byte: a line feed, 10, gives 74, which is J, and 127 gives
  // 63, the question mark.
  EXPECT_EQ(VisibleTag("A\nB"), "A^JB");
  EXPECT_EQ(VisibleTag(std::string("\0\x1b\x7F", 3)), "^@^[^?");
  EXPECT_EQ(VisibleTag("PLAIN"), "PLAIN");
  // 0x9B is a terminal's one-byte escape; 0x80 to 0x9F all show, 0xA0 and up stay.
  EXPECT_EQ(VisibleTag("\x9B"
                       "2J\x80\x9F\xA0\x8E"),
            "\\x9B2J\\x80\\x9F\xA0\\x8E");
}

// A report line keeps its own line ends; a name in it shows every byte,
// line ends too, so that no name forges a line of the report or the log.
TEST(VisibleLine, KeepsTheLinesEndsAndShowsEverythingElse) {
  EXPECT_EQ(VisibleLine("Area X is existing!   \r"), "Area X is existing!   \r");
  EXPECT_EQ(VisibleLine("one\ntwo\r\n"), "one\ntwo\r\n");
  // A carriage return stays as it is only at the end of the text or before a line feed; the one
  // before `d` comes out as ^M.
  EXPECT_EQ(VisibleLine("a\x1b[2Jb\x07"
                        "c\x9B\rd\n"),
            "a^[[2Jb^Gc\\x9B^Md\n");
  EXPECT_EQ(Quoted("/bbs/\x1b]0;x\x07\r\n+ 25 Dec 11:51:07 EFRG New area: FAKE"),
            "`/bbs/^[]0;x^G^M^J+ 25 Dec 11:51:07 EFRG New area: FAKE`");
}

TEST(AreaTag, CutsTo22AndComparesExactly) {
  AreaTag tag("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_EQ(tag.view(), "ABCDEFGHIJKLMNOPQRSTUV");
  EXPECT_FALSE(AreaTag("fidonews") == AreaTag("FIDONEWS"));
  EXPECT_FALSE(AreaTag("FIDONEWS ") == AreaTag("FIDONEWS"));
}

}  // namespace
}  // namespace echoforge
