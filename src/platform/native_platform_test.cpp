#include "platform/native_platform.h"

#include <cerrno>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include "support/faulty_platform.h"
#include "support/launch.h"
#include "support/scratch.h"

namespace echoforge {
namespace {

using testing::B;
using testing::Bytes;
using testing::Fault;
using testing::FaultyPlatform;
using testing::ScratchDir;

TEST(NativePlatform, OpenExistingNeverCreates) {
  ScratchDir dir;
  NativePlatform platform;
  std::unique_ptr<File> file;
  for (OpenMode mode : {OpenMode::kReadWrite, OpenMode::kReadOnly, OpenMode::kReadOnlyIfWritable}) {
    EXPECT_EQ(platform.OpenExisting(dir.Path("none"), mode, &file).code, ENOENT);
  }
  EXPECT_FALSE(dir.Exists("none"));
}

TEST(NativePlatform, CreateNewMakesOnlyWhereNothingStands) {
  ScratchDir dir;
  dir.Write("taken", "old");
  NativePlatform platform;
  std::unique_ptr<File> file;
  EXPECT_EQ(platform.CreateNew(dir.Path("taken"), &file).code, EEXIST);
  EXPECT_EQ(dir.Read("taken"), "old");
  ASSERT_TRUE(platform.CreateNew(dir.Path("new"), &file).ok());
  ASSERT_TRUE(file->Close().ok());
  EXPECT_TRUE(dir.Exists("new"));
}

// Text added by one handle lands behind what another added meanwhile, as a
// log shared by two runs and a mailer needs it.
TEST(NativePlatform, AppendingLandsBehindEveryOtherWriter) {
  ScratchDir dir;
  NativePlatform platform;
  std::unique_ptr<File> one, two;
  bool created = false;
  ASSERT_TRUE(platform.OpenForAppending(dir.Path("log"), &one, &created).ok());
  EXPECT_TRUE(created);
  ASSERT_TRUE(platform.OpenForAppending(dir.Path("log"), &two, &created).ok());
  EXPECT_FALSE(created);
  for (const auto& [file, text] : {std::pair{&one, "a1\n"}, {&two, "b1\n"}, {&one, "a2\n"}}) {
    const Bytes b = B(text);
    ASSERT_TRUE((*file)->Seek(0).ok());  // a position is no place to write at
    ASSERT_TRUE((*file)->Write(b.data(), b.size()).ok());
  }
  EXPECT_EQ(dir.Read("log"), "a1\nb1\na2\n");
}

#ifndef _WIN32
// A name is looked at before it is opened: a FIFO (or a device) is refused
// without being opened, and a link where none may be is not followed.
TEST(NativePlatform, NamesAreLookedAtBeforeTheyAreOpened) {
  ScratchDir dir;
  dir.Write("file", "x");
  ASSERT_EQ(::mkfifo(dir.Path("fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink(dir.Path("file"), dir.Path("link"));
  std::filesystem::create_hard_link(dir.Path("file"), dir.Path("second"));
  NativePlatform platform;
  std::unique_ptr<File> file;
  EXPECT_TRUE(platform.OpenExisting(dir.Path("fifo"), OpenMode::kReadWrite, &file)
                  .Is(IoResult::Own::kNotRegular));
  EXPECT_TRUE(platform.OpenExisting(dir.Path("link"), OpenMode::kReadOnly, &file).ok());
  EXPECT_EQ(platform.OpenExisting(dir.Path("link"), OpenMode::kReadOnly, &file, false).code, ELOOP);
  FileFacts name, target, second;
  ASSERT_TRUE(platform.Examine(dir.Path("link"), false, &name).ok());
  ASSERT_TRUE(platform.Examine(dir.Path("link"), true, &target).ok());
  ASSERT_TRUE(platform.Examine(dir.Path("second"), true, &second).ok());
  EXPECT_EQ(name.type, EntryType::kLink);
  EXPECT_EQ(target.type, EntryType::kRegular);
  EXPECT_EQ(target.identity, second.identity);
  EXPECT_EQ(target.links, 2u);
  EXPECT_TRUE(target.ours);
  std::string real;
  ASSERT_TRUE(platform.RealPath(dir.Path("link"), &real).ok());
  EXPECT_EQ(real, std::filesystem::canonical(dir.Path("file")).string());
  // A dangling link is no place to make a log.
  std::filesystem::create_symlink(dir.Path("none"), dir.Path("dangling"));
  bool created = false;
  EXPECT_EQ(platform.OpenForAppending(dir.Path("dangling"), &file, &created).code, ELOOP);
  EXPECT_FALSE(dir.Exists("none"));
}
#endif

TEST(NativePlatform, DirectoryListsEveryKindOfEntry) {
  ScratchDir dir;
  dir.Write("a.msg", "");
  dir.Write(".hidden", "");
  dir.MakeDir("sub.msg");
  NativePlatform platform;
  std::unique_ptr<Directory> search;
  ASSERT_TRUE(platform.OpenDirectory(dir.dir(), &search).ok());
  std::set<std::string> names;
  DirEntry entry;
  for (bool found; search->Next(&entry, &found).ok() && found;) {
    names.insert(entry.name);
    std::unique_ptr<File> file;
    EXPECT_EQ(search->OpenFile(entry, OpenMode::kReadWrite, &file).ok(), entry.name != "sub.msg");
  }
  EXPECT_EQ(names, (std::set<std::string>{"a.msg", ".hidden", "sub.msg"}));
  EXPECT_EQ(platform.OpenDirectory(dir.Path("none/"), &search).code, ENOENT);
}

// "open read close bytes", or "open" alone for a failed open.
std::string Described(IoResult open, IoResult read, IoResult close,
                      std::span<const uint8_t> bytes) {
  std::string text = std::to_string(open.code);
  if (!open.ok()) return text;
  text.append(" ").append(std::to_string(read.code));
  text.append(" ").append(std::to_string(close.code)).append(" ");
  return text.append(bytes.begin(), bytes.end());
}

// ReadHead gives what OpenFile, one Read and Close give, for every kind of
// entry a listing may hold by the time it is read.
TEST(NativePlatform, ReadHeadGivesWhatAFileGives) {
  ScratchDir dir;
  for (const std::size_t size : {0, 1, 389, 390, 391, 5000}) {
    dir.Write("size" + std::to_string(size) + ".msg", std::string(size, char('a' + size % 26)));
  }
  dir.MakeDir("sub.msg");
  NativePlatform platform;
  std::unique_ptr<Directory> search;
  ASSERT_TRUE(platform.OpenDirectory(dir.dir(), &search).ok());
  std::vector<DirEntry> entries;
  DirEntry entry;
  for (bool found; search->Next(&entry, &found).ok() && found;) entries.push_back(entry);
  entries.push_back({"gone.msg", EntryType::kRegular});  // removed since the listing
  entries.push_back({"sub.msg", EntryType::kRegular});   // a directory since
  for (const DirEntry& e : entries) {
    SCOPED_TRACE(e.name);
    std::unique_ptr<File> file;
    const IoResult open = search->OpenFile(e, OpenMode::kReadOnly, &file);
    Bytes buffer(390);
    std::size_t got = 0;
    IoResult read = IoResult::Ok(), close = IoResult::Ok();
    if (open.ok()) {
      read = file->Read(buffer.data(), buffer.size(), &got);
      close = file->Close();
    }
    const std::string want =
        Described(open, read, close, std::span(buffer.data(), read.ok() ? got : 0));
    Bytes head_buffer(390, 0xEE);
    HeadReader::Head head;
    search->ReadHead(e, head_buffer, &head);
    EXPECT_EQ(Described(head.open, head.read, head.close, head.bytes), want);
    if (!head.open.ok()) {
      EXPECT_TRUE(head.bytes.empty() && head.read.ok() && head.close.ok());
    }
  }
}

// The directory of the running program, as the run compares it with its
// own: the same directory as the test support finds, without the closing
// separator.
TEST(NativePlatform, ProgramDirectoryIsWhereTheProgramIs) {
  NativePlatform platform;
  std::string here;
  ASSERT_TRUE(platform.ProgramDirectory(&here).ok());
  EXPECT_FALSE(here.ends_with('/') || here.ends_with('\\')) << here;
  FileFacts facts, found;
  ASSERT_TRUE(platform.Examine(here, true, &facts).ok()) << here;
  ASSERT_TRUE(platform.Examine(testing::ProgramDirectory(), true, &found).ok());
  EXPECT_EQ(facts.type, EntryType::kDirectory);
  EXPECT_EQ(facts.identity, found.identity) << here << " " << testing::ProgramDirectory();
}

TEST(NativePlatform, MakeDirectory) {
  ScratchDir dir;
  NativePlatform platform;
  EXPECT_TRUE(platform.MakeDirectory(dir.Path("new")).ok());
  EXPECT_TRUE(dir.Exists("new"));
  EXPECT_EQ(platform.MakeDirectory(dir.Path("new")).code, EEXIST);
  EXPECT_EQ(platform.MakeDirectory(dir.Path("none/new")).code, ENOENT);
}

TEST(FaultyPlatform, FailsTheChosenCallOnly) {
  ScratchDir dir;
  dir.Write("f", "0123456789");
  NativePlatform base;
  const struct {
    Fault fault;
    std::size_t got;
    int read_code, write_code;
    std::string after;
  } kCases[] = {
      {Fault{}, 10, 0, 0, "0123456789AB"},
      {Fault{2, Fault::Kind::kError, EIO}, 0, EIO, 0, "AB23456789"},  // nothing was read
      {Fault{2, Fault::Kind::kShort}, 5, 0, 0, "01234AB789"},
      {Fault{3, Fault::Kind::kError, ENOSPC}, 10, 0, ENOSPC, "0123456789"},
      {Fault{3, Fault::Kind::kShort}, 10, 0, 0, "0123456789A"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fault.call);
    dir.Write("f", "0123456789");
    FaultyPlatform platform(base, c.fault);
    std::unique_ptr<File> file;
    ASSERT_TRUE(platform.OpenExisting(dir.Path("f"), OpenMode::kReadWrite, &file).ok());  // call 1
    uint8_t buffer[10];
    std::size_t got = 99;
    EXPECT_EQ(file->Read(buffer, sizeof buffer, &got).code, c.read_code);  // call 2
    EXPECT_EQ(got, c.got);
    const Bytes ab = B("AB");
    const IoResult wrote = file->Write(ab.data(), ab.size());  // call 3
    EXPECT_EQ(wrote.code, c.write_code);
    EXPECT_EQ(wrote.Is(IoResult::Own::kShortWrite),
              c.fault.kind == Fault::Kind::kShort && c.fault.call == 3);
    EXPECT_TRUE(file->Close().ok());
    EXPECT_EQ(dir.Read("f"), c.after);
    EXPECT_EQ(platform.calls().size(), 4u);
    EXPECT_EQ(platform.fault_hit(), c.fault.call != 0);
  }
}

}  // namespace
}  // namespace echoforge
