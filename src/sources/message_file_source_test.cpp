#include "sources/message_file_source.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "support/faulty_platform.h"
#include "support/fixtures.h"
#include "support/launch.h"
#include "support/scratch.h"
#ifndef _WIN32
#include "support/plant.h"
#endif

namespace echoforge {
namespace {

using testing::Bytes;
using testing::Fault;
using testing::FaultyPlatform;
using testing::Interception;
using testing::Message;
using testing::ScratchDir;

// What the scanner takes of the file: its first 390 bytes.
std::string TagOf(const Bytes& file) {
  return EvaluateMessage(std::span(file.data(), std::min(file.size(), kMessageReadSize))).tag;
}

TEST(MessageEvaluation, FirstLineRules) {
  const struct {
    const char* name;
    std::string text;
    std::string want;
  } kCases[] = {
      {"plain", "AREA:FIDONEWS\rHello", "FIDONEWS"},
      {"LF after CR", "AREA:FIDONEWS\r\nHello", "FIDONEWS"},
      {"LF alone ends the line", "AREA:FIDONEWS\nHello", "FIDONEWS"},
      {"NUL ends the line", std::string("AREA:FIDO\0NEWS\r", 15), "FIDO"},
      {"20 characters, whole for the driver to refuse", "AREA:ABCDEFGHIJKLMNOPQRST\r",
       "ABCDEFGHIJKLMNOPQRST"},
      {"every blank behind the colon goes", "AREA:   FIDONEWS\r", "FIDONEWS"},
      {"trailing blanks and tabs go", "AREA:FIDONEWS \t \r", "FIDONEWS"},
      {"a blank inside stays for the driver to refuse", "AREA:TWO WORDS\r", "TWO WORDS"},
      {"lower case prefix", "area:fidonews\r", ""},
      {"prefix then CR", "AREA:\rAREA:X\r", ""},
      {"one byte in front",
       "\x01"
       "AREA:FIDONEWS\r",
       "FIDONEWS"},
      {"two bytes in front",
       "\x01\x01"
       "AREA:FIDONEWS\r",
       ""},
      {"empty first line", "\rAREA:FIDONEWS\r", "FIDONEWS"},
      {"LF first, then the line", "\nAREA:FIDONEWS\r", "FIDONEWS"},
      {"no line end within 200 bytes", "AREA:" + std::string(300, 'X'), std::string(195, 'X')},
      {"second prefix wins", "AREA:xAREA:YY\r", "YY"},
      {"no text at all", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TagOf(Message(c.text)), c.want);
  }
}

// The line is searched for its end eight bytes at a time: wherever the end
// falls among them, and whatever bytes close to a line end in value come
// before it.
TEST(MessageEvaluation, TheFirstLineEndsWhereverItFalls) {
  const unsigned char kOdd[] = {0x01, 0x09, 0x0b, 0x0c, 0x0e, 0x7f, 0x80, 0x8a, 0x8d, 0xff};
  for (std::size_t size = 1; size <= 24; ++size) {
    for (const char end : {'\r', '\n', '\0'}) {
      for (std::size_t at = 0; at + 1 < size; ++at) {
        for (const unsigned char odd : kOdd) {
          std::string tag(size, 'T');
          tag[at] = char(odd);
          SCOPED_TRACE(::testing::PrintToString(tag) + " ended by " + std::to_string(int(end)));
          EXPECT_EQ(TagOf(Message("AREA:" + tag + end + "AREA:NOT\r")), tag);
        }
      }
    }
  }
  // No line end among bytes of every kind: the line is all 200 bytes.
  std::string unended;
  for (int i = 0; i < 195; ++i) unended += char(i % 2 == 0 ? 14 + i : 0x80 + i % 128);
  EXPECT_EQ(TagOf(Message("AREA:" + unended + "\r")), unended);
}

TEST(MessageEvaluation, FeedNodeAndAttributeMask) {
  const MessageEvaluation e = EvaluateMessage(Message("AREA:FIDONEWS\r", 500, 12));
  EXPECT_EQ(e.feed.net, 500);
  EXPECT_EQ(e.feed.node, 12);
  EXPECT_EQ(EvaluateMessage(Message("AREA:X\r", -1, -2)).feed.net, -1);

  const struct {
    uint16_t attribute;
    bool yields;
  } kCases[] = {
      {0x0010, false}, {0x0800, false}, {0x8000, false}, {0x8810, false},
      {0x0001, true},  {0x0002, true},  {0x0100, true},  {0x77EF, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.attribute);
    EXPECT_EQ(TagOf(Message("AREA:FIDONEWS\r", 1, 1, c.attribute)).empty(), !c.yields);
  }
}

TEST(MessageEvaluation, OnlyTheBytesOfThisFileCount) {
  const Bytes full = Message("AREA:LINUX.BBS\r" + std::string(300, 'x'));
  EXPECT_EQ(TagOf(Message("AREA:FIDONEWS\r" + std::string(46, 'x'))), "FIDONEWS");  // 250 bytes
  // A short file whose first line has not ended yet is a message still being
  // written: AREA:LINUX.B must not become an area.
  for (std::size_t length = 0; length < 205; ++length) {
    SCOPED_TRACE(length);
    EXPECT_EQ(TagOf(Bytes(full.begin(), full.begin() + std::ptrdiff_t(length))), "");
  }
  EXPECT_EQ(TagOf(Bytes(full.begin(), full.begin() + 205)), "LINUX.BBS");  // the CR is in
  for (const std::string& end : {std::string("\r"), std::string("\n"), std::string(1, '\0')}) {
    EXPECT_EQ(TagOf(Message("AREA:SHORT" + end)), "SHORT");
  }
}

TEST(MessageMask, ExtensionMsgInAnyCase) {
  for (const char* name : {"1.msg", "A.MSG", "x.Msg", ".msg", "long name.msg"}) {
    EXPECT_TRUE(MatchesMessageMask(name)) << name;
  }
  for (const char* name : {"1.ms", "msg", "1.msgx", "1.pkt", "1msg"}) {
    EXPECT_FALSE(MatchesMessageMask(name)) << name;
  }
}

// Every tag the source offers in one pass, in its order; *offered receives
// the number of candidates, *status how the pass ended.
std::vector<std::string> ScanInOrder(Platform& platform, const std::string& dir,
                                     int* offered = nullptr, Status* status = nullptr,
                                     int workers = 1) {
  MessageFileSource source(platform, dir, dir, workers);
  std::vector<std::string> tags;
  int candidates = 0;
  for (;;) {
    AreaTag tag;
    FeedNode feed;
    bool more = false;
    const Status s = source.Next(&tag, &feed, &more);
    if (status != nullptr) {
      *status = s;
    } else {
      EXPECT_TRUE(s.ok());
    }
    if (!s.ok() || !more) break;
    ++candidates;
    if (!tag.empty()) tags.push_back(tag.str());
  }
  if (offered) *offered = candidates;
  return tags;
}

std::multiset<std::string> Scan(Platform& platform, const std::string& dir,
                                int* offered = nullptr) {
  const std::vector<std::string> tags = ScanInOrder(platform, dir, offered);
  return std::multiset<std::string>(tags.begin(), tags.end());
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
#ifdef _WIN32
  // Links need a privilege on Windows; its listing's links are tested with its platform.
  NativePlatform platform;
  EXPECT_EQ(Scan(platform, dir.dir()), (std::multiset<std::string>{"ONE", "TWO", "HIDDEN"}));
#else
  std::filesystem::create_symlink(dir.Path("1.msg"), dir.Path("link.msg"));
  ASSERT_TRUE(testing::MakeFifo(dir.Path("fifo.msg")));  // must not block the run
  std::filesystem::create_symlink(dir.Path("fifo.msg"), dir.Path("tofifo.msg"));
  NativePlatform platform;
  EXPECT_EQ(Scan(platform, dir.dir()), (std::multiset<std::string>{"ONE", "ONE", "TWO", "HIDDEN"}));
#endif
}

#ifndef _WIN32  // sockets, FIFOs and device nodes are no directory entries on Windows

TEST(MessageFileSource, SocketsDevicesAndLinksToThemYieldNothing) {
  ScratchDir dir;
  dir.Write("real.msg", Message("AREA:REAL\r"));
  const std::string socket_path = dir.Path("socket.msg");
  const testing::BoundSocket socket(socket_path);
  ASSERT_TRUE(socket.bound());
  std::filesystem::create_symlink("/dev/zero", dir.Path("zero.msg"));
  std::filesystem::create_symlink(socket_path, dir.Path("tosocket.msg"));
  std::filesystem::create_symlink("/nonexistent", dir.Path("dangling.msg"));
  // A device node where the machine lets us make one.
  (void)testing::MakeNullDevice(dir.Path("null.msg"));
  NativePlatform platform;
  EXPECT_EQ(Scan(platform, dir.dir()), (std::multiset<std::string>{"REAL"}));
}
#endif

TEST(MessageFileSource, MailDirectoryThatCannotBeReadIsRefused) {
  ScratchDir dir;
  dir.Write("file", "");
  const std::string long_dir = std::string(60 - dir.dir().size(), 's') + "/";  // 61 + 5 > 64
  dir.MakeDir(long_dir);
  dir.Write(long_dir + "1.msg", Message("AREA:HIDDEN\r"));
  const struct {
    std::string dir, reason;
  } kCases[] = {
      {"/nonexistent/mail/", "No such file or directory"},
      {dir.Path("file/"), "Not a directory"},
      {dir.Path(long_dir), "its path is longer than 64 characters"},
  };
  NativePlatform platform;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.dir);
    Status status = Status::Ok();
    int offered = -1;
    EXPECT_TRUE(ScanInOrder(platform, c.dir, &offered, &status).empty());
    EXPECT_EQ(offered, 0);
    ASSERT_EQ(status.kind(), Status::Kind::kRefusal);
    EXPECT_EQ(status.line(), "I can`t read the mail directory `" + c.dir + "`: " + c.reason);
  }
  ScratchDir empty;  // a run that found nothing
  int offered = -1;
  EXPECT_TRUE(Scan(platform, empty.dir(), &offered).empty());
  EXPECT_EQ(offered, 0);
}

TEST(MessageFileSource, MessagePathsOver64CharactersYieldNothing) {
  ScratchDir dir;
  const std::string sub = std::string(58 - dir.dir().size(), 't') + "/";  // 59 + 5 = 64
  dir.MakeDir(sub);
  dir.Write(sub + "1.msg", Message("AREA:FITS\r"));     // 64 characters
  dir.Write(sub + "12.msg", Message("AREA:LONGER\r"));  // 65
  NativePlatform platform;
  EXPECT_EQ(Scan(platform, dir.Path(sub)), (std::multiset<std::string>{"FITS"}));
}

TEST(MessageFileSource, MessagesInTheOrderOfTheirNumbers) {
  // The order the scan must give. Written in another order, they are listed
  // in hash order by ext4 and in reverse by tmpfs; 40 numbered names make a
  // listing that happens to be right out of the question.
  std::vector<std::string> names = {"1.msg", "2.MSG", "007.msg", "7.msg"};
  for (int n = 8; n <= 40; ++n) names.push_back(std::to_string(n) + ".msg");
  for (const char* n :
       {"100.msg", "99999999999999999999.msg", "A.msg", "B10.msg", "b2.msg", "x.MSG"}) {
    names.push_back(n);
  }
  ScratchDir dir;
  std::vector<std::string> shuffled = names;
  std::mt19937 rng(5);
  std::shuffle(shuffled.begin(), shuffled.end(), rng);
  for (const std::string& name : shuffled) {
    const auto at = std::find(names.begin(), names.end(), name) - names.begin();
    dir.Write(name, Message(std::string("AREA:T").append(std::to_string(at)).append("\r")));
  }
  std::vector<std::string> want;
  for (std::size_t i = 0; i < names.size(); ++i)
    want.push_back(std::string("T").append(std::to_string(i)));
  NativePlatform platform;
  EXPECT_EQ(ScanInOrder(platform, dir.dir()), want);
}

// Enough names for the sort's every pass, and for the threads to share
// it: numbers of every length up to 18 digits and beyond, close together
// and far apart, spelt with leading zeros and in both letter cases, among
// names that are no number.
TEST(MessageFileSource, LargeListingsInTheOrderOfTheirNumbers) {
  std::mt19937_64 rng(7);
  std::set<std::string> unique;
  for (int i = 0; i < 5000; ++i) unique.insert(std::to_string(rng() % 8000) + ".msg");
  for (int digits = 1; digits <= 22; ++digits) {
    for (int i = 0; i < 40; ++i) {
      std::string number = std::to_string(1 + rng() % 9);
      while (int(number.size()) < digits) number += char('0' + rng() % 10);
      unique.insert(number + (i % 7 == 0 ? ".MSG" : ".msg"));
      if (i % 5 == 0) unique.insert("00" + number + ".msg");
    }
  }
  for (const char* name : {"0.msg", "00.msg", "18446744073709551615.msg", "999999999999999999.msg",
                           "1000000000000000000.msg", "a.msg", "Z.msg", "1x.msg", ".msg"}) {
    unique.insert(name);
  }
  std::vector<std::string> names;
  std::set<std::string> spelt;  // where the file system finds a name in any letter case
  for (const std::string& name : unique) {
    std::string lower = name;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (!testing::kCaseBlindNames || spelt.insert(lower).second) names.push_back(name);
  }
  ScratchDir dir;
  for (std::size_t i = 0; i < names.size(); ++i) {
    dir.Write(names[i], Message(std::string("AREA:N").append(std::to_string(i)).append("\r")));
  }
  // Other names among them, which the listing passes over between messages
  // read together.
  for (int i = 0; i < 300; ++i) dir.Write(std::to_string(i) + ".pkt", Message("AREA:PACKET\r"));
  std::vector<std::size_t> order(names.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return ComesBefore(names[a], names[b]); });
  std::vector<std::string> want;
  for (std::size_t i : order) want.push_back(std::string("N").append(std::to_string(i)));
  NativePlatform platform;
  for (int workers : {1, 8}) {
    SCOPED_TRACE(workers);
    EXPECT_EQ(ScanInOrder(platform, dir.dir(), nullptr, nullptr, workers), want);
  }
}

TEST(MessageOrder, NumbersFirstThenNames) {
  const struct {
    const char* a;
    const char* b;
  } kBefore[] = {
      {"2.msg", "10.msg"},
      {"9.msg", "10.MSG"},
      {"007.msg", "7.msg"},
      {"0.msg", "00001.msg"},
      {"12345678901234567890.msg", "12345678901234567891.msg"},
      {"99.msg", "1a.msg"},
      {"1a.msg", "2.msg.msg"},
      {"A.msg", "a.msg"},
  };
  for (const auto& c : kBefore) {
    SCOPED_TRACE(std::string(c.a) + " < " + c.b);
    EXPECT_TRUE(ComesBefore(c.a, c.b));
    EXPECT_FALSE(ComesBefore(c.b, c.a));
  }
  EXPECT_FALSE(ComesBefore("5.msg", "5.msg"));
}

// A read-only message yields its tag: it is opened for reading only. A
// file mode stops a user other than root; for root, a read-only mount does.
TEST(MessageFileSource, ReadOnlyMessagesYieldTheirTags) {
  ScratchDir dir;
  dir.MakeDir("ro");
  const std::string ro = dir.Path("ro/");
#ifdef _WIN32
  namespace fs = std::filesystem;
  dir.Write("ro/1.msg", Message("AREA:READONLY\r"));
  fs::permissions(dir.Path("ro/1.msg"), fs::perms::owner_read);  // the read-only attribute
  NativePlatform platform;
  const auto tags = Scan(platform, ro);
  fs::permissions(dir.Path("ro/1.msg"), fs::perms::owner_all);  // or it could not be removed
  EXPECT_EQ(tags, (std::multiset<std::string>{"READONLY"}));
#else
  const bool root = testing::RunsAsRoot();
  if (root &&
      std::system(("mount -t tmpfs -o size=64k tmpfs '" + ro + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "running as root and not allowed to mount the read-only tmpfs this needs";
  }
  dir.Write("ro/1.msg", Message("AREA:READONLY\r"));
  if (root) {
    ASSERT_EQ(std::system(("mount -o remount,ro '" + ro + "'").c_str()), 0);
  } else {
    std::filesystem::permissions(dir.Path("ro/1.msg"), std::filesystem::perms(0444));
  }
  NativePlatform platform;
  const auto tags = Scan(platform, ro);
  if (root) (void)std::system(("umount '" + ro + "'").c_str());
  EXPECT_EQ(tags, (std::multiset<std::string>{"READONLY"}));
#endif
}

TEST(MessageFileSource, UnopenableAndUnreadableFilesYieldNothingQuietly) {
  ScratchDir dir;
  dir.Write("1.msg", Message("AREA:ONE\r"));
  NativePlatform base;
  const std::string message = dir.Path("1.msg");
  for (const Fault& fault :
       {Fault::Named("open " + message, 13), Fault::Named("read " + message, 5),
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

// Each candidate as the driver receives it: the tag and the node. The
// run answers a tag key it has met as it answered it before, so a key
// must always stand for the same tag, and two tags never share one.
std::vector<std::string> Offers(Platform& platform, const std::string& dir, int workers,
                                Status* status = nullptr) {
  MessageFileSource source(platform, dir, dir, workers);
  std::vector<std::string> offers;
  std::map<uint32_t, std::string> tag_of_key;
  std::map<std::string, uint32_t> key_of_tag;
  for (;;) {
    AreaTag tag;
    FeedNode feed{-9, -9};
    bool more = false;
    const Status s = source.Next(&tag, &feed, &more);
    if (status != nullptr) *status = s;
    if (!s.ok() || !more) break;
    offers.push_back(tag.str() + " " + std::to_string(feed.net) + "/" + std::to_string(feed.node));
    if (const uint32_t key = source.TagKey(); key != 0) {
      EXPECT_FALSE(tag.empty()) << "key " << key;
      EXPECT_EQ(tag_of_key.emplace(key, tag.str()).first->second, tag.str()) << "key " << key;
      EXPECT_EQ(key_of_tag.emplace(tag.str(), key).first->second, key) << tag.str();
    }
  }
  return offers;
}

// A mail directory of every kind of message, written out of order; the
// name of message n is at n - 1.
std::vector<std::string> ManyMessages(const ScratchDir& dir, int count) {
  std::vector<std::string> names(static_cast<std::size_t>(count));
  std::mt19937 rng(11);
  for (int i = count; i >= 1; --i) {
    const int kind = int(rng() % 6);
    Bytes file = kind == 0   ? Message("no area line\r", int16_t(i), 1)
                 : kind == 1 ? Message("AREA:ATTACH\r", 1, int16_t(i), 0x0010)
                 : kind == 2 ? Bytes(rng() % 200, 'x')
                             : Message("AREA:ECHO" + std::to_string(i % 37) + "\r", int16_t(i), 2);
    names[std::size_t(i - 1)] = std::to_string(i) + (kind == 5 ? ".MSG" : ".msg");
    dir.Write(names[std::size_t(i - 1)], file);
  }
  return names;
}

// Refuses every head reader, as a kernel without io_uring or behind a
// seccomp filter does: the reading threads then make plain calls.
class WithoutHeadReaders : public FaultyPlatform {
 public:
  explicit WithoutHeadReaders(Platform& base, Fault fault = {})
      : FaultyPlatform(base, std::move(fault)) {}
  Interception Intercept(const std::string& call, testing::CallKind kind) override {
    if (call.starts_with("open head reader ")) return {Interception::Act::kFail, ENOSYS};
    return FaultyPlatform::Intercept(call, kind);
  }
};

// The two ways the threads read: through the platform's head reader
// (io_uring where the machine has it), and with plain calls because the
// head reader is refused.
enum class Reading { kHeadReader, kPlainCalls };
constexpr Reading kReadings[] = {Reading::kHeadReader, Reading::kPlainCalls};
const char* NameOf(Reading r) { return r == Reading::kHeadReader ? "head reader" : "plain calls"; }

// Whether the machine gives head readers here: not on Windows, nor where
// the kernel refuses io_uring.
bool HeadReadersHere(Platform& platform, const std::string& dir) {
  std::unique_ptr<Directory> search;
  std::unique_ptr<HeadReader> reader;
  return platform.OpenDirectory(dir, &search).ok() &&
         search->OpenHeadReader(64, kMessageReadSize, &reader).ok();
}

std::unique_ptr<FaultyPlatform> PlatformFor(Reading reading, Platform& base, Fault fault = {}) {
  if (reading == Reading::kPlainCalls) return std::make_unique<WithoutHeadReaders>(base, fault);
  return std::make_unique<FaultyPlatform>(base, fault);
}

// Every size of listing the steps divide differently: below one chunk, one
// chunk and one more, a listing handed out in part, and one of many chunks.
TEST(ParallelReader, OffersWhatOneWorkerOffersInTheSameOrder) {
  NativePlatform native;
  for (const int count : {40, 64, 65, 300, 3000}) {
    ScratchDir dir;
    ManyMessages(dir, count);
    const std::vector<std::string> serial = Offers(native, dir.dir(), 1);
    ASSERT_EQ(serial.size(), std::size_t(count));
    for (const Reading reading : kReadings) {
      for (int workers : {2, 3, 8, 16, 64}) {
        SCOPED_TRACE(std::to_string(count) + " messages, " + NameOf(reading) + ", " +
                     std::to_string(workers) + " workers");
        const auto platform = PlatformFor(reading, native);
        EXPECT_EQ(Offers(*platform, dir.dir(), workers), serial);
      }
    }
  }
}

// More distinct tags than a reading thread keeps for itself, each met
// three times: the tags past those it keeps come from the pool, under the
// same keys every time.
TEST(ParallelReader, MoreTagsThanAThreadKeeps) {
  NativePlatform native;
  ScratchDir dir;
  std::vector<std::string> expected;
  for (int i = 1; i <= 2400; ++i) {
    const std::string tag = "MANY." + std::to_string(i % 800);
    dir.Write(std::to_string(i) + ".msg", Message("AREA:" + tag + "\r", 7, 3));
    expected.push_back(tag + " 7/3");
  }
  for (int workers : {1, 4}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    EXPECT_EQ(Offers(native, dir.dir(), workers), expected);
  }
}

// Passing over the messages of the keys given: the others are offered as
// without it, in the same order, and the passed over are counted. One
// worker passes over all but the first; threads stop it at each chunk
// they still read.
TEST(ParallelReader, PassesOverTheKeysItIsGiven) {
  NativePlatform native;
  ScratchDir dir;
  std::vector<std::string> others;
  std::size_t held_count = 0;
  for (int i = 1; i <= 3000; ++i) {
    const std::string tag = i % 7 == 3 ? "OTHER." + std::to_string(i % 5) : "HELD";
    dir.Write(std::to_string(i) + ".msg", Message("AREA:" + tag + "\r", 7, 3));
    if (tag == "HELD") {
      ++held_count;
    } else {
      others.push_back(tag);
    }
  }
  for (int workers : {1, 4}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    MessageFileSource source(native, dir.dir(), dir.dir(), workers);
    std::vector<bool> keys;
    std::vector<std::string> offered;
    std::size_t passed = 0, held_offered = 0;
    for (;;) {
      passed += source.SkipKeys(keys);
      AreaTag tag;
      FeedNode feed;
      bool more = false;
      ASSERT_TRUE(source.Next(&tag, &feed, &more).ok());
      if (!more) break;
      if (tag.str() != "HELD") {
        offered.push_back(tag.str());
      } else if (++held_offered == 1) {
        keys.assign(source.TagKey() + 1, false);
        keys[source.TagKey()] = true;
      }
    }
    EXPECT_EQ(offered, others);
    EXPECT_EQ(passed + held_offered, held_count);
    if (workers == 1) {
      EXPECT_EQ(held_offered, 1u);
    } else {
      EXPECT_LT(held_offered, held_count / 10);
    }
  }
}

// Read ahead after any number of offers, with any number of threads, the
// source names each tag still to come once and nothing else, and offers
// afterwards what it would have offered. An interrupt ends the reading
// ahead: nothing is named then, and the offers stay the same.
TEST(ParallelReader, TagsAheadNameEveryTagToComeAndChangeNoOffer) {
  NativePlatform native;
  ScratchDir dir;
  ManyMessages(dir, 1200);
  const std::vector<std::string> serial = Offers(native, dir.dir(), 1);
  // An interrupt noted, as the platform reports it to the run, from the
  // moment the tags ahead are asked for: one while the directory is listed
  // ends the offers (AnInterruptStopsTheListingAndTheReadingWithinABatch).
  class Interrupted : public WithoutHeadReaders {
   public:
    using WithoutHeadReaders::WithoutHeadReaders;
    int Interruption() override { return noted ? 2 : 0; }
    std::atomic<bool> noted{false};
  };
  int stopped_reading = 0;
  for (const bool interrupted : {false, true}) {
    for (const Reading reading : kReadings) {
      for (const int workers : {1, 4, 16}) {
        for (const std::size_t before : {std::size_t(1), std::size_t(100), serial.size() - 1}) {
          SCOPED_TRACE(std::string(NameOf(reading)) + ", " + std::to_string(workers) +
                       " workers, after " + std::to_string(before) +
                       (interrupted ? ", interrupted" : ""));
          const auto platform = PlatformFor(reading, native);
          Interrupted stopped(native);
          Platform& used = interrupted ? static_cast<Platform&>(stopped) : *platform;
          MessageFileSource source(used, dir.dir(), dir.dir(), workers);
          std::vector<std::string> offers;
          std::map<std::string, int> named;
          std::set<std::string> ahead;
          for (;;) {
            if (offers.size() == before) {
              stopped.noted = true;
              ASSERT_TRUE(
                  source.TagsAhead([&](std::string_view t) { ++named[std::string(t)]; }).ok());
            }
            AreaTag tag;
            FeedNode feed{-9, -9};  // as Offers has it: a message without a header sets none
            bool more = false;
            ASSERT_TRUE(source.Next(&tag, &feed, &more).ok());
            if (!more) break;
            offers.push_back(tag.str() + " " + std::to_string(feed.net) + "/" +
                             std::to_string(feed.node));
            if (offers.size() > before && !tag.empty()) ahead.insert(tag.str());
          }
          EXPECT_EQ(offers, serial);
          std::set<std::string> names;
          for (const auto& [tag, times] : named) {
            EXPECT_EQ(times, 1) << tag;
            names.insert(tag);
          }
          // Interrupted while messages were left to read, it names none;
          // with nothing left to read, all.
          if (interrupted && names.empty()) {
            ++stopped_reading;
          } else {
            EXPECT_EQ(names, ahead);
          }
        }
      }
    }
  }
  // Right after the first offer, the threads still had messages to read.
  EXPECT_GT(stopped_reading, 0);
}

// Tags of every length a tag keeps, each beside others that differ from it
// in one byte, at every place: each keeps its own number and text. Fewer
// than a thread keeps per set, so that each set's numbers come from it.
TEST(ParallelReader, TagsThatDifferInOneByteKeepTheirOwn) {
  NativePlatform native;
  for (const auto& [shortest, longest] : {std::pair{1, 15}, std::pair{16, 22}}) {
    ScratchDir dir;
    std::vector<std::string> expected;
    int n = 0;
    for (int size = shortest; size <= longest; ++size) {
      for (int at = -1; at < size; ++at) {
        std::string tag(std::size_t(size), 'A');
        if (at >= 0) tag[std::size_t(at)] = 'B';
        for (int twice = 0; twice < 2; ++twice) {
          dir.Write(std::to_string(++n) + ".msg", Message("AREA:" + tag + "\r", 7, 3));
          expected.push_back(tag + " 7/3");
        }
      }
    }
    SCOPED_TRACE(std::to_string(shortest) + " to " + std::to_string(longest));
    EXPECT_EQ(Offers(native, dir.dir(), 1), expected);
  }
}

// A file that fails shows where it shows with one worker: a read that fails
// is a message without a tag, a close that fails is a stop there.
TEST(ParallelReader, AFailingFileShowsWhereItShowsSerially) {
  ScratchDir dir;
  const std::vector<std::string> names = ManyMessages(dir, 500);
  NativePlatform base;
  for (const Reading reading : kReadings) {
    for (const char* call : {"open ", "read ", "close "}) {
      for (const int file : {1, 137, 500}) {
        SCOPED_TRACE(std::string(NameOf(reading)) + ", " + call + std::to_string(file));
        const std::string name = call + dir.Path(names[std::size_t(file - 1)]);
        std::vector<std::string> offers[2];
        Status ends[2] = {Status::Ok(), Status::Ok()};
        for (int i = 0; i < 2; ++i) {
          const auto platform = PlatformFor(reading, base, Fault::Named(name, EIO));
          const int fds = testing::OpenHandles();
          offers[i] = Offers(*platform, dir.dir(), i == 0 ? 1 : 8, &ends[i]);
          EXPECT_EQ(testing::OpenHandles(), fds);  // the threads are joined, every file closed
          EXPECT_TRUE(platform->fault_hit()) << name;
        }
        EXPECT_EQ(offers[1], offers[0]);
        EXPECT_EQ(ends[1].kind(), ends[0].kind());
        if (std::string(call) == "close ") {
          ASSERT_EQ(ends[0].kind(), Status::Kind::kStop);
          EXPECT_EQ(offers[0].size(), std::size_t(file - 1));  // nothing offered behind it
          EXPECT_EQ(ends[1].failure().file, ends[0].failure().file);
          EXPECT_EQ(ends[1].failure().error.code, EIO);
        }
      }
    }
  }
}

// Short reads, a refused open and a stop, each where it falls in the
// sorted listing: every message of the head reader's batch keeps its own
// outcome, whichever file beside it fails.
TEST(ParallelReader, ShortReadsAndNamesOfEveryKindAsSerially) {
  ScratchDir dir;
  std::vector<std::string> names = ManyMessages(dir, 200);
  dir.MakeDir("77.msg.msg");                      // a directory among the messages
  dir.Write("007.msg", Message("AREA:SEVEN\r"));  // the same number in another spelling
  dir.Write("7.MSG", Message("AREA:SEVEN.UPPER\r"));
  dir.Write("12345678901234567890123.msg", Message("AREA:LONGNUMBER\r"));
  dir.Write("x.msg", Message("AREA:NONUMBER\r"));
#ifndef _WIN32
  std::filesystem::create_symlink(dir.Path(names[9]), dir.Path("link.msg"));
#endif
  Fault short_read = Fault::Named("read " + dir.Path(names[5]), 0);
  short_read.kind = Fault::Kind::kShort;
  const struct {
    const char* name;
    Fault fault;
  } kCases[] = {
      {"no fault", Fault()},
      {"a short read", short_read},
      {"an open refused", Fault::Named("open " + dir.Path("007.msg"), EACCES)},
  };
  NativePlatform base;
  for (const Reading reading : kReadings) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(NameOf(reading)) + ", " + c.name);
      const auto serial = PlatformFor(reading, base, c.fault);
      const auto parallel = PlatformFor(reading, base, c.fault);
      const std::vector<std::string> want = Offers(*serial, dir.dir(), 1);
      EXPECT_EQ(Offers(*parallel, dir.dir(), 16), want);
      EXPECT_EQ(parallel->fault_hit(), serial->fault_hit());
    }
  }
}

// Close ends the reading while the source lives on (the run closes its
// other files after it): the threads' rings, which the run's thread gives
// up once the threads have ended, its own ring and the directory are
// closed by then, as is every message.
TEST(ParallelReader, CloseLeavesNothingOpen) {
  NativePlatform native;
  ScratchDir dir;
  ManyMessages(dir, 3000);
  for (const Reading reading : kReadings) {
    SCOPED_TRACE(NameOf(reading));
    const auto platform = PlatformFor(reading, native);
    const int fds = testing::OpenHandles();
    MessageFileSource source(*platform, dir.dir(), dir.dir(), 8);
    int offered = 0;
    for (bool more = true; more;) {
      AreaTag tag;
      FeedNode feed;
      ASSERT_TRUE(source.Next(&tag, &feed, &more).ok());
      offered += more;
    }
    EXPECT_EQ(offered, 3000);
    ASSERT_TRUE(source.Close().ok());
    EXPECT_EQ(testing::OpenHandles(), fds);
  }
}

// No more threads than there is work for: a thread for every 256 messages
// to read, and none for fewer than a chunk of 64, which the run's own
// thread reads. Each thread that reads opens a head reader, the run's
// thread too when it reads a chunk.
TEST(ParallelReader, NoThreadWithoutAChunkToRead) {
  NativePlatform native;
  for (const int count : {1, 63, 64, 200, 1000, 3000}) {
    ScratchDir dir;
    ManyMessages(dir, count);
    SCOPED_TRACE(count);
    FaultyPlatform counting(native, Fault{});
    Offers(counting, dir.dir(), 64);
    int readers = 0;
    for (const testing::CallRecord& call : counting.calls()) {
      readers += call.name.starts_with("open head reader ");
    }
    EXPECT_LE(readers, count / 256 + 1);
    if (count < 64) {
      EXPECT_EQ(readers, 0);
    } else if (count >= 1000 && HeadReadersHere(native, dir.dir())) {
      EXPECT_GE(readers, 2);  // where a refused head reader is not asked for again
    }
  }
}

// Notes an interrupt (SIGINT, 2) at the `after`th message opened, by any
// thread, and counts what each thread opens, and the entries listed, from
// then on; refuses head readers for plain calls.
class InterruptedAtAnOpen : public testing::ForwardingPlatform {
 public:
  InterruptedAtAnOpen(Platform& base, Reading reading, int after)
      : ForwardingPlatform(base), reading_(reading), after_(after) {}

  int Interruption() override { return noted_ ? 2 : 0; }
  Interception Intercept(const std::string& call, testing::CallKind) override {
    if (reading_ == Reading::kPlainCalls && call.starts_with("open head reader ")) {
      return {Interception::Act::kFail, ENOSYS};
    }
    const bool open = call.starts_with("open ") && MatchesMessageMask(call);
    const bool listed = call.starts_with("next entry of ");
    std::lock_guard<std::mutex> lock(mutex_);
    if (open) ++opened_;
    if (noted_) {
      if (open) ++opened_after[std::this_thread::get_id()];
      listed_after += listed;
    } else if (open && opened_ == after_) {
      noted_ = true;
    }
    return {};
  }

  int opened() const { return opened_; }
  std::map<std::thread::id, int> opened_after;  // by the thread that opened
  int listed_after = 0;

 private:
  const Reading reading_;
  const int after_;
  std::atomic<bool> noted_{false};
  std::mutex mutex_;
  int opened_ = 0;
};

// An interrupt while the source lists and reads: the run's thread stops
// listing, and every thread reading, within a batch of 64 messages of it
// (a batch begun is finished, no other begun). Come while the listing
// grew, it ends the source with no offer at all and the source says so;
// once the listing is whole, the offers stop where the run stops asking,
// never one out of order. Nothing is left open.
TEST(ParallelReader, AnInterruptStopsTheListingAndTheReadingWithinABatch) {
  NativePlatform native;
  ScratchDir dir;
  ManyMessages(dir, 5000);
  const std::vector<std::string> whole = Offers(native, dir.dir(), 1);
  for (const Reading reading : kReadings) {
    for (const int workers : {1, 4, 16}) {
      for (const int after : {1, 150, 2000}) {
        SCOPED_TRACE(std::string(NameOf(reading)) + ", " + std::to_string(workers) +
                     " workers, at open " + std::to_string(after));
        InterruptedAtAnOpen platform(native, reading, after);
        const int fds = testing::OpenHandles();
        std::vector<std::string> offers;
        int ended_by = 0;
        {
          MessageFileSource source(platform, dir.dir(), dir.dir(), workers);
          // As the run asks: at each tag boundary it looks first.
          while (platform.Interruption() == 0) {
            AreaTag tag;
            FeedNode feed{-9, -9};  // as Offers has it
            bool more = false;
            ASSERT_TRUE(source.Next(&tag, &feed, &more).ok());
            if (!more) break;
            offers.push_back(tag.str() + " " + std::to_string(feed.net) + "/" +
                             std::to_string(feed.node));
          }
          ended_by = source.Interruption();
          ASSERT_TRUE(source.Close().ok());
          EXPECT_EQ(testing::OpenHandles(), fds);
        }
        ASSERT_GE(platform.opened(), after);
        EXPECT_LE(platform.listed_after, 64);
        for (const auto& [thread, opened] : platform.opened_after) EXPECT_LE(opened, 64);
        ASSERT_LE(offers.size(), whole.size());
        EXPECT_TRUE(std::equal(offers.begin(), offers.end(), whole.begin()));
        if (ended_by != 0) {
          EXPECT_EQ(ended_by, 2);
          EXPECT_TRUE(offers.empty());
        }
        if (workers == 1) {
          // One thread lists and reads 64 at a time: the batch the interrupt
          // came in is read, then 64 are listed and not read.
          EXPECT_EQ(ended_by, 2);
          EXPECT_EQ(platform.opened(), (after + 63) / 64 * 64);
          EXPECT_EQ(platform.listed_after, 64);
        }
      }
    }
  }
}

TEST(TagPool, EachTagOnceAndItsTextKept) {
  TagPool pool;
  EXPECT_EQ(pool.Add("FIDONEWS"), 1u);
  EXPECT_EQ(pool.Add("LINUX"), 2u);
  EXPECT_EQ(pool.Add("FIDONEWS"), 1u);
  EXPECT_EQ(pool.Add("fidonews"), 3u);  // the driver tells the letter cases apart
  // All that AreaTag keeps: tags that agree in their first 22 characters
  // are one tag to the driver.
  const std::string long_tag(40, 'L');
  const uint32_t cut = pool.Add(long_tag);
  EXPECT_EQ(pool.Text(cut), std::string(AreaTag::kCapacity, 'L'));
  EXPECT_EQ(pool.Add(std::string(AreaTag::kCapacity, 'L') + "X"), cut);
  // Past the first blocks: numbers and texts stay where they were.
  std::vector<uint32_t> numbers;
  for (int i = 0; i < 5000; ++i) numbers.push_back(pool.Add("TAG" + std::to_string(i)));
  for (int i = 0; i < 5000; ++i) {
    EXPECT_EQ(pool.Text(numbers[std::size_t(i)]), "TAG" + std::to_string(i));
    EXPECT_EQ(numbers[std::size_t(i)], uint32_t(i) + 5);
  }
  EXPECT_EQ(pool.Text(1), "FIDONEWS");
  EXPECT_EQ(pool.Text(3), "fidonews");
}

}  // namespace
}  // namespace echoforge
