#ifndef ECHOFORGE_TESTS_SUPPORT_TABLE_FIXTURE_H_
#define ECHOFORGE_TESTS_SUPPORT_TABLE_FIXTURE_H_

#include <memory>

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace echoforge::testing {

// A BBS table of type T on a file in a scratch directory that holds
// `content`, opened as the control-file reader opens it.
template <typename T>
struct TableOnDisk {
  explicit TableOnDisk(const Bytes& content) {
    dir.Write("table", content);
    std::unique_ptr<File> file;
    EXPECT_TRUE(platform.OpenExisting(path(), OpenMode::kReadWrite, &file).ok());
    table = std::make_unique<T>(std::move(file), path());
  }
  std::string path() const { return dir.Path("table"); }
  Bytes content() const { return dir.ReadBytes("table"); }
  // Fills the slot and makes its changes in the file, as a run does.
  void Fill(AreaNumber slot, const std::string& tag, const NewAreaProfile& profile = {}) {
    std::vector<FileChange> changes;
    table->FillSlot(slot, AreaTag(tag), profile, &changes);
    EXPECT_TRUE(MakeChanges(platform, changes).ok());
  }

  ScratchDir dir;
  NativePlatform platform;
  std::unique_ptr<T> table;
};

}  // namespace echoforge::testing

#endif  // ECHOFORGE_TESTS_SUPPORT_TABLE_FIXTURE_H_
