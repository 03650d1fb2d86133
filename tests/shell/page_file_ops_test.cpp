// The page's careful file operations: a write that only creates, and a rename that never
// replaces, both under the same scope as every page write.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fixture.hpp"
#include "shell/logic/page_streams.hpp"
#include "shell/logic/scope.hpp"

namespace pvq::shell {
namespace {

namespace fs = std::filesystem;
using test::TempTree;

// Exercises page writes and renames against real files in a temporary tree. A write goes to a
// temporary file beside its target and is then committed, either creating the target or replacing
// it; a rename needs a FileScope that allows both ends. Each test checks the returned result and
// then reads the disk back, so a refusal that still changed something would show.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs the two halves of a page write in order: the bytes go into the temporary file's descriptor,
// then commit_temp puts that file in place as `how` says. The descriptor and the temporary path
// are left to commit_temp, also when it refuses.
std::expected<void, std::string> write_through_temp(const fs::path& target, const std::string& bytes, Placement how) {
  auto temp = make_temp_beside(target);
  if (!temp) return std::unexpected(temp.error());
  // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
  // returns a value.
  EXPECT_EQ(::write(temp->first, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  return commit_temp(temp->first, temp->second, target, how);
}

std::size_t entries_in(const fs::path& dir) {
  // Counts direct entries only, without "." and ".." but with dot files, so a leftover temporary
  // file would raise the count.
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(PageFileOps, CreateNewWritesOnlyWhereNothingIs) {
  TempTree tree;
  fs::path dir = tree.dir("sitepack/.assets");
  fs::path backup = dir / "photo.pvqimg-source.png";

  ASSERT_TRUE(write_through_temp(backup, "original", Placement::CreateNew));
  EXPECT_EQ(read_all(backup), "original");

  // Different bytes from the first write, so that an overwrite would be visible in the content
  // check below.
  auto again = write_through_temp(backup, "edited", Placement::CreateNew);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "file exists: " + backup.string());
  EXPECT_EQ(read_all(backup), "original");
  EXPECT_EQ(entries_in(dir), 1u);  // the refused temporary file is gone

  // The ordinary write still replaces.
  ASSERT_TRUE(write_through_temp(backup, "edited", Placement::Replace));
  EXPECT_EQ(read_all(backup), "edited");
}

// Builds a data folder holding a database, a pending import, two assets and an empty folder, plus
// one file outside it. The whole data folder is allowed, so a refusal for a path inside it must
// come from a narrower rule than the folder's border.
class PageRename : public ::testing::Test {
 protected:
  void SetUp() override {
    data = tree.dir("share/com.vlmr.pvq");
    tree.file("share/com.vlmr.pvq/pvq.db", "db");
    tree.file("share/com.vlmr.pvq/.pending_import/pending_import.json", "{}");
    tree.file("share/com.vlmr.pvq/sitepack/.assets/a.pvqimg-source.png", "old original");
    tree.file("share/com.vlmr.pvq/sitepack/.assets/taken.png", "taken");
    tree.dir("share/com.vlmr.pvq/sitepack/folder");
    tree.file("docs/outside.png", "outside");
    scope = std::make_unique<FileScope>(data);
    scope->allow_dir(data);
  }
  fs::path at(const std::string& rel) const { return tree.root() / rel; }
  TempTree tree;
  fs::path data;
  std::unique_ptr<FileScope> scope;
};

TEST_F(PageRename, MovesAFileAsideWithoutReplacing) {
  fs::path from = at("share/com.vlmr.pvq/sitepack/.assets/a.pvqimg-source.png");
  fs::path aside = at("share/com.vlmr.pvq/sitepack/.assets/a.pvqimg-source.20261217-110000.png");
  ASSERT_TRUE(rename_no_replace(*scope, from, aside));
  EXPECT_FALSE(fs::exists(from));
  EXPECT_EQ(read_all(aside), "old original");

  // A taken name is refused and both files stay as they were.
  auto refused = rename_no_replace(*scope, aside, at("share/com.vlmr.pvq/sitepack/.assets/taken.png"));
  // The source is the file just moved aside, since its first name no longer exists.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "file exists: " + at("share/com.vlmr.pvq/sitepack/.assets/taken.png").string());
  EXPECT_EQ(read_all(aside), "old original");
  EXPECT_EQ(read_all(at("share/com.vlmr.pvq/sitepack/.assets/taken.png")), "taken");
}

TEST_F(PageRename, RefusedOutsideTheScopeOnTheDatabaseAndForFolders) {
  fs::path inside = at("share/com.vlmr.pvq/sitepack/.assets/taken.png");
  // Each pair breaks one rule, such as an end outside the folder, a database file, a ".." path
  // that leads back to the database, a folder, a missing source or a relative path. None of the
  // target names exists in the fixture, so no refusal can be explained by a taken name.
  struct Case {
    fs::path from, to;
  } cases[] = {
      {at("docs/outside.png"), at("share/com.vlmr.pvq/sitepack/.assets/in.png")},
      {inside, at("docs/moved.png")},
      {at("share/com.vlmr.pvq/pvq.db"), at("share/com.vlmr.pvq/sitepack/db-copy")},
      {inside, at("share/com.vlmr.pvq/pvq.db-wal")},
      {at("share/com.vlmr.pvq/.pending_import/pending_import.json"), at("share/com.vlmr.pvq/sitepack/p.json")},
      {at("share/com.vlmr.pvq/sitepack/../pvq.db"), at("share/com.vlmr.pvq/sitepack/x")},
      {at("share/com.vlmr.pvq/sitepack/folder"), at("share/com.vlmr.pvq/sitepack/folder2")},
      {at("share/com.vlmr.pvq/sitepack/missing.png"), at("share/com.vlmr.pvq/sitepack/m2.png")},
      {fs::path("relative.png"), at("share/com.vlmr.pvq/sitepack/r.png")},
  };
  for (const auto& c : cases) {
    // A failed expectation does not end the loop, so the remaining pairs are still tried and the
    // message names the pair.
    EXPECT_FALSE(rename_no_replace(*scope, c.from, c.to)) << c.from << " -> " << c.to;
  }
  // The refusals must also have left the sources where they were.
  EXPECT_EQ(read_all(at("share/com.vlmr.pvq/pvq.db")), "db");
  EXPECT_EQ(read_all(inside), "taken");
  EXPECT_TRUE(fs::is_directory(at("share/com.vlmr.pvq/sitepack/folder")));
  EXPECT_TRUE(fs::exists(at("docs/outside.png")));
  // The createNew write goes through the same check as any write: the database is refused.
  EXPECT_FALSE(scope->check_write(at("share/com.vlmr.pvq/pvq.db")));
}

}  // namespace
}  // namespace pvq::shell
