// Makes every platform call of a full run fail in turn, with every kind of
// failure that fits the call, and checks after each run that no file is
// half-written: the table and every output hold their old content and whole
// entries of exactly the areas the report names (and after a stop, of the
// one area it was making). Then a normal run follows on what is on disk, and
// it must leave every file consistent. The crash sweep does the same with
// runs abandoned at any call, as a kill or a power loss leaves them.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "common/area_types.h"
#include "control/run.h"
#include "support/captured_run.h"
#include "support/faulty_platform.h"
#include "support/fixtures.h"
#include "support/power_cut_platform.h"
#include "support/scenario.h"
#include "support/scratch.h"

namespace echoforge::testing {
namespace {

using Kind = Scenario::Kind;

struct Area {
  std::string tag;
  int number;
};

constexpr char kTableChanged[] =
    "was changed while this run worked; nothing is changed. Run again.";

std::string Padded(const std::string& tag) {
  std::string field = "   " + tag + std::string(18, ' ');
  return field.substr(0, 22);
}

// The entries one output holds beyond its old content, as (tag, number).
using Entries = std::vector<Area>;

std::string CString(const std::string& bytes, std::size_t at, std::size_t max) {
  std::string s = bytes.substr(at, max);
  return s.substr(0, s.find('\0'));
}

bool KnownFeed(const Scenario& s, const std::string& tag, const std::string& feed) {
  return s.feeds.count(tag) && s.feeds.at(tag).count(feed);
}

// Judges one run by what it reported and what the files hold. The run
// commits once: whatever stopped it, every file holds its old content and
// either none or all of its entries of the commit (a list line whose
// directory could not be made aside); the table holds whole new areas that
// the run reported, and no output holds an area the table lacks. A run
// that went through holds all it reported, but the entries reported lost.
class Checker {
 public:
  // failed_call: the name of the call that was made to fail, if any, and
  // the fault it got.
  Checker(const Scenario& s, int code, const std::string& console, const std::string& errors,
          const std::string& failed_call = "", const Fault& fault = Fault{})
      : s_(s), code_(code), console_(console), errors_(errors), failed_call_(failed_call),
        fault_(fault) {}

  void Check() {
    stopped_ = errors_.find("run-time error") != std::string::npos;
    if (!stopped_ && !errors_.empty()) {
      EXPECT_EQ(code_, 2) << errors_;  // a usage error
    }
    if (stopped_) {
      EXPECT_EQ(std::count(errors_.begin(), errors_.end(), '\n'), 1) << errors_;
      EXPECT_TRUE(code_ != 0 && code_ != 1 && code_ != 2) << code_;
      CheckStopNamesTheFault();
    } else {
      EXPECT_TRUE(code_ == 0 || code_ == 1 || code_ == 2) << code_;
      // A run that goes on ends normally; one that cannot says why.
      const bool done = console_.ends_with("Done ...\n");
      const bool explained =
          code_ == 2 && (!errors_.empty() || console_.find("I can`t") != std::string::npos ||
                         console_.find("Without the control-file") != std::string::npos ||
                         console_.find(kTableChanged) != std::string::npos);
      EXPECT_TRUE(done || explained) << console_;
      // A refused run ends with its refusal, not with "Done ...".
      if (code_ == 2) {
        EXPECT_FALSE(done) << console_;
      }
    }
    // A run refused after its tags (a table changed under it, a file gone)
    // commits nothing.
    uncommitted_ = stopped_ || code_ == 2;
    ParseConsole();
    if (!uncommitted_) {
      EXPECT_EQ(code_ == 1, !reported_.empty()) << code_;
    }
    CheckSourcesUntouched();
    CheckTable();
    CheckOutput("folder.fd", FolderEntries());
    CheckOutput("ts/areafile.fd", TosscanEntries());
    CheckOutput("areas.lst", AreasEntries());
    CheckOutput("dutchie.lst", DutchieEntries());
  }

 private:
  // The stop's number is the fault's (a short count reports 100 or 101),
  // and its line names the file of the failed call.
  void CheckStopNamesTheFault() {
    if (fault_.call == 0) return;
    const bool is_short = fault_.kind == Fault::Kind::kShort;
    const int number = is_short ? (failed_call_.starts_with("read") ? 100 : 101) : fault_.error;
    EXPECT_EQ(code_, is_short ? number : StopExitCode(IoResult::OsError(number))) << errors_;
    EXPECT_NE(errors_.find("run-time error " + std::to_string(number) + " "), std::string::npos)
        << errors_;
    for (const char* console :
         {"console write", "console flush", "clear screen", "set colour", "reset colours"}) {
      if (failed_call_ == console) {
        EXPECT_NE(errors_.find("`the console`"), std::string::npos) << errors_;
        return;
      }
    }
    // "write /path", "open for appending /path": the path follows the verb.
    std::string path = failed_call_;
    for (const char* verb : {"open for appending ",
                             "open directory ",
                             "next entry of ",
                             "make directory ",
                             "change directory ",
                             "absolute path of ",
                             "real path of ",
                             "sync directory ",
                             "may create in ",
                             "examine ",
                             "facts of ",
                             "look for ",
                             "create ",
                             "lock ",
                             "open ",
                             "read ",
                             "write ",
                             "seek ",
                             "size ",
                             "truncate ",
                             "sync ",
                             "close "}) {
      if (path.starts_with(verb)) {
        path.erase(0, std::string_view(verb).size());
        break;
      }
    }
    EXPECT_NE(errors_.find(std::string("`").append(path).append("`")), std::string::npos)
        << errors_;
  }

  void ParseConsole() {
    static const std::regex kLost("No entry for (.*) in `(.*)`: .*");
    static const std::regex kChanged("`(.*)` changed .*: the entry of (.*) is not made");
    for (const CreatedArea& a : ReportedAreas(console_)) reported_.push_back({a.tag, a.number});
    for (const std::string& line : ConsoleLines(console_)) {
      std::smatch m;
      if (std::regex_match(line, m, kLost)) {
        lost_[m[2]].push_back(m[1]);
      } else if (std::regex_match(line, m, kChanged)) {
        lost_[m[1]].push_back(m[2]);
      }
    }
    std::set<int> numbers;
    for (const Area& a : reported_) {
      EXPECT_TRUE(s_.feeds.count(a.tag)) << a.tag;
      EXPECT_TRUE(numbers.insert(a.number).second) << a.number;
    }
  }

  void CheckSourcesUntouched() {
    for (const auto& [name, content] : s_.before) {
      if (name.starts_with("mail/") || name == "dbridge.aa1" || name == "echoforg.ctl") {
        EXPECT_EQ(s_.dir.Read(name), content) << name;
      }
    }
  }

  bool Reported(const Area& a) const {
    return std::any_of(reported_.begin(), reported_.end(),
                       [&](const Area& r) { return r.tag == a.tag && r.number == a.number; });
  }
  bool InTable(const std::string& tag) const {
    return std::any_of(table_.begin(), table_.end(), [&](const Area& t) { return t.tag == tag; });
  }

  // The table: its old bytes and whole new areas, each one the run reported.
  void CheckTable() {
    const Bytes original = B(s_.Original(s_.table)), now = s_.dir.ReadBytes(s_.table);
    ASSERT_EQ(now.size(), original.size()) << "the table changed its length";
    const bool qbbs = s_.kind == Kind::kMessagesToQbbs;
    Bytes want = original;
    for (int slot = 1; slot <= 200; ++slot) {
      const std::size_t at = qbbs ? kQbbsEntry(slot) : kRaRecord(slot);
      if (original[at] != 0 || now[at] == 0) continue;
      const Area a{std::string(now.begin() + std::ptrdiff_t(at + 1),
                               now.begin() + std::ptrdiff_t(at + 1 + now[at])),
                   slot};
      EXPECT_TRUE(Reported(a)) << "the table holds an area the run did not report: " << a.tag;
      table_.push_back(a);
      if (qbbs) {
        want = ExpectedQbbsFile(want, std::size_t(slot), a.tag, NewAreaProfile());
      } else {
        std::array<uint8_t, 128> r;
        std::copy_n(want.begin() + kRaRecord(slot), 128, r.begin());
        r = ExpectedRaRecord(r, a.tag, 2, NewAreaProfile());
        std::copy(r.begin(), r.end(), want.begin() + kRaRecord(slot));
      }
    }
    EXPECT_TRUE(now == want) << "the table holds more than its old slots and whole new areas";
    if (!uncommitted_) {
      const std::vector<std::string>& taken = lost_[s_.dir.Path(s_.table)];
      for (const Area& a : reported_) {
        if (std::find(taken.begin(), taken.end(), a.tag) == taken.end()) {
          EXPECT_TRUE(InTable(a.tag)) << "reported, and not in the table: " << a.tag;
        }
      }
    }
  }

  // Splits what follows the old content into whole records of `size`
  // bytes; decode names each record's area and rebuilds what it must hold.
  template <typename Decode>
  Entries Records(const std::string& name, std::size_t size, Decode decode) {
    const std::string old = s_.Original(name), now = s_.dir.Read(name);
    Entries e;
    if (!Prefix(old, now, name)) return e;
    const std::string added = now.substr(old.size());
    EXPECT_EQ(added.size() % size, 0u) << "a torn record in " << name;
    for (std::size_t at = 0; at + size <= added.size(); at += size) {
      const std::string r = added.substr(at, size);
      Area a;
      EXPECT_EQ(B(r), decode(r, &a)) << name;
      e.push_back(a);
    }
    return e;
  }

  Entries FolderEntries() {
    return Records("folder.fd", 122, [](const std::string& r, Area* a) {
      *a = {CString(r, 65, 41), uint8_t(r[120]) | (uint8_t(r[121]) << 8)};
      return ExpectedFolderRecord(122, a->tag, uint16_t(a->number), 1, {0x06, 0, 0, 0x90});
    });
  }

  Entries TosscanEntries() {
    const Entries e = Records("ts/areafile.fd", 650, [](const std::string& r, Area* a) {
      *a = {CString(r, 0, 102), uint8_t(r[589])};
      return ExpectedTosscanRecord(a->tag, uint16_t(a->number), NewAreaProfile());
    });
    const std::string old = s_.Original("ts/areafile.fd");
    // The index: its length covers none of the new records or one entry
    // for each, each pointing at its record (the records come first, so
    // a stop may leave them without their entries yet).
    const std::string oldx = s_.Original("ts/areafile.fdx"), index = s_.dir.Read("ts/areafile.fdx");
    EXPECT_EQ(index.substr(0, 4), oldx.substr(0, 4));
    EXPECT_EQ(index.substr(6, 16), oldx.substr(6, 16));
    const std::size_t length = uint8_t(index[4]) | (uint8_t(index[5]) << 8);
    std::string all;
    for (std::size_t i = 0; i < e.size(); ++i) {
      const uint32_t pos = uint32_t(old.size() + 650 * i);
      std::string entry = std::string("\xFF\xFF\xFF\xFF", 4);
      for (int b = 0; b < 4; ++b) entry += char(uint8_t(pos >> (8 * b)));
      all += entry + e[i].tag + std::string(1, '\0');
    }
    const bool whole = length == 12 + all.size() && index.substr(22, all.size()) == all;
    const bool none = stopped_ && length == 12;
    EXPECT_TRUE(whole || none) << "the index does not match the records";
    return e;
  }

  Entries AreasEntries() {
    std::string old = s_.Original("areas.lst");
    // The end mark goes with the first line appended.
    if (s_.dir.Read("areas.lst") != old) old = old.substr(0, old.find('\x1a'));
    return Lines("areas.lst", old, [&](const std::string& line, Area* a) {
      a->number = std::stoi(line.substr(0, 3));
      a->tag = line.substr(6, line.find(' ', 6) - 6);
      const std::string number = std::to_string(a->number);
      const std::string feed = line.substr(std::min(line.size(), std::size_t(25)));
      return KnownFeed(s_, a->tag, feed) &&
             line == std::string(3 - number.size(), ' ') + number + Padded(a->tag) + feed;
    });
  }

  Entries DutchieEntries() {
    const std::string path = s_.dir.Path("dut/");
    Entries e =
        Lines("dutchie.lst", s_.Original("dutchie.lst"), [&](const std::string& line, Area* a) {
          const std::size_t at = path.size() + 14;
          a->number = -1;  // the Dutchie line names no area number
          a->tag = line.substr(at, line.find("_defined_by_") - at);
          std::string column = a->tag.substr(0, 12);
          column.resize(12, ' ');
          const std::string head = path + column + "  " + a->tag + "_defined_by_Echoforge_1.6    " +
                                   kDutCommand + "  " + Padded(a->tag) + "  ";
          return line.starts_with(head) && KnownFeed(s_, a->tag, line.substr(head.size()));
        });
    for (const Area& a : e) EXPECT_TRUE(s_.dir.Exists("dut/" + a.tag.substr(0, 12))) << a.tag;
    return e;
  }

  template <typename Parse>
  Entries Lines(const std::string& name, const std::string& old, Parse parse) {
    const std::string now = s_.dir.Read(name);
    Entries e;
    if (!Prefix(old, now, name)) return e;
    std::string added = now.substr(old.size());
    EXPECT_TRUE(added.empty() || added.ends_with("\r\n")) << "a torn line in " << name;
    for (std::size_t at = 0, end; (end = added.find("\r\n", at)) != std::string::npos;
         at = end + 2) {
      Area a;
      EXPECT_TRUE(parse(added.substr(at, end - at), &a))
          << name << ": " << added.substr(at, end - at);
      e.push_back(a);
    }
    return e;
  }

  bool Prefix(const std::string& old, const std::string& now, const std::string& name) {
    const bool ok = now.compare(0, old.size(), old) == 0 && now.size() >= old.size();
    EXPECT_TRUE(ok) << name << " lost some of its old content";
    return ok;
  }

  // An output holds, in the order they were reported, the areas the table
  // holds but those reported lost for it: all of them, or after a stop
  // none of them.
  void CheckOutput(const std::string& name, const Entries& got) {
    const std::vector<std::string>& lost = lost_[s_.dir.Path(name)];
    Entries want;
    for (const Area& a : reported_) {
      if (InTable(a.tag) && std::find(lost.begin(), lost.end(), a.tag) == lost.end()) {
        want.push_back(a);
      }
    }
    for (const Area& a : got) {
      EXPECT_TRUE(InTable(a.tag)) << name << " holds an area the table lacks: " << a.tag;
    }
    if (uncommitted_ && got.empty()) return;
    // A stop can come between a directory found missing and its report.
    if (stopped_ && name == "dutchie.lst" && got.size() < want.size()) return;
    EXPECT_EQ(got.size(), want.size()) << name << " holds " << got.size() << " of " << want.size();
    for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) {
      EXPECT_EQ(got[i].tag, want[i].tag) << name;
      if (got[i].number >= 0) {
        EXPECT_EQ(got[i].number, want[i].number) << name;
      }
    }
  }

  const Scenario& s_;
  const int code_;
  const std::string console_, errors_, failed_call_;
  const Fault fault_;
  bool stopped_ = false;
  bool uncommitted_ = false;  // the run may have ended before its commit was made
  std::vector<Area> reported_;
  std::vector<Area> table_;  // the new areas the table holds
  std::map<std::string, std::vector<std::string>> lost_;
};

std::vector<Fault> FaultsFor(int call, CallKind kind) {
  using K = Fault::Kind;
  switch (kind) {
    case CallKind::kOpen:
      return {{call, K::kError, EACCES}, {call, K::kError, ENOENT}, {call, K::kError, EIO}};
    case CallKind::kRead: return {{call, K::kError, EIO}, {call, K::kShort, 0}};
    case CallKind::kWrite:
      return {{call, K::kError, ENOSPC}, {call, K::kError, EIO}, {call, K::kShort, 0}};
    case CallKind::kConsole: return {{call, K::kError, EIO}, {call, K::kError, EPIPE}};
    case CallKind::kOther: return {{call, K::kError, EIO}};
  }
  return {};
}

std::string KindName(const Fault& f) {
  return f.kind == Fault::Kind::kShort ? "short count" : "error " + std::to_string(f.error);
}

// A normal run on what a run left: it must end in order and leave every
// file consistent, holding every area that the first run reported when
// that run's commit was made durable (before, the next run makes the areas
// that its sources still offer).
void ExpectNextRunConsistent(const Scenario& s, const std::string& first_console,
                             bool committed = true) {
  const CapturedRun next = RunIn(s.dir);
  EXPECT_TRUE(next.code == 0 || next.code == 1) << next.code << " " << next.errors << next.console;
  EXPECT_TRUE(next.console.ends_with("Done ...\n")) << next.console;
  const std::vector<CreatedArea> areas = ExpectConsistent(s, ReportedLost(s, first_console));
  if (!committed) return;
  for (const CreatedArea& a : ReportedAreas(first_console)) {
    EXPECT_NE(std::find(areas.begin(), areas.end(), a), areas.end())
        << "reported, and not in the table: " << a.tag;
  }
}

// The calls of a run that nothing disturbs.
std::vector<CallRecord> CallsOf(Kind kind) {
  Scenario s(kind);
  CapturePlatform base;
  FaultyPlatform counting(base, Fault{});
  EXPECT_EQ(RunEchoforge(counting, {s.dir.dir()}), 1);
  Checker(s, 1, base.console, base.errors).Check();
  return counting.calls();
}

void Sweep(Kind kind) {
  const std::vector<CallRecord> calls = CallsOf(kind);
  int runs = 0;
  for (std::size_t k = 1; k <= calls.size(); ++k) {
    for (const Fault& fault : FaultsFor(int(k), calls[k - 1].kind)) {
      Scenario s(kind);
      CapturePlatform base;
      FaultyPlatform platform(base, fault);
      const int code = RunEchoforge(platform, {s.dir.dir()});
      SCOPED_TRACE(platform.FailedCallName() + ", " + KindName(fault) + "\n" + base.console +
                   base.errors);
      ASSERT_TRUE(platform.fault_hit());
      const std::string& failed = platform.calls()[k - 1].name;
      Checker(s, code, base.console, base.errors, failed, fault).Check();
      ExpectNextRunConsistent(s, base.console);
      ++runs;
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::printf("%zu platform calls, %d fault runs, every invariant held\n", calls.size(), runs);
  ::testing::Test::RecordProperty("fault_runs", runs);
}

// At every call in turn the run is abandoned (a write cut in half, too),
// and, with or without other messages in the mail directory by then, the
// next run must finish what it left and leave every file consistent.
void CrashSweep(Kind kind, bool change_sources) {
  const std::vector<CallRecord> calls = CallsOf(kind);
  int runs = 0;
  for (std::size_t k = 1; k <= calls.size(); ++k) {
    std::vector<Fault::Kind> crashes = {Fault::Kind::kCrash};
    if (calls[k - 1].kind == CallKind::kWrite) crashes.push_back(Fault::Kind::kTornCrash);
    for (const Fault::Kind crash : crashes) {
      Scenario s(kind);
      CapturePlatform base;
      FaultyPlatform platform(base, Fault(int(k), crash));
      (void)RunEchoforge(platform, {s.dir.dir()});
      SCOPED_TRACE(platform.FailedCallName() +
                   (crash == Fault::Kind::kTornCrash ? ", torn" : ", abandoned"));
      // Its commit is durable once the journal's record is synced.
      bool committed = false;
      for (std::size_t i = 0; i + 1 < k; ++i) {
        const std::string& name = platform.calls()[i].name;
        committed = committed || (name.starts_with("sync ") && name.ends_with("-journal"));
      }
      if (change_sources) s.ChangeSources();
      ExpectNextRunConsistent(s, base.console, committed);
      ++runs;
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::printf("%zu platform calls, %d crash runs, every next run consistent\n", calls.size(), runs);
  ::testing::Test::RecordProperty("crash_runs", runs);
}

// A power cut at every call in turn, the disk keeping what fsync promises:
// nothing more, everything, or some of it; with and without other mail and
// an edit of another slot before the next run. The next run must finish
// the commit, leave every file consistent, and hold every area of a commit
// that was durable.
void PowerCutSweep(Kind kind, bool change_sources) {
  using Keep = PowerCutPlatform::Keep;
  const std::vector<CallRecord> calls = CallsOf(kind);
  int runs = 0;
  for (std::size_t k = 1; k <= calls.size(); ++k) {
    for (const Keep keep : {Keep::kNothingUnsynced, Keep::kEverything, Keep::kSome}) {
      Scenario s(kind);
      CapturePlatform base;
      PowerCutPlatform platform(base, int(k));
      (void)RunEchoforge(platform, {s.dir.dir()});
      platform.Cut(keep, unsigned(k));
      SCOPED_TRACE(platform.FailedCallName() + ", keeping " +
                   (keep == Keep::kNothingUnsynced ? "nothing unsynced"
                    : keep == Keep::kEverything    ? "everything"
                                                   : "some"));
      bool committed = false;
      for (std::size_t i = 0; i + 1 < k; ++i) {
        const std::string& name = platform.calls()[i].name;
        committed = committed || (name.starts_with("sync ") && name.ends_with("-journal"));
      }
      if (change_sources) {
        s.ChangeSources();
        s.EditAnotherSlot();
      }
      ExpectNextRunConsistent(s, base.console, committed);
      ++runs;
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::printf("%zu platform calls, %d power cuts, every next run consistent\n", calls.size(), runs);
  ::testing::Test::RecordProperty("power_cuts", runs);
}

// A sync that fails proves nothing about the disk: the kernel may drop the
// pages it could not write and mark them clean, so that the file reads as
// written while the disk has none of it and a later sync writes nothing.
// The run stops with its commit in the journal; the next run writes every
// place of the commit again before its own sync, and after a power cut that
// keeps only what the syncs made durable, every file is consistent and holds
// the run's areas.
TEST(FailedSync, TheNextRunWritesEveryPlaceAgain) {
  for (const Kind kind : {Kind::kMessagesToQbbs, Kind::kDbridgeToRa}) {
    for (const char* name :
         {"table", "folder.fd", "ts/areafile.fd", "ts/areafile.fdx", "areas.lst", "dutchie.lst"}) {
      Scenario s(kind);
      const std::string file = s.dir.Path(std::string(name) == "table" ? s.table : name);
      SCOPED_TRACE(file);
      CapturePlatform base;
      PowerCutPlatform platform(base, Fault::Named("sync " + file, EIO));
      EXPECT_EQ(RunEchoforge(platform, {s.dir.dir()}), EIO) << base.console << base.errors;
      ASSERT_TRUE(platform.fault_hit()) << "the run never synced " << file;
      const std::string first = base.console;
      base.console.clear();
      // Finished (1), or all of it read as made already (0): it is written
      // again either way.
      const int code = RunEchoforge(platform, {s.dir.dir()});
      EXPECT_TRUE(code == 0 || code == 1) << base.console << base.errors;
      platform.Cut(PowerCutPlatform::Keep::kNothingUnsynced);
      const std::vector<CreatedArea> areas = ExpectConsistent(s, ReportedLost(s, first));
      EXPECT_EQ(areas, ReportedAreas(first));
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// A commit left in the journal by a run killed right after it made and
// synced the table (the new areas' slots filled, none of their entries
// made yet), one of those slots then rewritten by the sysop's editor, and
// the run that finishes the commit (which works it out again without that
// area and records it again, behind the first) ended at each of its calls:
// killed,
// killed with the write torn, and cut off by a power loss that keeps
// nothing unsynced, everything or some of it. The run after that ends in
// order, never refusing the journal it finds, and leaves every file
// consistent, the edited slot the sysop's.
void ReplanSweep(Kind kind) {
  using Keep = PowerCutPlatform::Keep;
  const std::vector<CallRecord> clean = CallsOf(kind);
  std::size_t synced = 0;  // the call that syncs the table in the commit
  int slot = 0;
  {
    Scenario s(kind);
    for (std::size_t i = 0; i < clean.size() && synced == 0; ++i) {
      const std::string& name = clean[i].name;
      if (name.starts_with("sync ") && name.ends_with("/" + s.table)) synced = i + 1;
    }
    const CapturedRun run = RunIn(s.dir);
    ASSERT_FALSE(ReportedAreas(run.console).empty());
    slot = ReportedAreas(run.console).front().number;
  }
  ASSERT_GT(synced, 0u);
  const auto left = [&](Scenario& s) {
    CapturePlatform base;
    FaultyPlatform killed(base, Fault(int(synced) + 1, Fault::Kind::kCrash));
    (void)RunEchoforge(killed, {s.dir.dir()});
    // The editor saves the whole record, as it stands, under a name of the
    // sysop's: the slot is theirs now.
    s.EditSlot(std::size_t(slot), "EDITED.BY.SYSOP");
    const bool qbbs = kind == Kind::kMessagesToQbbs;
    const std::size_t at = qbbs ? kQbbsEntry(std::size_t(slot)) : kRaRecord(std::size_t(slot));
    const std::size_t size = qbbs ? 39 : 128;
    const std::string now = s.dir.Read(s.table);
    for (auto& [file, content] : s.before) {
      if (file != s.table) continue;
      content.replace(at, size, now.substr(at, size));
      // QuickBBS keeps the board's network address apart, at 1089 + n.
      if (qbbs) content[1089 + std::size_t(slot)] = now[1089 + std::size_t(slot)];
    }
  };
  std::vector<CallRecord> finishing;
  {
    Scenario s(kind);
    left(s);
    CapturePlatform base;
    FaultyPlatform counting(base, Fault{});
    EXPECT_EQ(RunEchoforge(counting, {s.dir.dir()}), 1) << base.console << base.errors;
    ASSERT_NE(base.console.find("changed since the run that was interrupted"), std::string::npos)
        << base.console;
    finishing = counting.calls();
    ExpectConsistent(s, ReportedLost(s, base.console));
  }
  int runs = 0;
  for (std::size_t k = 1; k <= finishing.size(); ++k) {
    enum class End { kKill, kTorn, kNothing, kEverything, kSome };
    std::vector<End> ends = {End::kKill, End::kNothing, End::kEverything, End::kSome};
    if (finishing[k - 1].kind == CallKind::kWrite) ends.push_back(End::kTorn);
    for (const End end : ends) {
      Scenario s(kind);
      left(s);
      CapturePlatform base;
      std::unique_ptr<FaultyPlatform> platform;
      if (end == End::kKill || end == End::kTorn) {
        platform = std::make_unique<FaultyPlatform>(
            base, Fault(int(k), end == End::kKill ? Fault::Kind::kCrash : Fault::Kind::kTornCrash));
      } else {
        platform = std::make_unique<PowerCutPlatform>(base, int(k));
      }
      (void)RunEchoforge(*platform, {s.dir.dir()});
      if (end != End::kKill && end != End::kTorn) {
        static_cast<PowerCutPlatform&>(*platform).Cut(end == End::kNothing ? Keep::kNothingUnsynced
                                                      : end == End::kEverything ? Keep::kEverything
                                                                                : Keep::kSome,
                                                      unsigned(k));
      }
      SCOPED_TRACE(platform->FailedCallName() + ", " + std::to_string(int(end)));
      ExpectNextRunConsistent(s, base.console, false);
      ++runs;
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::printf("%zu calls of the finishing run, %d ends, every next run consistent\n",
              finishing.size(), runs);
}

TEST(ReplanSweep, MessageFilesIntoQuickBbs) { ReplanSweep(Kind::kMessagesToQbbs); }
TEST(ReplanSweep, DbridgeListIntoRemoteAccess) { ReplanSweep(Kind::kDbridgeToRa); }

TEST(FaultMatrix, MessageFilesIntoQuickBbsWithEveryOutput) { Sweep(Kind::kMessagesToQbbs); }

TEST(FaultMatrix, DbridgeListIntoRemoteAccessWithEveryOutput) { Sweep(Kind::kDbridgeToRa); }

TEST(CrashSweep, MessageFilesIntoQuickBbs) { CrashSweep(Kind::kMessagesToQbbs, false); }

TEST(CrashSweep, DbridgeListIntoRemoteAccess) { CrashSweep(Kind::kDbridgeToRa, false); }

TEST(CrashSweep, MessageFilesIntoQuickBbsWithOtherMailBeforeTheNextRun) {
  CrashSweep(Kind::kMessagesToQbbs, true);
}

TEST(CrashSweep, DbridgeListIntoRemoteAccessWithOtherRecordsBeforeTheNextRun) {
  CrashSweep(Kind::kDbridgeToRa, true);
}

TEST(PowerCutSweep, MessageFilesIntoQuickBbs) { PowerCutSweep(Kind::kMessagesToQbbs, false); }

TEST(PowerCutSweep, DbridgeListIntoRemoteAccess) { PowerCutSweep(Kind::kDbridgeToRa, false); }

TEST(PowerCutSweep, MessageFilesIntoQuickBbsWithOtherMailAndAnEditBeforeTheNextRun) {
  PowerCutSweep(Kind::kMessagesToQbbs, true);
}

TEST(PowerCutSweep, DbridgeListIntoRemoteAccessWithOtherRecordsAndAnEditBeforeTheNextRun) {
  PowerCutSweep(Kind::kDbridgeToRa, true);
}

}  // namespace
}  // namespace echoforge::testing
