// The page's file access: the application's folders and dialog picks, with the database and the
// staged import never writable.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "shell/logic/scope.hpp"

namespace pvq::shell {
namespace {

using test::TempTree;

// Googletest builds a new fixture for each test, so a pick allowed in one test cannot leak into
// another. The folder under test sits two levels below the tree root, which leaves room for
// neighbours such as `docs` that must stay out of reach.
class PageFileScope : public ::testing::Test {
 protected:
  void SetUp() override {
    data = tree.dir("share/com.vlmr.pvq");
    tree.file("share/com.vlmr.pvq/pvq.db");
    tree.file("share/com.vlmr.pvq/sitepack/.assets/a.png");
    tree.file("share/com.vlmr.pvq/sitepack/exhibit/pvq.db");
    tree.file("share/com.vlmr.pvq/.pending_import/pvq.db");
    tree.file("share/com.vlmr.pvq/logs/backend.log");
    tree.file("docs/report.txt");
    tree.file("docs/other.txt");
    // A relative link target counts from the link's own folder: three steps up from `sitepack` is
    // the tree root, so this leads to the root's `docs`, outside the allowed folder. The next link
    // climbs one step and lands on the guarded database.
    tree.link("share/com.vlmr.pvq/sitepack/docs", "../../../docs");
    tree.link("share/com.vlmr.pvq/sitepack/db-link", "../pvq.db");
    scope = std::make_unique<FileScope>(data);
    scope->allow_dir(data);
    scope->allow_dir(data / "logs");
  }
  // Declared before the scope, so it is destroyed after it and the files outlive the object that
  // judges them.
  TempTree tree;
  std::filesystem::path data;
  std::unique_ptr<FileScope> scope;
};

// Several rows name paths that SetUp did not create, such as `pvq.db-wal` or `new.png`: the
// verdict has to come from the path, not from the file being there. `com.vlmr.pvq2` starts with
// the allowed folder's text yet is a different folder, and `share` is its parent, so both are
// refused.
TEST_F(PageFileScope, ReadsAndWritesByTable) {
  struct Case {
    std::string rel;
    bool read, write;
  } cases[] = {
      {"share/com.vlmr.pvq/sitepack/.assets/a.png", true, true},
      {"share/com.vlmr.pvq/sitepack/.assets/new.png", true, true},  // not there yet: may be created
      {"share/com.vlmr.pvq/logs/backend.log", true, true},
      {"share/com.vlmr.pvq/pvq.db", true, false},
      {"share/com.vlmr.pvq/pvq.db-journal", true, false},
      {"share/com.vlmr.pvq/pvq.db-wal", true, false},
      {"share/com.vlmr.pvq/.pending_import/pvq.db", true, false},
      {"share/com.vlmr.pvq/.pending_import/sitepack/x.glb", true, false},
      {"share/com.vlmr.pvq/.pending_import", true, false},
      // Only the database itself is guarded, not a file of that name in an exhibit folder.
      {"share/com.vlmr.pvq/sitepack/exhibit/pvq.db", true, true},
      // A link is judged by where it leads.
      {"share/com.vlmr.pvq/sitepack/db-link", true, false},
      {"share/com.vlmr.pvq/sitepack/docs/report.txt", false, false},
      {"docs/report.txt", false, false},
      {"share/com.vlmr.pvq/../../docs/report.txt", false, false},
      {"share/com.vlmr.pvq2/x.txt", false, false},
      {"share", false, false},
  };
  for (const auto& c : cases) {
    auto p = tree.root() / c.rel;
    EXPECT_EQ(scope->check_read(p).has_value(), c.read) << "read " << c.rel;
    EXPECT_EQ(scope->check_write(p).has_value(), c.write) << "write " << c.rel;
  }
}

TEST_F(PageFileScope, RefusalNamesThePath) {
  auto r = scope->check_read(tree.root() / "docs/report.txt");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("forbidden path: " + (tree.root() / "docs/report.txt").string()), std::string::npos);
  // A relative path is refused outright rather than resolved against the working directory.
  EXPECT_FALSE(scope->check_read("relative/file.txt"));
}

TEST_F(PageFileScope, DialogPicksAreAllowedForTheRun) {
  // A save-dialog pick that does not exist yet, and a picked folder.
  scope->allow_file(tree.root() / "docs/export.glb");
  // Allowed before the folder exists; the file created in it on the next line must still be
  // covered, at any depth.
  scope->allow_dir(tree.root() / "picked");
  tree.file("picked/deep/model.glb");
  EXPECT_TRUE(scope->check_write(tree.root() / "docs/export.glb"));
  EXPECT_FALSE(scope->check_write(tree.root() / "docs/other.txt"));
  EXPECT_TRUE(scope->check_read(tree.root() / "picked/deep/model.glb"));
  // A granted check returns the resolved path. The expectation canonicalises only the `docs`
  // folder, because `canonical` fails on a file that is not there yet, and a temporary directory
  // may itself be reached through a link.
  auto w = scope->check_write(tree.root() / "docs/export.glb");
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, std::filesystem::canonical(tree.root() / "docs") / "export.glb");
}

// A plain string prefix test would accept `/a/sitepack2/x` below `/a/sitepack`. A trailing slash
// on the base changes nothing, and an empty base contains nothing, not even `/`.
TEST(PathWithin, ComparesWholeComponents) {
  struct Case {
    std::string p, base;
    bool within;
  } cases[] = {
      {"/a/sitepack/x", "/a/sitepack", true},
      {"/a/sitepack", "/a/sitepack", true},
      {"/a/sitepack", "/a/sitepack/", true},
      {"/a/sitepack2/x", "/a/sitepack", false},
      {"/a/site", "/a/sitepack", false},
      {"/a", "/a/sitepack", false},
      {"/", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_within(c.p, c.base), c.within) << c.p << " in " << c.base;
}

}  // namespace
}  // namespace pvq::shell
