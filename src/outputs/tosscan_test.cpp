#include "outputs/tosscan.h"

#include <functional>

#include <gtest/gtest.h>

#include "commit/journal.h"
#include "common/bytes.h"
#include "support/agreeing_bbs.h"
#include "support/commit_helper.h"
#include "support/faulty_platform.h"
#include "support/fixtures.h"
#include "support/scratch.h"

namespace echoforge {
namespace {

using testing::B;
using testing::Bytes;
using testing::ExpectedTosscanIndexEntry;
using testing::ExpectedTosscanRecord;
using testing::Fault;
using testing::FaultyPlatform;
using testing::Hex;
using testing::ScratchDir;

// The Tosscan fields of a profile.
TosscanSettings Of(const NewAreaProfile& p) { return {p.origin, p.days, p.maxi}; }

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The helper gives the whole expected record, and the two literal excerpts pin bytes independently
// of it: C7 at offset 589 is 199, the area number passed in. The second profile takes negative
// days and maxi and a one-letter tag, so sign handling and the filling behind a short tag are
// compared too.
TEST(TosscanRecord, FieldByField) {
  const auto r = BuildTosscanRecord("ABCDEFGHIJKLMNOPQRSTUV", 199, Of(NewAreaProfile()));
  EXPECT_EQ(Hex(r), Hex(ExpectedTosscanRecord("ABCDEFGHIJKLMNOPQRSTUV", 199, NewAreaProfile())));
  EXPECT_EQ(Hex(r.data() + 102, 2), "02 01");
  EXPECT_EQ(Hex(r.data() + 588, 8), "41 C7 00 00 D0 07 0E 00");
  NewAreaProfile p;
  p.days = -5;
  p.maxi = -25536;
  p.origin = 9;
  EXPECT_EQ(Hex(BuildTosscanRecord("A", 1, Of(p))), Hex(ExpectedTosscanRecord("A", 1, p)));
}

struct Tosscan {
  // In `where`, when given, or a scratch directory of its own; `checking`:
  // built for --check and --repair.
  Tosscan(Platform& platform, const Bytes& fd, const Bytes& fdx, const ScratchDir* where = nullptr,
          bool checking = false)
      : platform(&platform), dir(where != nullptr ? *where : own) {
    dir.Write("areafile.fd", fd);
    dir.Write("areafile.fdx", fdx);
    OpenedFile a{nullptr, dir.Path("areafile.fd")}, i{nullptr, dir.Path("areafile.fdx")};
    EXPECT_TRUE(platform.OpenExisting(a.path, OpenMode::kReadWrite, &a.file).ok());
    EXPECT_TRUE(platform.OpenExisting(i.path, OpenMode::kReadWrite, &i.file).ok());
    output = std::make_unique<TosscanOutput>(platform, std::move(a), std::move(i),
                                             Of(NewAreaProfile()), OpenMode::kReadWrite, checking);
  }
  // Admits the areas, then works out their records and entries and makes
  // them, as a run's commit does.
  Status Append(const std::vector<std::pair<std::string, AreaNumber>>& areas) {
    std::vector<CommitArea> commit;
    for (const auto& [tag, n] : areas) {
      const AreaTag t(tag);
      EF_TRY(output->Admit(NewArea{t, n, {}}));
      commit.push_back({tag, n, {}});
    }
    return testing::PlanAndMake(*platform, dir, *output, commit).status;
  }
  // Records the commit in a journal and makes it, as a repair does.
  Status Make(const Commit& commit) {
    Journal journal(*platform, dir.Path("test-journal"));
    EF_TRY(journal.Open(true));
    EF_TRY(journal.Write(commit));
    Outcome outcome;
    std::vector<RunFile> files;
    output->Files(&files);
    const Status made = MakeCommit(*platform, journal, commit, files, &outcome);
    EXPECT_TRUE(outcome.lost.empty());
    (void)journal.Close();
    return made;
  }
  std::string AreasPath() const { return dir.Path("areafile.fd"); }

  Platform* platform;
  ScratchDir own;
  const ScratchDir& dir;
  std::unique_ptr<TosscanOutput> output;
};

// An index with head bytes CC, its length field, the entries, then CC up
// to `size`; the length field says the entries' length unless `length`.
Bytes Index(const Bytes& entries, std::size_t size = 0, int length = -1) {
  Bytes b(std::max(size, 10 + entries.size()), 0xCC);
  const uint16_t n = length < 0 ? uint16_t(entries.size()) : uint16_t(length);
  b[4] = uint8_t(n);
  b[5] = uint8_t(n >> 8);
  std::copy(entries.begin(), entries.end(), b.begin() + 10);
  return b;
}

// A record as Tosscan's own setup may hold one: the name, flags, the
// description; the rest 0.
Bytes HandMadeRecord(const std::string& name, uint8_t flags, uint32_t deleted = 0) {
  Bytes r(650, 0);
  std::copy(name.begin(), name.end(), r.begin());
  r[102] = flags;
  for (int b = 0; b < 4; ++b) r[596 + std::size_t(b)] = uint8_t(deleted >> (8 * b));
  const std::string d = "Hand-made";
  std::copy(d.begin(), d.end(), r.begin() + 600);
  return r;
}

// The worked example of the record's place, moved on by the area file's head: a file
// of 1300 bytes ends in a record cut off, which no run writes behind.
TEST(TosscanOutput, WorkedExample) {
  NativePlatform platform;
  const Bytes fd(4 + 2 * 650, 0x11);  // a head and two records the run does not read
  Tosscan t(platform, fd, Index({}));
  ASSERT_TRUE(t.output->Prime().ok());
  ASSERT_TRUE(t.Append({{"ABC", 5}}).ok());
  ASSERT_TRUE(t.output->Close().ok());
  EXPECT_EQ(Hex(t.dir.ReadBytes("areafile.fdx")),
            "CC CC CC CC 0C 00 CC CC CC CC FF FF FF FF 18 05 00 00 41 42 43 00");
  EXPECT_EQ(t.dir.ReadBytes("areafile.fd"),
            Joined({fd, ExpectedTosscanRecord("ABC", 5, NewAreaProfile())}));
}

TEST(TosscanOutput, TwoAreasAndBytesBehindTheIndex) {
  NativePlatform platform;
  const Bytes old = ExpectedTosscanIndexEntry("OLD", 4);
  Tosscan t(platform, Bytes(4 + 650, 0x11), Index(old, 80));  // 12 entry bytes, then 58 more
  ASSERT_TRUE(t.output->Prime().ok());
  ASSERT_TRUE(t.Append({{"ONE", 1}, {"ABCDEFGHIJKLMNOPQRSTUV", 2}}).ok());
  ASSERT_TRUE(t.output->Close().ok());
  Bytes want = Index(old, 80, 12 + 12 + 31);
  const Bytes e1 = B(std::string("\xFF\xFF\xFF\xFF\x8E\x02\0\0ONE\0", 12));
  const Bytes e2 = B(std::string("\xFF\xFF\xFF\xFF\x18\x05\0\0ABCDEFGHIJKLMNOPQRSTUV\0", 31));
  std::copy(e1.begin(), e1.end(), want.begin() + 22);  // no gap between the entries
  std::copy(e2.begin(), e2.end(), want.begin() + 34);
  EXPECT_EQ(Hex(t.dir.ReadBytes("areafile.fdx")), Hex(want));  // bytes 65 to 79 stay
  const Bytes fd = t.dir.ReadBytes("areafile.fd");
  ASSERT_EQ(fd.size(), 4u + 3 * 650);
  EXPECT_EQ(Hex(Bytes(fd.begin() + 654, fd.begin() + 1304)),
            Hex(ExpectedTosscanRecord("ONE", 1, NewAreaProfile())));
}

// The index images of a run: whole, or refused with the numbers as they
// are and the way out; a check and a repair take them as they are, to
// report and mend them. Entries of 14 bytes: tags of 5 characters.
TEST(TosscanOutput, PrimeRefusesAnIndexThatIsNotWhole) {
  const Bytes a = ExpectedTosscanIndexEntry("AAAAA", 4), b = ExpectedTosscanIndexEntry("BBBBB", 4),
              c = ExpectedTosscanIndexEntry("CCCCC", 4);
  const auto cut = [](Bytes bytes, std::size_t by) {
    bytes.resize(bytes.size() - by);
    return bytes;
  };
  const struct {
    const char* name;
    Bytes fdx;
    std::string why;  // empty: whole
  } kCases[] = {
      {"the length in the middle of the first entry", Index(Joined({a, b}), 0, 5),
       "it holds a 10-byte head and 28 bytes of entries; its length field says 5, which ends "
       "inside the entry at offset 10"},
      {"the length in the middle of the second entry", Index(Joined({a, b}), 0, 20),
       "it holds a 10-byte head and 28 bytes of entries; its length field says 20, which ends "
       "inside the entry at offset 24"},
      {"the length past the end", Index(Joined({a, b}), 0, 42),
       "it holds a 10-byte head and 28 bytes of entries; its length field says 42, past its end"},
      {"the file 5 bytes short", cut(Index(Joined({a, b, c})), 5),
       "it holds a 10-byte head and 37 bytes of entries; its length field says 42, past its end"},
      {"bytes that are no entry", Index(Bytes(14, 0xCC)),
       "it holds a 10-byte head and 14 bytes of entries; its length field says 14, but at offset "
       "10 stands no whole entry"},
      {"no room for entries", Index({}, 0, 2000),
       "it holds a 10-byte head and 0 bytes of entries; its length field says 2000, past its end"},
      {"a head cut off", cut(Index({}), 2),
       "it holds 8 bytes of its 10-byte head; its length field says 0, past its end"},
      {"whole", Index(Joined({a, b})), ""},
      {"whole, with bytes behind", Index(Joined({a, b}), 60, 14), ""},
  };
  NativePlatform platform;
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    Tosscan run(platform, Bytes(4, 0), k.fdx);
    const Status primed = run.output->Prime();
    if (k.why.empty()) {
      EXPECT_TRUE(primed.ok()) << primed.line();
    } else {
      EXPECT_EQ(primed.line(), "I can`t read `" + run.dir.Path("areafile.fdx") +
                                   "` as a Tosscan index: " + k.why +
                                   ". echoforge --repair rebuilds it from `" + run.AreasPath() +
                                   "`. Nothing is changed.");
    }
    EXPECT_EQ(run.dir.ReadBytes("areafile.fdx"), k.fdx);
    Tosscan check(platform, Bytes(4, 0), k.fdx, nullptr, true);
    EXPECT_TRUE(check.output->Prime().ok());
  }
}

TEST(TosscanOutput, PrimeRefusesAnIndexOrAreaFileItCannotUse) {
  NativePlatform platform;
  for (const bool checking : {false, true}) {
    SCOPED_TRACE(checking ? "a check" : "a run");
    Tosscan short_index(platform, Bytes(4, 0), Bytes(5, 0), nullptr, checking);
    EXPECT_EQ(short_index.output->Prime().line(),
              "I can`t read `" + short_index.dir.Path("areafile.fdx") +
                  "` as a Tosscan index: it holds fewer than 6 bytes. Nothing is changed.");
    // The readers of areafile.fd skip 4 bytes before the first record.
    for (std::size_t size : {0, 3}) {
      SCOPED_TRACE(size);
      Tosscan no_head(platform, Bytes(size, 0), Index({}), nullptr, checking);
      EXPECT_EQ(no_head.output->Prime().line(),
                "I can`t use `" + no_head.AreasPath() +
                    "` as a Tosscan area file: it has no 4-byte head. Nothing is changed.");
    }
    Tosscan head(platform, Bytes(4, 0), Index({}), nullptr, checking);
    EXPECT_TRUE(head.output->Prime().ok());
    // A record cut off: a run's record behind it would be found by no
    // reader of the file; a check names its area and a repair mends it.
    const Bytes torn(4 + 650 + 300, 0);
    Tosscan cut(platform, torn, Index({}), nullptr, checking);
    if (checking) {
      EXPECT_TRUE(cut.output->Prime().ok());
    } else {
      EXPECT_EQ(cut.output->Prime().line(),
                "I can`t use `" + cut.AreasPath() +
                    "` as a Tosscan area file: behind its 4-byte head it holds 1 whole record and "
                    "300 bytes of one cut off. echoforge --check names its area, and echoforge "
                    "--repair writes it whole when those bytes begin the record it writes for that "
                    "area; otherwise cut the file to its first 654 bytes. Nothing is changed.");
    }
    EXPECT_EQ(cut.dir.ReadBytes("areafile.fd"), torn);
  }
}

TEST(TosscanOutput, IndexLimitStopsBeforeAnyByte) {
  const struct {
    uint16_t length;
    std::string tag;
    bool fits;
  } kCases[] = {
      {32767 - 10, "A", true},
      {32767 - 9, "A", false},
      {32767 - 31, std::string(22, 'T'), true},
      {32767 - 30, std::string(22, 'T'), false},
      {65535, "A", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.length);
    NativePlatform platform;
    const Bytes fdx = testing::WholeTosscanIndex(c.length, 0xCC);
    ASSERT_EQ(fdx.size(), 10 + std::size_t(c.length));
    Tosscan t(platform, Bytes(4, 1), fdx);
    ASSERT_TRUE(t.output->Prime().ok());
    const Status s = t.Append({{c.tag, 1}});
    EXPECT_EQ(s.ok(), c.fits);
    if (!c.fits) {
      EXPECT_EQ(s.exit_code(), kIndexFullStop);
      EXPECT_TRUE(s.failure().error.Is(IoResult::Own::kIndexFull));
      EXPECT_EQ(t.dir.ReadBytes("areafile.fdx"), fdx);
      EXPECT_EQ(t.dir.ReadBytes("areafile.fd"), Bytes(4, 1));
    }
  }
}

// The records come first: when they cannot be written, the index is as it
// was, and no entry ever points where no record is.
TEST(TosscanOutput, FailedRecordWriteLeavesTheIndexAsItWas) {
  for (const Fault::Kind kind : {Fault::Kind::kShort, Fault::Kind::kError}) {
    NativePlatform base;
    ScratchDir where;
    Fault fault = Fault::Named("write " + where.Path("areafile.fd"), 28);
    fault.kind = kind;
    FaultyPlatform platform(base, fault);
    Tosscan t(platform, Bytes(4, 1), Index({}), &where);
    ASSERT_TRUE(t.output->Prime().ok());
    const Status s = t.Append({{"ABC", 1}});
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(platform.FailedCallName().ends_with(": write " + t.dir.Path("areafile.fd")));
    EXPECT_EQ(t.dir.ReadBytes("areafile.fd"), Bytes(4, 1));
    EXPECT_EQ(t.dir.ReadBytes("areafile.fdx"), Index({}));
  }
}

// The index the records give: an entry for every whole record in use, in
// the order of the file. Deleted areas have none (the editor and the mail
// processor pass them over), nor have nameless records or one cut off;
// pass-through areas have theirs, since Tosscan tosses their mail.
TEST(TosscanIndex, TheRecordsGiveTheIndex) {
  const Bytes torn = HandMadeRecord("TORN", 0x02);
  const Bytes areas = Joined({
      B("HEAD"),
      ExpectedTosscanRecord("NEWONE", 2, NewAreaProfile()),  // at 4
      HandMadeRecord("FIDONEWS", 0x0A),                      // at 654
      HandMadeRecord("GONE", 0x12),                          // at 1304: the deleted flag
      HandMadeRecord("OLD", 0x02, 1),                        // at 1954: the mail processor's
      HandMadeRecord("", 0x02),                              // at 2604: no name
      HandMadeRecord("PASS.THRU", 0x04),                     // at 3254
      Bytes(torn.begin(), torn.begin() + 100),
  });
  EXPECT_EQ(Hex(TosscanIndexOf(areas)),
            Hex(Joined({ExpectedTosscanIndexEntry("NEWONE", 4),
                        ExpectedTosscanIndexEntry("FIDONEWS", 654),
                        ExpectedTosscanIndexEntry("PASS.THRU", 3254)})));
  EXPECT_EQ(TosscanWholeRecordsEnd(areas.size()), 3904u);
  EXPECT_EQ(TosscanWholeRecordsEnd(4), 4u);
}

struct Planned {
  Commit commit;
  LostEntries lost;
  Status status = Status::Ok();
};

Planned PlanRepair(Tosscan& t, const std::vector<CommitArea>& areas,
                   const std::vector<RepairHint>& hints) {
  Planned p;
  p.commit.areas = areas;
  EXPECT_TRUE(t.output->Prime().ok());
  p.status = t.output->PlanEntries(&p.commit, hints, &p.lost);
  return p;
}

const Change* ChangeAt(const Commit& commit, FileRole file, uint64_t offset) {
  for (const Change& c : commit.changes) {
    if (c.file == file && c.offset == offset) return &c;
  }
  return nullptr;
}

// A repair rebuilds an index that is not whole from the records, with the
// records it adds, as one commit; the replay takes exactly that index and
// nothing a forged journal could put in its place.
TEST(TosscanOutput, ARepairRebuildsTheIndexFromTheRecords) {
  NativePlatform platform;
  const Bytes areas = Joined({B("HEAD"), ExpectedTosscanRecord("NEWONE", 2, NewAreaProfile()),
                              HandMadeRecord("FIDONEWS", 0x0A), HandMadeRecord("GONE", 0x12)});
  // Its length ends inside FIDONEWS's entry, and 3 bytes of junk follow.
  const Bytes broken = Index(Joined({ExpectedTosscanIndexEntry("NEWONE", 4),
                                     ExpectedTosscanIndexEntry("FIDONEWS", 654), B("xyz")}),
                             0, 20);
  Tosscan t(platform, areas, broken, nullptr, true);
  const std::vector<CommitArea> commit = {{"NEWTWO", 3, {}}, {"NEWONE", 2, {}}};
  const std::vector<RepairHint> hints = {{}, {kTosscanRecordStands, 4, {}}};
  Planned p = PlanRepair(t, commit, hints);
  ASSERT_TRUE(p.status.ok()) << p.status.line();
  EXPECT_TRUE(p.lost.empty());
  const Bytes rebuilt =
      Joined({ExpectedTosscanIndexEntry("NEWONE", 4), ExpectedTosscanIndexEntry("FIDONEWS", 654),
              ExpectedTosscanIndexEntry("NEWTWO", 1954)});
  ASSERT_EQ(p.commit.changes.size(), 3u);
  const Change* entries = ChangeAt(p.commit, kTosscanIndexFile, 10);
  ASSERT_NE(entries, nullptr);
  EXPECT_EQ(Hex(entries->Bytes()), Hex(rebuilt));
  EXPECT_EQ(Hex(entries->prior), Hex(Bytes(broken.begin() + 10, broken.end())));
  for (const Change& c : p.commit.changes) {
    EXPECT_EQ(t.output->CheckChange(c, p.commit), "") << int(c.file) << " " << c.offset;
  }

  // What a forged journal would put in the place of each change.
  const auto refused = [&](const std::function<void(Commit&)>& forge, const std::string& why) {
    Commit forged = p.commit;
    forge(forged);
    std::string said;
    for (const Change& c : forged.changes) {
      if (said.empty()) said = t.output->CheckChange(c, forged);
    }
    EXPECT_EQ(said, why);
  };
  const auto index_of = [](Commit& c) -> Change& { return c.changes[1]; };
  refused([&](Commit& c) { PutLe32(&index_of(c).pieces[0].bytes[4 + 12], 4); },
          "is not the index that the records of `" + t.AreasPath() + "` give");
  refused(
      [&](Commit& c) {
        const Bytes gone = ExpectedTosscanIndexEntry("GONE", 1304);
        index_of(c).pieces[0].bytes.insert(index_of(c).pieces[0].bytes.end(), gone.begin(),
                                           gone.end());
        c.changes[2].pieces[0].bytes = {uint8_t(rebuilt.size() + gone.size()), 0};
      },
      "is not the index that the records of `" + t.AreasPath() + "` give");
  refused(
      [&](Commit& c) {
        c.changes[2].pieces[0].bytes = {5, 0};
      },
      "gives the index a length its entries do not have");
  refused([&](Commit& c) { index_of(c).offset = 12; }, "is no rebuilt index");
  refused([&](Commit& c) { c.changes.push_back(c.changes[0]); },
          "does not begin behind the whole records of the area file");
  refused([&](Commit& c) { c.changes[0].offset = c.changes[0].size_before = 1300; },
          "does not begin behind the whole records of the area file");

  ASSERT_TRUE(t.Make(p.commit).ok());
  EXPECT_EQ(Hex(t.dir.ReadBytes("areafile.fdx")),
            Hex(Joined({Bytes(broken.begin(), broken.begin() + 4),
                        {uint8_t(rebuilt.size()), 0},
                        Bytes(broken.begin() + 6, broken.begin() + 10),
                        rebuilt})));
  EXPECT_EQ(t.dir.ReadBytes("areafile.fd"),
            Joined({areas, ExpectedTosscanRecord("NEWTWO", 3, NewAreaProfile())}));
  // Made, the records stand: the replay still takes the commit.
  for (const Change& c : p.commit.changes) EXPECT_EQ(t.output->CheckChange(c, p.commit), "");
}

// A run's entries, replayed: behind the entries its length field says,
// and each pointing at a record of its area.
TEST(TosscanOutput, TheReplayTakesARunsEntriesOnlyWhereTheyBelong) {
  NativePlatform platform;
  const Bytes areas = Joined({B("HEAD"), HandMadeRecord("FIDONEWS", 0x0A)});
  const Bytes fdx = Index(ExpectedTosscanIndexEntry("FIDONEWS", 4));
  Tosscan t(platform, areas, fdx);
  ASSERT_TRUE(t.output->Prime().ok());
  Commit commit;
  commit.areas = {{"NEWONE", 2, {}}};
  LostEntries lost;
  ASSERT_TRUE(t.output->Plan(&commit, &lost).ok());
  ASSERT_EQ(commit.changes.size(), 3u);
  EXPECT_EQ(commit.changes[1].offset, 10u + 17);
  for (const Change& c : commit.changes) EXPECT_EQ(t.output->CheckChange(c, commit), "");
  const auto said = [&](const std::function<void(Commit&)>& forge) {
    Commit forged = commit;
    forge(forged);
    std::string why;
    for (const Change& c : forged.changes) {
      if (why.empty()) why = t.output->CheckChange(c, forged);
    }
    return why;
  };
  // Over FIDONEWS's entry; pointing NEWONE at FIDONEWS's record; a length
  // that does not add up; an entry without its length field.
  EXPECT_EQ(said([](Commit& c) { c.changes[1].offset = 10; }),
            "does not begin behind the index's entries");
  EXPECT_EQ(said([](Commit& c) { PutLe32(&c.changes[1].pieces[0].bytes[4], 4); }),
            "points at no record of its area");
  EXPECT_EQ(said([](Commit& c) {
              c.changes[2].pieces[0].bytes = {0xFF, 0x7F};
            }),
            "gives the index a length its entries do not have");
  EXPECT_EQ(said([](Commit& c) { c.changes.pop_back(); }),
            "is not one of an index's entries and its length field");
}

// A record cut off at the end of the area file is written whole where it
// stands when its bytes are the start of the record a run writes for the
// area; otherwise the areas that need a record there get none.
TEST(TosscanOutput, ARecordCutOffIsWrittenWholeOnlyWhereItsBytesBeginIt) {
  const Bytes record = ExpectedTosscanRecord("NEWTWO", 3, NewAreaProfile());
  const Bytes head = Joined({B("HEAD"), HandMadeRecord("FIDONEWS", 0x0A)});
  const Bytes fdx = Index(
      Joined({ExpectedTosscanIndexEntry("FIDONEWS", 4), ExpectedTosscanIndexEntry("NEWTWO", 654)}));
  const std::vector<CommitArea> areas = {{"NEWTWO", 3, {}}, {"NEWTHREE", 4, {}}};
  const std::vector<RepairHint> hints = {{kTosscanRecordCutOff, 654, {}}, {}};
  NativePlatform platform;
  {
    SCOPED_TRACE("its bytes begin the record");
    const Bytes torn = Joined({head, Bytes(record.begin(), record.begin() + 300)});
    Tosscan t(platform, torn, fdx, nullptr, true);
    Planned p = PlanRepair(t, areas, hints);
    ASSERT_TRUE(p.status.ok()) << p.status.line();
    EXPECT_TRUE(p.lost.empty());
    const Change* records = ChangeAt(p.commit, kTosscanAreaFile, 654);
    ASSERT_NE(records, nullptr);
    EXPECT_EQ(records->prior, Bytes(record.begin(), record.begin() + 300));
    for (const Change& c : p.commit.changes) EXPECT_EQ(t.output->CheckChange(c, p.commit), "");
    ASSERT_TRUE(t.Make(p.commit).ok());
    // NEWTWO's entry pointed at it already; NEWTHREE's record follows it.
    const Bytes three = ExpectedTosscanRecord("NEWTHREE", 4, NewAreaProfile());
    EXPECT_EQ(t.dir.ReadBytes("areafile.fd"), Joined({head, record, three}));
    EXPECT_EQ(Hex(t.dir.ReadBytes("areafile.fdx")),
              Hex(Index(Joined({ExpectedTosscanIndexEntry("FIDONEWS", 4),
                                ExpectedTosscanIndexEntry("NEWTWO", 654),
                                ExpectedTosscanIndexEntry("NEWTHREE", 1304)}))));
    // A forged completion that changes what stands.
    Commit forged = p.commit;
    forged.changes[0].prior[0] = 'X';
    EXPECT_EQ(t.output->CheckChange(forged.changes[0], forged),
              "does not complete the record cut off at the end of the area file");
  }
  {
    SCOPED_TRACE("its bytes are another record's");
    Bytes other(record.begin(), record.begin() + 300);
    other[103] = 5;  // written with another Origin
    const Bytes torn = Joined({head, other});
    Tosscan t(platform, torn, fdx, nullptr, true);
    Planned p = PlanRepair(t, areas, hints);
    ASSERT_TRUE(p.status.ok()) << p.status.line();
    EXPECT_TRUE(p.commit.changes.empty());
    const std::string why =
        "the 300 bytes of its record cut off there are not the start of the record a run writes "
        "for it";
    ASSERT_EQ(p.lost.size(), 2u);
    for (uint16_t a = 0; a < 2; ++a) {
      EXPECT_EQ(p.lost[a].area, a);
      EXPECT_EQ(p.lost[a].file, t.AreasPath());
      EXPECT_EQ(p.lost[a].why, why);
    }
  }
}

TEST(TosscanReading, RecordsAndTheIndexPointingAtThem) {
  const std::string ours = testing::AgreeingBbs::TosscanRecord("NEWONE", 2);
  std::string hand(650, '\0');
  hand.replace(0, 8, "FIDONEWS");
  hand[589] = 1;
  hand.replace(600, 8, "FidoNews");
  const std::string nameless(650, '\0');
  const std::string areas = "HEAD" + ours + hand + nameless + std::string(10, 'x');
  const std::string entries = testing::AgreeingBbs::IndexEntry("NEWONE", 4) +
                              testing::AgreeingBbs::IndexEntry("fidonews", 654) +
                              testing::AgreeingBbs::IndexEntry("GONE", 4) +  // NEWONE's record
                              testing::AgreeingBbs::IndexEntry("NAMELESS", 1304) + "\xFF\xFF";
  const std::string index =
      std::string(4, '\0') + char(entries.size()) + std::string(5, '\0') + entries;
  const TosscanContent t = ReadTosscan(testing::B(areas), testing::B(index));
  ASSERT_EQ(t.records.size(), 2u);
  EXPECT_TRUE(t.records[0].ours);
  EXPECT_EQ(t.records[0].tag, "NEWONE");
  EXPECT_EQ(t.records[0].number, 2);
  EXPECT_EQ(t.records[0].offset, 4u);
  EXPECT_FALSE(t.records[1].ours);
  EXPECT_EQ(t.records[1].number, 0);
  EXPECT_EQ(t.records[1].offset, 654u);
  EXPECT_EQ(t.torn_tail, 10u);
  ASSERT_EQ(t.entries.size(), 4u);
  EXPECT_EQ(t.entries[0].points_at, 0);
  EXPECT_EQ(t.entries[1].points_at, 1);  // letter case aside
  EXPECT_EQ(t.entries[2].points_at, -1);
  EXPECT_EQ(t.entries[3].points_at, -1);
  EXPECT_EQ(t.entries[3].at, 10u + 15 + 17 + 13);
  EXPECT_EQ(t.length, entries.size());
  EXPECT_EQ(t.broken_at, 10 + entries.size() - 2);  // two bytes of an entry, no more

  EXPECT_EQ(t.not_whole, "it holds a 10-byte head and " + std::to_string(entries.size()) +
                             " bytes of entries; its length field says " +
                             std::to_string(entries.size()) + ", but at offset " +
                             std::to_string(t.broken_at) + " stands no whole entry");

  // A length that ends inside an entry; one that ends at the last.
  std::string inside = index;
  inside[4] = char(15 + 3);
  EXPECT_EQ(ReadTosscan(testing::B(areas), testing::B(inside)).broken_at, 10u + 15);
  std::string whole = index;
  whole[4] = char(15 + 17);
  const TosscanContent two = ReadTosscan(testing::B(areas), testing::B(whole));
  EXPECT_EQ(two.broken_at, 0u);
  EXPECT_EQ(two.not_whole, "");
  EXPECT_EQ(two.entries.size(), 2u);

  // A record Tosscan keeps for an area it deleted, by its flag or by the
  // field the mail processor reads, and one cut off after its name.
  std::string flagged = hand, field = hand;
  flagged.replace(0, 8, "DELETED1");
  flagged[102] = 0x12;
  field.replace(0, 8, "DELETED2");
  field[598] = 1;
  const std::string kept = "HEAD" + flagged + field + ours.substr(0, 7);
  const std::string to_kept = testing::AgreeingBbs::IndexEntry("DELETED1", 4) +
                              testing::AgreeingBbs::IndexEntry("NEWONE", 1304);
  const TosscanContent d = ReadTosscan(
      testing::B(kept),
      testing::B(std::string(4, '\0') + char(to_kept.size()) + std::string(5, '\0') + to_kept));
  ASSERT_EQ(d.records.size(), 2u);
  EXPECT_TRUE(d.records[0].deleted);
  EXPECT_TRUE(d.records[1].deleted);
  EXPECT_EQ(d.records[1].tag, "DELETED2");
  EXPECT_EQ(d.torn_at, 1304u);
  EXPECT_EQ(d.torn_tail, 7u);
  EXPECT_EQ(d.torn_name, "NEWONE");
  ASSERT_EQ(d.entries.size(), 2u);
  EXPECT_EQ(d.entries[0].points_at, 0);
  EXPECT_TRUE(d.entries[1].points_at_torn);
  // Cut off inside its name, it names no area.
  EXPECT_EQ(ReadTosscan(testing::B("HEAD" + ours.substr(0, 6)), testing::B(std::string(10, '\0')))
                .torn_name,
            "");
}

}  // namespace
}  // namespace echoforge
