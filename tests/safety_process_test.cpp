// What a run as root must never do in a tree that others can write, shown
// on real processes: follow another user's link out of the tree, open a
// device, make a Dutchie directory where a link was planted as it worked,
// lose or tear lines of a log it shares, or die of a signal. Every wait is
// bounded; what the machine does not allow is skipped with the reason.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "commit/areas_record.h"
#include "support/consistency.h"
#include "support/fixtures.h"
#include "support/process.h"
#include "support/scenario.h"
#include "support/scratch.h"

namespace echoforge::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Planted names.

enum class Plant {
  kForeignLink,       // another user's link to a root file outside the tree
  kOwnLink,           // the run's user's own link, to a file of the sysop's
  kTheirOwnFileLink,  // another user's link to that user's own file
  kForeignDangling,   // another user's link to a name outside the tree where nothing is
  kForeignHardLink,   // a second name, in the tree, of another user's file outside it
  kDevice,            // the run's user's link to /dev/ptmx
};

struct PlantedCase {
  const char* what;
  const char* name;  // in the tree
  Plant plant;
  int exit_code;
  // The report's line; @ stands for the name as the control file has it.
  const char* line;
  ScenarioKind kind = kMessagesToQbbs;
};

constexpr char kForeignRefused[] =
    "I can`t use `@`: it is a link of another user to a file that is not theirs. Nothing is "
    "changed.";
constexpr char kForeignLog[] =
    "I can`t write the log `@` (it is a link of another user to a file that is not theirs); the "
    "run "
    "goes on without it";

const PlantedCase kPlantedCases[] = {
    {"another user's link at the log", "run.log", Plant::kForeignLink, 1, kForeignLog},
    {"another user's link at the Areas list", "areas.lst", Plant::kForeignLink, 2, kForeignRefused},
    {"another user's link at the Dutchie list", "dutchie.lst", Plant::kForeignLink, 2,
     kForeignRefused},
    {"another user's link at the table", "config.bbs", Plant::kForeignLink, 2, kForeignRefused},
    {"another user's link at the folder file", "folder.fd", Plant::kForeignLink, 2,
     kForeignRefused},
    {"another user's link at the Tosscan records", "ts/areafile.fd", Plant::kForeignLink, 2,
     kForeignRefused},
    {"another user's link at the Tosscan index", "ts/areafile.fdx", Plant::kForeignLink, 2,
     kForeignRefused},
    {"another user's link at the Dutpath directory", "dut", Plant::kForeignLink, 2,
     "I can`t use `@` in `Dutpath:`: `#` is a link of another user to a directory that is not "
     "theirs. Nothing is changed."},
    {"the run's user's own link at the Areas list", "areas.lst", Plant::kOwnLink, 1, nullptr},
    {"the run's user's own link at the table", "config.bbs", Plant::kOwnLink, 1, nullptr},
    {"another user's link to their own Areas list", "areas.lst", Plant::kTheirOwnFileLink, 1,
     nullptr},
    {"another user's dangling link at the log", "run.log", Plant::kForeignDangling, 1,
     "I can`t write the log `@` (Too many levels of symbolic links); the run goes on without it"},
    {"another user's dangling link at the Dutpath directory", "dut", Plant::kForeignDangling, 1,
     nullptr},
    {"a second name of another user's file at the Areas list", "areas.lst", Plant::kForeignHardLink,
     2, "I can`t use `@`: it is another user's file with further names. Nothing is changed."},
    {"a second name of another user's file at the log", "run.log", Plant::kForeignHardLink, 1,
     "I can`t write the log `@` (it is another user's file with further names); the run goes on "
     "without it"},
    {"a link to /dev/ptmx at the log", "run.log", Plant::kDevice, 1,
     "I can`t write the log `@` (it is not a regular file); the run goes on without it"},
    {"a link to /dev/ptmx at the Areas list", "areas.lst", Plant::kDevice, 2,
     "I can`t use `@`: it is not a regular file. Nothing is changed."},
    {"a link to /dev/ptmx at the journal", "config.bbs-journal", Plant::kDevice, 2,
     "I can`t use the journal `@`: it is a symbolic link. Nothing is changed."},
    // What the run only reads is read for the sysop: root must not read
    // through another user's link what that user may not.
    {"another user's link at the control file", "echoforg.ctl", Plant::kForeignLink, 2,
     "I can`t use `@`: it is a link of another user to a file that is not theirs."},
    {"another user's link at the D'Bridge list", "dbridge.aa1", Plant::kForeignLink, 2,
     kForeignRefused, kDbridgeToRa},
    {"the run's user's own link at the D'Bridge list", "dbridge.aa1", Plant::kOwnLink, 1, nullptr,
     kDbridgeToRa},
};

// The lines of an strace -y log that show a file opened outside the tree
// (anything under `outside`) or the device. A descriptor opened O_PATH only
// names a place, as a look at a name does (the walk's steps, and the link
// rule's look at what a link leads to): it opens no file and reads nothing.
std::vector<std::string> OpenedOutside(const std::string& trace, const std::string& outside) {
  std::vector<std::string> found;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (Contains(line, "O_PATH")) continue;
    if (Contains(line, outside) || Contains(line, "ptmx") || Contains(line, "/dev/pts")) {
      found.push_back(line);
    }
  }
  return found;
}

// Each name, planted in a scenario as another user where the rule depends
// on it, and run as root under strace: the exit code and the report's
// line; no file outside the tree is opened (strace -y shows what each
// opened descriptor is), and everything outside it stays as it was, byte
// for byte, owner and mode; a refused run changes nothing in the tree, one
// that goes on leaves every file consistent.
TEST(PlantedNames, AreRefusedUnlessTheirOwnerMayWriteWhatTheyLeadTo) {
  if (const std::string why = CannotPlantAsAnotherUser(); !why.empty()) GTEST_SKIP() << why;
  if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
  for (const PlantedCase& c : kPlantedCases) {
    SCOPED_TRACE(c.what);
    Scenario s(c.kind);
    ScratchDir victims, sysop, out;
    const std::string planted = s.dir.Path(c.name);
    const bool dir = std::string(c.name) == "dut";
    const std::string old = s.Original(c.name) == "<none>" ? "a file of root's, outside the tree\n"
                                                           : s.Original(c.name);
    switch (c.plant) {
      case Plant::kForeignLink:
        if (dir) {
          victims.MakeDir("dir");
          victims.Write("dir/keep", "root's own\n");
          Link(victims.Path("dir"), planted, kOtherUser);
        } else {
          victims.Write("file", old);
          Link(victims.Path("file"), planted, kOtherUser);
        }
        break;
      case Plant::kOwnLink:
        sysop.Write("file", old);
        Link(sysop.Path("file"), planted, 0);
        break;
      case Plant::kTheirOwnFileLink:
        sysop.Write("file", old);
        ASSERT_EQ(::chown(sysop.Path("file").c_str(), kOtherUser, kOtherUser), 0);
        Link(sysop.Path("file"), planted, kOtherUser);
        break;
      case Plant::kForeignDangling: Link(victims.Path("nothing"), planted, kOtherUser); break;
      case Plant::kForeignHardLink:
        victims.Write("file", old);
        ASSERT_EQ(::chown(victims.Path("file").c_str(), kOtherUser, kOtherUser), 0);
        fs::remove(planted);
        ASSERT_EQ(::link(victims.Path("file").c_str(), planted.c_str()), 0) << std::strerror(errno);
        break;
      case Plant::kDevice: Link("/dev/ptmx", planted, 0); break;
    }
    const auto victims_before = Tree(victims.dir());
    const auto tree_before = Tree(s.dir.dir());
    const std::string trace = out.Path("trace");
    Process run({"strace", "-f", "-y", "-o", trace, "-e", "trace=open,openat,openat2,creat",
                 ECHOFORGE_BINARY},
                s.dir.dir(), out, "run");
    const int code = run.Wait();
    if (run.Err().starts_with("strace:")) GTEST_SKIP() << "strace cannot trace here: " << run.Err();
    EXPECT_EQ(code, c.exit_code) << run.Out() << run.Err();
    if (c.line != nullptr) {
      std::string line = c.line;
      std::string named = dir ? s.dir.Path("dut/") : planted;
      if (std::string(c.name) == "config.bbs-journal") {
        named = fs::canonical(s.dir.Path("config.bbs")).string() + "-journal";
      }
      if (std::string(c.name) == "echoforg.ctl") named = c.name;  // found in the directory
      line.replace(line.find('@'), 1, named);
      // The part of the path that is the link, as the line names it.
      if (const std::size_t part = line.find('#'); part != std::string::npos) {
        line.replace(part, 1, s.dir.Path(c.name));
      }
      EXPECT_TRUE(HasLine(run.Out(), line)) << "wanted: " << line << "\n" << run.Out();
    }
    EXPECT_EQ(Differences(victims_before, Tree(victims.dir())), std::vector<std::string>())
        << "something outside the tree changed";
    for (const std::string& line : OpenedOutside(Process::Read(trace), WithoutSlash(victims))) {
      ADD_FAILURE() << "opened outside the tree: " << line;
    }
    if (c.exit_code == 2) {
      auto tree = Tree(s.dir.dir());
      tree.erase("run.log");  // the run's own log has the refusal
      auto was = tree_before;
      was.erase("run.log");
      const std::string journal = s.table + "-journal";
      if (tree.count(journal) && HoldsNoCommit(s.dir, journal)) {
        tree.erase(journal);  // made, and kept: it holds no commit
      }
      EXPECT_EQ(Differences(was, tree), std::vector<std::string>())
          << "a refused run changed the tree";
    } else {
      ExpectConsistent(s, ReportedLost(s, run.Out()));
      if (c.kind.source == Source::kMessages) {
        EXPECT_TRUE(HasLine(run.Out(), "New area: NEWONE, used as Area 2")) << run.Out();
      } else {  // the list was read through the link
        EXPECT_TRUE(Contains(run.Out(), "New area: ")) << run.Out();
      }
    }
    const bool written = std::string(c.name) != "dbridge.aa1";
    if (written && (c.plant == Plant::kOwnLink || c.plant == Plant::kTheirOwnFileLink)) {
      EXPECT_TRUE(fs::is_symlink(planted)) << "the link was replaced by a file";
      EXPECT_NE(sysop.Read("file"), old) << "the run did not work through the link";
    }
    if (c.plant == Plant::kForeignDangling && dir) {
      for (const char* tag : {"NEWONE", "NEWTWO", "NEWTHREE"}) {
        EXPECT_TRUE(Contains(run.Out(), "No entry for " + std::string(tag) + " in `" +
                                            s.dir.Path("dutchie.lst") + "`: its directory"))
            << run.Out();
      }
    }
  }
}

// --list only reads the table, and shows its names: through another user's
// link it would show root's file to that user's tree.
TEST(PlantedNames, TheListingFollowsNoLinkOfAnotherUser) {
  if (const std::string why = CannotPlantAsAnotherUser(); !why.empty()) GTEST_SKIP() << why;
  Scenario s(kMessagesToQbbs);
  ScratchDir victims, out;
  victims.Write("file", s.Original("config.bbs"));
  Link(victims.Path("file"), s.dir.Path("config.bbs"), kOtherUser);
  Process run({ECHOFORGE_BINARY, "--list"}, s.dir.dir(), out, "list");
  EXPECT_EQ(run.Wait(), 2) << run.Out() << run.Err();
  EXPECT_TRUE(HasLine(run.Out(), "I can`t use `" + s.dir.Path("config.bbs") +
                                     "`: it is a link of another user to a file that is not "
                                     "theirs. Nothing is changed."))
      << run.Out();
}

// ---------------------------------------------------------------------------
// The Dutchie race.

// Another user, in a process of its own, who plants names when told: the
// test watches the run and says when, so that the name lands in the
// window it means.
class Planter {
 public:
  enum Command : char { kLink = 'L', kReplaceByLink = 'R' };

  // Plants links to `target` at `name`, as uid 65534.
  Planter(const std::string& target, const std::string& name) {
    int to[2], from[2];
    if (::pipe(to) != 0 || ::pipe(from) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only system calls between fork and exit.
      ::close(to[1]);
      ::close(from[0]);
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
          ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
        ::_exit(3);
      }
      char command = 0;
      if (::read(to[0], &command, 1) != 1) ::_exit(0);
      // Our directory made, in a directory anyone may write (not sticky):
      // any user may remove it while it is empty, and put a link there.
      if (command == kReplaceByLink) (void)::rmdir(name.c_str());
      const char planted = ::symlink(target.c_str(), name.c_str()) == 0 ? '1' : '0';
      (void)::write(from[1], &planted, 1);
      ::_exit(0);
    }
    ::close(to[0]);
    ::close(from[1]);
    to_ = to[1];
    from_ = from[0];
  }
  ~Planter() {
    if (to_ >= 0) ::close(to_);
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Whether the link was planted.
  bool Plant(Command command) {
    const char c = command;
    if (::write(to_, &c, 1) != 1) return false;
    struct pollfd p = {from_, POLLIN, 0};
    char planted = 0;
    return ::poll(&p, 1, 5000) == 1 && ::read(from_, &planted, 1) == 1 && planted == '1';
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

// Whether a thread of the process is in (or held at the entry of) mkdir.
bool InMkdir(pid_t pid) {
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const std::string call = Process::Read(task.path().string() + "/syscall");
    if (call.starts_with(std::to_string(SYS_mkdir) + " ")) return true;
#ifdef SYS_mkdirat
    if (call.starts_with(std::to_string(SYS_mkdirat) + " ")) return true;
#endif
  }
  return false;
}

enum class Window {
  kJournalWritten,  // as soon as the journal holds the commit, unslowed
  kJournalSynced,   // the same, each fsync slowed: the link is there before the look
  kBeforeMkdir,     // between the look at the name and the mkdir
  kAfterMkdir,      // our directory made, removed and replaced by the link
};

struct RaceCase {
  const char* what;
  Window window;
  const char* reason;  // why the entry is lost, or nullptr: any reason (or won)
};

const RaceCase kRaceCases[] = {
    {"planted as the journal is written", Window::kJournalWritten, nullptr},
    {"planted while the journal's fsync is slowed", Window::kJournalSynced,
     "is taken by something this run did not make"},
    {"planted between the look and the mkdir", Window::kBeforeMkdir,
     "could not be made (File exists)"},
    {"our directory replaced by a link right after the mkdir", Window::kAfterMkdir,
     "was replaced as it was made"},
};

// Another user plants dut/NEWTAG -> a directory of root's outside the
// tree while the run makes the area: as soon as the journal holds the
// commit, with the run slowed by strace at the fsyncs, between the run's
// look at the name and its mkdir, and after the mkdir (our empty directory
// removed, a link in its place); five runs each. Never does the Dutchie
// list name a link, the victim directory gets nothing, and where the link
// won the report says the entry is lost, and why; every other file is
// consistent.
TEST(DutchieRace, APlantedLinkIsNeverListed) {
  if (const std::string why = CannotPlantAsAnotherUser(); !why.empty()) GTEST_SKIP() << why;
  if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
  const std::string exe = fs::canonical(ECHOFORGE_BINARY).string();
  int lost = 0, won = 0;
  for (const RaceCase& c : kRaceCases) {
    for (int trial = 0; trial < 5; ++trial) {
      SCOPED_TRACE(std::string(c.what) + ", trial " + std::to_string(trial));
      Scenario s(kMessagesToQbbs);
      s.SetMail({"FIDONEWS", "NEWTAG", "LOCAL"});  // one directory to make
      fs::permissions(s.dir.Path("dut"), fs::perms::all);
      fs::permissions(s.dir.dir(), fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
      ScratchDir victims, out;
      victims.MakeDir("dir");
      victims.Write("dir/keep", "root's own\n");
      const auto victims_before = Tree(victims.dir());
      const std::string planted = s.dir.Path("dut/NEWTAG");
      const std::string journal = fs::canonical(s.dir.Path("config.bbs")).string() + "-journal";
      Planter planter(victims.Path("dir"), planted);

      std::vector<std::string> argv = {"strace", "-f", "-o", "/dev/null"};
      switch (c.window) {
        case Window::kJournalWritten: argv.clear(); break;
        case Window::kJournalSynced:
          argv.insert(argv.end(), {"-e", "trace=fsync", "-e", "inject=fsync:delay_enter=30000"});
          break;
        case Window::kBeforeMkdir:
          argv.insert(argv.end(),
                      {"-e", "trace=mkdirat", "-e", "inject=mkdirat:delay_enter=100000"});
          break;
        case Window::kAfterMkdir:
          argv.insert(argv.end(),
                      {"-e", "trace=mkdirat", "-e", "inject=mkdirat:delay_exit=100000"});
          break;
      }
      argv.push_back(ECHOFORGE_BINARY);
      Process run(argv, s.dir.dir(), out, "run");
      bool link_planted = false, watched = false;
      const auto until = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
      while (!watched && Clock::now() < until && !run.Ended()) {
        struct stat st;
        switch (c.window) {
          case Window::kJournalWritten:
          case Window::kJournalSynced:
            // The commit behind the record at the journal's head.
            watched = ::stat(journal.c_str(), &st) == 0 &&
                      std::size_t(st.st_size) > AreasRecordLayout::kSize;
            break;
          case Window::kBeforeMkdir:
            for (const pid_t pid : ChildrenRunning(run.pid(), exe))
              watched = watched || InMkdir(pid);
            break;
          case Window::kAfterMkdir:
            watched = ::lstat(planted.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            break;
        }
        if (!watched && c.window != Window::kJournalWritten) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      }
      if (watched) {
        link_planted = planter.Plant(c.window == Window::kAfterMkdir ? Planter::kReplaceByLink
                                                                     : Planter::kLink);
      }
      const int code = run.Wait();
      if (run.Err().starts_with("strace:"))
        GTEST_SKIP() << "strace cannot slow a run here: " << run.Err();
      EXPECT_EQ(code, 1) << run.Out() << run.Err();
      EXPECT_TRUE(HasLine(run.Out(), "New area: NEWTAG, used as Area 2")) << run.Out();
      // No line of the list may name a link (nor anything but a directory of ours).
      const std::string list = s.dir.Read("dutchie.lst");
      EXPECT_TRUE(list.starts_with("old line\r\n")) << list;
      const bool listed = Contains(list, s.dir.Path("dut/NEWTAG "));
      if (listed) {
        struct stat st;
        EXPECT_TRUE(::lstat(planted.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0)
            << "the Dutchie list names " << planted << ", which is no directory of root's";
      }
      const std::string lost_line = "No entry for NEWTAG in `" + s.dir.Path("dutchie.lst") +
                                    "`: its directory `" + planted + "` ";
      const bool reported = Contains(run.Out(), lost_line);
      if (c.reason != nullptr) {
        EXPECT_TRUE(watched && link_planted) << "the link was not planted in the window";
        EXPECT_TRUE(HasLine(run.Out(), lost_line + c.reason)) << run.Out();
      }
      // Where the link stands, the entry is lost and said to be; where the
      // run's directory stands, it is listed.
      EXPECT_EQ(listed, !link_planted) << run.Out();
      EXPECT_EQ(reported, link_planted) << run.Out();
      EXPECT_EQ(Differences(victims_before, Tree(victims.dir())), std::vector<std::string>())
          << "the victim directory got something";
      ExpectConsistent(s, ReportedLost(s, run.Out()));
      (link_planted ? lost : won) += 1;
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::printf(
      "20 runs: the link planted in time %d times (the entry lost, said so), %d times too late\n",
      lost, won);
}

// ---------------------------------------------------------------------------
// The shared log.

constexpr int kWriterLines = 20000;
const std::string kMailerStart = "+ 25 Dec 12:00:00 MAIL the mailer's log begins\n";

std::string WriterLine(int n) {
  char line[64];
  std::snprintf(line, sizeof line, "+ 25 Dec 12:00:00 MAIL writer line %05d\n", n);
  return line;
}

// A mailer's writer: kWriterLines lines appended one write each (O_APPEND),
// in bursts of a hundred `pause` apart, so that they span the runs.
pid_t StartWriter(const std::string& log, std::chrono::microseconds pause) {
  std::vector<std::string> lines;
  for (int n = 0; n < kWriterLines; ++n) lines.push_back(WriterLine(n));
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0) ::_exit(2);
    const struct timespec t = {0, long(pause.count()) * 1000};
    for (int n = 0; n < kWriterLines; ++n) {
      if (::write(fd, lines[n].data(), lines[n].size()) != ssize_t(lines[n].size())) ::_exit(3);
      if (n % 100 == 99) ::nanosleep(&t, nullptr);
    }
    ::_exit(0);
  }
  return pid;
}

int WaitWriter(pid_t pid) {
  const auto until = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > until) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the writer did not end in time";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A log's lines split into ours (their mark and text, the trees' paths as
// <tree>), the writer's, and those that are neither: torn.
struct LogLines {
  std::multiset<std::string> ours;
  std::vector<int> writer;  // the numbers, in the log's order
  std::vector<std::string> torn;
  std::size_t first_ours = 0, last_ours = 0, first_writer = 0, last_writer = 0;
};

LogLines SplitLog(const std::string& log, const std::vector<const Scenario*>& trees) {
  static const std::regex kOurs(
      "([+!]) [0-3][0-9] (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
      "[0-2][0-9]:[0-5][0-9]:[0-5][0-9] EFRG ([^\r]*)");
  static const std::regex kWriter("\\+ 25 Dec 12:00:00 MAIL writer line ([0-9]{5})");
  LogLines split;
  if (!log.empty() && !log.ends_with('\n')) split.torn.push_back("(no line end at the end)");
  std::size_t index = 0;
  for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos;
       at = end + 1, ++index) {
    const std::string line = log.substr(at, end - at);
    std::smatch m;
    if (line + "\n" == kMailerStart && index == 0) continue;
    if (std::regex_match(line, m, kWriter)) {
      split.writer.push_back(std::stoi(m[1]));
      if (split.writer.size() == 1) split.first_writer = index;
      split.last_writer = index;
    } else if (std::regex_match(line, m, kOurs)) {
      std::string text = m[1].str() + " " + m[3].str();
      for (const Scenario* s : trees) {
        for (std::size_t p; (p = text.find(s->dir.dir())) != std::string::npos;) {
          text.replace(p, s->dir.dir().size(), "<tree>/");
        }
      }
      if (split.ours.empty()) split.first_ours = index;
      split.last_ours = index;
      split.ours.insert(text);
    } else {
      split.torn.push_back(line);
    }
  }
  return split;
}

void UseLog(Scenario& s, const std::string& log) {
  std::string control = s.dir.Read("echoforg.ctl");
  const std::string own = "Log: " + s.dir.Path("run.log");
  control.replace(control.find(own), own.size(), "Log: " + log);
  s.dir.Write("echoforg.ctl", control);
  for (auto& [name, content] : s.before) {
    if (name == "echoforg.ctl") content = control;
  }
}

// Two runs on two tables whose control files name one log, and a mailer
// appending 20 000 lines to it one write each, all at once, twenty times:
// every line of every writer is there, whole; the mailer's in its order,
// ours exactly those of two runs alone, in the log's format.
TEST(SharedLog, TwoRunsAndAMailerLoseAndTearNothing) {
  // What one run alone writes into its log, and how long it takes.
  std::multiset<std::string> one_run;
  std::chrono::microseconds length;
  {
    Scenario solo(kMessagesToQbbs, 150, "", 10);
    ScratchDir out;
    const auto start = Clock::now();
    Process run({ECHOFORGE_BINARY}, solo.dir.dir(), out, "solo");
    ASSERT_EQ(run.Wait(), 1) << run.Out() << run.Err();
    length = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
    const LogLines lines = SplitLog(solo.dir.Read("run.log"), {&solo});
    ASSERT_TRUE(lines.torn.empty()) << lines.torn.front();
    one_run = lines.ours;
    ASSERT_GT(one_run.size(), 150u);
  }
  int interleaved = 0;
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    Scenario a(kMessagesToQbbs, 150, "", 10), b(kMessagesToQbbs, 150, "", 10);
    ScratchDir logs, out;
    const std::string log = logs.Path("mailer.log");
    logs.Write("mailer.log", kMailerStart);
    UseLog(a, log);
    UseLog(b, log);
    const pid_t writer = StartWriter(log, length / 200);
    Process run_a({ECHOFORGE_BINARY}, a.dir.dir(), out, "a");
    Process run_b({ECHOFORGE_BINARY}, b.dir.dir(), out, "b");
    EXPECT_EQ(run_a.Wait(), 1) << run_a.Out() << run_a.Err();
    EXPECT_EQ(run_b.Wait(), 1) << run_b.Out() << run_b.Err();
    EXPECT_EQ(WaitWriter(writer), 0);
    const std::string text = logs.Read("mailer.log");
    EXPECT_TRUE(text.starts_with(kMailerStart));
    const LogLines lines = SplitLog(text, {&a, &b});
    for (std::size_t i = 0; i < lines.torn.size() && i < 5; ++i)
      ADD_FAILURE() << "torn: " << lines.torn[i];
    std::vector<int> all(kWriterLines);
    for (int n = 0; n < kWriterLines; ++n) all[std::size_t(n)] = n;
    EXPECT_TRUE(lines.writer == all) << "the mailer's lines: " << lines.writer.size() << " of "
                                     << kWriterLines << ", or not in order";
    std::multiset<std::string> two_runs = one_run;
    two_runs.insert(one_run.begin(), one_run.end());
    if (lines.ours != two_runs) {
      std::vector<std::string> missing, extra;
      std::set_difference(two_runs.begin(), two_runs.end(), lines.ours.begin(), lines.ours.end(),
                          std::back_inserter(missing));
      std::set_difference(lines.ours.begin(), lines.ours.end(), two_runs.begin(), two_runs.end(),
                          std::back_inserter(extra));
      ADD_FAILURE() << "our lines: " << lines.ours.size() << " of " << two_runs.size() << "; "
                    << missing.size() << " missing (first: " << (missing.empty() ? "" : missing[0])
                    << "), " << extra.size()
                    << " not of a run alone (first: " << (extra.empty() ? "" : extra[0]) << ")";
    }
    if (lines.first_ours > lines.first_writer && lines.last_ours < lines.last_writer) ++interleaved;
    ExpectConsistent(a);
    ExpectConsistent(b);
    if (::testing::Test::HasFailure()) return;
  }
  std::printf(
      "20 times two runs and a mailer: nothing lost or torn; in %d the runs' lines lay "
      "among the mailer's\n",
      interleaved);
  EXPECT_GT(interleaved, 0) << "the writers never wrote at once";
}

// The mailer makes the log while a run is opening it: the run is held by
// strace at each of its looks at the log's name before it makes the file
// (the name found free each time), the mailer makes the log meanwhile and
// writes its first line; the run must append to the file the mailer made,
// all its lines, rather than go on without its log.
TEST(SharedLog, MadeByTheMailerWhileARunOpensIt) {
  if (!Have("strace")) GTEST_SKIP() << "strace is not installed";
  // The looks a run takes at a log that is not there (each an openat of
  // the name relative to its directory, which fails), numbered among the
  // run's openat calls before the log is made, and what a run writes into
  // its log.
  std::vector<int> looks;
  std::multiset<std::string> one_run;
  {
    Scenario s(kMessagesToQbbs);
    ScratchDir out;
    Process run({"strace", "-o", out.Path("trace"), "-e", "trace=openat", ECHOFORGE_BINARY},
                s.dir.dir(), out, "looks");
    ASSERT_EQ(run.Wait(), 1) << run.Out() << run.Err();
    std::istringstream trace(Process::Read(out.Path("trace")));
    int call = 0;
    for (std::string line; std::getline(trace, line);) {
      if (!Contains(line, "openat(")) continue;
      ++call;
      if (!Contains(line, "\"run.log\"")) continue;
      if (Contains(line, "O_CREAT")) break;
      if (Contains(line, "ENOENT")) looks.push_back(call);
    }
    ASSERT_FALSE(looks.empty()) << Process::Read(out.Path("trace"));
    one_run = SplitLog(s.dir.Read("run.log"), {&s}).ours;
  }
  for (const int n : looks) {
    SCOPED_TRACE("held at openat " + std::to_string(n) + ", a look at the log's name");
    Scenario s(kMessagesToQbbs);
    ScratchDir out;
    const std::string log = s.dir.Path("run.log");
    Process run({"strace", "-o", out.Path("trace"), "-e", "trace=openat", "-e",
                 "inject=openat:delay_exit=3000000:when=" + std::to_string(n), ECHOFORGE_BINARY},
                s.dir.dir(), out, "run");
    const bool held = WaitUntilHeld(run, 20000);
    if (run.Ended() && run.Err().starts_with("strace:")) {
      GTEST_SKIP() << "strace cannot slow a run here: " << run.Err();
    }
    ASSERT_TRUE(held) << "the run was never held at its look at the log";
    {
      std::ofstream mailer(log, std::ios::app);
      mailer << kMailerStart;
    }
    EXPECT_EQ(run.Wait(), 1) << run.Out() << run.Err();
    const std::string trace = Process::Read(out.Path("trace"));
    EXPECT_TRUE(Contains(trace, "ENOENT (No such file or directory) (DELAYED)")) << trace;
    EXPECT_FALSE(Contains(run.Out(), "I can`t write the log")) << run.Out();
    const std::string text = s.dir.Read("run.log");
    EXPECT_TRUE(text.starts_with(kMailerStart)) << text;
    const LogLines lines = SplitLog(text, {&s});
    EXPECT_TRUE(lines.torn.empty()) << text;
    EXPECT_TRUE(lines.ours == one_run)
        << "our lines: " << lines.ours.size() << " of " << one_run.size() << "\n"
        << text;
    ExpectConsistent(s);
  }
}

// ---------------------------------------------------------------------------
// Signals.

// A signal mask of /proc/PID/status ("SigCgt:", "SigIgn:"), or 0.
uint64_t SignalMask(pid_t pid, const std::string& field) {
  const std::string status = Process::Read("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = status.find("\n" + field + ":");
  if (at == std::string::npos) return 0;
  return std::strtoull(status.c_str() + at + field.size() + 2, nullptr, 16);
}

bool Has(uint64_t mask, int signal) { return (mask >> (signal - 1)) & 1; }

// Waits until the program runs in the process and watches its interrupts
// (it catches SIGINT): a signal before that would meet the default action
// of any program. False when it ended first.
bool WaitUntilWatching(Process& run) {
  const std::string exe = fs::canonical(ECHOFORGE_BINARY).string();
  const auto until = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (Clock::now() < until && !run.Ended()) {
    std::error_code ec;
    if (fs::read_symlink("/proc/" + std::to_string(run.pid()) + "/exe", ec) == exe &&
        Has(SignalMask(run.pid(), "SigCgt"), SIGINT)) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return false;
}

// Sends the signal every millisecond until the process has ended; how many.
int SignalUntilEnded(Process& run, int signal) {
  int sent = 0;
  const auto until = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
  while (!run.Ended() && Clock::now() < until) {
    run.Signal(signal);
    ++sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return sent;
}

void IgnoreHangUp() { ::signal(SIGHUP, SIG_IGN); }

// nohup: a run started with SIGHUP ignored keeps it ignored, and a HUP
// every millisecond from its start to its end changes nothing: it goes on
// to the end and makes every area.
TEST(Signals, AHangUpIgnoredAtTheStartStaysIgnored) {
  Scenario s(kMessagesToQbbs, 150, "", 40);
  ScratchDir out;
  Process run({ECHOFORGE_BINARY, "-j", "1"}, s.dir.dir(), out, "nohup", -1, IgnoreHangUp);
  ASSERT_TRUE(WaitUntilWatching(run)) << run.Out() << run.Err();
  EXPECT_TRUE(Has(SignalMask(run.pid(), "SigIgn"), SIGHUP)) << "the run stopped ignoring SIGHUP";
  const int sent = SignalUntilEnded(run, SIGHUP);
  EXPECT_EQ(run.Wait(), 1) << run.Out() << run.Err();
  EXPECT_GT(sent, 10) << "the run ended before the hang-ups came";
  EXPECT_TRUE(run.Out().ends_with("\nDone ...\n")) << run.Out();
  EXPECT_FALSE(Contains(run.Out(), "Interrupted")) << run.Out();
  const std::vector<CreatedArea> areas = ExpectConsistent(s);
  EXPECT_EQ(areas.size(), 153u);
  std::printf("%d hang-ups sent to a run that ignores them; it made all 153 areas\n", sent);
}

// A SIGINT, or a SIGHUP, every millisecond from a random moment of a run
// (the first third of the runs from the start of the watch) until it has
// ended, thirty runs each: each ends interrupted (130, 129) or done (0, 1),
// never killed by a signal that came while it ended; a normal next run
// leaves every file consistent.
TEST(Signals, AnInterruptEveryMillisecondNeverKillsTheRun) {
  ScratchDir out;
  Scenario timed(kMessagesToQbbs, 40, "", 10);
  const auto start = Clock::now();
  Process whole({ECHOFORGE_BINARY}, timed.dir.dir(), out, "whole");
  ASSERT_EQ(whole.Wait(), 1);
  const auto length = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
  std::mt19937 rng(21);
  for (const int signal : {SIGINT, SIGHUP}) {
    int interrupted = 0;
    for (int trial = 0; trial < 30; ++trial) {
      SCOPED_TRACE(std::string(signal == SIGINT ? "SIGINT" : "SIGHUP") + ", trial " +
                   std::to_string(trial));
      Scenario s(kMessagesToQbbs, 40, "", 10);
      Process run({ECHOFORGE_BINARY}, s.dir.dir(), out, "run");
      if (!WaitUntilWatching(run)) {
        EXPECT_EQ(run.Wait(), 1) << run.Out() << run.Err();
        continue;
      }
      if (trial >= 10)
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % length.count()));
      SignalUntilEnded(run, signal);
      const int code = run.Wait();
      EXPECT_NE(code, kKilled) << "killed by the signal: " << run.Out();
      EXPECT_TRUE(code == 128 + signal || code == 0 || code == 1)
          << code << " " << run.Out() << run.Err();
      if (code == 128 + signal) {
        ++interrupted;
        EXPECT_TRUE(
            run.Out().ends_with("\nInterrupted: the remaining tags are left for the next run.\n"))
            << run.Out();
      }
      EXPECT_EQ(run.Err(), "");
      ExpectNextRunConsistent(s, RunBinary(s.dir), run.Out());
      if (::testing::Test::HasFailure()) return;
    }
    std::printf(
        "%s every millisecond: %d of 30 runs interrupted, none killed, every next run consistent\n",
        signal == SIGINT ? "SIGINT" : "SIGHUP", interrupted);
    EXPECT_GT(interrupted, 0);
  }
}

// A terminal closed under a run: the run's standard output and error are
// a pseudo-terminal that is its controlling terminal (a session of its
// own), and the master is closed while the run reports its areas. The
// hang-up ends the run as interrupted, 129, not as a console that failed;
// its log says so; the next run leaves every file consistent. Twenty
// times: the kernel fails the first write to a hung-up terminal (EIO)
// before or after the SIGHUP is handled, as it happens.
TEST(Signals, ATerminalClosedUnderARunIsAHangUp) {
  int closed_mid_run = 0;
  std::map<int, int> codes;
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
      GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);  // the run must not hold the master
    const char* name = ::ptsname(master);
    ASSERT_NE(name, nullptr);
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(slave, 0) << std::strerror(errno);
    Scenario s(kMessagesToQbbs, 150, "", 40);
    ScratchDir out;
    Process run({ECHOFORGE_BINARY, "-j", "1"}, s.dir.dir(), out, "run", slave, [slave] {
      ::setsid();
      ::ioctl(slave, TIOCSCTTY, 0);
      ::dup2(slave, STDERR_FILENO);
    });
    ::close(slave);
    // The report as the terminal shows it, until a tenth of the areas are
    // reported; then the terminal goes.
    std::string shown;
    for (const auto until = Clock::now() + std::chrono::milliseconds(kTimeoutMs);
         Clock::now() < until;) {
      std::size_t reported = 0;
      for (std::size_t at = 0; (at = shown.find("New area: ", at)) != std::string::npos; ++at)
        ++reported;
      if (reported >= 15) break;
      struct pollfd p = {master, POLLIN, 0};
      if (::poll(&p, 1, 10) == 1) {
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) break;
        shown.append(buffer, std::size_t(n));
      }
    }
    const bool running = !run.Ended();
    ::close(master);
    const int code = run.Wait();
    if (running) {
      ++closed_mid_run;
      EXPECT_EQ(code, 129) << shown << run.Err();
      EXPECT_EQ(run.Err(), "");
      const std::string log = s.dir.Read("run.log");
      EXPECT_TRUE(
          Contains(log, " EFRG Interrupted: the remaining tags are left for the next run.\n"))
          << log;
      EXPECT_FALSE(Contains(log, "run-time error")) << log;
    }
    ExpectNextRunConsistent(s, RunBinary(s.dir), shown);
    ++codes[code];
  }
  std::string tally;
  for (const auto& [code, n] : codes) {
    tally.append(" ").append(std::to_string(n)).append(" x exit ").append(std::to_string(code));
  }
  std::printf("%d of 20 terminals closed under their run:%s\n", closed_mid_run, tally.c_str());
  EXPECT_GT(closed_mid_run, 0);
}

}  // namespace
}  // namespace echoforge::testing
