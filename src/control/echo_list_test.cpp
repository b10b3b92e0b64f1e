/*
 * Checks which words of a backbone's echo list count as tags. ReadList writes a text to a scratch
 * file and reads it through EchoList::Read on the native platform, so the splitting into lines and
 * the byte-order mark are tested along with the tag rules. The tests then ask the list for words.
 */
#include "control/echo_list.h"

#include <gtest/gtest.h>

#include "platform/native_platform.h"
#include "support/scratch.h"

namespace echoforge {
namespace {

using testing::ScratchDir;

// Uses EXPECT_TRUE because ASSERT_TRUE needs a function that returns void. The list holds its own
// copies of the tags, so it does not need the file afterwards.
EchoList ReadList(const std::string& text) {
  ScratchDir dir;
  dir.Write("backbone.na", text);
  NativePlatform platform;
  EchoList list;
  const Status s = EchoList::Read(platform, dir.Path("backbone.na"), "backbone.na", &list);
  EXPECT_TRUE(s.ok()) << s.line();
  return list;
}

// The styles of several backbones' lists in one file: which words are tags.
TEST(EchoList, CommentsHeadingsAndRulesAreNoTags) {
  const EchoList list = ReadList(
      "\xEF\xBB\xBF"
      "FIRST.TAG  The first line, behind a UTF-8 byte-order mark\r\n"
      "; FidoNet backbone\r\n"
      "# hash comment\r\n"
      "#HASHED.WORD\r\n"
      "% percent comment\r\n"
      "[Zone 2 Backbone]\r\n"
      "  [INDENTED.SECTION]  \r\n"
      "---- Section two ----\r\n"
      "--------------------\r\n"
      "-DASHED.TAG  a tag may begin with a dash\r\n"
      "LINUX.BBS  Linux users\r\n"
      "retro.computing\tOld machines\r\n"
      "   INDENTED   with blanks in front\r\n"
      "A/B  slashes make no area name\r\n"
      "THIS.TAG.IS.TOO.LONG  more than 16 characters\r\n"
      "CON  a DOS device\r\n"
      "\r\n"
      "\xEF\xBB\xBF"
      "LATER.MARK  only the first line may carry the mark\r\n");
  // Words that are no tags are asked for too, since a line wrongly taken shows only there.
  // FIRST.TAG with the mark in front is not listed because Read strips the mark before it stores
  // the word.
  const struct {
    const char* word;
    bool listed;
  } kCases[] = {
      {"FIRST.TAG", true},
      {"\xEF\xBB\xBF"
       "FIRST.TAG",
       false},
      {";", false},
      {"#", false},
      {"#HASHED.WORD", false},
      {"%", false},
      {"[Zone", false},
      {"[INDENTED.SECTION]", false},
      {"----", false},
      {"--------------------", false},
      {"-DASHED.TAG", true},
      {"LINUX.BBS", true},
      {"linux.bbs", true},  // any ASCII letter case
      {"RETRO.COMPUTING", true},
      {"INDENTED", true},
      {"Linux", false},  // a word of a description
      {"A/B", false},
      {"THIS.TAG.IS.TOO.LONG", false},
      {"CON", false},
      {"", false},
      {"LATER.MARK", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(list.Lists(c.word), c.listed) << c.word;
  }
}

TEST(EchoList, AByteOrderMarkAloneAndAnEmptyListListNothing) {
  // The last text is the DOS end-of-file character alone. The mark must not be stored as a tag
  // itself.
  for (const char* text : {"\xEF\xBB\xBF", "\xEF\xBB\xBF\r\n", "", "\x1a"}) {
    const EchoList list = ReadList(text);
    EXPECT_FALSE(list.Lists("\xEF\xBB\xBF"));
    EXPECT_FALSE(list.Lists(""));
  }
  // The mark on the first line also when it is the only one, without a line end.
  EXPECT_TRUE(ReadList("\xEF\xBB\xBF"
                       "ONLY")
                  .Lists("ONLY"));
}

}  // namespace
}  // namespace echoforge
