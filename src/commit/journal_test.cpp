#include "commit/journal.h"

#include <cstdio>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "platform/native_platform.h"
#include "support/scratch.h"
#ifndef _WIN32
#include "support/plant.h"
#endif

namespace echoforge {
namespace {

using testing::B;
using testing::Bytes;
using testing::Hex;
using testing::ScratchDir;

// Byte order and sign show in these values: 0x0102 is written 02 01, 9711 (0x25EF) is written EF
// 25, and the node -1 is written FF FF.
Commit Sample() {
  Commit c;
  c.table = "/t";
  c.areas = {{"AB", 5, {1, -1}}};
  // EncodeJournal writes only the role and the path, so the third member stays empty, as it is in
  // a file that was decoded.
  c.files = {{FileRole::kTable, "/t", {}}};
  Change p;
  p.kind = Change::Kind::kPatch;
  p.file = FileRole::kTable;
  p.offset = 0x0102;
  p.size_before = 9711;
  p.prior = {0x00};
  p.pieces = {{0, {0xAA}}};
  c.changes = {p};
  return c;
}

TEST(JournalLayout, BytesAsWritten) {
  const std::string body =
      "02 00 2F 74"                                                   // the table's path
      " 01 00 02 00 41 42 05 00 01 00 FF FF"                          // one area: AB, 5, 1/-1
      " 01 00 01 02 00 2F 74"                                         // one file: the table
      " 01 00 01 01 02 01 00 00 00 00 00 00 EF 25 00 00 00 00 00 00"  // a patch at 0x102
      " 01 00 00 00 00"                                               // what it held: one byte
      " 01 00 00 00 01 00 00 00 AA";                                  // one piece, of area 0
  EXPECT_EQ(Hex(EncodeJournal(Sample())),
            "45 46 52 4A 03 00 00 00 39 00 00 00 40 DA 3B B7 " + body);
}

TEST(JournalLayout, WhatTheBytesAre) {
  const Bytes whole = EncodeJournal(Sample());
  Commit c;
  ASSERT_EQ(DecodeJournal(whole, &c), JournalContent::kCommit);
  Commit want = Sample();
  EXPECT_EQ(c, want);
  EXPECT_EQ(DecodeJournal({}, &c), JournalContent::kEmpty);
  // Every cut of a whole record is a record whose writing was cut off.
  for (std::size_t n = 1; n < whole.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(DecodeJournal(std::span(whole.data(), n), &c), JournalContent::kTorn);
  }
  const auto changed = [&](std::size_t at, uint8_t to) {
    Bytes b = whole;
    b[at] = to;
    return b;
  };
  const auto joined = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Bytes v2 = changed(4, 2);
  const struct {
    const char* name;
    Bytes bytes;
    JournalContent want;
  } kCases[] = {
      {"a byte of the body flipped", changed(20, 0x99), JournalContent::kTorn},
      {"its length kept, its bytes lost", Bytes(whole.size(), 0), JournalContent::kTorn},
      {"another magic", changed(0, 'X'), JournalContent::kForeign},
      {"a text file", B("config.bbs was here\n"), JournalContent::kForeign},
      {"the first version's", B("EFJ1\x10\0\0\0"), JournalContent::kOtherVersion},
      {"a newer version", changed(4, 4), JournalContent::kNewerVersion},
      {"version 2, one record", v2, JournalContent::kCommit},
      {"version 2, bytes behind its record", joined(v2, {0}), JournalContent::kForeign},
      {"bytes behind a record: a rewrite cut off", joined(whole, {0}), JournalContent::kCommit},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(DecodeJournal(k.bytes, &c), k.want);
  }
}

// A commit worked out again is recorded behind the one it replaces: the
// last whole record is the commit, and a record cut off behind a whole one
// leaves that one standing, at every cut, so that a rewrite cut anywhere
// never leaves less than the commit before it.
TEST(JournalLayout, TheLastWholeRecordIsTheCommit) {
  const Bytes first = EncodeJournal(Sample());
  Commit second = Sample();
  second.areas[0].number = 7;
  second.changes[0].offset = 0x0103;
  const Bytes again = EncodeJournal(second);
  Bytes both = first;
  both.insert(both.end(), again.begin(), again.end());
  Commit c;
  std::size_t end = 0;
  ASSERT_EQ(DecodeJournal(both, &c, &end), JournalContent::kCommit);
  EXPECT_EQ(c, second);
  EXPECT_EQ(end, both.size());
  for (std::size_t n = first.size(); n < both.size(); ++n) {
    SCOPED_TRACE(n);
    ASSERT_EQ(DecodeJournal(std::span(both.data(), n), &c, &end), JournalContent::kCommit);
    EXPECT_EQ(c, Sample());
    EXPECT_EQ(end, first.size());
  }
  Bytes flipped = both;
  flipped[first.size() + 20] ^= 0xFF;  // the second's body, its CRC no longer right
  ASSERT_EQ(DecodeJournal(flipped, &c), JournalContent::kCommit);
  EXPECT_EQ(c, Sample());
}

// The record of echoforge's areas a journal gets when it is made, field by
// field: "EFRA", version 1, 200 slots, kept since the tree's first run,
// every slot not known.
Bytes MadeRecord() {
  Bytes head = {'E', 'F', 'R', 'A', 1, 0, 0, 0, 200, 0, 1, 0, 0, 0, 0, 0};
  head.resize(16 + 200 * 24, 0);
  return head;
}

TEST(Journal, MadeOnceForGoodAndEmptiedAfterEachCommit) {
  ScratchDir dir;
  NativePlatform platform;
  Journal journal(platform, dir.Path("t-journal"));
  ASSERT_TRUE(journal.Open(true).ok());
  ASSERT_TRUE(journal.TryLock().ok());
  ASSERT_TRUE(journal.Write(Sample()).ok());
  std::optional<Commit> read;
  JournalContent content;
  ASSERT_TRUE(journal.Read(&read, &content).ok());
  ASSERT_EQ(content, JournalContent::kCommit);
  EXPECT_EQ(*read, Sample());
  ASSERT_TRUE(journal.Clear().ok());
  ASSERT_TRUE(journal.Close().ok());
  EXPECT_TRUE(dir.Exists("t-journal"));
  EXPECT_EQ(dir.ReadBytes("t-journal"), MadeRecord());  // the record stays, nothing else
#ifndef _WIN32
  EXPECT_EQ(testing::ModeOf(dir.Path("t-journal")), 0600);
#endif
}

// A commit worked out again goes behind the one it replaces, whether this
// run wrote that one or read it; a record cut off behind the last whole
// one is written over and cut away; emptied, the journal keeps its record
// of areas and takes the next commit behind it. A journal without a record
// (one of an older version, emptied) gets one in front of its next commit.
TEST(Journal, ACommitWorkedOutAgainGoesBehindTheOneItReplaces) {
  ScratchDir dir;
  NativePlatform platform;
  Commit second = Sample(), third = Sample();
  second.areas[0].number = 6;
  third.areas[0].number = 7;
  const Bytes one = EncodeJournal(Sample()), two = EncodeJournal(second),
              three = EncodeJournal(third);
  const auto joined = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const Bytes head = MadeRecord();
  {
    Journal journal(platform, dir.Path("t-journal"));
    ASSERT_TRUE(journal.Open(true).ok());
    ASSERT_TRUE(journal.TryLock().ok());
    ASSERT_TRUE(journal.Write(Sample()).ok());
    ASSERT_TRUE(journal.Write(second).ok());
    EXPECT_EQ(dir.ReadBytes("t-journal"), joined({head, one, two}));
    ASSERT_TRUE(journal.Close().ok());
  }
  // A third cut off as it was written, then a run that reads what stands.
  dir.Write("t-journal", joined({head, one, two, Bytes(three.begin(), three.begin() + 30)}));
  Journal journal(platform, dir.Path("t-journal"));
  ASSERT_TRUE(journal.Open(true).ok());
  std::optional<Commit> read;
  JournalContent content;
  ASSERT_TRUE(journal.Read(&read, &content).ok());
  ASSERT_EQ(content, JournalContent::kCommit);
  EXPECT_EQ(*read, second);
  Commit fourth = Sample();
  fourth.areas[0].tag = "A";
  ASSERT_TRUE(journal.Write(fourth).ok());
  EXPECT_EQ(dir.ReadBytes("t-journal"), joined({head, one, two, EncodeJournal(fourth)}));
  ASSERT_TRUE(journal.Clear().ok());
  ASSERT_TRUE(journal.Write(third).ok());
  EXPECT_EQ(dir.ReadBytes("t-journal"), joined({head, three}));
  ASSERT_TRUE(journal.Close().ok());
  // An older version's journal, emptied: the record comes with the next
  // commit, every slot not known, and not kept since the first run.
  dir.Write("t-journal", "");
  Journal older(platform, dir.Path("t-journal"));
  ASSERT_TRUE(older.Open(true).ok());
  ASSERT_TRUE(older.Read(&read, &content).ok());
  ASSERT_EQ(content, JournalContent::kEmpty);
  ASSERT_TRUE(older.Write(Sample()).ok());
  Bytes later = head;
  later[10] = 0;
  EXPECT_EQ(dir.ReadBytes("t-journal"), joined({later, one}));
}

// The run that makes the journal writes its record only once it holds the
// lock, and only into a journal still empty: another run that opened the
// journal and took the lock first has begun a record of its own (it took
// the empty journal for one of an older version), which stays.
TEST(Journal, TheRecordOfAJournalMadeNowWaitsForTheLock) {
  ScratchDir dir;
  NativePlatform platform;
  Journal maker(platform, dir.Path("t-journal")), other(platform, dir.Path("t-journal"));
  ASSERT_TRUE(maker.Open(true).ok());
  EXPECT_TRUE(maker.made());
  ASSERT_TRUE(other.Open(true).ok());
  EXPECT_EQ(dir.ReadBytes("t-journal"), Bytes{});  // nothing before the lock
  ASSERT_TRUE(other.TryLock().ok());
  EXPECT_EQ(maker.TryLock().code, EWOULDBLOCK);
  std::optional<Commit> read;
  JournalContent content;
  ASSERT_TRUE(other.Read(&read, &content).ok());
  EXPECT_EQ(content, JournalContent::kEmpty);
  ASSERT_TRUE(other.Write(Sample()).ok());
  ASSERT_TRUE(other.Clear().ok());
  ASSERT_TRUE(other.Close().ok());
  Bytes begun = MadeRecord();
  begun[10] = 0;  // not kept since the tree's first run
  EXPECT_EQ(dir.ReadBytes("t-journal"), begun);
  ASSERT_TRUE(maker.TryLock().ok());
  ASSERT_TRUE(maker.Read(&read, &content).ok());
  ASSERT_NE(maker.record(), nullptr);
  EXPECT_FALSE(maker.record()->complete());
  ASSERT_TRUE(maker.Close().ok());
  EXPECT_EQ(dir.ReadBytes("t-journal"), begun);
  // Alone, the maker writes it once it holds the lock, also without a
  // commit.
  ScratchDir fresh;
  Journal alone(platform, fresh.Path("t-journal"));
  ASSERT_TRUE(alone.Open(true).ok());
  ASSERT_TRUE(alone.TryLock().ok());
  ASSERT_TRUE(alone.Close().ok());
  EXPECT_EQ(fresh.ReadBytes("t-journal"), MadeRecord());
}

#ifndef _WIN32
// Whatever the umask, only the run's user may read or write the journal.
TEST(Journal, PrivateUnderAnyUmask) {
  ScratchDir dir;
  NativePlatform platform;
  Journal journal(platform, dir.Path("t-journal"));
  {
    const testing::ScopedUmask none(0);
    ASSERT_TRUE(journal.Open(true).ok());
  }
  EXPECT_EQ(testing::ModeOf(dir.Path("t-journal")), 0600);
}

// Anything at the journal's name that this program did not make, or that
// others could have changed, is refused untouched, never read as a journal.
TEST(Journal, ANameTheRunCannotTrustIsRefusedAndLeftAlone) {
  // Each case puts one thing at the journal's name, with the reason Trust gives for it. The FIFO
  // also shows that the type is checked before opening, since opening one can wait for a writer.
  const struct {
    const char* name;
    std::function<void(const ScratchDir&)> plant;
    std::string why;
    bool needs_root;
  } kCases[] = {
      {"a symbolic link",
       [](const ScratchDir& d) {
         d.Write("victim", "root:x:0:0:");
         std::filesystem::create_symlink(d.Path("victim"), d.Path("t-journal"));
       },
       "it is a symbolic link", false},
      {"a dangling link",
       [](const ScratchDir& d) {
         // Nothing stands at "none": if the link were followed, the name would look free and a
         // real run would try to make the journal there.
         std::filesystem::create_symlink(d.Path("none"), d.Path("t-journal"));
       },
       "it is a symbolic link", false},
      {"a second name",
       [](const ScratchDir& d) {
         d.Write("victim", "");
         // Both names now lead to the same file, so its link count is 2 although it is a regular
         // file of this user.
         std::filesystem::create_hard_link(d.Path("victim"), d.Path("t-journal"));
       },
       "it has 2 names (hard links)", false},
      {"a directory", [](const ScratchDir& d) { d.MakeDir("t-journal"); },
       "it is not a regular file", false},
      {"a FIFO", [](const ScratchDir& d) { testing::MakeFifo(d.Path("t-journal")); },
       "it is not a regular file", false},
      {"writable by others",
       [](const ScratchDir& d) {
         d.Write("t-journal", "");
         // Set after the file is written, because the umask could take the write bits away when it
         // is made.
         std::filesystem::permissions(d.Path("t-journal"), std::filesystem::perms(0666));
       },
       "other users may write it", false},
      {"another user's",
       [](const ScratchDir& d) {
         d.Write("t-journal", "");
         testing::GiveTo(d.Path("t-journal"), 65534, 65534);
         // With 0600 the owner is the only thing wrong with this file.
         std::filesystem::permissions(d.Path("t-journal"), std::filesystem::perms(0600));
       },
       "it belongs to another user", true},
  };
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    if (k.needs_root && !testing::RunsAsRoot()) {
      std::printf("skipped \"%s\": giving a file to another user needs root\n", k.name);
      continue;
    }
    ScratchDir dir;
    k.plant(dir);
    // Taken after planting and compared after both ways of opening, so a change made by either one
    // shows.
    const auto before = dir.Snapshot();
    NativePlatform platform;
    // A dry run must refuse with the same words as a real one, so both go through each case with a
    // Journal of their own.
    for (bool create : {true, false}) {
      Journal journal(platform, dir.Path("t-journal"));
      EXPECT_EQ(journal.Open(create).line(), "I can`t use the journal `" + dir.Path("t-journal") +
                                                 "`: " + k.why + ". Nothing is changed.");
      EXPECT_FALSE(journal.exists());
    }
    EXPECT_EQ(dir.Snapshot(), before);
  }
}
#endif

// One run at a time: the second gets EWOULDBLOCK, also when it opened the
// journal for reading only, as a dry run does.
TEST(Journal, ItsLockKeepsASecondRunOut) {
  ScratchDir dir;
  NativePlatform platform;
  Journal first(platform, dir.Path("t-journal"));
  ASSERT_TRUE(first.Open(true).ok());
  ASSERT_TRUE(first.TryLock().ok());
  for (bool create : {true, false}) {
    // Both journals live in one process, so the lock has to belong to the open file: one held by
    // the process as a whole would let the second in.
    Journal second(platform, dir.Path("t-journal"));
    ASSERT_TRUE(second.Open(create).ok());
    EXPECT_EQ(second.TryLock().code, EWOULDBLOCK);
  }
  ASSERT_TRUE(first.Close().ok());
  Journal later(platform, dir.Path("t-journal"));
  // Opens without `create` because the file outlives the Close; only the lock is gone.
  ASSERT_TRUE(later.Open(false).ok());
  EXPECT_TRUE(later.TryLock().ok());
}

}  // namespace
}  // namespace echoforge
