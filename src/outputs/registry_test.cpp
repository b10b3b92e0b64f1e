#include "outputs/registry.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "commit/journal.h"

namespace echoforge {
namespace {

// The roles a journal of each version may hold, as released. A role that a
// reader of an older version does not know must come with a newer version:
// that reader then says the journal was written by a newer echoforge,
// rather than take it for another program's file.
const std::map<uint16_t, std::set<int>> kRolesOfVersion = {{3, {1, 2, 3, 4, 5, 6, 7, 8}}};

TEST(Registry, EachRoleIsOneFilesAndComesWithAJournalVersionThatKnowsIt) {
  std::set<int> taken = {int(FileRole::kTable), int(FileRole::kAreasRecord)};
  uint16_t newest = kJournalLayout;
  for (const RegisteredOutput& o : Outputs()) {
    SCOPED_TRACE(std::string(o.kind.name));
    EXPECT_FALSE(o.kind.roles.empty());
    newest = std::max(newest, o.kind.journal_version);
    const auto known = kRolesOfVersion.find(o.kind.journal_version);
    ASSERT_NE(known, kRolesOfVersion.end())
        << "journal version " << o.kind.journal_version << ": list the roles it brings";
    for (const FileRole role : o.kind.roles) {
      EXPECT_TRUE(taken.insert(int(role)).second) << "role " << int(role) << " is taken";
      EXPECT_EQ(known->second.count(int(role)), 1u) << "role " << int(role);
      for (const auto& [version, roles] : kRolesOfVersion) {
        if (version < o.kind.journal_version) {
          EXPECT_EQ(roles.count(int(role)), 0u) << "known to version " << version;
        }
      }
    }
  }
  EXPECT_EQ(JournalVersion(), newest);
}

}  // namespace
}  // namespace echoforge
