// Input from other systems and damaged files, tried for real: every run
// ends with a documented exit code, without a stop, a crash or a hang.
#include <random>

#include <gtest/gtest.h>

#include "common/area_types.h"
#include "support/captured_run.h"
#include "support/fixtures.h"
#include "support/scratch.h"

namespace echoforge::testing {
namespace {

// The generator is taken by reference, so successive calls continue one sequence. The callers seed
// it with constants, so a failing input comes back on every run.
std::string RandomBytes(std::mt19937& rng, std::size_t size) {
  std::string s(size, '\0');
  for (char& c : s) c = char(rng() & 0xFF);
  return s;
}

TEST(HostileInput, ControlFiles) {
  std::mt19937 rng(1234);
  // The explicit length of 10 keeps both NUL bytes in the `Mail:` text; without it the string
  // would end at the first one.
  std::vector<std::string> files = {
      std::string(1000, '\0'),
      "Mail: " + std::string(100000, 'm'),
      std::string(100000, 'x') + "\r\nQbbs: nowhere",
      "Days: 5",  // no line end at all
      std::string("Mail:\0/\0\r\n", 10),
      std::string(300, '\r'),
      std::string(5000, '\n'),
  };
  // Sizes run from 0 to 2999 bytes, so an empty control file is possible too.
  for (int i = 0; i < 200; ++i) files.push_back(RandomBytes(rng, rng() % 3000));
  for (const std::string& text : files) {
    ScratchDir dir;
    dir.Write("echoforg.ctl", text);
    const CapturedRun o = RunIn(dir);
    // Exit code 1 goes with created areas, which none of these texts may bring about. A refusal
    // with 2 must explain itself on the console, since the error output has to stay empty.
    EXPECT_TRUE(o.code == 0 || o.code == 2) << o.code << " " << o.errors;
    EXPECT_EQ(o.errors, "");
  }
}

// A QuickBBS run over the given message files.
struct MailRun {
  // FIDONEWS takes the first slot, so the next new area gets number 2. Tests add their messages,
  // and may replace the table or the control file, before they start the run.
  MailRun() {
    dir.MakeDir("mail");
    dir.Write("config.bbs", QbbsFile({"FIDONEWS"}));
    dir.Write("areas.lst", "");
    dir.Write("echoforg.ctl",
              ControlFile({"Mail: " + dir.Path("mail/"), "Qbbs: " + dir.Path("config.bbs"),
                           "Areas: " + dir.Path("areas.lst")}));
  }
  ScratchDir dir;
};

TEST(HostileInput, MessageFilesOfEveryLengthAndRandomBytes) {
  MailRun run;
  const Bytes full = Message("AREA:NEWECHO\r" + std::string(300, 'x'));
  for (std::size_t length = 0; length <= 400; ++length) {
    // The minimum keeps the end iterator inside the message. Shorter lengths give a message cut
    // off at that byte, 0 gives an empty file, and lengths past its end are filled up with `y`.
    Bytes cut(full.begin(), full.begin() + std::ptrdiff_t(std::min(length, full.size())));
    cut.resize(length, 'y');
    run.dir.Write("mail/len" + std::to_string(length) + ".msg", cut);
  }
  std::mt19937 rng(99);
  for (int i = 0; i < 100; ++i) {
    run.dir.Write("mail/random" + std::to_string(i) + ".msg", RandomBytes(rng, rng() % 600));
  }
  const CapturedRun o = RunIn(run.dir);
  EXPECT_TRUE(o.code == 0 || o.code == 1) << o.code;
  EXPECT_EQ(o.errors, "");
  // Many files carry the same complete tag, yet it must get slot 2: a cut tag or random bytes
  // taken as an area first would push it further.
  EXPECT_NE(o.console.find("New area: NEWECHO, used as Area 2\n"), std::string::npos);
  // Nothing raw from the random files reaches the console or the list: no
  // control byte anywhere, and on the console no byte of 0x80 to 0x9F,
  // which terminals may take as control codes too.
  for (const std::string& text : {o.console, run.dir.Read("areas.lst")}) {
    for (char c : text) {
      // Plain char may be signed, and bytes from 0x80 up would then compare as negative and fail
      // the 0x20 test.
      const auto u = static_cast<unsigned char>(c);
      EXPECT_TRUE(u >= 0x20 || c == '\r' || c == '\n') << int(u);
      if (&text == &o.console) {
        EXPECT_FALSE(u >= 0x80 && u <= 0x9F) << int(u);
      }
    }
  }
}

TEST(HostileInput, DbridgeRecordsWithEveryTagLength) {
  ScratchDir dir;
  std::mt19937 rng(7);
  Bytes list;
  for (int length = 0; length <= 255; ++length) {
    // From 74 on, the length passed exceeds the 73 random bytes of the tag.
    Bytes r = DbridgeRecord(RandomBytes(rng, 73), length);
    list.insert(list.end(), r.begin(), r.end());
  }
  dir.Write("dbridge.aa1", list);
  dir.Write("messages.ra", RaFile({}));
  dir.Write("dutchie.lst", "");
  dir.MakeDir("dut");
  dir.Write("echoforg.ctl",
            ControlFile({"Dbridge: " + dir.dir(), "RA: " + dir.Path("messages.ra"),
                         "Dutchie: " + dir.Path("dutchie.lst"), "Dutpath: " + dir.Path("dut/")}));
  const auto before = dir.Snapshot();
  const CapturedRun o = RunIn(dir);
  EXPECT_TRUE(o.code == 0 || o.code == 1) << o.code;
  EXPECT_EQ(o.errors, "");
  EXPECT_EQ(dir.ReadBytes("dbridge.aa1"), list);
  // Every directory made lies directly in dut/.
  for (const auto& [name, content] : dir.Snapshot()) {
    if (content == "<dir>" && name != "dut") {
      EXPECT_TRUE(name.starts_with("dut/")) << name;
      // The search starts behind `dut/`, so `dut/AB` passes and `dut/A/B` fails.
      EXPECT_EQ(name.find('/', 4), std::string::npos) << name;
    }
  }
}

TEST(HostileInput, TablesWithOverlongNamesAreRefusedUntouched) {
  for (const bool ra : {false, true}) {
    // The lengths tried are 41, 50 up to 248 for RA and 17, 26 up to 251 for QuickBBS.
    for (int length = ra ? 41 : 17; length <= 255; length += 9) {
      SCOPED_TRACE(length);
      MailRun run;
      run.dir.Write("mail/1.msg", Message("AREA:NEWECHO\r"));
      Bytes table = ra ? RaFile({"A"}) : QbbsFile({"A"});
      // Slot 77 lies far behind the first free one, so a check that stopped at the slot for
      // NEWECHO would miss it.
      table[ra ? kRaRecord(77) : kQbbsEntry(77)] = uint8_t(length);
      run.dir.Write("config.bbs", table);
      if (ra) {
        run.dir.Write("echoforg.ctl", ControlFile({"Mail: " + run.dir.Path("mail/"),
                                                   "RA: " + run.dir.Path("config.bbs")}));
      }
      const CapturedRun o = RunIn(run.dir);
      EXPECT_EQ(o.code, 2);
      EXPECT_EQ(run.dir.ReadBytes("config.bbs"), table);
      EXPECT_NE(o.console.find("area 77 has a name length of " + std::to_string(length)),
                std::string::npos);
    }
  }
}

}  // namespace
}  // namespace echoforge::testing
