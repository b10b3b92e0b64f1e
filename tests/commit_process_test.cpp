// The journal and its one commit per run, shown on real processes and file
// systems: a table saved by rename while a run works, slots edited during a
// run and after a kill, a small ext4 disk that is full, and the fsyncs a run
// costs. Runs are slowed or killed with strace; every wait is bounded, and
// what the machine does not allow is skipped with the reason.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/consistency.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/scenario.h"
#include "support/scratch.h"

namespace echoforge::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kSysopEdit = "SYSOP.EDIT";

// A run of the binary whose opening of each message waits `delay_us`
// first (strace -P: only the calls in the mail directory): with -j 1 the
// messages are read one after the other, so the some forty of a scenario
// with 30 extra tags keep the run a second between loading the table and
// committing, and nothing else of it is slowed.
std::vector<std::string> Slowed(const Scenario& s, int delay_us = 25000) {
  return {"strace",
          "-f",
          "-o",
          "/dev/null",
          "-P",
          fs::canonical(s.dir.Path("mail")).string(),
          "-e",
          "trace=openat",
          "-e",
          "inject=openat:delay_enter=" + std::to_string(delay_us),
          ECHOFORGE_BINARY,
          "-j",
          "1"};
}

// Waits until the run under strace has read the whole table (it holds the
// table open at its end: the table is loaded and its slots are given out
// from what it read), and so holds the lock. "" once it has; else, the run
// ended or killed after the bound, why not, and *skip when strace was
// refused.
std::string WaitUntilTableLoaded(Process& strace, const Scenario& s, bool* skip) {
  const std::string path = fs::canonical(s.dir.Path(s.table)).string();
  if (WaitUntilHolds(strace, path, s.Original(s.table).size()) != 0) return "";
  strace.Wait();
  const std::string refusal = StraceRefusal(strace);
  *skip = !refusal.empty();
  return *skip ? "strace cannot slow a run here: " + refusal
               : "the run never loaded the table: " + strace.Out() + strace.Err();
}

// The files that differ from what the scenario held before, but for the
// run's own log and, when `journal`, the journal.
std::vector<std::string> ChangedFiles(const Scenario& s, bool journal = false) {
  std::map<std::string, std::string> was(s.before.begin(), s.before.end());
  std::vector<std::string> changed;
  for (const auto& [name, content] : s.dir.Snapshot()) {
    if (name == "run.log" || (journal && name == s.table + "-journal")) continue;
    const auto it = was.find(name);
    if (it == was.end() || it->second != content) changed.push_back(name);
    if (it != was.end()) was.erase(it);
  }
  for (const auto& [name, content] : was) changed.push_back(name + " (gone)");
  return changed;
}

std::string Slot(const Scenario& s, std::size_t slot) {
  const std::string table = s.dir.Read(s.table);
  const std::size_t at = s.layout.slot_at(slot) + s.layout.name_at;
  return at < table.size() ? table.substr(at + 1, uint8_t(table[at])) : "<none>";
}

// The rename race. A run works; meanwhile the sysop's editor saves the
// table as config.bbs.new and renames it over config.bbs, and a second run
// starts. The lock lies on the journal, whose name comes from the table's
// path, not on the table's file: the second run waits for the first as it
// would without the rename, and neither doubles an entry. The first run
// reads the table again by its name before its commit: saved as it was,
// the table takes the first run's areas in the file the name now leads
// to; saved with a slot the run gives out filled, nothing of the first run
// is made, and the second makes the areas around the sysop's.
TEST(TableSavedByRename, TheSecondRunWaitsForTheFirst) {
  if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
  int trials = 0;
  for (int trial = 0; trial < 6; ++trial) {
    const bool edited = trial % 2 == 1;
    SCOPED_TRACE("trial " + std::to_string(trial) + (edited ? ", slot 2 edited" : ""));
    Scenario s(kMessagesToQbbs, 30);
    ScratchDir out;
    const std::string table = s.dir.Path("config.bbs");
    Process first(Slowed(s), s.dir.dir(), out, "first");
    bool skip = false;
    if (const std::string why = WaitUntilTableLoaded(first, s, &skip); !why.empty()) {
      if (skip) GTEST_SKIP() << why;
      FAIL() << why;
    }
    std::string saved = s.dir.Read("config.bbs");
    if (edited) {
      saved.replace(s.layout.slot_at(2) + s.layout.name_at, 1 + kSysopEdit.size(),
                    char(kSysopEdit.size()) + kSysopEdit);
      for (auto& [name, content] : s.before) {
        if (name == "config.bbs") content = saved;
      }
    }
    s.dir.Write("config.bbs.new", saved);
    ASSERT_EQ(std::rename(s.dir.Path("config.bbs.new").c_str(), table.c_str()), 0);
    Process second({ECHOFORGE_BINARY}, s.dir.dir(), out, "second");
    const int code_first = first.Wait(), code_second = second.Wait();
    EXPECT_EQ(code_first, edited ? 2 : 1) << first.Out() << first.Err();
    EXPECT_EQ(code_second, edited ? 1 : 0) << second.Out() << second.Err();
    EXPECT_TRUE(Contains(second.Out(), "Waiting for another run to finish with `" +
                                           fs::canonical(table).string() + "` ...\n"))
        << second.Out();
    std::vector<CreatedArea> areas = ExpectConsistent(s);
    std::sort(areas.begin(), areas.end());
    EXPECT_EQ(areas.size(), 33u);
    std::vector<CreatedArea> reported = ReportedAreas((edited ? second : first).Out());
    std::sort(reported.begin(), reported.end());
    EXPECT_EQ(reported, areas) << "the areas reported, and what the table holds";
    if (edited) {
      EXPECT_TRUE(Contains(first.Out(), "\nThe table `" + table +
                                            "` was changed while this run "
                                            "worked; nothing is changed. Run again.\n"))
          << first.Out();
      EXPECT_EQ(Slot(s, 2), kSysopEdit);
    } else {
      EXPECT_TRUE(ReportedAreas(second.Out()).empty()) << second.Out();
    }
    ++trials;
    if (::testing::Test::HasFailure()) return;
  }
  std::printf("%d tables saved by rename during a run, every second run waited\n", trials);
}

// An editor writes into the table while a run works: into a free slot the
// run gives one of its areas, or a tag of the run into a slot it does not
// take. The run finds it before its commit and changes nothing, and the
// sysop's entry stays; a rerun then makes the areas around it. An edit of
// a slot the run does not touch is simply kept.
TEST(SlotEditedDuringARun, NothingOfTheRunIsMadeAndTheEditStays) {
  if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
  struct Case {
    std::size_t slot;
    std::string name;
    int code;  // of the run the edit came in
  };
  // The run gives out slots 2 and 4 to 35 to its 33 tags.
  const Case cases[] = {
      {2, kSysopEdit, 2},       {4, kSysopEdit, 2},   {17, kSysopEdit, 2}, {30, kSysopEdit, 2},
      {35, kSysopEdit, 2},      {100, kSysopEdit, 1},  // a slot the run leaves alone
      {100, "NEW.ECHO.029", 2},                        // the run's last tag, elsewhere
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("slot " + std::to_string(c.slot) + " gets " + c.name);
    Scenario s(kMessagesToQbbs, 30);
    ScratchDir out;
    const std::string table = s.dir.Path("config.bbs");
    Process run(Slowed(s), s.dir.dir(), out, "run");
    bool skip = false;
    if (const std::string why = WaitUntilTableLoaded(run, s, &skip); !why.empty()) {
      if (skip) GTEST_SKIP() << why;
      FAIL() << why;
    }
    s.EditSlot(c.slot, c.name);
    const int code = run.Wait();
    EXPECT_EQ(code, c.code) << run.Out() << run.Err();
    EXPECT_EQ(Slot(s, c.slot), c.name);
    if (c.code == 2) {
      EXPECT_TRUE(Contains(run.Out(), "\nThe table `" + table +
                                          "` was changed while this run worked; nothing is "
                                          "changed. Run again.\n"))
          << run.Out();
      EXPECT_EQ(ChangedFiles(s), std::vector<std::string>{});
    }
    Process rerun({ECHOFORGE_BINARY}, s.dir.dir(), out, "rerun");
    const int rerun_code = rerun.Wait();
    EXPECT_EQ(rerun_code, c.code == 2 ? 1 : 0) << rerun.Out() << rerun.Err();
    const std::vector<CreatedArea> areas = ExpectConsistent(s);
    EXPECT_EQ(areas.size(), c.name == kSysopEdit ? 33u : 32u);
    for (const CreatedArea& a : areas) EXPECT_NE(std::size_t(a.number), c.slot) << a.tag;
    EXPECT_EQ(Slot(s, c.slot), c.name);
    if (::testing::Test::HasFailure()) return;
  }
}

// A run killed at its first write to the table, its commit durable in the
// journal and nothing of it made; then an editor fills the slot the journal
// gives one of its areas. The next run keeps the sysop's entry, says so,
// gives that area no entry anywhere and finishes the others.
TEST(RecordedSlotEditedAfterAKill, TheEditStaysAndTheOtherAreasAreFinished) {
  if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
  for (const std::size_t area : {0, 1, 2}) {
    SCOPED_TRACE("area " + std::to_string(area));
    Scenario s(kMessagesToQbbs);
    ScratchDir out;
    const std::string table = s.dir.Path("config.bbs");
    // -P: only the calls on the table are traced, and so counted.
    Process killed({"strace", "-f", "-o", "/dev/null", "-P", fs::canonical(table).string(), "-e",
                    "trace=write", "-e", "inject=write:signal=SIGKILL:when=1", ECHOFORGE_BINARY},
                   s.dir.dir(), out, "killed");
    const int code = killed.Wait();
    if (const std::string why = StraceRefusal(killed); !why.empty() && killed.Out().empty()) {
      GTEST_SKIP() << "strace cannot kill a run here: " << why;
    }
    ASSERT_TRUE(code != 0 && code != 1) << "not killed: " << killed.Out();
    const std::vector<CreatedArea> planned = ReportedAreas(killed.Out());
    ASSERT_EQ(planned.size(), 3u) << killed.Out();
    ASSERT_FALSE(HoldsNoCommit(s.dir, "config.bbs-journal")) << "the commit is not in the journal";
    ASSERT_EQ(ChangedFiles(s, true), std::vector<std::string>{}) << "made before the kill";

    const CreatedArea taken = planned[area];
    s.EditSlot(std::size_t(taken.number), kSysopEdit);
    Process next({ECHOFORGE_BINARY}, s.dir.dir(), out, "next");
    const int next_code = next.Wait();
    EXPECT_TRUE(next_code == 0 || next_code == 1) << next_code << next.Out() << next.Err();
    const std::string report = next.Out();
    EXPECT_TRUE(Contains(report, "`" + table +
                                     "` changed since the run that was interrupted: "
                                     "the entry of " +
                                     taken.tag + " is not made\n"))
        << report;
    std::vector<CreatedArea> others = planned;
    others.erase(others.begin() + std::ptrdiff_t(area));
    EXPECT_EQ(ReportedAreas(report), others) << report;
    EXPECT_EQ(Slot(s, std::size_t(taken.number)), kSysopEdit);
    // Its slot gone, the table has no free slot left for the tag.
    EXPECT_TRUE(Contains(report, "Your config-file is full! No area for " + taken.tag + "."))
        << report;
    std::vector<CreatedArea> areas = ExpectConsistent(s);
    std::sort(areas.begin(), areas.end());
    EXPECT_EQ(areas, others);
    for (const std::string& list : s.OutputFiles()) {
      EXPECT_FALSE(Contains(s.dir.Read(list), taken.tag)) << list;
    }
    EXPECT_FALSE(fs::exists(s.dir.Path("dut/" + taken.tag)));
    if (::testing::Test::HasFailure()) return;
  }
}

// A small ext4 file system on a loop device, mounted for one test and
// unmounted (its loop device freed with it) at the end.
class Ext4Disk {
 public:
  // Empty when mounted; otherwise why not.
  std::string Mount(const ScratchDir& work, std::size_t bytes) {
    if (::geteuid() != 0) return "mounting a loop device needs root";
    // Root's tools may lie outside a test's PATH.
    std::string mkfs = "mkfs.ext4";
    for (const char* at : {"/sbin/mkfs.ext4", "/usr/sbin/mkfs.ext4"}) {
      if (!Have("mkfs.ext4") && fs::exists(at)) mkfs = at;
    }
    if (mkfs == "mkfs.ext4" && !Have("mkfs.ext4")) return "mkfs.ext4 is not installed";
    if (!Have("mount")) return "mount is not installed";
    const std::string image = work.Path("ext4.img");
    std::ofstream(image, std::ios::binary).close();
    fs::resize_file(image, bytes);
    // 1 KiB blocks and none kept for root: the disk is full for the run
    // when the filler says so.
    Process mkfs_run({mkfs, "-q", "-F", "-b", "1024", "-m", "0", image}, work.dir(), work, "mkfs");
    if (mkfs_run.Wait() != 0) return "mkfs.ext4 failed: " + mkfs_run.Err();
    point_ = work.Path("disk");
    fs::create_directory(point_);
    Process mount({"mount", "-o", "loop", "-t", "ext4", image, point_}, work.dir(), work, "mount");
    if (mount.Wait() != 0) {
      return "this machine does not allow mounting an ext4 image: " + mount.Err();
    }
    mounted_ = true;
    return "";
  }
  ~Ext4Disk() {
    if (mounted_ && ::umount(point_.c_str()) != 0) {
      ADD_FAILURE() << "cannot unmount " << point_ << ": " << std::strerror(errno);
    }
  }
  const std::string& point() const { return point_; }

 private:
  std::string point_;
  bool mounted_ = false;
};

// Fills the disk with `path`: writes until no byte more fits, synced, so
// that delayed allocation has given back what it held in reserve. Returns
// the length written.
std::size_t FillUp(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  std::size_t length = 0;
  const std::string chunk(65536, 'F');
  for (int round = 0; round < 3; ++round) {
    for (std::size_t size = chunk.size(); size >= 1; size /= 4) {
      while (::write(fd, chunk.data(), size) == ssize_t(size)) length += size;
      ::lseek(fd, off_t(length), SEEK_SET);  // a short write is taken back
      if (::ftruncate(fd, off_t(length)) != 0) break;
    }
    ::fsync(fd);
  }
  ::close(fd);
  return length;
}

// A full ext4 disk, freed 2 KiB at a time with a run after each step: on
// ext4 making a directory fails for want of space (a tmpfs never shows
// that), and that is a stop like any other write, which the journal
// finishes later. No run may report an entry lost, and at the end every
// area of the table has all its entries, its Dutchie line and directory
// among them.
TEST(FullExt4Disk, FreedIn2KiBStepsTheDutchieListEndsComplete) {
  for (const ScenarioKind kind : {kMessagesToQbbs, kDbridgeToRa}) {
    SCOPED_TRACE(Named(kind));
    ScratchDir work;
    Ext4Disk disk;
    if (const std::string why = disk.Mount(work, 4 << 20); !why.empty()) GTEST_SKIP() << why;
    int stops = 0, directory_stops = 0;
    {
      Scenario s(kind, 12, disk.point());
      const std::string filler = s.dir.Path("filler");
      std::size_t length = FillUp(filler);
      ASSERT_GT(length, 0u);
      const FullDiskRuns runs = RunUntilThrough(
          s, 1000,
          [&] {
            if (length < 2048) return false;
            length -= 2048;
            EXPECT_EQ(::truncate(filler.c_str(), off_t(length)), 0) << std::strerror(errno);
            return true;
          },
          [&](const Process& run) {
            if (Contains(run.Err(), "making the directory `" + s.dir.Path("dut/"))) {
              ++directory_stops;
            }
          });
      stops = runs.stops;
      const std::string& reports = runs.reports;
      EXPECT_FALSE(Contains(reports, "No entry for")) << reports;
      EXPECT_EQ(ExpectConsistentAfter(s, reports).size(), 15u);
    }
    std::printf("%d runs stopped by the full disk, %d of them at a Dutchie directory\n", stops,
                directory_stops);
    EXPECT_GT(directory_stops, 0) << "no run stopped at a directory";
    if (::testing::Test::HasFailure()) return;
  }
}

// The fsyncs of one run, counted by strace; *code is its exit, *err what
// it wrote on standard error.
int CountFsyncs(const Scenario& s, const ScratchDir& out, int* code, std::string* err) {
  const std::string counts = out.Path("counts");
  Process run({"strace", "-f", "-c", "-o", counts, "-e", "trace=fsync,fdatasync", ECHOFORGE_BINARY},
              s.dir.dir(), out, "counted");
  *code = run.Wait();
  *err = run.Err();
  // The summary: "% time  seconds  usecs/call  calls  [errors]  syscall".
  int calls = 0;
  std::istringstream table(Process::Read(counts));
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string w; fields >> w;) f.push_back(w);
    if (f.size() >= 5 && (f.back() == "fsync" || f.back() == "fdatasync")) calls += std::stoi(f[3]);
  }
  return calls;
}

std::vector<std::string> MailWithNewTags(int n) {
  std::vector<std::string> tags = {"FIDONEWS"};
  for (int i = 0; i < n; ++i) {
    char tag[24];
    std::snprintf(tag, sizeof tag, "COUNT.E.%03d", i);  // one Dutchie directory each
    tags.push_back(tag);
  }
  return tags;
}

// The directory of a name in the tree, "" for the tree's own.
std::string Parent(const std::string& name) { return name.substr(0, name.rfind('/') + 1); }

// The fsyncs of a run with every output and a log, for 0, 1, 10 and 60 new
// areas. A run syncs each file it writes (those its control file names,
// and the journal) once, the journal and the log once more (the journal
// once emptied, the log at the end), and each directory it may make a name
// in once, whatever the number of areas; a run that makes nothing only
// brings its log to disk, and a first run the directory of the names it
// made. A run that makes the journal and the log in one directory syncs
// that directory once for both: within the bound too.
TEST(Fsyncs, PerRunBoundedWhateverTheNumberOfAreas) {
  if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
  std::map<int, int> first, later;
  for (const int n : {0, 1, 10, 60}) {
    SCOPED_TRACE(std::to_string(n) + " new areas");
    for (const bool fresh : {true, false}) {
      Scenario s(kMessagesToQbbs, 60);
      ScratchDir out;
      if (!fresh) {
        // An earlier run made the journal and the log, and nothing else.
        s.SetMail(MailWithNewTags(0));
        Process earlier({ECHOFORGE_BINARY}, s.dir.dir(), out, "earlier");
        ASSERT_EQ(earlier.Wait(), 0) << earlier.Out();
        ASSERT_TRUE(s.dir.Exists("config.bbs-journal") && s.dir.Exists("run.log"));
      }
      s.SetMail(MailWithNewTags(n));
      int code = 0;
      std::string err;
      const int fsyncs = CountFsyncs(s, out, &code, &err);
      if (code != 0 && code != 1 && err.starts_with("strace:")) {
        GTEST_SKIP() << "strace cannot count here: " << err;
      }
      EXPECT_EQ(code, n > 0 ? 1 : 0) << Process::Read(out.Path("counted.out"));
      EXPECT_EQ(ExpectConsistent(s).size(), std::size_t(n));
      (fresh ? first : later)[n] = fsyncs;
      // The journal and the log are made in their directories, the Dutchie
      // directories in the Dutpath.
      const std::string log = s.ControlValue("Log:");
      const std::set<std::string> twice = {s.journal(), log};
      const std::set<std::string> first_names = {Parent(s.journal()), Parent(log)};
      std::set<std::string> directories = first_names;
      directories.insert(s.ControlValue("Dutpath:"));
      // Nothing made: the log, and a first run the names it made.
      const std::size_t bound = n == 0
                                    ? 1 + (fresh ? first_names.size() : 0)
                                    : s.WrittenFiles().size() + twice.size() + directories.size();
      EXPECT_LE(std::size_t(fsyncs), bound) << (fresh ? "a first run" : "a later run");
    }
  }
  // Each file once: the number of areas changes nothing.
  EXPECT_EQ(later[10], later[1]);
  EXPECT_EQ(later[60], later[1]);
  EXPECT_EQ(first[10], first[1]);
  EXPECT_EQ(first[60], first[1]);
  std::printf("fsyncs for 0, 1, 10, 60 new areas: first run %d %d %d %d, later run %d %d %d %d\n",
              first[0], first[1], first[10], first[60], later[0], later[1], later[10], later[60]);
  for (const int n : {0, 1, 10, 60}) {
    ::testing::Test::RecordProperty("first_run_fsyncs_" + std::to_string(n), first[n]);
    ::testing::Test::RecordProperty("later_run_fsyncs_" + std::to_string(n), later[n]);
  }
}

}  // namespace
}  // namespace echoforge::testing
