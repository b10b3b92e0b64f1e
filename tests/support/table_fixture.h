#ifndef ECHOFORGE_TESTS_SUPPORT_TABLE_FIXTURE_H_
#define ECHOFORGE_TESTS_SUPPORT_TABLE_FIXTURE_H_

#include <memory>

#include <gtest/gtest.h>

#include "bbs/table_kinds.h"
#include "commit/commit.h"
#include "support/scratch.h"

namespace echoforge::testing {

// A BBS table of a kind on a file in a scratch directory that holds
// `content`, opened as the control-file reader opens it; with the files
// the kind keeps beside it (TableKind::beside) holding `beside`, in their
// order, where given.
struct TableOnDisk {
  TableOnDisk(const TableKind& kind, const Bytes& content, const std::vector<Bytes>& beside = {}) {
    dir.Write("table", content);
    std::unique_ptr<File> file;
    EXPECT_TRUE(platform.OpenExisting(path(), OpenMode::kReadWrite, &file).ok());
    TableSetup setup{platform, {}, OpenMode::kReadWrite};
    setup.files.push_back({std::move(file), path()});
    for (std::size_t i = 0; i < beside.size() && i < kind.beside.size(); ++i) {
      names.emplace_back(kind.beside[i]);
      dir.Write(names.back(), beside[i]);
      EXPECT_TRUE(platform.OpenExisting(dir.Path(names.back()), OpenMode::kReadWrite, &file).ok());
      setup.files.push_back({std::move(file), dir.Path(names.back())});
    }
    table = kind.make(setup);
  }
  std::string path() const { return dir.Path("table"); }
  Bytes content() const { return dir.ReadBytes("table"); }
  // The file the kind keeps beside the table as its i-th.
  Bytes beside(std::size_t i = 0) const { return dir.ReadBytes(names.at(i)); }
  // Fills the slots in memory and works out the commit of them.
  Status Plan(const std::vector<std::pair<AreaNumber, std::string>>& slots, Commit* commit,
              const NewAreaProfile& profile = {}) {
    for (const auto& [slot, tag] : slots) {
      table->FillSlot(slot, AreaTag(tag), profile);
      commit->areas.push_back({tag, slot, {}});
    }
    return table->Plan(commit);
  }
  // Records the commit in a journal and makes it, on `on` (this platform
  // when none is given).
  Status Make(const Commit& commit, Platform* on = nullptr) {
    Platform& p = on != nullptr ? *on : platform;
    Journal journal(p, dir.Path("journal"));
    EF_TRY(journal.Open(true));
    EF_TRY(journal.Write(commit));
    Outcome outcome;
    std::vector<RunFile> files;
    table->Files(&files);
    return MakeCommit(p, journal, commit, files, &outcome);
  }
  // Fills the slot and makes its changes in the file, as a run does.
  void Fill(AreaNumber slot, const std::string& tag, const NewAreaProfile& profile = {}) {
    Commit commit;
    ASSERT_TRUE(Plan({{slot, tag}}, &commit, profile).ok());
    ASSERT_TRUE(Make(commit).ok());
  }

  ScratchDir dir;
  NativePlatform platform;
  std::vector<std::string> names;  // of the files beside the table
  std::unique_ptr<AreaTable> table;
};

}  // namespace echoforge::testing

#endif  // ECHOFORGE_TESTS_SUPPORT_TABLE_FIXTURE_H_
