#include "control/echo_list.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/native_platform.h"
#include "support/faulty_platform.h"
#include "support/growing_file.h"
#include "support/scratch.h"

namespace echoforge {
namespace {

using testing::Fault;
using testing::FaultyPlatform;
using testing::GrowingFile;
using testing::ScratchDir;

// The styles of several backbones' lists in one file, and which words are
// tags.
const std::string kStyles =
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
    "LF.ENDED\nCR.ENDED\r"
    "\xEF\xBB\xBF"
    "LATER.MARK  only the first line may carry the mark\r\n"
    "LAST.LINE";

const struct {
  const char* word;
  bool listed;
} kStyleCases[] = {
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
    {"LF.ENDED", true},
    {"CR.ENDED", true},
    {"LATER.MARK", false},
    {"LAST.LINE", true},  // without a line end
};

std::vector<std::string> StyleWords() {
  std::vector<std::string> words;
  for (const auto& c : kStyleCases) words.push_back(c.word);
  return words;
}

// The list in a file, opened as a run opens it, asked about every word.
std::unique_ptr<EchoList> Learned(const std::string& text, const std::vector<std::string>& words) {
  ScratchDir dir;
  dir.Write("backbone.na", text);
  NativePlatform platform;
  std::unique_ptr<EchoList> list;
  const Status opened = EchoList::Open(platform, dir.Path("backbone.na"), "backbone.na", &list);
  EXPECT_TRUE(opened.ok()) << opened.line();
  if (!list) return nullptr;
  EXPECT_TRUE(list->Learn(words).ok());
  EXPECT_TRUE(list->Close().ok());
  return list;
}

TEST(EchoList, CommentsHeadingsAndRulesAreNoTags) {
  const std::unique_ptr<EchoList> list = Learned(kStyles, StyleWords());
  ASSERT_TRUE(list);
  for (const auto& c : kStyleCases) {
    EXPECT_EQ(list->Lists(c.word), c.listed) << c.word;
    EXPECT_TRUE(list->Knows(c.word)) << c.word;
  }
}

// However the reads cut the file (a line end, the mark, a tag split between
// two of them), the verdicts are those of the whole file.
TEST(EchoList, LinesSplitAcrossReadsReadAlike) {
  for (std::size_t chunk : {1, 2, 3, 5, 7, 64, 4095, 4096}) {
    SCOPED_TRACE(chunk);
    EchoList list(std::make_unique<GrowingFile>(kStyles, chunk), "backbone.na", "backbone.na",
                  kStyles.size());
    ASSERT_TRUE(list.Learn(StyleWords()).ok());
    for (const auto& c : kStyleCases) EXPECT_EQ(list.Lists(c.word), c.listed) << c.word;
  }
  // Lines across the reader's 4096-byte buffer, at every place near its end.
  for (std::size_t at = 4090; at <= 4100; ++at) {
    SCOPED_TRACE(at);
    const std::string text = std::string(at, ';') + "\r\nSPLIT.TAG x\r\n";
    EchoList list(std::make_unique<GrowingFile>(text, 4096), "backbone.na", "backbone.na",
                  text.size());
    const std::vector<std::string> words = {"SPLIT.TAG", "x"};
    ASSERT_TRUE(list.Learn(words).ok());
    EXPECT_TRUE(list.Lists("SPLIT.TAG"));
    EXPECT_FALSE(list.Lists("x"));
  }
}

TEST(EchoList, AByteOrderMarkAloneAndAnEmptyListListNothing) {
  const std::vector<std::string> words = {"\xEF\xBB\xBF", ""};
  for (const char* text : {"\xEF\xBB\xBF", "\xEF\xBB\xBF\r\n", "", "\x1a"}) {
    const std::unique_ptr<EchoList> list = Learned(text, words);
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->Lists("\xEF\xBB\xBF"));
    EXPECT_FALSE(list->Lists(""));
  }
  // The mark on the first line also when it is the only one, without a line end.
  EXPECT_TRUE(Learned("\xEF\xBB\xBF"
                      "ONLY",
                      {"ONLY"})
                  ->Lists("ONLY"));
  // ^Z ends the list, as it ends every text file.
  EXPECT_FALSE(Learned("A\r\n\x1a"
                       "B\r\n",
                       {"A", "B"})
                   ->Lists("B"));
}

// Only the verdicts asked for are kept: a run's memory grows with its tags,
// not with the list. Each Learn reads the list once, and only for tags it
// does not know yet.
TEST(EchoList, KeepsTheVerdictsOfTheTagsAskedAboutAlone) {
  const std::string text = "ONE\r\nTWO\r\nTHREE\r\n";
  auto file = std::make_unique<GrowingFile>(text, 4096);
  GrowingFile* const reads = file.get();
  EchoList list(std::move(file), "backbone.na", "backbone.na", text.size());
  EXPECT_FALSE(list.Knows("ONE"));
  const std::vector<std::string> first = {"ONE", "FOUR"};
  ASSERT_TRUE(list.Learn(first).ok());
  EXPECT_TRUE(list.Lists("one"));
  EXPECT_TRUE(list.Knows("four"));
  EXPECT_FALSE(list.Lists("FOUR"));
  EXPECT_FALSE(list.Knows("TWO"));  // listed, not asked about
  EXPECT_FALSE(list.Lists("TWO"));
  EXPECT_EQ(reads->read(), text.size());
  ASSERT_TRUE(list.Learn(first).ok());  // nothing new to ask: not read again
  EXPECT_EQ(reads->read(), text.size());
  const std::vector<std::string> later = {"two", "ONE"};
  ASSERT_TRUE(list.Learn(later).ok());  // read again from its start
  EXPECT_TRUE(list.Lists("TWO"));
  EXPECT_TRUE(list.Lists("ONE"));
  EXPECT_EQ(reads->read(), 2 * text.size());
}

// A list that another program writes to while it is read is read as far as
// it was long when it was opened: a writer that never stops does not hold
// the run.
TEST(EchoList, IsReadToItsLengthWhenOpened) {
  const std::string text = "ONE\r\nTWO";  // no line end yet: the writer ends this line
  auto file = std::make_unique<GrowingFile>(text, 3, "S\r\nGROWN\r\n");
  GrowingFile* const reads = file.get();
  EchoList list(std::move(file), "backbone.na", "backbone.na", text.size());
  const std::vector<std::string> words = {"ONE", "TWO", "TWOS", "GROWN"};
  ASSERT_TRUE(list.Learn(words).ok());
  EXPECT_TRUE(list.Lists("ONE"));
  EXPECT_TRUE(list.Lists("TWO"));
  EXPECT_FALSE(list.Lists("TWOS"));
  EXPECT_FALSE(list.Lists("GROWN"));
  EXPECT_EQ(reads->read(), text.size());
  EXPECT_LE(reads->reads(), 4);
}

// The longest list is read; one byte more is refused with its length, and
// nothing of it is read.
TEST(EchoList, AListLongerThanTheMostIsRefused) {
  ScratchDir dir;
  NativePlatform platform;
  for (const uint64_t size : {EchoList::kMaxSize, EchoList::kMaxSize + 1}) {
    SCOPED_TRACE(size);
    dir.Write("backbone.na", "TAG\r\n");
    std::filesystem::resize_file(dir.Path("backbone.na"), size);  // sparse: nothing written
    std::unique_ptr<EchoList> list;
    const Status opened = EchoList::Open(platform, dir.Path("backbone.na"), "backbone.na", &list);
    if (size == EchoList::kMaxSize) {
      EXPECT_TRUE(opened.ok()) << opened.line();
      continue;
    }
    EXPECT_EQ(opened.kind(), Status::Kind::kRefusal);
    EXPECT_EQ(opened.line(),
              "I can`t read `backbone.na` as an echo list: it holds 268435457 bytes, more than "
              "the 268435456 an echo list may have. Nothing is changed.");
    EXPECT_FALSE(list);
  }
}

TEST(EchoList, AFailedReadIsAStopNamingTheList) {
  ScratchDir dir;
  dir.Write("backbone.na", "ONE\r\n");
  NativePlatform base;
  FaultyPlatform platform(base, Fault::Named("read " + dir.Path("backbone.na"), EIO));
  std::unique_ptr<EchoList> list;
  ASSERT_TRUE(EchoList::Open(platform, dir.Path("backbone.na"), "backbone.na", &list).ok());
  const std::vector<std::string> words = {"ONE"};
  const Status learned = list->Learn(words);
  ASSERT_EQ(learned.kind(), Status::Kind::kStop);
  EXPECT_EQ(learned.failure().what, "reading");
  EXPECT_EQ(learned.failure().file, dir.Path("backbone.na"));
  EXPECT_EQ(learned.exit_code(), EIO);
}

}  // namespace
}  // namespace echoforge
