/*
 * Exercises the link between an exhibit's row and its folder under sitepack, with real files and
 * symlinks in the data directory of a CatalogueApp. The folder is named by folder_name, or by
 * project_name where that is NULL. check_exhibit_files reports for each row whether something
 * exists under that name, and delete_exhibit removes the row and then tries to remove the folder.
 * The row therefore goes even when the folder cannot, and names or links that lead elsewhere must
 * leave the files they point to in place.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>

#include "catalogue/folders.hpp"
#include "catalogue_support.hpp"
#include "core/logging.hpp"

namespace pvq::catalogue {
namespace {

namespace fs = std::filesystem;
using test::CatalogueApp;

// Creates missing parent folders first, as an ofstream does not. The temporary stream is closed at
// the end of its statement, so the file is complete on return.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

TEST(ExhibitFolderCheck, ReportsEachRowAndNeverProbesOutsideTheMediaFolder) {
  CatalogueApp app;
  EXPECT_EQ(*check_exhibit_files(app.db(), app.paths()), OJson::array());
  app.sql(R"sql(INSERT INTO exhibits (id, project_name, folder_name) VALUES
      (1, 'Vase', NULL), (2, 'Fresh', 'exhibit_0123456789ab'), (3, 'File', 'plain.txt'),
      (4, '..', NULL), (5, 'Empty', ''), (6, 'Nested', 'a/b'), (7, 'Dot', '.'))sql");
  // With this folder row 1 is true through its project name. The names '..' and '.' would lead to
  // directories that exist, and a/b is created below, so their false shows that such names are
  // turned down before any lookup.
  fs::create_directories(app.data / "sitepack" / "Vase");
  // Mere existence counts in this check: a plain file in the folder's place still gives true.
  touch(app.data / "sitepack" / "plain.txt");
  fs::create_directories(app.data / "sitepack" / "a" / "b");
  auto r = check_exhibit_files(app.db(), app.paths());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"([[1,"Vase",true],[2,"Fresh",false],[3,"File",true],[4,"..",false],)"
                       R"([5,"Empty",false],[6,"Nested",false],[7,"Dot",false]])");
  fs::create_directories(app.data / "sitepack" / "exhibit_0123456789ab");
  // Entry 1 is row 2 and element 2 its flag. Only the disk changed since the last call, so the
  // answer is not remembered between calls.
  EXPECT_EQ((*check_exhibit_files(app.db(), app.paths()))[1][2], true);

  // Default AppPaths hold no data directory; the whole check fails then, instead of reporting each
  // folder as absent.
  auto unknown = check_exhibit_files(app.db(), AppPaths{});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "unknown path");
}

struct DeleteFixture {
  CatalogueApp app;
  // Must stay below app: members are initialised in the order of declaration, and this one reads
  // app.data.
  fs::path site = app.data / "sitepack";
  // folder_sql goes into the statement as it is, so callers pass a complete SQL expression such as
  // NULL, a quoted name or a CAST. project is quoted here and must not contain a single quote.
  void exhibit(std::int64_t id, const std::string& project, const std::string& folder_sql) {
    app.sql(fmt::format("INSERT INTO exhibits (id, project_name, folder_name) VALUES ({}, '{}', {})", id, project,
                        folder_sql));
  }
  Json count(std::int64_t id) { return app.value(fmt::format("SELECT COUNT(*) FROM exhibits WHERE id = {}", id)); }
};

TEST(ExhibitDelete, RemovesRowChildRowsAndFolderTree) {
  DeleteFixture f;
  f.exhibit(1, "Vase", "'exhibit_aaaaaaaaaaaa'");
  f.app.sql(R"sql(
      INSERT INTO exhibit_plus_tpoints (exhibit_id, point_key) VALUES (1, 'pt_01');
      INSERT INTO exhibit_plus_buttons (exhibit_id, label) VALUES (1, 'Play');
      INSERT INTO exhibit_plus_anim (exhibit_id) VALUES (1);
      INSERT INTO exhibit_images (exhibit_id, file_name) VALUES (1, 'a.jpg'))sql");
  touch(f.site / "exhibit_aaaaaaaaaaaa" / "sub" / "deep" / "m.glb");
  touch(f.site / "exhibit_aaaaaaaaaaaa" / "p.jpg");
  // A symlink among the contents must not stop the removal of the tree.
  fs::create_symlink(f.site / "exhibit_aaaaaaaaaaaa" / "p.jpg", f.site / "exhibit_aaaaaaaaaaaa" / "link");
  log::Capture cap;
  auto r = delete_exhibit(f.app.db(), f.app.paths(), 1);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, OJson(nullptr));
  EXPECT_FALSE(fs::exists(f.site / "exhibit_aaaaaaaaaaaa"));
  EXPECT_TRUE(fs::exists(f.site));
  EXPECT_TRUE(cap.contains("已删除文件夹: " + (f.site / "exhibit_aaaaaaaaaaaa").string()));
  // Exhibit 1 is the only one in this database, so each table has to be completely empty.
  for (const char* table :
       {"exhibits", "exhibit_plus_tpoints", "exhibit_plus_buttons", "exhibit_plus_anim", "exhibit_images"})
    EXPECT_EQ(f.app.value(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
}

TEST(ExhibitDelete, UnknownIdMissingFolderAndFailures) {
  DeleteFixture f;
  f.exhibit(1, "Vase", "NULL");
  auto unknown = delete_exhibit(f.app.db(), f.app.paths(), 99);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Query returned no rows");
  EXPECT_EQ(f.count(1), 1);

  {
    log::Capture cap;
    ASSERT_TRUE(delete_exhibit(f.app.db(), f.app.paths(), 1));  // no folder Vase
    EXPECT_EQ(f.count(1), 0);
    // A folder that was never there is neither an error nor worth a message.
    EXPECT_TRUE(cap.messages().empty());
  }

  // A plain file in the folder's place is not removed; the row is gone all the same.
  f.exhibit(2, "File", "'exhibit_file00000000'");
  touch(f.site / "exhibit_file00000000");
  auto file = delete_exhibit(f.app.db(), f.app.paths(), 2);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error(), "删除文件夹失败: Not a directory");
  EXPECT_TRUE(fs::is_regular_file(f.site / "exhibit_file00000000"));
  // An error from delete_exhibit does not mean that the row is still there; here a second call
  // would answer that no row was found.
  EXPECT_EQ(f.count(2), 0);

  // Without a data directory the row still goes; no folder is touched.
  f.exhibit(3, "NoData", "'exhibit_nodata000000'");
  fs::create_directories(f.site / "exhibit_nodata000000");
  auto nodata = delete_exhibit(f.app.db(), AppPaths{}, 3);
  ASSERT_FALSE(nodata);
  EXPECT_EQ(nodata.error(), "unknown path");
  EXPECT_EQ(f.count(3), 0);
  EXPECT_TRUE(fs::exists(f.site / "exhibit_nodata000000"));
}

TEST(ExhibitDelete, NeverRemovesAnythingButTheExhibitsOwnFolder) {
  struct Case {
    std::string name;
    std::string project;
    std::string folder_sql;
    fs::path must_stay;  // relative to the data directory
  };
  // Each name would reach something other than a plain folder of the exhibit if it were simply
  // joined to sitepack: '..' is the data directory itself, and '.' is sitepack. X'78007A' is 'x',
  // NUL, 'z', which a C string ends after 'x', a folder that exists in that case.
  const std::vector<Case> cases = {
      {"parent by project name", "..", "NULL", "sitepack"},
      {"media folder by empty name", "Empty", "''", "sitepack/keep.txt"},
      {"dot", "Dot", "'.'", "sitepack/keep.txt"},
      {"nested path", "Nested", "'a/b'", "sitepack/a/b/keep.txt"},
      {"backslash", "Back", "'a\\b'", "sitepack/a\\b/keep.txt"},
      {"colon", "Colon", "'c:d'", "sitepack/c:d/keep.txt"},
      {"NUL cuts the name short", "Nul", "CAST(X'78007A' AS TEXT)", "sitepack/x/keep.txt"},
      {"reserved folder", "Assets", "'.assets'", "sitepack/.assets/keep.txt"},
      {"reserved folder", "Env", "'.环境'", "sitepack/.环境/keep.txt"},
      {"reserved folder", "UI", "'.UI'", "sitepack/.UI/keep.txt"},
  };
  for (const auto& c : cases) {
    DeleteFixture f;
    // This has to come first, since it makes sitepack a directory. In the first case must_stay is
    // sitepack itself, and opening a directory for writing then fails without effect.
    touch(f.app.data / "sitepack" / "keep.txt");
    touch(f.app.data / c.must_stay);
    f.exhibit(1, c.project, c.folder_sql);
    auto r = delete_exhibit(f.app.db(), f.app.paths(), 1);
    // Leaving the folder alone counts as success for these names, unlike the plain file above,
    // which gives an error.
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(f.count(1), 0) << c.name;
    EXPECT_TRUE(fs::exists(f.app.data / c.must_stay)) << c.name;
    // The database lies beside sitepack, so it would be lost if the data directory were removed.
    EXPECT_TRUE(fs::exists(f.app.data / "pvq.db")) << c.name;
  }
}

TEST(ExhibitDelete, LinksOutOfTheMediaFolderAndSharedFoldersStay) {
  DeleteFixture f;
  test::TempDir outside;
  touch(outside.path() / "precious.txt");
  fs::create_directory_symlink(outside.path(), f.site / "exhibit_link00000000");
  f.exhibit(1, "Linked", "'exhibit_link00000000'");
  ASSERT_TRUE(delete_exhibit(f.app.db(), f.app.paths(), 1));
  EXPECT_TRUE(fs::exists(outside.path() / "precious.txt"));

  // A link to the media folder itself resolves to sitepack, which is never removed.
  fs::create_directory_symlink(f.site, f.site / "exhibit_self00000000");
  f.exhibit(2, "Self", "'exhibit_self00000000'");
  ASSERT_TRUE(delete_exhibit(f.app.db(), f.app.paths(), 2));
  EXPECT_TRUE(fs::exists(f.app.data / "pvq.db"));
  EXPECT_TRUE(fs::is_directory(f.site));

  // Another row names the same folder (by its project name): the files stay, and that is logged.
  f.exhibit(3, "First", "'shared'");
  // Without a folder_name this row uses its project name, which is the folder of row 3.
  f.exhibit(4, "shared", "NULL");
  touch(f.site / "shared" / "m.glb");
  log::Capture cap;
  ASSERT_TRUE(delete_exhibit(f.app.db(), f.app.paths(), 3));
  EXPECT_TRUE(fs::exists(f.site / "shared" / "m.glb"));
  EXPECT_TRUE(cap.contains("[delete_exhibit] 文件夹仍被其他展品使用, 已保留: " + (f.site / "shared").string()));
  // Row 3 is gone, so nothing else uses the folder any more and this deletion takes the files with
  // it.
  ASSERT_TRUE(delete_exhibit(f.app.db(), f.app.paths(), 4));
  EXPECT_FALSE(fs::exists(f.site / "shared"));
}

}  // namespace
}  // namespace pvq::catalogue
