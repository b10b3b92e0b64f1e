#include "control/dos_paths.h"

#include <gtest/gtest.h>

#include "control/control_file.h"
#include "support/scratch.h"

namespace echoforge {
namespace {

using testing::CapturePlatform;
using testing::ScratchDir;

// A host that has drive letters of its own, and one that has none.
class WindowsLike : public CapturePlatform {
 public:
  bool DriveLettersAreNative() const override { return true; }
};
class PosixLike : public CapturePlatform {
 public:
  bool DriveLettersAreNative() const override { return false; }
};

TEST(PathMapper, DosPathsFoundWhereTheirDriveIs) {
  ScratchDir dir;  // drive C: is dir/c, its names in upper case as DOS left them
  dir.MakeDir("c/QBBS");
  dir.Write("c/QBBS/CONFIG.BBS", "");
  dir.MakeDir("c/FD/BAD");
  const std::string c = dir.Path("c");
  // A case with a refusal text must be refused with just that line; the others must map to `host`.
  // For example, C:\QBBS\..\..\QBBS\.\CONFIG.BBS enters QBBS, goes back to the top, stays there at
  // the second "..", and so ends at QBBS/CONFIG.BBS in the drive's directory.
  const struct {
    std::string value, host, refusal;
  } kCases[] = {
      {"C:\\QBBS\\CONFIG.BBS", c + "/QBBS/CONFIG.BBS", ""},
      {"c:/qbbs/config.bbs", c + "/QBBS/CONFIG.BBS", ""},  // any letter case, either slash
      {"C:\\Qbbs/Config.Bbs", c + "/QBBS/CONFIG.BBS", ""},
      {"C:\\FD\\BAD\\", c + "/FD/BAD/", ""},  // a directory keeps its separator
      {"C:\\", c + "/", ""},
      {"C:\\QBBS\\NEW\\AREAS.LST", c + "/QBBS/NEW/AREAS.LST", ""},  // a missing part as written
      {"C:\\NONE\\QBBS\\X", c + "/NONE/QBBS/X", ""},
      // DOS stops ".." at a drive's top: no value leaves the drive.
      {"C:\\..\\..\\victim", c + "/victim", ""},
      {"C:\\QBBS\\..\\..\\QBBS\\.\\CONFIG.BBS", c + "/QBBS/CONFIG.BBS", ""},
      {"C:\\FD\\BAD\\..\\", c + "/FD/", ""},
      {"/srv/bbs/config.bbs", "/srv/bbs/config.bbs", ""},  // a host path stands
      {"config.bbs", "config.bbs", ""},
      {"D:\\X.BBS", "", "No Drive: line says where `D:` is"},
      {"d:\\x.bbs", "", "No Drive: line says where `D:` is"},
      {"C:QBBS\\CONFIG.BBS", "",
       "I can`t place `C:QBBS\\CONFIG.BBS`: a path on a DOS drive begins at its top, as "
       "`C:\\QBBS\\CONFIG.BBS`"},
      {"C:", "", "I can`t place `C:`: a path on a DOS drive begins at its top, as `C:\\`"},
  };
  PosixLike platform;
  for (const auto& c_ : kCases) {
    SCOPED_TRACE(c_.value);
    // A new mapper for each case, so that mapped() counts this value alone. The drive's directory
    // ends in a slash here but not in the native mapper below; both must give the same kind of
    // path.
    PathMapper mapper(platform, {{'C', c + "/"}});
    std::string host;
    const Status s = mapper.Map(c_.value, &host);
    if (c_.refusal.empty()) {
      ASSERT_TRUE(s.ok()) << s.line();
      EXPECT_PRED2(testing::SamePath, host, c_.host);
      // A value on a DOS drive is noted in mapped(); a host path leaves no entry.
      EXPECT_EQ(mapper.mapped().size(), HasDriveLetter(c_.value) ? 1u : 0u);
    } else {
      ASSERT_EQ(s.kind(), Status::Kind::kRefusal);
      EXPECT_EQ(s.line(), c_.refusal);
    }
  }
  // Where drive letters are the host's own, an unmapped one is opened as
  // written; a Drive: line still remaps.
  WindowsLike windows;
  PathMapper native(windows, {{'C', c}});
  std::string host;
  ASSERT_TRUE(native.Map("D:\\X.BBS", &host).ok());
  EXPECT_EQ(host, "D:\\X.BBS");
  ASSERT_TRUE(native.Map("c:\\qbbs\\config.bbs", &host).ok());
  EXPECT_PRED2(testing::SamePath, host, c + "/QBBS/CONFIG.BBS");
  // One entry, not two: D:\X.BBS was opened as written and is no mapping. The entry keeps the
  // letter case of the value.
  ASSERT_EQ(native.mapped().size(), 1u);
  EXPECT_EQ(native.mapped()[0].first, "c:\\qbbs\\config.bbs");
  EXPECT_PRED2(testing::SamePath, native.mapped()[0].second, c + "/QBBS/CONFIG.BBS");
}

// The refusal of a drive no Drive: line places names the line that uses it:
// the value's own line, or the first line on that drive.
TEST(PathMapper, AnUnplacedDriveIsRefusedWithTheLineThatUsesIt) {
  PosixLike platform;
  const std::vector<ValueLine> uses = {
      {3, "Drive:", "D: /srv/d"},  // a Drive: line names a directory, not a path on D:
      {4, "Qbbs:", "C:\\QBBS\\CONFIG.BBS"},
      {7, "Dutpath:", "d:\\dutchie\\"},
      {9, "Areas:", "D:\\AREAS.BBS"},
  };
  PathMapper mapper(platform, {{'C', "/srv/c"}}, uses);
  const struct {
    const char* value;
    std::string refusal;
  } kCases[] = {
      {"D:\\AREAS.BBS",
       "No Drive: line says where `D:` is, which line 9 uses: Areas: "
       "`D:\\AREAS.BBS`"},
      {"d:\\dutchie\\",
       "No Drive: line says where `D:` is, which line 7 uses: Dutpath: "
       "`d:\\dutchie\\`"},
      // A name joined to a value (D'Bridge's list): the first line on the drive.
      {"D:\\DB\\dbridge.aa1",
       "No Drive: line says where `D:` is, which line 7 uses: "
       "Dutpath: `d:\\dutchie\\`"},
      {"E:\\X", "No Drive: line says where `E:` is"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    std::string host;
    const Status s = mapper.Map(c.value, &host);
    ASSERT_EQ(s.kind(), Status::Kind::kRefusal);
    EXPECT_EQ(s.line(), c.refusal);
  }
}

TEST(PathMapper, ADriveMustBeADirectory) {
  ScratchDir dir;
  dir.Write("file", "");
  CapturePlatform platform;
  for (const std::string& where : {dir.Path("none"), dir.Path("file")}) {
    // C: is made before CheckDrives looks, so the refusal must be about E:, first for a name that
    // does not exist, then for a plain file.
    PathMapper mapper(platform, {{'C', dir.Path("c")}, {'E', where}});
    dir.MakeDir("c");
    const Status s = mapper.CheckDrives();
    ASSERT_EQ(s.kind(), Status::Kind::kRefusal);
    EXPECT_EQ(s.line(),
              "Drive: `E:` is `" + where + "`, which is no directory. Nothing is changed.");
  }
  EXPECT_TRUE(PathMapper(platform, {{'C', dir.Path("c")}}).CheckDrives().ok());
}

TEST(ControlFile, DriveLines) {
  const struct {
    std::vector<std::string> lines;
    std::map<char, std::string> drives;
    std::vector<std::string> problems;
  } kCases[] = {
      {{"Drive: C: /srv/dosemu/c"}, {{'C', "/srv/dosemu/c"}}, {}},
      {{"Drive: d:\t/srv/d/ \t"}, {{'D', "/srv/d/"}}, {}},
      {{"Drive: C: /one", "Drive: c: /two"}, {{'C', "/two"}}, {}},  // the later holds
      {{"Drive: C: /c", "Drive: E: /e"}, {{'C', "/c"}, {'E', "/e"}}, {}},
      {{"Drive: C:/srv"},
       {},
       {"Drive: `C:/srv` names no drive letter and directory. Nothing is changed."}},
      {{"Drive: 1: /srv"},
       {},
       {"Drive: `1: /srv` names no drive letter and directory. Nothing is changed."}},
      {{"Drive: C:"}, {}, {"Drive: `C:` names no drive letter and directory. Nothing is changed."}},
      {{"; Drive: C: /srv"}, {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.lines.front());
    // The lines of one case share these settings, so a second line for C: replaces the first.
    Settings s;
    for (const std::string& line : c.lines) ProcessControlLine(line, &s);
    EXPECT_EQ(s.drives, c.drives);
    EXPECT_EQ(s.drive_problems, c.problems);
  }
}

}  // namespace
}  // namespace echoforge
