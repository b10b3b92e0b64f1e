/*
 * Checks byte for byte how new areas reach the pair areafile.fd, which takes 650-byte records, and
 * areafile.fdx, which takes the entries that point at them. A fixture writes both files with
 * chosen content, opens them and hands them to a TosscanOutput. A test then calls Prime, which
 * judges the files, Append, which admits and writes, and in the successful cases Close before it
 * reads the files back. The refusal tests check the message or the failure kind, and that files
 * which must not change keep their bytes.
 */
#include "outputs/tosscan.h"

#include <gtest/gtest.h>

#include "support/commit_helper.h"
#include "support/faulty_platform.h"
#include "support/fixtures.h"
#include "support/scratch.h"

namespace echoforge {
namespace {

using testing::B;
using testing::Bytes;
using testing::ExpectedTosscanRecord;
using testing::Fault;
using testing::FaultyPlatform;
using testing::Hex;
using testing::ScratchDir;

// The Tosscan fields of a profile.
TosscanSettings Of(const NewAreaProfile& p) { return {p.origin, p.days, p.maxi}; }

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

// Owns one areafile pair and the output that works on it. `dir` is a reference, to `own` or to the
// caller's directory, so a directory passed as `where` must outlive this object. `output` is
// declared last and so is destroyed first, while the directory its files lie in still exists.
struct Tosscan {
  // In `where`, when given, or a scratch directory of its own.
  Tosscan(Platform& platform, const Bytes& fd, const Bytes& fdx, const ScratchDir* where = nullptr)
      : platform(&platform), dir(where != nullptr ? *where : own) {
    dir.Write("areafile.fd", fd);
    dir.Write("areafile.fdx", fdx);
    // Both files must exist before this, since OpenExisting never creates one. The opened handles
    // are then moved into the output, and a test reaches them only through it.
    OpenedFile a{nullptr, dir.Path("areafile.fd")}, i{nullptr, dir.Path("areafile.fdx")};
    EXPECT_TRUE(platform.OpenExisting(a.path, OpenMode::kReadWrite, &a.file).ok());
    EXPECT_TRUE(platform.OpenExisting(i.path, OpenMode::kReadWrite, &i.file).ok());
    output = std::make_unique<TosscanOutput>(platform, std::move(a), std::move(i),
                                             Of(NewAreaProfile()), OpenMode::kReadWrite);
  }
  // Admits the areas, then works out their records and entries and makes
  // them, as a run's commit does.
  Status Append(const std::vector<std::pair<std::string, AreaNumber>>& areas) {
    // Each area goes through Admit before PlanAndMake sees the list, so nothing is made until the
    // whole batch has been admitted.
    std::vector<CommitArea> commit;
    for (const auto& [tag, n] : areas) {
      const AreaTag t(tag);
      EF_TRY(output->Admit(NewArea{t, n, {}}));
      commit.push_back({tag, n, {}});
    }
    return testing::PlanAndMake(*platform, dir, *output, commit).status;
  }
  Platform* platform;
  ScratchDir own;
  const ScratchDir& dir;
  std::unique_ptr<TosscanOutput> output;
};

// An index whose length field need not agree with its real size, which lets a test build a damaged
// one. The length stands in bytes 4 and 5, low byte first: 46 gives 2E 00. The other bytes are CC,
// so a byte changed by mistake shows up. `size` must be at least 6.
Bytes Index(uint16_t length, std::size_t size) {
  Bytes b(size, 0xCC);
  b[4] = uint8_t(length);
  b[5] = uint8_t(length >> 8);
  return b;
}

TEST(TosscanOutput, WorkedExample) {
  NativePlatform platform;
  Tosscan t(platform, Bytes(1300, 0x11), Index(0, 10));
  ASSERT_TRUE(t.output->Prime().ok());
  ASSERT_TRUE(t.Append({{"ABC", 5}}).ok());
  ASSERT_TRUE(t.output->Close().ok());
  // The entry is four FF bytes, the record's offset in areafile.fd, then the tag with its closing
  // zero. The offset is the old file size: 1300 is 0x514, stored as 14 05 00 00. The entry takes 4
  // + 4 + 3 + 1 = 12 bytes, hence the length 0C 00.
  EXPECT_EQ(Hex(t.dir.ReadBytes("areafile.fdx")),
            "CC CC CC CC 0C 00 CC CC CC CC FF FF FF FF 14 05 00 00 41 42 43 00");
  Bytes want(1300, 0x11);
  const Bytes r = ExpectedTosscanRecord("ABC", 5, NewAreaProfile());
  want.insert(want.end(), r.begin(), r.end());
  EXPECT_EQ(t.dir.ReadBytes("areafile.fd"), want);
}

TEST(TosscanOutput, TwoAreasAndBytesBehindTheIndex) {
  NativePlatform platform;
  Tosscan t(platform, Bytes(7, 0x11), Index(3, 80));  // 3 entry bytes, then 67 more
  ASSERT_TRUE(t.output->Prime().ok());
  ASSERT_TRUE(t.Append({{"ONE", 1}, {"ABCDEFGHIJKLMNOPQRSTUV", 2}}).ok());
  ASSERT_TRUE(t.output->Close().ok());
  // The entries take 12 and 31 bytes, so the length grows from 3 to 46. The first starts at 10 + 3
  // = 13 and the second at 25, ending before byte 56.
  Bytes want = Index(3 + 12 + 31, 80);
  const Bytes e1 = B(std::string("\xFF\xFF\xFF\xFF\x07\0\0\0ONE\0", 12));
  // The second record starts behind the first, at 7 + 650 = 657, which is 0x291. A 22-letter tag
  // still gets its closing zero.
  const Bytes e2 = B(std::string("\xFF\xFF\xFF\xFF\x91\x02\0\0ABCDEFGHIJKLMNOPQRSTUV\0", 31));
  std::copy(e1.begin(), e1.end(), want.begin() + 13);  // no gap between the entries
  std::copy(e2.begin(), e2.end(), want.begin() + 25);
  EXPECT_EQ(Hex(t.dir.ReadBytes("areafile.fdx")), Hex(want));  // bytes 56 to 79 stay
  const Bytes fd = t.dir.ReadBytes("areafile.fd");
  ASSERT_EQ(fd.size(), 7u + 650 + 650);  // at the exact end, not a multiple of 650
  EXPECT_EQ(Hex(Bytes(fd.begin() + 7, fd.begin() + 657)),
            Hex(ExpectedTosscanRecord("ONE", 1, NewAreaProfile())));
}

TEST(TosscanOutput, PrimeRefusesAnIndexOrAreaFileItCannotUse) {
  const auto index_line = [](const Tosscan& t, const std::string& reason) {
    return "I can`t read `" + t.dir.Path("areafile.fdx") + "` as a Tosscan index: " + reason +
           ". Nothing is changed.";
  };
  NativePlatform platform;
  // Five bytes cannot hold the length field, which ends with byte 5.
  Tosscan short_index(platform, Bytes(4, 0), Bytes(5, 0));
  EXPECT_EQ(short_index.output->Prime().line(),
            index_line(short_index, "it holds fewer than 6 bytes"));
  // A length field beyond the file: its "entries" would be bytes that are
  // not there, and the next entry would land far behind them.
  for (const auto& [length, size] : {std::pair{2000, 10}, {4, 13}}) {
    SCOPED_TRACE(length);
    // The second case is the narrow one: 10 + 4 = 14 bytes are needed and the file has 13.
    Tosscan beyond(platform, Bytes(4, 0), Index(uint16_t(length), std::size_t(size)));
    EXPECT_EQ(beyond.output->Prime().line(),
              index_line(beyond, "its length field says " + std::to_string(length) +
                                     " bytes of entries behind its 10-byte head, but it holds " +
                                     std::to_string(size) + " bytes"));
    EXPECT_EQ(beyond.dir.ReadBytes("areafile.fdx"), Index(uint16_t(length), std::size_t(size)));
  }
  // Entries that end exactly at the end of the file are accepted, so the check must not demand a
  // byte more.
  Tosscan exact(platform, Bytes(4, 0), Index(4, 14));
  EXPECT_TRUE(exact.output->Prime().ok());
  // The readers of areafile.fd skip 4 bytes before the first record.
  for (std::size_t size : {0, 3}) {
    SCOPED_TRACE(size);
    Tosscan no_head(platform, Bytes(size, 0), Index(0, 10));
    EXPECT_EQ(no_head.output->Prime().line(),
              "I can`t use `" + no_head.dir.Path("areafile.fd") +
                  "` as a Tosscan area file: it has no 4-byte head. Nothing is changed.");
  }
  Tosscan head(platform, Bytes(4, 0), Index(0, 10));
  EXPECT_TRUE(head.output->Prime().ok());
}

// The length may reach 32767 and no more. A one-letter tag makes a 10-byte entry and a 22-letter
// tag a 31-byte one, so each pair of cases stands on both sides of the limit. With 65535 the sum
// is 65545, which would wrap to 9 in 16 bits and seem to fit.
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
    const Bytes fdx = Index(c.length, 10 + std::size_t(c.length));
    Tosscan t(platform, Bytes(4, 1), fdx);
    // Prime accepts even an index that is already over the limit, since its length agrees with its
    // size. The refusal comes only when an entry is to be added.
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
    // The fault is named by the full path of the file, so the directory must exist before the
    // platform and the fixture do.
    ScratchDir where;
    Fault fault = Fault::Named("write " + where.Path("areafile.fd"), 28);
    fault.kind = kind;
    FaultyPlatform platform(base, fault);
    Tosscan t(platform, Bytes(5, 1), Index(0, 10), &where);
    ASSERT_TRUE(t.output->Prime().ok());
    const Status s = t.Append({{"ABC", 1}});
    ASSERT_FALSE(s.ok());
    // Makes sure the stop came from the record write, not from some earlier call.
    EXPECT_TRUE(platform.FailedCallName().ends_with(": write " + t.dir.Path("areafile.fd")));
    // Back at 5 bytes: no part of a record stays behind, even after a short write.
    EXPECT_EQ(t.dir.ReadBytes("areafile.fd"), Bytes(5, 1));
    EXPECT_EQ(t.dir.ReadBytes("areafile.fdx"), Index(0, 10));
  }
}

}  // namespace
}  // namespace echoforge
