#include "sources/message_file_source.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/types.h>
#include <unistd.h>

#include <set>

#include <gtest/gtest.h>

#include "support/faulty_platform.h"
#include "support/fixtures.h"
#include "support/scratch.h"

namespace echoforge {
namespace {

using testing::Bytes;
using testing::Fault;
using testing::FaultyPlatform;
using testing::Message;
using testing::ScratchDir;

std::string TagOf(const Bytes& file) { return EvaluateMessage(file).tag; }

TEST(MessageEvaluation, FirstLineRules) {
  const struct { const char* name; std::string text; std::string want; } kCases[] = {
      {"plain", "AREA:FIDONEWS\rHello", "FIDONEWS"},
      {"LF after CR", "AREA:FIDONEWS\r\nHello", "FIDONEWS"},
      {"20 characters give 16", "AREA:ABCDEFGHIJKLMNOPQRST\r", "ABCDEFGHIJKLMNOP"},
      {"blank behind the colon stays", "AREA: FIDONEWS\r", " FIDONEWS"},
      {"trailing blank stays", "AREA:FIDONEWS \r", "FIDONEWS "},
      {"lower case prefix", "area:fidonews\r", ""},
      {"prefix then CR", "AREA:\rAREA:X\r", ""},
      {"one byte in front", "\x01" "AREA:FIDONEWS\r", "FIDONEWS"},
      {"two bytes in front", "\x01\x01" "AREA:FIDONEWS\r", ""},
      {"empty first line", "\rAREA:FIDONEWS\r", "FIDONEWS"},
      {"LF is part of the line", "\nAREA:FIDONEWS\r", "FIDONEWS"},
      {"NUL is part of the line", std::string("AREA:FIDO\0NEWS\r", 15), std::string("FIDO\0NEWS", 9)},
      {"no CR within 200 bytes", "AREA:" + std::string(300, 'X'), std::string(16, 'X')},
      {"second prefix wins", "AREA:xAREA:YY\r", "YY"},
      {"no text at all", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TagOf(Message(c.text)), c.want);
  }
}

TEST(MessageEvaluation, FeedNodeAndAttributeMask) {
  const MessageEvaluation e = EvaluateMessage(Message("AREA:FIDONEWS\r", 500, 12));
  EXPECT_EQ(e.feed.net, 500);
  EXPECT_EQ(e.feed.node, 12);
  EXPECT_EQ(EvaluateMessage(Message("AREA:X\r", -1, -2)).feed.net, -1);

  const struct { uint16_t attribute; bool yields; } kCases[] = {
      {0x0010, false}, {0x0800, false}, {0x8000, false}, {0x8810, false},
      {0x0001, true},  {0x0002, true},  {0x0100, true},  {0x77EF, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.attribute);
    EXPECT_EQ(TagOf(Message("AREA:FIDONEWS\r", 1, 1, c.attribute)).empty(), !c.yields);
  }
}

TEST(MessageEvaluation, OnlyTheBytesOfThisFileCount) {
  const Bytes full = Message("AREA:FIDONEWS\r" + std::string(300, 'x'));
  // A line cut off by the end of the file ends with the file's last byte.
  EXPECT_EQ(TagOf(Message("AREA:SHORT")), "SHORT");
  EXPECT_EQ(TagOf(Message("AREA:FIDONEWS\r" + std::string(46, 'x'))), "FIDONEWS");  // 250 bytes
  for (std::size_t length = 0; length < 196; ++length) {
    SCOPED_TRACE(length);
    EXPECT_EQ(TagOf(Bytes(full.begin(), full.begin() + std::ptrdiff_t(length))), "");
  }
  EXPECT_EQ(TagOf(Bytes(full.begin(), full.begin() + 197)), "FI");
}

TEST(MessageMask, ExtensionMsgInAnyCase) {
  for (const char* name : {"1.msg", "A.MSG", "x.Msg", ".msg", "long name.msg"}) {
    EXPECT_TRUE(MatchesMessageMask(name)) << name;
  }
  for (const char* name : {"1.ms", "msg", "1.msgx", "1.pkt", "1msg"}) {
    EXPECT_FALSE(MatchesMessageMask(name)) << name;
  }
}

// Every tag the source offers in one pass, sorted (the directory order is
// the file system's); *offered receives the number of candidates.
std::multiset<std::string> Scan(Platform& platform, const std::string& dir,
                                int* offered = nullptr) {
  MessageFileSource source(platform, dir, OpenMode::kReadWrite);
  std::multiset<std::string> tags;
  int candidates = 0;
  for (;;) {
    AreaTag tag;
    FeedNode feed;
    bool more = false;
    EXPECT_TRUE(source.Next(&tag, &feed, &more).ok());
    if (!more) break;
    ++candidates;
    if (!tag.empty()) tags.insert(tag.str());
  }
  if (offered) *offered = candidates;
  return tags;
}

TEST(MessageFileSource, WalksEveryKindOfMatchingEntry) {
  ScratchDir dir;
  dir.Write("1.msg", Message("AREA:ONE\r"));
  dir.Write("2.MSG", Message("AREA:TWO\r"));
  dir.Write(".hidden.msg", Message("AREA:HIDDEN\r"));
  dir.Write("3.pkt", Message("AREA:PACKET\r"));
  dir.Write("4.msg", Message("AREA:ATTACH\r", 1, 1, 0x0010));
  dir.Write("5.msg", Message("no area line\r"));
  dir.MakeDir("dir.msg");
  ASSERT_EQ(::symlink(dir.Path("1.msg").c_str(), dir.Path("link.msg").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.Path("fifo.msg").c_str(), 0600), 0);  // must not block the run
  ASSERT_EQ(::symlink(dir.Path("fifo.msg").c_str(), dir.Path("tofifo.msg").c_str()), 0);
  NativePlatform platform;
  EXPECT_EQ(Scan(platform, dir.dir()),
            (std::multiset<std::string>{"ONE", "ONE", "TWO", "HIDDEN"}));
}

TEST(MessageFileSource, SocketsDevicesAndLinksToThemYieldNothing) {
  ScratchDir dir;
  dir.Write("real.msg", Message("AREA:REAL\r"));
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir.Path("socket.msg");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::symlink("/dev/zero", dir.Path("zero.msg").c_str()), 0);
  ASSERT_EQ(::symlink(socket_path.c_str(), dir.Path("tosocket.msg").c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent", dir.Path("dangling.msg").c_str()), 0);
  // A device node where the machine lets us make one.
  (void)::mknod(dir.Path("null.msg").c_str(), S_IFCHR | 0600, makedev(1, 3));
  NativePlatform platform;
  EXPECT_EQ(Scan(platform, dir.dir()), (std::multiset<std::string>{"REAL"}));
  ::close(s);
}

TEST(MessageFileSource, MissingOrEmptyDirectoryHasNoCandidate) {
  NativePlatform platform;
  int offered = -1;
  EXPECT_TRUE(Scan(platform, "/nonexistent/mail/", &offered).empty());
  EXPECT_EQ(offered, 0);
  ScratchDir dir;
  offered = -1;
  EXPECT_TRUE(Scan(platform, dir.dir(), &offered).empty());
  EXPECT_EQ(offered, 0);
}

TEST(MessageFileSource, PathsOver64CharactersYieldNothing) {
  ScratchDir dir;
  const std::string sub = std::string(60 - dir.dir().size(), 's') + "/";  // the directory: 61
  dir.MakeDir(sub);
  dir.Write(sub + "1.msg", Message("AREA:FITS\r"));    // 66 characters
  dir.Write(sub + "12.msg", Message("AREA:LONGER\r"));  // 67
  NativePlatform platform;
  EXPECT_TRUE(Scan(platform, dir.Path(sub)).empty());
  const std::string sub2 = std::string(58 - dir.dir().size(), 't') + "/";  // 59 + 5 = 64
  dir.MakeDir(sub2);
  dir.Write(sub2 + "1.msg", Message("AREA:FITS\r"));
  EXPECT_EQ(Scan(platform, dir.Path(sub2)), (std::multiset<std::string>{"FITS"}));
}

TEST(MessageFileSource, UnopenableAndUnreadableFilesYieldNothingQuietly) {
  ScratchDir dir;
  dir.Write("1.msg", Message("AREA:ONE\r"));
  NativePlatform base;
  const std::string message = dir.Path("1.msg");
  for (const Fault& fault : {Fault::Named("open " + message, 13), Fault::Named("read " + message, 5),
                             Fault::Named("next entry of " + dir.dir(), 5)}) {
    SCOPED_TRACE(fault.name);
    FaultyPlatform platform(base, fault);
    EXPECT_TRUE(Scan(platform, dir.dir()).empty());
    EXPECT_TRUE(platform.fault_hit());
  }
}

TEST(MessageFileSource, NothingInTheMailDirectoryChanges) {
  ScratchDir dir;
  dir.Write("1.msg", Message("AREA:ONE\r"));
  const auto before = dir.Snapshot();
  NativePlatform platform;
  Scan(platform, dir.dir());
  EXPECT_EQ(dir.Snapshot(), before);
}

}  // namespace
}  // namespace echoforge
