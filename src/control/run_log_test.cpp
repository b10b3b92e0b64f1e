#include "control/run_log.h"

#include <string>

#include <gtest/gtest.h>

#include "support/capture_platform.h"
#include "support/faulty_platform.h"
#include "support/growing_file.h"
#include "support/scratch.h"

namespace echoforge {
namespace {

using testing::ScratchDir;

// The log's last bytes decide how the lines appended to it end.
TEST(LogLineEnd, LinesEndAsTheLogsLastLineEnds) {
  const struct {
    const char* name;
    std::string tail;
    std::string fresh;
    std::string line_end;
  } kCases[] = {
      {"CR LF lines", "+ a\r\n+ b\r\n", "\n", "\r\n"},
      {"LF lines", "+ a\n+ b\n", "\r\n", "\n"},
      {"a CR alone is a DOS line end", "+ a\r", "\n", "\r\n"},
      {"the last line end decides", "+ a\n+ b\r\n", "\n", "\r\n"},
      {"a last line still being written", "+ a\r\n+ b", "\n", "\r\n"},
      {"LF lines, the last still being written", "+ a\n+ b", "\r\n", "\n"},
      {"an empty log", "", "\r\n", "\r\n"},
      {"an empty log, LF host", "", "\n", "\n"},
      {"no line end at all", "+ a", "\n", "\n"},
      {"a CR LF torn by the look back", "\n+ a\r\n", "\n", "\r\n"},
      {"an LF first in the look back", "\n", "\r\n", "\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LogLineEnd(c.tail, c.fresh), c.line_end);
  }
}

// The machine's platform with a clock that stands still.
class FixedClock : public testing::CapturePlatform {
 public:
  std::tm LocalTime() override {
    std::tm t{};
    t.tm_mday = 23, t.tm_mon = 11, t.tm_hour = 18, t.tm_min = 35, t.tm_sec = 19;
    return t;
  }
};

constexpr char kLine[] = "+ 23 Dec 18:35:19 EFRG Echoforge";

// One event appended to a log as the run appends it: looked at once when
// opened, the line ends kept, a mark at the end cut.
TEST(RunLog, AppendsAsTheLogsLinesEndAndCutsAnEndMark) {
  const std::string m = "\x1a";
  const struct {
    const char* name;
    std::string before;  // none: the log is missing
    bool missing;
    std::string fresh;
    std::string after;
  } kCases[] = {
      {"a new log, LF host", "", true, "\n", std::string(kLine) + "\n"},
      {"a new log on a DOS drive or Windows", "", true, "\r\n", std::string(kLine) + "\r\n"},
      {"the mailer's CR LF log", "! mailer\r\n", false, "\n",
       "! mailer\r\n" + std::string(kLine) + "\r\n"},
      {"an LF log on a DOS drive", "+ a\n", false, "\r\n", "+ a\n" + std::string(kLine) + "\n"},
      {"an empty log", "", false, "\r\n", std::string(kLine) + "\r\n"},
      // A line another writer has not ended yet is left for it to end.
      {"a CR LF log whose last line has no end yet", "+ a\r\n! writing", false, "\n",
       "+ a\r\n! writing" + std::string(kLine) + "\r\n"},
      {"a mark at the end", "+ a\r\n" + m, false, "\n", "+ a\r\n" + std::string(kLine) + "\r\n"},
      {"marks and text behind the first", "+ a\n" + m + "x" + m, false, "\r\n",
       "+ a\n" + std::string(kLine) + "\n"},
      {"only a mark", m, false, "\r\n", std::string(kLine) + "\r\n"},
      // Further back than a DOS program's append looks, a mark is text.
      {"a mark far from the end", "+ a\r\n" + m + std::string(200, 'x') + "\r\n", false, "\n",
       "+ a\r\n" + m + std::string(200, 'x') + "\r\n" + std::string(kLine) + "\r\n"},
      {"a log longer than the look back", std::string(3000, 'x') + "\n+ a\n", false, "\r\n",
       std::string(3000, 'x') + "\n+ a\n" + std::string(kLine) + "\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    if (!c.missing) dir.Write("run.log", c.before);
    FixedClock platform;
    RunLog log(platform, dir.Path("run.log"), "run.log", c.fresh);
    log.Event(RunLog::kInfo, "Echoforge");
    log.End();
    EXPECT_EQ(log.TakeFailure(), "");
    EXPECT_EQ(dir.Read("run.log"), c.after);
  }
}

// Another writer that appends while the run looks at the log's end keeps
// what it wrote: the mark is cut only where the log is still as long as it
// was when it was looked at.
TEST(RunLog, WhatAnotherWriterAppendedMeanwhileIsNotCut) {
  ScratchDir dir;
  dir.Write("run.log", "+ a\r\n\x1a");
  FixedClock base;
  testing::GrowingPlatform mailer(base, dir.Path("run.log"), dir.Path("run.log"), "! mailer\r\n",
                                  1);
  RunLog log(mailer, dir.Path("run.log"), "run.log", "\n");
  log.Event(RunLog::kInfo, "Echoforge");
  log.End();
  EXPECT_EQ(mailer.grown(), 1);
  EXPECT_EQ(dir.Read("run.log"), "+ a\r\n\x1a! mailer\r\n" + std::string(kLine) + "\r\n");
}

// A log whose end cannot be read keeps its bytes and gets the fresh line
// end; one whose mark cannot be cut is a log that cannot be written.
TEST(RunLog, ALookThatFailsKeepsTheLogAndACutThatFailsIsTold) {
  ScratchDir dir;
  dir.Write("run.log", "+ a\n");
  FixedClock base;
  testing::FaultyPlatform unread(base, testing::Fault::Named("read " + dir.Path("run.log"), EIO));
  RunLog log(unread, dir.Path("run.log"), "run.log", "\r\n");
  log.Event(RunLog::kInfo, "Echoforge");
  log.End();
  EXPECT_EQ(log.TakeFailure(), "");
  EXPECT_EQ(dir.Read("run.log"), "+ a\n" + std::string(kLine) + "\r\n");

  dir.Write("run.log", "+ a\n\x1a");
  testing::FaultyPlatform uncut(base,
                                testing::Fault::Named("truncate " + dir.Path("run.log"), EIO));
  RunLog cut(uncut, dir.Path("run.log"), "run.log", "\r\n");
  cut.Event(RunLog::kInfo, "Echoforge");
  cut.End();
  EXPECT_EQ(cut.TakeFailure(),
            "I can`t write the log `run.log` (Input/output error); the run goes on without it");
  EXPECT_EQ(dir.Read("run.log"), "+ a\n\x1a");
}

}  // namespace
}  // namespace echoforge
