// The record of the messages read, in whole runs: whatever changed in the
// mail between two runs, the run that uses the record gives the report, the
// exit code and the files of a run with --no-cache, and reads only what
// changed; a record planted, cut off, of another tree or of a later version
// is ignored with a note and the run reads everything; a run killed or cut
// off by a power loss while it writes the record leaves the next run right.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "control/run.h"
#include "sources/seen_record.h"
#include "support/capture_platform.h"
#include "support/faulty_platform.h"
#include "support/fixtures.h"
#include "support/power_cut_platform.h"
#include "support/scenario.h"

namespace echoforge::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kRecord[] = "config.bbs-seen";
constexpr int64_t kHour = int64_t(3600) * 1000 * 1000 * 1000;

// A platform whose clock runs `ahead` of the machine's: the messages a test
// just wrote are then as old as a cron job finds them, older than the
// record's margin. `coarse` floors every look's times to 2 s, as FAT keeps
// them.
template <typename Base>
class Clocked : public Base {
 public:
  template <typename... Args>
  explicit Clocked(int64_t ahead, bool coarse, Args&&... args)
      : Base(std::forward<Args>(args)...), ahead_(ahead), coarse_(coarse) {}
  int64_t WallClock() override { return Base::WallClock() + ahead_; }
  IoResult OpenDirectory(const std::string& path, std::unique_ptr<Directory>* dir) override {
    IoResult r = Base::OpenDirectory(path, dir);
    if (r.ok() && coarse_) *dir = std::make_unique<Coarse>(std::move(*dir));
    return r;
  }

 private:
  // Forwards all but the looks, whose times it floors.
  class Coarse : public Directory {
   public:
    explicit Coarse(std::unique_ptr<Directory> d) : d_(std::move(d)) {}
    IoResult Next(DirEntry* e, bool* f) override { return d_->Next(e, f); }
    IoResult OpenFile(const DirEntry& e, OpenMode m, std::unique_ptr<File>* f) override {
      return d_->OpenFile(e, m, f);
    }
    IoResult Examine(const std::string& n, FileFacts* f) override { return d_->Examine(n, f); }
    IoResult OpenExisting(const std::string& n, OpenMode m, std::unique_ptr<File>* f) override {
      return d_->OpenExisting(n, m, f);
    }
    IoResult CreateNew(const std::string& n, std::unique_ptr<File>* f) override {
      return d_->CreateNew(n, f);
    }
    IoResult MakeDirectory(const std::string& n) override { return d_->MakeDirectory(n); }
    IoResult Facts(FileFacts* f) override { return d_->Facts(f); }
    IoResult Sync() override { return d_->Sync(); }
    IoResult MayCreate() override { return d_->MayCreate(); }
    IoResult Rename(const std::string& a, const std::string& b) override {
      return d_->Rename(a, b);
    }
    IoResult Remove(const std::string& n) override { return d_->Remove(n); }
    IoResult Look(const std::string& n, FileStamp* s) override {
      const IoResult r = d_->Look(n, s);
      constexpr int64_t kTwo = int64_t(2) * 1000 * 1000 * 1000;
      s->changed -= s->changed % kTwo;
      s->modified -= s->modified % kTwo;
      return r;
    }

   private:
    std::unique_ptr<Directory> d_;
  };
  const int64_t ahead_;
  const bool coarse_;
};

using Counting = Clocked<FaultyPlatform>;

// Every name of the tree and what it holds: a file its bytes (the journal's
// too), a link where it leads.
std::map<std::string, std::string> Tree(const Scenario& s) {
  std::map<std::string, std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(s.dir.dir())) {
    const std::string rel = e.path().lexically_relative(s.dir.dir()).generic_string();
    const fs::file_status st = fs::symlink_status(e.path());
    names[rel] = fs::is_symlink(st)        ? "<link> " + fs::read_symlink(e.path()).string()
                 : fs::is_regular_file(st) ? s.dir.Read(rel)
                 : fs::is_directory(st)    ? "<dir>"
                                           : "<other>";
  }
  return names;
}

// What a run leaves: the tree but the record, the log's times taken out
// (anywhere in a line: a torn line runs on into the next run's first).
std::map<std::string, std::string> Files(const Scenario& s) {
  static const std::regex kTime("\\d\\d \\w\\w\\w \\d\\d:\\d\\d:\\d\\d ");
  std::map<std::string, std::string> files = Tree(s);
  files.erase(kRecord);
  files.erase(std::string(kRecord) + ".new");
  std::string lines;
  std::istringstream in(files["run.log"]);
  for (std::string line; std::getline(in, line);) {
    lines += std::regex_replace(line, kTime, "") + "\n";
  }
  files["run.log"] = lines;
  return files;
}

// The tree as it was: every file's bytes written back in place, the names
// made since removed.
struct Saved {
  explicit Saved(const Scenario& s) : s_(s), tree_(Tree(s)) {}
  void Restore() const {
    std::vector<fs::path> made;
    for (const auto& entry : fs::recursive_directory_iterator(s_.dir.dir())) {
      const std::string rel = entry.path().lexically_relative(s_.dir.dir()).generic_string();
      if (!tree_.count(rel)) made.push_back(entry.path());
    }
    for (auto it = made.rbegin(); it != made.rend(); ++it) fs::remove_all(*it);
    for (const auto& [name, content] : tree_) {
      if (name.starts_with("mail/") || content.starts_with("<")) continue;  // no run writes mail
      const fs::file_status st = fs::symlink_status(s_.dir.Path(name));
      if (fs::is_regular_file(st)) s_.dir.Write(name, content);
    }
  }
  const Scenario& s_;
  std::map<std::string, std::string> tree_;
};

struct Outcome {
  int code;
  std::string console;
  int opened;  // message files opened
};

Outcome RunCounting(const Scenario& s, RunOptions options, int64_t ahead = kHour,
                    bool coarse = false) {
  CapturePlatform base;
  Counting platform(ahead, coarse, base, Fault{});
  options.directory = s.dir.dir();
  const int code = RunEchoforge(platform, options);
  int opened = 0;
  for (const CallRecord& c : platform.calls()) {
    std::string end = c.name.substr(c.name.size() - std::min<std::size_t>(4, c.name.size()));
    for (char& ch : end) ch = char(std::tolower(uint8_t(ch)));
    opened += c.name.starts_with("open ") && end == ".msg" ? 1 : 0;  // 7.MSG too
  }
  return {code, base.console + base.errors, opened};
}

// Without the lines that tell of the record, which a run with --no-cache
// has no reason to show.
std::string WithoutRecordLines(const std::string& text) {
  std::string kept;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find("The record `") != std::string::npos ||
        line.find("I can`t write the record `") != std::string::npos) {
      continue;
    }
    kept += line + "\n";
  }
  return kept;
}

// The run with --no-cache, then the same run with the record on the same
// tree as it was: the same report, exit code and files. The tree is left as
// the run with the record left it.
Outcome ExpectSameAsWithoutTheRecord(const Scenario& s, RunOptions options = {},
                                     int64_t ahead = kHour, bool coarse = false) {
  const Saved saved(s);
  RunOptions without = options;
  without.no_cache = true;
  const Outcome plain = RunCounting(s, without, ahead, coarse);
  auto plain_files = Files(s);
  saved.Restore();
  const Outcome with = RunCounting(s, options, ahead, coarse);
  auto files = Files(s);
  EXPECT_EQ(with.code, plain.code);
  EXPECT_EQ(WithoutRecordLines(with.console), plain.console);
  files["run.log"] = WithoutRecordLines(files["run.log"]);
  EXPECT_EQ(files, plain_files);
  return with;
}

void SetMessage(const Scenario& s, const std::string& name, const std::string& line,
                FeedNode feed = {500, 1}) {
  s.dir.Write("mail/" + name, Message(line + "\rbody\r", feed.net, feed.node));
}

// Sets a file's modification time back to what it was (a change time can
// only be made now).
void KeepTimes(const Scenario& s, const std::string& name, const std::function<void()>& change) {
  struct stat before;
  ASSERT_EQ(::stat(s.dir.Path("mail/" + name).c_str(), &before), 0);
  change();
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, s.dir.Path("mail/" + name).c_str(), times, 0), 0);
}

TEST(SeenRecordRun, EveryChangeOfTheMailGivesWhatARunWithoutTheRecordGives) {
  const struct {
    const char* name;
    std::function<void(Scenario&)> change;
    int reads;  // message files the run with the record opens
  } kChanges[] = {
      {"nothing", [](Scenario&) {}, 0},
      {"a message added", [](Scenario& s) { SetMessage(s, "20.msg", "AREA:ADDED.LATE"); }, 1},
      {"a message removed", [](Scenario& s) { fs::remove(s.dir.Path("mail/3.msg")); }, 0},
      {"a message renamed in front of the others",
       [](Scenario& s) { fs::rename(s.dir.Path("mail/5.msg"), s.dir.Path("mail/0.msg")); }, 1},
      {"rewritten in place, with its size and times",
       [](Scenario& s) {
         KeepTimes(s, "1.msg", [&] {
           std::fstream f(s.dir.Path("mail/1.msg"),
                          std::ios::in | std::ios::out | std::ios::binary);
           f.seekp(190 + 5);
           f.write("FIDOMEWS", 8);  // AREA:FIDONEWS, one letter changed
         });
       },
       1},
      {"replaced under its name by a file of its size and times, its inode reused",
       [](Scenario& s) {
         KeepTimes(s, "4.msg", [&] {
           fs::remove(s.dir.Path("mail/4.msg"));
           SetMessage(s, "4.msg", "AREA:COX");  // AREA:CON before
         });
       },
       1},
      {"touched",
       [](Scenario& s) {
         fs::last_write_time(s.dir.Path("mail/6.msg"), fs::file_time_type::clock::now());
       },
       1},
      {"its first line edited", [](Scenario& s) { SetMessage(s, "8.msg", "AREA:EDITED.TAG"); }, 1},
      {"made a link to another message",
       [](Scenario& s) {
         fs::remove(s.dir.Path("mail/7.msg"));
         fs::create_symlink(s.dir.Path("mail/1.msg"), s.dir.Path("mail/7.msg"));
       },
       1},
  };
  for (const int jobs : {1, 4}) {
    for (const auto& c : kChanges) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(jobs) + " workers");
      Scenario s(kMessagesToQbbs);
      RunOptions options;
      options.jobs = jobs;
      ExpectSameAsWithoutTheRecord(s, options);  // the first run writes the record
      ASSERT_TRUE(s.dir.Exists(kRecord));
      c.change(s);
      const Outcome second = ExpectSameAsWithoutTheRecord(s, options);
      // 2.msg, which only its owner may write, is read like any other.
      EXPECT_EQ(second.opened, c.reads) << second.console;
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// A record of thousands of messages, several blocks long, is read through
// by a thread while the directory is listed and merged block by block by
// every worker: changes in any block, at its ends, in front of and behind
// every message, and names no number spells give what a run without the
// record gives, and only they are read.
TEST(SeenRecordRun, ARecordOfManyBlocksMergedByEveryWorkerGivesWhatARunWithoutItGives) {
  for (const int jobs : {4, 15}) {
    SCOPED_TRACE(std::to_string(jobs) + " workers");
    Scenario s(kMessagesToQbbs, 10, "", 800);  // 8 019 messages
    RunOptions options;
    options.jobs = jobs;
    ExpectSameAsWithoutTheRecord(s, options);
    ASSERT_GT(s.dir.Read(kRecord).size(), 2u * 60 * 1024) << "too few blocks to test";
    const std::vector<std::string> edited = {"1.msg",    "2.msg",    "2999.msg", "3000.msg",
                                             "3001.msg", "5500.msg", "8019.msg"};
    for (const std::string& name : edited) SetMessage(s, name, "AREA:EDITED.TAG", {3, 4});
    fs::remove(s.dir.Path("mail/4000.msg"));
    for (const char* name : {"0.msg", "9000.msg", "0042.msg", "zz.msg", "7.MSG"}) {
      SetMessage(s, name, std::string("AREA:ADDED.") + name);
    }
    const int changed = int(edited.size()) + 5;
    EXPECT_EQ(ExpectSameAsWithoutTheRecord(s, options).opened, changed);
    // Too few new to write the record again: the same are read once more.
    EXPECT_EQ(ExpectSameAsWithoutTheRecord(s, options).opened, changed);
    if (::testing::Test::HasFailure()) return;
  }
}

// A few new messages among many are read again by the next run rather than
// make the run write and sync the whole record; enough of them, and the
// record takes them.
TEST(SeenRecordRun, AFewNewMessagesDoNotRewriteTheRecord) {
  Scenario s(kMessagesToQbbs, 100);
  ExpectSameAsWithoutTheRecord(s);
  const std::string record = s.dir.Read(kRecord);
  SetMessage(s, "200.msg", "AREA:ADDED.LATE");
  EXPECT_EQ(ExpectSameAsWithoutTheRecord(s).opened, 1);
  EXPECT_EQ(s.dir.Read(kRecord), record);  // one new among a hundred
  EXPECT_EQ(ExpectSameAsWithoutTheRecord(s).opened, 1);
  for (int i = 201; i < 210; ++i) SetMessage(s, std::to_string(i) + ".msg", "AREA:ADDED.LATE");
  EXPECT_EQ(ExpectSameAsWithoutTheRecord(s).opened, 10);
  EXPECT_NE(s.dir.Read(kRecord), record);
  EXPECT_EQ(ExpectSameAsWithoutTheRecord(s).opened, 0);
}

// Made or changed within the record's margin of the run that looked at it,
// a message is read again by the next run: on a file system whose times
// are whole seconds, a change in the same second keeps the times the look
// saw. With a clock far ahead, the same change is missed: the margin alone
// makes the difference.
TEST(SeenRecordRun, AMessageChangedAsTheRecordIsWrittenIsReadAgain) {
  for (const int64_t ahead : {int64_t(0), kHour}) {
    SCOPED_TRACE(ahead == 0 ? "the clock as it is" : "a clock an hour ahead");
    Scenario s(kMessagesToQbbs);
    for (int attempt = 0;; ++attempt) {
      ASSERT_LT(attempt, 5) << "every try crossed a 2-second boundary";
      (void)RunCounting(s, {}, ahead, true);  // records what is older than its margin
      struct stat before;
      ASSERT_EQ(::stat(s.dir.Path("mail/1.msg").c_str(), &before), 0);
      KeepTimes(s, "1.msg", [&] { SetMessage(s, "1.msg", "AREA:FIDOMEWS", {500, 1}); });
      struct stat after;
      ASSERT_EQ(::stat(s.dir.Path("mail/1.msg").c_str(), &after), 0);
      if (before.st_ctim.tv_sec / 2 == after.st_ctim.tv_sec / 2) break;
      SetMessage(s, "1.msg", "AREA:FIDONEWS", {500, 1});  // again, in the next window
    }
    const Saved saved(s);
    const Outcome with = RunCounting(s, {}, ahead, true);
    saved.Restore();
    RunOptions without;
    without.no_cache = true;
    const Outcome plain = RunCounting(s, without, ahead, true);
    if (ahead == 0) {
      EXPECT_EQ(with.console, plain.console);
      EXPECT_EQ(with.code, plain.code);
    } else {
      EXPECT_NE(with.console, plain.console) << "the change was seen without the margin";
    }
  }
}

// What stands at the record's name that a run must not use: each is
// ignored with a note, the run reads everything and gives what a run
// without it gives, and a record of its own stands there afterwards.
TEST(SeenRecordRun, ARecordNotToTrustIsIgnoredWithANoteAndMadeAnew) {
  const struct {
    const char* name;
    std::function<void(Scenario&)> plant;
    const char* why;
    bool replaced;
  } kPlanted[] = {
      {"cut off",
       [](Scenario& s) {
         const std::string r = s.dir.Read(kRecord);
         s.dir.Write(kRecord, r.substr(0, r.size() - 3));
       },
       "it is cut off", true},
      {"one byte changed",
       [](Scenario& s) {
         std::string r = s.dir.Read(kRecord);
         r[r.size() - 2] ^= 1;
         s.dir.Write(kRecord, r);
       },
       "it is damaged", true},
      {"another program's file", [](Scenario& s) { s.dir.Write(kRecord, "not a record\n"); },
       "it is no record of echoforge's", true},
      {"of a later version",
       [](Scenario& s) {
         std::string r = s.dir.Read(kRecord);
         r[4] = 9;
         s.dir.Write(kRecord, r);
       },
       "it was written by a newer echoforge", true},
      {"of another tree",
       [](Scenario& s) {
         Scenario other(kMessagesToQbbs);
         (void)RunCounting(other, {});
         s.dir.Write(kRecord, other.dir.Read(kRecord));
       },
       "it belongs to the table `", true},
      {"a symbolic link to a record",
       [](Scenario& s) {
         fs::rename(s.dir.Path(kRecord), s.dir.Path("elsewhere"));
         fs::create_symlink(s.dir.Path("elsewhere"), s.dir.Path(kRecord));
       },
       "it is a symbolic link", true},
      {"a second name",
       [](Scenario& s) { fs::create_hard_link(s.dir.Path(kRecord), s.dir.Path("second")); },
       "it has 2 names (hard links)", true},
      {"writable by everybody",
       [](Scenario& s) { fs::permissions(s.dir.Path(kRecord), fs::perms::all); },
       "other users may write it", true},
      {"a FIFO",
       [](Scenario& s) {
         fs::remove(s.dir.Path(kRecord));
         ASSERT_EQ(::mkfifo(s.dir.Path(kRecord).c_str(), 0600), 0);
       },
       "it is not a regular file", true},
      {"a directory",
       [](Scenario& s) {
         fs::remove(s.dir.Path(kRecord));
         fs::create_directory(s.dir.Path(kRecord));
       },
       "it is not a regular file", false},
      {"another user's",
       [](Scenario& s) {
         if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
         ASSERT_EQ(::chown(s.dir.Path(kRecord).c_str(), 65534, 65534), 0);
       },
       "it belongs to another user", true},
      {"written at a later time than the clock shows",
       [](Scenario& s) {
         Saved saved(s);
         (void)RunCounting(s, {}, 2 * kHour);  // writes one of its time
         const std::string later = s.dir.Read(kRecord);
         saved.Restore();
         s.dir.Write(kRecord, later);
       },
       "it was written at a later time than the clock shows now", true},
  };
  for (const auto& p : kPlanted) {
    SCOPED_TRACE(p.name);
    Scenario s(kMessagesToQbbs);
    (void)RunCounting(s, {});
    ASSERT_TRUE(s.dir.Exists(kRecord));
    SetMessage(s, "20.msg", "AREA:ADDED.LATE");
    p.plant(s);
    if (::testing::Test::IsSkipped()) continue;
    const std::string note =
        "The record `" + s.dir.Path(kRecord) + "` of the messages read before is ignored: " + p.why;
    // A dry run reads it and writes nothing.
    RunOptions dry;
    dry.dry_run = true;
    const Outcome looked = RunCounting(s, dry);
    EXPECT_NE(looked.console.find(note), std::string::npos) << looked.console;
    const Outcome with = ExpectSameAsWithoutTheRecord(s);
    EXPECT_NE(with.console.find(note), std::string::npos) << with.console;
    EXPECT_EQ(with.opened, 10);  // every message
    FileFacts facts;
    CapturePlatform native;
    const bool ours = native.Examine(s.dir.Path(kRecord), false, &facts).ok() &&
                      facts.type == EntryType::kRegular && facts.links == 1 && facts.ours &&
                      !facts.others_may_write;
    EXPECT_EQ(ours, p.replaced);
    if (p.replaced) {
      // The next run trusts it, and reads nothing.
      const Outcome next = RunCounting(s, {});
      EXPECT_EQ(next.console.find("is ignored"), std::string::npos) << next.console;
      EXPECT_EQ(next.opened, 0) << next.console;
    }
    if (::testing::Test::HasFailure()) return;
  }
}

// A run killed at any call of writing the record (the write torn, too), or
// cut off by a power loss there that keeps nothing unsynced, everything or
// some of it: the next run gives what a run without the record gives, and
// finds no record it must ignore.
TEST(SeenRecordRun, AKillOrAPowerCutWhileTheRecordIsWrittenLeavesTheNextRunRight) {
  using Keep = PowerCutPlatform::Keep;
  const auto prepared = [] {
    auto s = std::make_unique<Scenario>(kMessagesToQbbs);
    (void)RunCounting(*s, {});
    SetMessage(*s, "20.msg", "AREA:ADDED.LATE");
    return s;
  };
  std::vector<CallRecord> calls;
  {
    auto s = prepared();
    CapturePlatform base;
    Counting counting(kHour, false, base, Fault{});
    ASSERT_EQ(RunEchoforge(counting, {s->dir.dir()}), 0) << base.console;
    calls = counting.calls();
  }
  std::size_t first = 0;
  while (first < calls.size() && !calls[first].name.starts_with("remove ")) ++first;
  ASSERT_LT(first, calls.size()) << "no record written";
  int runs = 0;
  for (std::size_t k = first + 1; k <= calls.size(); ++k) {
    for (int end = 0; end < 5; ++end) {
      if (end == 1 && calls[k - 1].kind != CallKind::kWrite) continue;
      SCOPED_TRACE(calls[k - 1].name + ", end " + std::to_string(end));
      auto s = prepared();
      CapturePlatform base;
      if (end < 2) {
        Clocked<FaultyPlatform> killed(
            kHour, false, base,
            Fault(int(k), end == 0 ? Fault::Kind::kCrash : Fault::Kind::kTornCrash));
        (void)RunEchoforge(killed, {s->dir.dir()});
      } else {
        Clocked<PowerCutPlatform> cut(kHour, false, base, int(k));
        (void)RunEchoforge(cut, {s->dir.dir()});
        cut.Cut(end == 2   ? Keep::kNothingUnsynced
                : end == 3 ? Keep::kEverything
                           : Keep::kSome,
                unsigned(k));
      }
      const Outcome next = ExpectSameAsWithoutTheRecord(*s);
      EXPECT_EQ(next.console.find("is ignored"), std::string::npos) << next.console;
      ++runs;
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GT(runs, 10);
}

}  // namespace
}  // namespace echoforge::testing
