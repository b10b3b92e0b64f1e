#include "control/journal_version.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "bbs/table_kinds.h"
#include "commit/journal.h"
#include "outputs/registry.h"

namespace echoforge {
namespace {

// The roles a journal of each version may hold, as released. A role that a
// reader of an older version does not know must come with a newer version:
// that reader then says the journal was written by a newer echoforge,
// rather than take it for another program's file.
const std::map<uint16_t, std::set<int>> kRolesOfVersion = {{3, {1, 2, 3, 4, 5, 6, 7, 8}},
                                                           {4, {1, 2, 3, 4, 5, 6, 7, 8, 9}}};

// The roles of an output's or a table kind's files, each one file's, each
// known to the version it came with and to no older one.
void ExpectRolesOfTheirVersion(std::span<const FileRole> roles, uint16_t version,
                               std::set<int>* taken) {
  const auto known = kRolesOfVersion.find(version);
  ASSERT_NE(known, kRolesOfVersion.end())
      << "journal version " << version << ": list the roles it brings";
  for (const FileRole role : roles) {
    EXPECT_TRUE(taken->insert(int(role)).second) << "role " << int(role) << " is taken";
    EXPECT_EQ(known->second.count(int(role)), 1u) << "role " << int(role);
    for (const auto& [older, known_roles] : kRolesOfVersion) {
      if (older < version) {
        EXPECT_EQ(known_roles.count(int(role)), 0u) << "known to version " << older;
      }
    }
  }
}

TEST(JournalVersion, EachRoleIsOneFilesAndComesWithAJournalVersionThatKnowsIt) {
  std::set<int> taken = {int(FileRole::kTable), int(FileRole::kAreasRecord)};
  uint16_t newest = kJournalLayout;
  for (const RegisteredOutput& o : Outputs()) {
    SCOPED_TRACE(std::string(o.kind.name));
    EXPECT_FALSE(o.kind.roles.empty());
    newest = std::max(newest, o.kind.journal_version);
    ExpectRolesOfTheirVersion(o.kind.roles, o.kind.journal_version, &taken);
  }
  // A table kind's own file is the table's; the others are its own roles,
  // shared by no other kind but one of the same files.
  std::map<std::string_view, FileRole> beside;
  for (const TableKind* kind : TableKinds()) {
    SCOPED_TRACE(std::string(kind->name));
    EXPECT_EQ(kind->roles.size(), kind->beside.size());
    newest = std::max(newest, kind->journal_version);
    std::set<int> own;
    ExpectRolesOfTheirVersion(kind->roles, kind->journal_version, &own);
    for (std::size_t i = 0; i < kind->roles.size() && i < kind->beside.size(); ++i) {
      const auto [at, made] = beside.emplace(kind->beside[i], kind->roles[i]);
      if (!made) {
        EXPECT_EQ(at->second, kind->roles[i]) << kind->beside[i];
        continue;
      }
      EXPECT_TRUE(taken.insert(int(kind->roles[i])).second)
          << "role " << int(kind->roles[i]) << " is taken";
    }
  }
  EXPECT_EQ(JournalVersion(), newest);
}

}  // namespace
}  // namespace echoforge
