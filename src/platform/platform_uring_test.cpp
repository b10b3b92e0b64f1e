// The io_uring head reader against the plain calls it stands in for. Built
// where liburing is; skipped, with the reason, where the kernel refuses
// io_uring (a seccomp filter, io_uring switched off).
#include "platform/platform_uring.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/native_platform.h"
#include "support/launch.h"
#include "support/scratch.h"

namespace echoforge {
namespace {

using testing::Bytes;
using testing::ScratchDir;

constexpr std::size_t kSize = 390;

// What Directory::OpenFile, one File::Read and File::Close give for a name
// listed as a regular file, as "open read close got" with the bytes.
std::string Plainly(Directory& dir, const std::string& name, Bytes* bytes) {
  std::unique_ptr<File> file;
  const IoResult open =
      dir.OpenFile(DirEntry{name, EntryType::kRegular}, OpenMode::kReadOnly, &file);
  bytes->clear();
  if (!open.ok()) return std::to_string(open.code) + " 0 0 0";
  Bytes buffer(kSize);
  std::size_t got = 0;
  const IoResult read = file->Read(buffer.data(), buffer.size(), &got);
  if (read.ok()) bytes->assign(buffer.begin(), buffer.begin() + std::ptrdiff_t(got));
  const IoResult close = file->Close();
  return "0 " + std::to_string(read.code) + " " + std::to_string(close.code) + " " +
         std::to_string(bytes->size());
}

std::string Outcome(const HeadReader::Head& head) {
  return std::to_string(head.open.code) + " " + std::to_string(head.read.code) + " " +
         std::to_string(head.close.code) + " " + std::to_string(head.bytes.size());
}

// A head reader of the directory, or the reason the kernel gives none.
std::unique_ptr<HeadReader> OpenReader(Directory& dir, std::size_t batch, std::string* refused) {
  std::unique_ptr<HeadReader> reader;
  const IoResult r = dir.OpenHeadReader(batch, kSize, &reader);
  if (!r.ok()) *refused = "the kernel gives no io_uring ring here: " + ErrorText(r);
  return reader;
}

// Every kind of name a listing may have called a regular file by the time
// it is opened, more of them than one batch holds: each head gets what the
// plain calls give, and its bytes stay until the next batch.
TEST(UringHeadReader, GivesWhatThePlainCallsGive) {
  ScratchDir scratch;
  std::vector<std::string> names;
  for (const std::size_t size : {0, 1, 189, 190, 389, 390, 391, 5000}) {
    Bytes content(size);
    for (std::size_t i = 0; i < size; ++i) content[i] = uint8_t(i * 7 + size);
    names.push_back("size" + std::to_string(size) + ".msg");
    scratch.Write(names.back(), content);
  }
  scratch.MakeDir("dir.msg");  // a directory now: the read fails
  names.push_back("dir.msg");
  names.push_back("gone.msg");  // removed since the listing
  ASSERT_EQ(::symlink(scratch.Path("size390.msg").c_str(), scratch.Path("link.msg").c_str()), 0);
  names.push_back("link.msg");
  // A FIFO with a writer that never writes: the read must not wait for it.
  ASSERT_EQ(::mkfifo(scratch.Path("fifo.msg").c_str(), 0600), 0);
  const int writer = ::open(scratch.Path("fifo.msg").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  names.push_back("fifo.msg");
  scratch.Write("private.msg", std::string(400, 'p'));
  ASSERT_EQ(::chmod(scratch.Path("private.msg").c_str(), 0), 0);  // refused unless root
  names.push_back("private.msg");
  const std::size_t kinds = names.size();
  for (std::size_t i = 0; i < 2 * kinds; ++i) names.push_back(names[i % kinds]);

  NativePlatform platform;
  std::unique_ptr<Directory> dir;
  ASSERT_TRUE(platform.OpenDirectory(scratch.dir(), &dir).ok());
  std::string refused;
  const std::unique_ptr<HeadReader> reader = OpenReader(*dir, 4, &refused);
  if (!reader) {
    ::close(writer);
    GTEST_SKIP() << refused;
  }
  std::vector<HeadReader::Head> heads;
  for (const std::string& name : names) heads.push_back(HeadReader::Head{name, {}});
  reader->Read(heads);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    Bytes plain;
    EXPECT_EQ(Outcome(heads[i]), Plainly(*dir, names[i], &plain));
    EXPECT_EQ(Bytes(heads[i].bytes.begin(), heads[i].bytes.end()), plain);
  }
  ::close(writer);
}

// The ring's files live in its own table: none of the process's descriptors
// is taken, and none is left when the reader ends.
TEST(UringHeadReader, LeavesNoDescriptorOpen) {
  ScratchDir scratch;
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    names.push_back(std::to_string(i) + ".msg");
    scratch.Write(names.back(), std::string(500, 'm'));
  }
  NativePlatform platform;
  std::unique_ptr<Directory> dir;
  ASSERT_TRUE(platform.OpenDirectory(scratch.dir(), &dir).ok());
  const int before = testing::OpenHandles();
  {
    std::string refused;
    const std::unique_ptr<HeadReader> reader = OpenReader(*dir, 64, &refused);
    if (!reader) GTEST_SKIP() << refused;
    for (int round = 0; round < 3; ++round) {
      std::vector<HeadReader::Head> heads;
      for (const std::string& name : names) heads.push_back(HeadReader::Head{name, {}});
      reader->Read(heads);
      for (const HeadReader::Head& head : heads) ASSERT_EQ(Outcome(head), "0 0 0 390") << head.name;
    }
  }
  EXPECT_EQ(testing::OpenHandles(), before);
}

}  // namespace
}  // namespace echoforge
