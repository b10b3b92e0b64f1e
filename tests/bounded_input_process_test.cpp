// Inputs that would keep a run reading, or fill its memory, on real files
// and real processes: a D'Bridge list that another program keeps making
// longer (a sparse file: gigabytes long, a few blocks on disk), one that
// is longer than any D'Bridge list, and an echo list of millions of lines.
// Every run must end within seconds, holding no more memory than its tags
// need. Every wait is bounded; what the machine does not allow is skipped
// with the reason.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.h"
#include "support/process.h"
#include "support/scratch.h"

namespace echoforge::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A run must end within this, whatever its list does meanwhile.
constexpr int kBoundMs = 30000;

// A BBS whose source is dbridge.aa1 with these tags, into an empty QuickBBS
// table, with an Areas list.
void DbridgeBbs(const ScratchDir& dir, const std::vector<std::string>& tags) {
  Bytes list;
  for (const std::string& t : tags) {
    const Bytes r = DbridgeRecord(t);
    list.insert(list.end(), r.begin(), r.end());
  }
  dir.Write("dbridge.aa1", list);
  dir.Write("config.bbs", QbbsFile({}));
  dir.Write("areas.lst", "");
  dir.Write("echoforg.ctl", ControlFile({"Dbridge: " + dir.dir(), "Qbbs: " + dir.Path("config.bbs"),
                                         "Areas: " + dir.Path("areas.lst")}));
}

// Another program that keeps making a file longer, as fast as it can: a
// hole of 1 GiB, then 4 KiB of 'L's behind it, over and over, so that the
// file grows by gigabytes a second and holds a few blocks. Should a run
// read what it adds, its records would offer tags of 22 'L's.
class SparseGrower {
 public:
  explicit SparseGrower(const std::string& path) : fd_(::open(path.c_str(), O_WRONLY)) {
    if (fd_ >= 0) thread_ = std::thread([this] { Grow(); });
  }
  ~SparseGrower() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool started() const { return fd_ >= 0; }
  uint64_t size() const { return size_; }

 private:
  void Grow() {
    const std::string block(4096, 'L');
    uint64_t end = uint64_t(::lseek(fd_, 0, SEEK_END));
    while (!stop_) {
      end += uint64_t(1) << 30;
      // The file system's largest file ends the growing.
      if (::pwrite(fd_, block.data(), block.size(), off_t(end)) != ssize_t(block.size())) break;
      end += block.size();
      size_ = end;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  const int fd_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> size_{0};
  std::thread thread_;
};

const std::string kGrownTag(22, 'L');

// A list that was gigabytes long when the run opened it, and kept growing:
// refused at once, with its length, nothing read of it and nothing changed.
TEST(GrowingDbridgeList, LongerThanAnyListWhenOpenedIsRefusedAtOnce) {
  ScratchDir dir;
  DbridgeBbs(dir, {"NEW.ONE", "NEW.TWO"});
  SparseGrower grower(dir.Path("dbridge.aa1"));
  ASSERT_TRUE(grower.started());
  for (const auto until = Clock::now() + std::chrono::seconds(10);
       grower.size() < (uint64_t(4) << 30) && Clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE(grower.size(), uint64_t(4) << 30) << "the file system keeps no file of 4 GiB";
  ScratchDir out;
  Process run({ECHOFORGE_BINARY}, dir.dir(), out, "run");
  EXPECT_EQ(run.Wait(kBoundMs), 2);
  EXPECT_TRUE(Contains(run.Out(), "I can`t read `" + dir.Path("dbridge.aa1") +
                                      "` as a D'Bridge area list: it holds "))
      << run.Out();
  EXPECT_TRUE(Contains(run.Out(),
                       " bytes, more than a list of 65535 areas (4915125 bytes). "
                       "Nothing is changed.\n"))
      << run.Out();
  EXPECT_EQ(dir.ReadBytes("config.bbs"), QbbsFile({}));
  EXPECT_EQ(dir.Read("areas.lst"), "");
}

// A list that starts to grow once the run has read its first record: the
// run reads the records it held when it was opened, and no further. Its
// reads of the list are slowed (strace), so that the writer has added
// gigabytes before the run comes to the end of what it opened.
TEST(GrowingDbridgeList, GrowingWhileReadIsReadToItsLengthWhenOpened) {
  if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
  ScratchDir dir;
  DbridgeBbs(dir, {"NEW.ONE", "NEW.TWO", "NEW.THREE"});
  const std::string list = fs::canonical(dir.Path("dbridge.aa1")).string();
  ScratchDir out;
  Process run({"strace", "-f", "-o", "/dev/null", "-P", list, "-e", "trace=read", "-e",
               "inject=read:delay_exit=200000", ECHOFORGE_BINARY},
              dir.dir(), out, "run");
  // Behind the first record: the list was opened and measured before it.
  const std::string exe = fs::canonical(ECHOFORGE_BINARY).string();
  const pid_t traced = WaitUntilHolds(run, list, 75, kBoundMs);
  const bool reading = traced != 0;
  if (!reading && !StraceRefusal(run).empty()) {
    GTEST_SKIP() << "strace cannot trace here: " << run.Err();
  }
  ASSERT_TRUE(reading) << "the run never read its first record: " << run.Out() << run.Err();
  SparseGrower grower(list);
  ASSERT_TRUE(grower.started());
  const int code = run.Wait(kBoundMs);
  // A strace that is killed leaves its tracee running: a run that follows
  // the list would read on after the test.
  std::error_code ec;
  if (code == kKilled && fs::read_symlink("/proc/" + std::to_string(traced) + "/exe", ec) == exe) {
    ::kill(traced, SIGKILL);
  }
  EXPECT_GT(grower.size(), uint64_t(1) << 30) << "the list did not grow while it was read";
  EXPECT_EQ(code, 1) << run.Out() << run.Err();
  EXPECT_TRUE(Contains(run.Out(),
                       "New area: NEW.ONE, used as Area 1\n"
                       "New area: NEW.TWO, used as Area 2\n"
                       "New area: NEW.THREE, used as Area 3\n"))
      << run.Out();
  EXPECT_FALSE(Contains(run.Out(), kGrownTag)) << run.Out();
}

// 8 GiB of holes, as a sparse file costs nothing on disk: refused with its
// length in a moment, where reading it took the better part of a minute.
TEST(SparseDbridgeList, LongerThanAnyListIsRefusedAtOnce) {
  ScratchDir dir;
  DbridgeBbs(dir, {"NEW.ONE"});
  fs::resize_file(dir.Path("dbridge.aa1"), uint64_t(8) << 30);
  ScratchDir out;
  Process run({ECHOFORGE_BINARY}, dir.dir(), out, "run");
  EXPECT_EQ(run.Wait(kBoundMs), 2);
  EXPECT_TRUE(Contains(run.Out(), "I can`t read `" + dir.Path("dbridge.aa1") +
                                      "` as a D'Bridge area list: it holds 8589934592 bytes, "
                                      "more than a list of 65535 areas (4915125 bytes). Nothing "
                                      "is changed.\n"))
      << run.Out();
  EXPECT_EQ(dir.ReadBytes("config.bbs"), QbbsFile({}));
}

// Blocks of a million lines of 11 bytes: 200 MB, or 45 MB for a build
// whose every load is checked (AddressSanitizer), which reads it ten times
// slower.
#ifdef __SANITIZE_ADDRESS__
constexpr int kEchoListBlocks = 4;
#else
constexpr int kEchoListBlocks = 18;
#endif

// An echo list of 200 MB of short lines, 18 million echoes, for a run of a
// few tags: it holds no more memory than the same run without a list, but
// for a few pages, where keeping the list took seven times its size.
TEST(LargeEchoList, CostsTheMemoryOfTheTagsNotOfTheList) {
  ScratchDir dir;
  DbridgeBbs(dir, {"LISTED.FIRST", "NOT.LISTED", "LISTED.LAST", "listed.first"});
  {
    std::FILE* f = std::fopen(dir.Path("backbone.na").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("; millions of echoes\r\nLISTED.FIRST  the first\r\n", f);
    // A million lines "Ehhllllll", written again and again with other high
    // digits.
    constexpr std::size_t kLine = 11, kLines = 1000000;
    std::string block(kLine * kLines, ' ');
    for (std::size_t i = 0; i < kLines; ++i) {
      std::snprintf(&block[i * kLine], kLine + 1, "E00%06zu\r\n", i);
    }
    for (int high = 0; high < kEchoListBlocks; ++high) {
      for (std::size_t i = 0; i < kLines; ++i) {
        block[i * kLine + 1] = char('0' + high / 10);
        block[i * kLine + 2] = char('0' + high % 10);
      }
      ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), f), block.size());
    }
    std::fputs("LISTED.LAST  the last\r\n", f);
    ASSERT_EQ(std::fclose(f), 0);
  }
  ASSERT_GT(fs::file_size(dir.Path("backbone.na")), uint64_t(kEchoListBlocks) * 11000000);
  const std::string with_list = dir.Read("echoforg.ctl");
  const auto run_with = [&](const std::string& control, const char* name, long* peak_kib) {
    dir.Write("config.bbs", QbbsFile({}));
    dir.Write("areas.lst", "");
    dir.Write("echoforg.ctl", control);
    ScratchDir out;
    Process run({ECHOFORGE_BINARY, "-n"}, dir.dir(), out, name);
    EXPECT_EQ(run.Wait(kBoundMs), 1) << run.Out() << run.Err();
    *peak_kib = run.PeakKiB();
    return run.Out();
  };
  long without_kib = 0, with_kib = 0;
  const std::string plain = run_with(with_list, "without", &without_kib);
  ASSERT_TRUE(Contains(plain, "New area: NOT.LISTED, used as Area 2\n")) << plain;
  const std::string listed = run_with(with_list + "Echolist: backbone.na\r\n", "with", &with_kib);
  EXPECT_TRUE(Contains(listed,
                       "New area: LISTED.FIRST, used as Area 1\n"
                       "Area tag NOT.LISTED refused: not in the echo list `backbone.na`\n"
                       "New area: LISTED.LAST, used as Area 2\n"
                       "Area listed.first is existing!                \r"))
      << listed;
  ASSERT_GT(without_kib, 0);
  EXPECT_LE(with_kib, without_kib + 4096)
      << "peak " << with_kib << " KiB with the list, " << without_kib << " KiB without";
  std::printf("peak memory: %ld KiB without the echo list, %ld KiB with it\n", without_kib,
              with_kib);
}

}  // namespace
}  // namespace echoforge::testing
