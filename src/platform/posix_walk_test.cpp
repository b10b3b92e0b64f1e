#include "platform/posix_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/native_platform.h"
#include "support/scratch.h"

namespace echoforge::posix {
namespace {

using testing::ScratchDir;
namespace fs = std::filesystem;

constexpr uid_t kOther = 65534;  // another user of the tree

// Every case once with openat2 first and once part by part.
class PathWalk : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { UseOpenat2(GetParam()); }
  void TearDown() override { UseOpenat2(true); }
};

INSTANTIATE_TEST_SUITE_P(Both, PathWalk, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Openat2" : "PartByPart"; });

std::string Real(const ScratchDir& d, const std::string& name = "") {
  return fs::canonical(d.dir()).string() + (name.empty() ? "" : "/" + name);
}

void Link(const std::string& target, const std::string& name, uid_t owner = ::geteuid()) {
  ASSERT_EQ(::symlink(target.c_str(), name.c_str()), 0) << name << ": " << std::strerror(errno);
  if (owner != ::geteuid()) {
    ASSERT_EQ(::lchown(name.c_str(), owner, owner), 0) << std::strerror(errno);
  }
}

// Where a walk ends: its result's code and part, and what it reached.
struct Reached {
  int code = 0;
  IoResult::Own own = IoResult::Own::kNone;
  uint16_t part = 0;
  std::string full;
  bool exists = false;
};

Reached WalkTo(const std::string& path, LastName last = LastName::kFollowed) {
  Walked w;
  const IoResult r = Walk(path, last, &w);
  Reached out{r.code, r.own, r.part, r.ok() ? w.FullPath() : "", w.exists};
  return out;
}

TEST_P(PathWalk, ReachesNamesThroughDirectoriesAndTheRunsOwnLinks) {
  ScratchDir d;
  d.MakeDir("a");
  d.MakeDir("a/b");
  d.Write("a/b/file", "x");
  Link(d.Path("a/b"), d.Path("own"));  // absolute target
  Link("a/b/file", d.Path("rel"));     // relative target
  Link("../b", d.Path("a/b/up"));      // a `..` inside a link's target
  const struct {
    const char* what;
    std::string path;
    std::string full;  // empty: the walk fails
    bool exists;
  } kCases[] = {
      {"plain parts", d.Path("a/b/file"), Real(d, "a/b/file"), true},
      {"the last name missing", d.Path("a/b/none"), Real(d, "a/b/none"), false},
      {"a trailing separator names the directory", d.Path("a/b/"), Real(d, "a/b"), true},
      {"a `..` of a plain part", d.Path("a/b/../b/file"), Real(d, "a/b/file"), true},
      {"the run's own link on the way", d.Path("own/file"), Real(d, "a/b/file"), true},
      {"the run's own link at the end", d.Path("rel"), Real(d, "a/b/file"), true},
      {"a `..` inside a link's target", d.Path("a/b/up/file"), Real(d, "a/b/file"), true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const Reached r = WalkTo(c.path);
    EXPECT_EQ(r.code, 0) << std::strerror(r.code);
    EXPECT_EQ(r.full, c.full);
    EXPECT_EQ(r.exists, c.exists);
  }
}

TEST_P(PathWalk, SaysWhichPartFailed) {
  ScratchDir d;
  d.MakeDir("a");
  d.Write("a/file", "x");
  Link("loop2", d.Path("loop1"));
  Link("loop1", d.Path("loop2"));
  Link(d.Path("a"), d.Path("lnk"));
  const std::string base = d.dir();
  const struct {
    const char* what;
    std::string path;
    int code;
    IoResult::Own own;
    std::string part;  // the path up to the failing part; empty: the last name
  } kCases[] = {
      {"a directory missing", base + "none/x", ENOENT, IoResult::Own::kNone, base + "none"},
      {"a file where a directory must be", base + "a/file/x", ENOTDIR, IoResult::Own::kNone,
       base + "a/file"},
      {"links in a loop", base + "loop1/x", ELOOP, IoResult::Own::kNone, base + "loop1"},
      {"a `..` behind a link", base + "lnk/../a/file", 0, IoResult::Own::kUpThroughLink,
       base + "lnk/.."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const Reached r = WalkTo(c.path);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.own, c.own);
    EXPECT_EQ(c.path.substr(0, r.part), c.part);
  }
}

// The link rule, at every part: another user's link is followed only to
// what that user owns.
TEST_P(PathWalk, FollowsAnotherUsersLinkOnlyToWhatTheyOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of another user need root to be made";
  ScratchDir tree, victims;
  victims.MakeDir("dir");
  victims.Write("dir/file", "root's\n");
  victims.MakeDir("theirs");
  victims.Write("theirs/file", "theirs\n");
  ASSERT_EQ(::chown(victims.Path("theirs").c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chown(victims.Path("theirs/file").c_str(), kOther, kOther), 0);
  Link(victims.Path("dir"), tree.Path("foreign"), kOther);
  Link(victims.Path("theirs"), tree.Path("fair"), kOther);
  Link(victims.Path("dir/file"), tree.Path("foreign-file"), kOther);
  tree.MakeDir("own");
  Link(tree.Path("foreign"), tree.Path("own/through"));  // root's link to another's link
  const struct {
    const char* what;
    std::string path;
    IoResult::Own own;
    std::string part;
  } kCases[] = {
      {"to a root directory, on the way", tree.Path("foreign/file"), IoResult::Own::kForeignLink,
       tree.Path("foreign")},
      {"to a root directory, at the end", tree.Path("foreign"), IoResult::Own::kForeignLink, ""},
      {"to a root file, at the end", tree.Path("foreign-file"), IoResult::Own::kForeignLink, ""},
      {"reached through the run's own link", tree.Path("own/through/file"),
       IoResult::Own::kForeignLink, tree.Path("own/through")},
      {"to their own directory", tree.Path("fair/file"), IoResult::Own::kNone, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const Reached r = WalkTo(c.path);
    EXPECT_EQ(r.own, c.own);
    EXPECT_EQ(c.path.substr(0, r.part), c.part);
  }
  // Not followed, a last name is what it is: the link itself.
  Walked w;
  ASSERT_TRUE(Walk(tree.Path("foreign"), LastName::kAsItIs, &w).ok());
  EXPECT_TRUE(S_ISLNK(w.st.st_mode));
}

TEST_P(PathWalk, ADanglingLinkAtTheEndIsNoPlaceToMakeAName) {
  ScratchDir d;
  Link(d.Path("nothing"), d.Path("dangling"));
  Walked w;
  ASSERT_TRUE(Walk(d.Path("dangling"), LastName::kFollowed, &w).ok());
  EXPECT_FALSE(w.exists);
  EXPECT_TRUE(w.dangling);
  NativePlatform platform;
  std::unique_ptr<File> file;
  bool created = false;
  EXPECT_EQ(platform.OpenForAppending(d.Path("dangling"), &file, &created).code, ELOOP);
  EXPECT_FALSE(d.Exists("nothing"));
}

// The platform's calls by path all walk so: nothing is made, opened or
// looked at through a link of another user on the way.
TEST(PathWalkPlatform, NoCallGoesThroughAnotherUsersLink) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of another user need root to be made";
  ScratchDir tree, victims;
  victims.Write("file", "root's\n");
  Link(victims.dir(), tree.Path("dir"), kOther);
  NativePlatform platform;
  std::unique_ptr<File> file;
  std::unique_ptr<Directory> dir;
  bool created = false;
  FileFacts facts;
  const std::string path = tree.Path("dir/file");
  const std::string fresh = tree.Path("dir/new");
  for (const IoResult r : {
           platform.OpenExisting(path, OpenMode::kReadOnly, &file),
           platform.OpenForAppending(path, &file, &created),
           platform.CreateNew(fresh, &file),
           platform.MakeDirectory(fresh),
           platform.Examine(path, false, &facts),
           platform.OpenDirectory(tree.Path("dir/"), &dir),
           platform.SyncDirectory(tree.Path("dir/")),
       }) {
    EXPECT_TRUE(r.Is(IoResult::Own::kForeignLink));
    EXPECT_EQ(r.part, tree.Path("dir").size());
  }
  EXPECT_FALSE(victims.Exists("new"));
  EXPECT_EQ(victims.Read("file"), "root's\n");
  EXPECT_EQ(
      ErrorText(platform.Examine(path, false, &facts), path),
      "`" + tree.Path("dir") + "` is a link of another user to a directory that is not theirs");
}

// A directory held open keeps its names where they were when it was
// opened: swapping the path for a link later changes nothing.
TEST(PathWalkPlatform, AHeldDirectoryIsNotSwappedUnderTheRun) {
  ScratchDir tree, elsewhere;
  tree.MakeDir("dut");
  NativePlatform platform;
  std::unique_ptr<Directory> dir;
  ASSERT_TRUE(platform.OpenDirectory(tree.Path("dut/"), &dir).ok());
  fs::rename(tree.Path("dut"), tree.Path("moved"));
  Link(elsewhere.dir(), tree.Path("dut"));
  ASSERT_TRUE(dir->MakeDirectory("NEWTAG").ok());
  std::unique_ptr<File> file;
  ASSERT_TRUE(dir->CreateNew("journal", &file).ok());
  EXPECT_TRUE(tree.Exists("moved/NEWTAG"));
  EXPECT_TRUE(tree.Exists("moved/journal"));
  EXPECT_FALSE(elsewhere.Exists("NEWTAG"));
  EXPECT_FALSE(elsewhere.Exists("journal"));
  FileFacts facts;
  ASSERT_TRUE(dir->Examine("NEWTAG", &facts).ok());
  EXPECT_EQ(facts.type, EntryType::kDirectory);
  EXPECT_EQ(dir->Examine("../moved", &facts).code, EINVAL);  // names only, no paths
}

}  // namespace
}  // namespace echoforge::posix
