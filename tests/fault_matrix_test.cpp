// Makes every platform call of a full run fail in turn, with every kind of
// failure that fits the call, and checks after each run that no file is
// half-written: the table is as it was or holds exactly the areas the report
// names, and every output is its old content followed by whole entries.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "common/area_types.h"
#include "support/faulty_platform.h"
#include "control/run.h"
#include "support/fixtures.h"
#include "support/scratch.h"

namespace echoforge::testing {
namespace {

constexpr char kDutCommand[] = "-p";

struct Area {
  std::string tag;
  int number;
};

// Everything active: a source with new and known tags, a table, all four outputs.
struct Scenario {
  enum class Kind { kMessagesToQbbs, kDbridgeToRa };

  explicit Scenario(Kind k) : kind(k) {
    if (kind == Kind::kMessagesToQbbs) {
      dir.MakeDir("mail");
      // Refused tags in between, and a message only its owner may write.
      const std::pair<std::string, FeedNode> mail[] = {
          {"AREA:FIDONEWS", {500, 1}}, {"AREA:NEWONE", {500, 12}}, {"AREA:LOCAL", {500, 1}},
          {"AREA:CON", {500, 2}},      {"AREA:NEWTWO", {2500, 3}}, {"no tag here", {1, 1}},
          {"AREA:TWO WORDS", {1, 1}},  {"AREA:NEWTHREE", {-1, 7}}, {"AREA:newone", {500, 12}},
      };
      int n = 0;
      for (const auto& [line, feed] : mail) {
        dir.Write("mail/" + std::to_string(++n) + ".msg", Message(line + "\rbody\r", feed.net, feed.node));
        if (line.starts_with("AREA:")) feeds[line.substr(5)] = feed;
      }
      std::filesystem::permissions(dir.Path("mail/2.msg"), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::group_read |
                                                               std::filesystem::perms::others_read);
      dir.Write("config.bbs", QbbsFile(Names()));
      table = "config.bbs";
    } else {
      Bytes list;
      for (const char* tag : {"FIDONEWS", "NEWONE", "", "NUL", "NEWTWO", "DELETED", "LOCAL",
                              "NEWTHREE"}) {
        Bytes r = DbridgeRecord(tag);
        if (std::string_view(tag) == "DELETED") r[0] = 0;  // not allocated: no tag
        list.insert(list.end(), r.begin(), r.end());
        feeds[tag] = {0, 0};
      }
      dir.Write("dbridge.aa1", list);
      dir.Write("messages.ra", RaFile(Names()));
      table = "messages.ra";
    }
    dir.Write("folder.fd", Bytes(122, 0x5A));
    dir.MakeDir("ts");
    dir.Write("ts/areafile.fd", Bytes(650, 0x33));
    Bytes fdx(22, 0x44);
    fdx[4] = 12;
    fdx[5] = 0;
    dir.Write("ts/areafile.fdx", fdx);
    dir.Write("areas.lst", std::string("  1   FIDONEWS           500/1\r\n\x1a", 33));
    dir.Write("dutchie.lst", "old line\r\n");
    dir.MakeDir("dut");
    const std::string source = kind == Kind::kMessagesToQbbs ? "Mail: " + dir.Path("mail/")
                                                             : "Dbridge: " + dir.dir();
    const std::string bbs = kind == Kind::kMessagesToQbbs ? "Qbbs: " + dir.Path("config.bbs")
                                                          : "RA: " + dir.Path("messages.ra");
    dir.Write("echoforg.ctl",
              ControlFile({source, bbs, "Fd-Version: 1.99b", "FroDo: " + dir.Path("folder.fd"),
                           "Tosscan: " + dir.Path("ts/"), "Areas: " + dir.Path("areas.lst"),
                           "Dutchie: " + dir.Path("dutchie.lst"), "Dutpath: " + dir.Path("dut/"),
                           std::string("Dutcommand: ") + kDutCommand}));
    before = dir.Snapshot();
  }

  // Free slots in both halves of the table, so that a write-back that
  // breaks off half-way shows.
  static std::vector<std::string> Names() {
    std::vector<std::string> names = FullNames({2, 180, 190});
    names[0] = "FIDONEWS";
    names[2] = "LOCAL";
    return names;
  }

  std::string Original(const std::string& name) const {
    for (const auto& [file, content] : before) {
      if (file == name) return content;
    }
    return "<none>";
  }

  ScratchDir dir;
  Kind kind;
  std::string table;
  std::map<std::string, FeedNode> feeds;
  std::vector<std::pair<std::string, std::string>> before;
};

std::string Feed(FeedNode f) { return std::to_string(f.net) + "/" + std::to_string(f.node); }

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
      const bool explained = code_ == 2 && (!errors_.empty() ||
                                            console_.find("I can`t") != std::string::npos ||
                                            console_.find("Without the control-file") != std::string::npos);
      EXPECT_TRUE(done || explained) << console_;
      if (code_ == 2 && done) {
        EXPECT_NE(console_.find("I can`t read"), std::string::npos) << console_;
      }
    }
    ParseConsole();
    if (!stopped_) {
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
    EXPECT_EQ(code_, StopExitCode(number)) << errors_;
    EXPECT_NE(errors_.find("run-time error " + std::to_string(number) + " "), std::string::npos)
        << errors_;
    for (const char* console : {"console write", "console flush", "clear screen", "set colour",
                                "reset colours"}) {
      if (failed_call_ == console) {
        EXPECT_NE(errors_.find("`the console`"), std::string::npos) << errors_;
        return;
      }
    }
    // "write /path", "open for append /path": the path follows the verb.
    const std::size_t at = failed_call_.find(' ', failed_call_.starts_with("open for append") ? 12 : 0);
    EXPECT_NE(errors_.find("`" + failed_call_.substr(at + 1) + "`"), std::string::npos) << errors_;
  }

  void ParseConsole() {
    static const std::regex kNew("New area: (.*), used as Area ([0-9]+)");
    static const std::regex kLost("No entry for (.*) in `(.*)`: .*");
    std::string line;
    for (char c : console_ + "\n") {
      if (c != '\n' && c != '\r') {
        line += c;
        continue;
      }
      std::smatch m;
      if (std::regex_match(line, m, kNew)) {
        reported_.push_back({m[1], std::stoi(m[2])});
      } else if (std::regex_match(line, m, kLost)) {
        lost_[m[2]].push_back(m[1]);
      }
      line.clear();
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

  void CheckTable() {
    const Bytes original = B(s_.Original(s_.table));
    Bytes filled = original;
    for (const Area& a : reported_) {
      if (s_.kind == Scenario::Kind::kMessagesToQbbs) {
        filled = ExpectedQbbsFile(filled, std::size_t(a.number), a.tag, NewAreaProfile());
      } else {
        std::array<uint8_t, 128> r;
        std::copy_n(filled.begin() + kRaRecord(a.number), 128, r.begin());
        r = ExpectedRaRecord(r, a.tag, 2, NewAreaProfile());
        std::copy(r.begin(), r.end(), filled.begin() + kRaRecord(a.number));
      }
    }
    const Bytes now = s_.dir.ReadBytes(s_.table);
    if (stopped_) {
      EXPECT_TRUE(now == original || now == filled) << "the table is a mix";
    } else {
      EXPECT_TRUE(now == filled) << "the table does not hold exactly the reported areas";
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
    // The index: its length covers exactly one entry per record, each
    // pointing at its record.
    const std::string oldx = s_.Original("ts/areafile.fdx"), index = s_.dir.Read("ts/areafile.fdx");
    EXPECT_EQ(index.substr(0, 4), oldx.substr(0, 4));
    EXPECT_EQ(index.substr(6, 16), oldx.substr(6, 16));
    const std::size_t length = uint8_t(index[4]) | (uint8_t(index[5]) << 8);
    std::string want;
    for (std::size_t i = 0; i < e.size(); ++i) {
      const uint32_t pos = uint32_t(old.size() + 650 * i);
      want += std::string("\xFF\xFF\xFF\xFF", 4);
      for (int b = 0; b < 4; ++b) want += char(uint8_t(pos >> (8 * b)));
      want += e[i].tag + std::string(1, '\0');
    }
    EXPECT_EQ(length, 12 + want.size()) << "the index length does not match the records";
    EXPECT_EQ(index.substr(22, want.size()), want);
    return e;
  }

  Entries AreasEntries() {
    std::string old = s_.Original("areas.lst");
    // The end mark goes when the list is first opened.
    if (s_.dir.Read("areas.lst") != old) old = old.substr(0, old.find('\x1a'));
    return Lines("areas.lst", old, [&](const std::string& line, Area* a) {
      a->number = std::stoi(line.substr(0, 3));
      a->tag = line.substr(6, line.find(' ', 6) - 6);
      const std::string number = std::to_string(a->number);
      return line == std::string(3 - number.size(), ' ') + number + Padded(a->tag) +
                         Feed(s_.feeds.at(a->tag));
    });
  }

  Entries DutchieEntries() {
    const std::string path = s_.dir.Path("dut/");
    Entries e = Lines("dutchie.lst", s_.Original("dutchie.lst"), [&](const std::string& line, Area* a) {
      const std::size_t at = path.size() + 14;
      a->number = -1;  // the Dutchie line names no area number
      a->tag = line.substr(at, line.find("_defined_by_") - at);
      std::string column = a->tag.substr(0, 12);
      column.resize(12, ' ');
      return line == path + column + "  " + a->tag + "_defined_by_Echoforge_1.6    " + kDutCommand +
                         "  " + Padded(a->tag) + "  " + Feed(s_.feeds.at(a->tag));
    });
    for (const Area& a : e) {
      // Making the directory may fail quietly; the line is written all the same.
      const std::string made = "dut/" + a.tag.substr(0, 12);
      if (failed_call_ != "make directory " + s_.dir.Path(made)) {
        EXPECT_TRUE(s_.dir.Exists(made)) << a.tag;
      }
    }
    return e;
  }

  template <typename Parse>
  Entries Lines(const std::string& name, const std::string& old, Parse parse) {
    const std::string now = s_.dir.Read(name);
    Entries e;
    if (!Prefix(old, now, name)) return e;
    std::string added = now.substr(old.size());
    EXPECT_TRUE(added.empty() || added.ends_with("\r\n")) << "a torn line in " << name;
    for (std::size_t at = 0, end; (end = added.find("\r\n", at)) != std::string::npos; at = end + 2) {
      Area a;
      EXPECT_TRUE(parse(added.substr(at, end - at), &a)) << name << ": " << added.substr(at, end - at);
      e.push_back(a);
    }
    return e;
  }

  bool Prefix(const std::string& old, const std::string& now, const std::string& name) {
    const bool ok = now.compare(0, old.size(), old) == 0 && now.size() >= old.size();
    EXPECT_TRUE(ok) << name << " lost some of its old content";
    return ok;
  }

  // An output holds the reported areas, less those reported lost for it;
  // a stop may leave one more area, created in the outputs but not yet
  // reported, the same one in every output that has it.
  void CheckOutput(const std::string& name, const Entries& got) {
    const std::vector<std::string>& lost = lost_[s_.dir.Path(name)];
    Entries want;
    for (const Area& a : reported_) {
      if (std::find(lost.begin(), lost.end(), a.tag) == lost.end()) want.push_back(a);
    }
    std::size_t i = 0;
    for (; i < want.size() && i < got.size(); ++i) {
      EXPECT_EQ(got[i].tag, want[i].tag) << name;
      if (got[i].number >= 0) {
        EXPECT_EQ(got[i].number, want[i].number) << name;
      }
    }
    if (got.size() < want.size()) {
      // Only the not yet reported case may be missing... none may.
      ADD_FAILURE() << name << " misses reported areas: " << got.size() << " of " << want.size();
    }
    if (got.size() > want.size()) {
      EXPECT_TRUE(stopped_) << name << " holds an area that was not reported";
      EXPECT_EQ(got.size(), want.size() + 1) << name;
      const Area& extra = got[want.size()];
      if (!pending_) {
        pending_ = extra;
      } else {
        EXPECT_EQ(extra.tag, pending_->tag) << name;
        if (extra.number >= 0 && pending_->number >= 0) {
          EXPECT_EQ(extra.number, pending_->number) << name;
        }
        if (pending_->number < 0) pending_ = extra;
      }
    }
  }

  const Scenario& s_;
  const int code_;
  const std::string console_, errors_, failed_call_;
  const Fault fault_;
  bool stopped_ = false;
  std::vector<Area> reported_;
  std::map<std::string, std::vector<std::string>> lost_;
  std::optional<Area> pending_;
};

std::vector<Fault> FaultsFor(int call, CallKind kind) {
  using K = Fault::Kind;
  switch (kind) {
    case CallKind::kOpen: return {{call, K::kError, EACCES}, {call, K::kError, ENOENT}, {call, K::kError, EIO}};
    case CallKind::kRead: return {{call, K::kError, EIO}, {call, K::kShort, 0}};
    case CallKind::kWrite: return {{call, K::kError, ENOSPC}, {call, K::kError, EIO}, {call, K::kShort, 0}};
    case CallKind::kConsole: return {{call, K::kError, EIO}, {call, K::kError, EPIPE}};
    case CallKind::kOther: return {{call, K::kError, EIO}};
  }
  return {};
}

std::string KindName(const Fault& f) {
  return f.kind == Fault::Kind::kShort ? "short count" : "error " + std::to_string(f.error);
}

void Sweep(Scenario::Kind kind) {
  std::vector<CallRecord> calls;
  {
    Scenario s(kind);
    CapturePlatform base;
    FaultyPlatform counting(base, Fault{});
    ASSERT_EQ(RunEchoforge(counting, {s.dir.dir()}), 1);
    Checker(s, 1, base.console, base.errors).Check();
    calls = counting.calls();
  }
  int runs = 0;
  for (std::size_t k = 1; k <= calls.size(); ++k) {
    for (const Fault& fault : FaultsFor(int(k), calls[k - 1].kind)) {
      Scenario s(kind);
      CapturePlatform base;
      FaultyPlatform platform(base, fault);
      const int code = RunEchoforge(platform, {s.dir.dir()});
      SCOPED_TRACE(platform.FailedCallName() + ", " + KindName(fault));
      ASSERT_TRUE(platform.fault_hit());
      const std::string& failed = platform.calls()[k - 1].name;
      Checker(s, code, base.console, base.errors, failed, fault).Check();
      ++runs;
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::printf("%zu platform calls, %d fault runs, every invariant held\n", calls.size(), runs);
  ::testing::Test::RecordProperty("fault_runs", runs);
}

TEST(FaultMatrix, MessageFilesIntoQuickBbsWithEveryOutput) { Sweep(Scenario::Kind::kMessagesToQbbs); }

TEST(FaultMatrix, DbridgeListIntoRemoteAccessWithEveryOutput) { Sweep(Scenario::Kind::kDbridgeToRa); }

}  // namespace
}  // namespace echoforge::testing
