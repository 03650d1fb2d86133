// Moving the project directory, and its preview, on temporary trees and databases.
#include <gtest/gtest.h>

#include "core/logging.hpp"
#include "import_export/migration.hpp"
#include "import_export/project_dir.hpp"
#include "import_export_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace pvq;
using namespace pvq::import_export;
using test::read_file;
using test::write_file;

// Runs the project directory move and its preview against real folders and a real database, then
// checks the JSON answer, the trees, the stored setting and the exhibit rows. The current
// directory comes from the `project_dir` setting, so a test has to store it before calling migrate
// or preview, and a second move in one test starts where the first ended. Targets under the data
// folder are saved as relative values, targets beside it as full paths.
struct MigrationTest : ::testing::Test {
  test::CatalogueApp app;
  fs::path sitepack = app.data / "sitepack";
  fs::path base = app.dir.path();

  std::string setting() { return app.value("SELECT value FROM settings WHERE key = 'project_dir'").get<std::string>(); }
  // The value is pasted into the SQL text, so it must not contain a single quote.
  void set_setting(const std::string& v) {
    app.sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('project_dir', '" + v + "')");
  }
  void add_exhibit(const std::string& name, const char* preview, const char* model, const char* video,
                   const char* audio) {
    // A null pointer becomes SQL NULL rather than an empty string, which lets a test check that
    // NULL columns stay NULL.
    auto q = [](const char* v) { return v ? "'" + std::string(v) + "'" : std::string("NULL"); };
    app.sql("INSERT INTO exhibits (project_name, preview_path, model_path, video_path, audio_path) VALUES ('" + name +
            "', " + q(preview) + ", " + q(model) + ", " + q(video) + ", " + q(audio) + ")");
  }
  Answer migrate(const std::string& to, bool delete_old) {
    return migrate_project_directory(app.paths(), to, delete_old);
  }
  Answer preview(const std::string& to) { return get_migration_preview(app.paths(), to); }
};

TEST_F(MigrationTest, MovesTheDefaultDirectoryAndRewritesPaths) {
  write_file(sitepack / "exhibit_1" / "model.glb", "glb");
  // The second `sitepack` shows that only the leading part is rewritten:
  // `/sitepack/a/sitepack/b.png` turns into `/show/a/sitepack/b.png`.
  write_file(sitepack / "a" / "sitepack" / "b.png", "png");
  fs::create_directories(sitepack / "empty_sub");
  write_file(base / "outside" / "o.txt", "o");
  // Links are neither copied nor counted, so `total_files` covers just the two regular files.
  fs::create_directory_symlink(base / "outside", sitepack / "dirlink");
  fs::create_symlink(sitepack / "exhibit_1" / "model.glb", sitepack / "filelink");
  add_exhibit("one", "/sitepack/a/sitepack/b.png", "/sitepack/exhibit_1/model.glb", "/other/x.mp4", nullptr);
  // The trigger logs a row per exhibit update. Two exhibits with four path columns end at 2, so
  // the columns are not written one by one.
  app.sql(
      "CREATE TABLE writes (id INTEGER); CREATE TRIGGER count_writes AFTER UPDATE ON exhibits BEGIN "
      "INSERT INTO writes VALUES (new.id); END");
  add_exhibit("two", nullptr, nullptr, nullptr, nullptr);

  log::Capture logs;
  fs::path show = base / "show";
  auto r = migrate(show.string(), true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), OJson({{"copied_files", 2},
                              {"dir_to_save", show.string()},
                              {"failed_files", OJson::array()},
                              {"new_dir", show.string()},
                              {"old_dir", sitepack.string()},
                              {"old_dir_deleted", false},
                              {"total_files", 2}})
                           .dump());
  EXPECT_EQ(read_file(show / "exhibit_1" / "model.glb"), "glb");
  EXPECT_EQ(read_file(show / "a" / "sitepack" / "b.png"), "png");
  EXPECT_TRUE(fs::is_directory(show / "empty_sub"));
  // symlink_status looks at the link itself; a plain exists would follow it and overlook a copied
  // link whose target is gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(show / "dirlink")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(show / "filelink")));
  // The application's own media folder is never removed.
  EXPECT_TRUE(fs::exists(sitepack / "exhibit_1" / "model.glb"));
  EXPECT_TRUE(logs.contains("未删除旧目录(应用仍在使用): " + sitepack.string()));
  EXPECT_EQ(setting(), show.string());
  EXPECT_EQ(app.rows("SELECT preview_path, model_path, video_path, audio_path FROM exhibits ORDER BY id"),
            Json::parse(R"([["/show/a/sitepack/b.png", "/show/exhibit_1/model.glb", "/other/x.mp4", null],
                            [null, null, null, null]])"));
  EXPECT_EQ(app.value("SELECT COUNT(*) FROM writes"), 2);
}

TEST_F(MigrationTest, RemovesAnOldTreeOutsideTheDataDirectory) {
  fs::path old_dir = base / "old", new_dir = base / "new";
  write_file(old_dir / "e" / "m.glb", "m");
  // The link points at the parent of the old tree, so a removal that followed links would take the
  // new tree with it.
  fs::create_directory_symlink(base, old_dir / "up");
  set_setting(old_dir.string());
  // The video path has the old directory as a text prefix but belongs to a neighbour, `oldx`, so
  // it has to stay as it is.
  add_exhibit("abs", nullptr, (old_dir.string() + "/e/m.glb").c_str(), (old_dir.string() + "x/m.glb").c_str(), nullptr);
  // The trailing slash is stored in the setting as written, yet the rewritten row has a single
  // slash between directory and file.
  auto r = migrate(new_dir.string() + "/", true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["old_dir_deleted"], true);
  EXPECT_FALSE(fs::exists(old_dir));
  EXPECT_TRUE(fs::exists(base));  // the link inside went with the tree, not its target
  EXPECT_EQ(read_file(new_dir / "e" / "m.glb"), "m");
  EXPECT_EQ(setting(), new_dir.string() + "/");
  EXPECT_EQ(app.rows("SELECT model_path, video_path FROM exhibits"),
            Json::parse("[[\"" + new_dir.string() + "/e/m.glb\", \"" + old_dir.string() + "x/m.glb\"]]"));
}

TEST_F(MigrationTest, FailedFilesKeepTheOldTree) {
  fs::path old_dir = base / "old", new_dir = base / "new";
  write_file(old_dir / "keep.txt", "k");
  write_file(old_dir / "blocked" / "model.glb", "m");
  // Opening a pipe for reading would wait for a writer, so it has to be refused by its type. It
  // still counts toward the total.
  test::make_fifo(old_dir / "x" / "pipe");
  test::make_fifo(old_dir / "x" / "bad\xff");  // a name that is not UTF-8 is listed readably
  write_file(new_dir / "blocked", "a file where a folder is needed");
  // A file of the same name is overwritten, while `extra.txt`, which the old tree lacks, is left
  // alone: the move merges into an existing target.
  write_file(new_dir / "keep.txt", "older");
  write_file(new_dir / "extra.txt", "stays");
  set_setting(old_dir.string());

  log::Capture logs;
  auto r = migrate(new_dir.string(), true);
  ASSERT_TRUE(r) << r.error();
  // Of four entries `keep.txt` is copied; the two pipes and `blocked/model.glb` fail. Any failure
  // keeps the old tree despite delete_old, but the setting still moves to the new one.
  EXPECT_EQ((*r)["total_files"], 4);
  EXPECT_EQ((*r)["copied_files"], 1);
  auto failed = (*r)["failed_files"].get<std::vector<std::string>>();
  std::sort(failed.begin(), failed.end());
  EXPECT_EQ(failed, (std::vector<std::string>{"blocked/model.glb", "x/bad\uFFFD", "x/pipe"}));
  EXPECT_EQ((*r)["old_dir_deleted"], false);
  EXPECT_TRUE(fs::exists(old_dir / "blocked" / "model.glb"));
  EXPECT_EQ(read_file(new_dir / "keep.txt"), "k");
  EXPECT_EQ(read_file(new_dir / "extra.txt"), "stays");
  EXPECT_TRUE(
      logs.contains("复制失败 " + (old_dir / "x" / "pipe").string() + ": Operation not supported (os error 95)"));
  EXPECT_EQ(logs.messages().size(), 2u);  // the folder that could not be made is listed without a record
  EXPECT_EQ(setting(), new_dir.string());
}

TEST_F(MigrationTest, FailedUpdateRollsEverythingBack) {
  fs::path old_dir = base / "old", new_dir = base / "new";
  write_file(old_dir / "e" / "m.glb", "m");
  set_setting(old_dir.string());
  // `/old/` matches the name of the old folder, so this row needs rewriting. Without a row to
  // change, the trigger would not fire.
  add_exhibit("one", nullptr, "/old/e/m.glb", nullptr, nullptr);
  app.sql("CREATE TRIGGER no_updates BEFORE UPDATE ON exhibits BEGIN SELECT RAISE(ABORT, 'updates refused'); END");
  auto r = migrate(new_dir.string(), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "updates refused");
  // The refused exhibit update also takes back the new setting, so rows and setting agree on the
  // old tree, which therefore has to survive delete_old.
  EXPECT_EQ(setting(), old_dir.string());
  EXPECT_EQ(app.value("SELECT model_path FROM exhibits"), "/old/e/m.glb");
  EXPECT_TRUE(fs::exists(old_dir / "e" / "m.glb"));
  EXPECT_EQ(read_file(new_dir / "e" / "m.glb"), "m");  // copies stay
}

TEST_F(MigrationTest, UnpreparableExhibitQueryStillStoresTheSetting) {
  // An exhibit query that cannot be prepared is tolerated, unlike the refused update above, which
  // fails the whole move.
  app.sql("ALTER TABLE exhibits RENAME TO exhibits_gone");
  auto r = migrate((base / "new").string(), false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(setting(), (base / "new").string());
}

TEST_F(MigrationTest, SameOrInsideRefusedBeforeAnythingIsMade) {
  write_file(sitepack / "e" / "m.glb", "m");
  fs::create_directory_symlink(sitepack, base / "link");
  std::string s = sitepack.string();
  // The same directory is written with a trailing slash, doubled slashes and a dot, a relative
  // name and a link, so the check has to work on resolved paths.
  const std::pair<std::string, std::string_view> cases[] = {
      {s + "/", kSameDirectory},
      {app.data.string() + "//sitepack/./", kSameDirectory},
      {"sitepack", kSameDirectory},
      {(base / "link").string(), kSameDirectory},
      {s + "/sub", kInsideCurrent},
      {(base / "link" / "sub").string(), kInsideCurrent},
      {"sitepack/sub/deeper", kInsideCurrent},
  };
  for (const auto& [to, want] : cases) {
    auto r = migrate(to, true);
    ASSERT_FALSE(r) << to;
    EXPECT_EQ(r.error(), want) << to;
    auto p = preview(to);
    if (want == kSameDirectory) {
      EXPECT_EQ(p.error(), want) << to;
    } else {
      EXPECT_TRUE(p) << to;  // the preview refuses only the same folder
    }
  }
  // The refusal comes before the target is created; otherwise the old tree would gain a folder and
  // be copied into itself.
  EXPECT_FALSE(fs::exists(sitepack / "sub"));
  EXPECT_EQ(setting(), "sitepack");

  // A sibling whose name only begins with the folder's name is another folder.
  auto r = migrate(s + "2", false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["dir_to_save"], "sitepack2");
}

TEST_F(MigrationTest, ValueToSaveAndRelativeTargets) {
  write_file(sitepack / "e" / "m.glb", "m");
  // Inside the data directory: the part after it, as written, without outer separators.
  auto r = migrate(app.data.string() + "/projects/show1/", false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["dir_to_save"], "projects/show1");
  EXPECT_TRUE(fs::exists(app.data / "projects" / "show1" / "e" / "m.glb"));

  // Relative: below the data directory, never the working directory.
  r = migrate("rel/show", false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["new_dir"], "rel/show");
  EXPECT_EQ((*r)["dir_to_save"], "rel/show");
  // The first move stored the relative `projects/show1`. The answer gives it resolved against the
  // data folder, while `new_dir` repeats the argument unchanged.
  EXPECT_EQ((*r)["old_dir"], app.data.string() + "/projects/show1");
  EXPECT_TRUE(fs::exists(app.data / "rel" / "show" / "e" / "m.glb"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "rel"));
}

// The data folder holds the live database and the staging: it is refused as a target before
// anything is copied.
TEST_F(MigrationTest, NeverWritesTheLiveDatabaseOrTheStaging) {
  fs::path old_dir = base / "old";
  // These names match the live database and the staging folder, so copying this tree into the data
  // folder would replace the one and create the other.
  write_file(old_dir / "pvq.db", "not a database");
  write_file(old_dir / ".pending_import" / "staging" / "x", "x");
  write_file(old_dir / "e" / "m.glb", "m");
  set_setting(old_dir.string());
  auto r = migrate(app.data.string(), true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kRefusedProjectDir);
  // SQLite files begin with this text, so the planted file did not take the database's place.
  EXPECT_TRUE(read_file(app.data / "pvq.db").starts_with("SQLite format 3"));
  EXPECT_EQ(app.value("SELECT COUNT(*) FROM exhibits"), 0);
  EXPECT_FALSE(fs::exists(app.data / ".pending_import"));
  EXPECT_FALSE(fs::exists(app.data / "e"));
  EXPECT_EQ(setting(), old_dir.string());
  EXPECT_EQ(read_file(old_dir / "e" / "m.glb"), "m");
}

TEST_F(MigrationTest, MissingOrFileLessOldTrees) {
  // Missing: nothing counted, the setting still stored.
  set_setting((base / "missing").string());
  auto r = migrate((base / "a").string(), true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["total_files"], 0);
  EXPECT_EQ((*r)["old_dir_deleted"], false);
  EXPECT_EQ(setting(), (base / "a").string());

  // Only folders: nothing copied but the new folder itself; the old tree is removed.
  fs::create_directories(base / "a" / "x" / "y");
  r = migrate((base / "b").string(), true);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["copied_files"], 0);
  EXPECT_TRUE(fs::is_directory(base / "b"));
  // With no file to copy, subfolders are not carried over, unlike `empty_sub` in the first test,
  // where files were copied too.
  EXPECT_FALSE(fs::exists(base / "b" / "x"));
  EXPECT_EQ((*r)["old_dir_deleted"], true);
  EXPECT_FALSE(fs::exists(base / "a"));

  // Folders cannot be created under /proc, whatever the user's rights. Only the prefix is compared
  // because the rest of the message comes from the system.
  auto bad = migrate("/proc/pvq-none/x", false);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("创建新目录失败: ")) << bad.error();
}

TEST_F(MigrationTest, PreviewCensus) {
  write_file(sitepack / "e" / "m.glb", std::string(1000, 'm'));
  write_file(sitepack / "e" / "p.png", std::string(24, 'p'));
  fs::create_directories(sitepack / "empty");
  fs::create_symlink(sitepack / "e" / "m.glb", sitepack / "filelink");
  fs::create_directory_symlink(base, sitepack / "dirlink");
  test::make_fifo(sitepack / "pipe");

  auto census = preview((base / "new").string());
  ASSERT_TRUE(census) << census.error();
  // The directories are the root, `e` and `empty`. Sizes are 1000 + 24 = 1024, so the links add no
  // bytes. That is about 0.001 MB, reported as 0.0; comparing the dumped text tells 0.0 from an
  // integer 0.
  EXPECT_EQ(census->dump(), OJson({{"can_migrate", true},
                                   {"dir_count", 3},
                                   {"file_count", 3},
                                   {"new_dir", (base / "new").string()},
                                   {"old_dir", sitepack.string()},
                                   {"target_exists", false},
                                   {"target_has_content", false},
                                   {"total_size_bytes", 1024},
                                   {"total_size_mb", 0.0}})
                                .dump());
  // A root that is a link is walked through its target.
  fs::create_directory_symlink(sitepack, base / "rootlink");
  set_setting((base / "rootlink").string());
  EXPECT_EQ((*preview((base / "new").string()))["file_count"], 3);

  struct Root {
    void (*make)(const fs::path&);
    int dirs, files, bytes;
    bool can;
  };
  // A directory counts itself, so `a/b` below the root gives 3. can_migrate needs at least one
  // file: a tree of bare folders gets false, and a root that is itself a 5-byte file gets true
  // with no directory.
  const Root roots[] = {
      {[](const fs::path&) {}, 0, 0, 0, false},
      {[](const fs::path& p) { fs::create_directories(p); }, 1, 0, 0, false},
      {[](const fs::path& p) { fs::create_directories(p / "a" / "b"); }, 3, 0, 0, false},
      {[](const fs::path& p) { write_file(p, "12345"); }, 0, 1, 5, true},
  };
  int n = 0;
  for (const auto& root : roots) {
    fs::path dir = base / ("root" + std::to_string(n++));
    root.make(dir);
    set_setting(dir.string());
    auto got = preview((base / "new").string());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["dir_count"], root.dirs) << dir;
    EXPECT_EQ((*got)["file_count"], root.files) << dir;
    EXPECT_EQ((*got)["total_size_bytes"], root.bytes) << dir;
    EXPECT_EQ((*got)["can_migrate"], root.can) << dir;
  }
}

TEST_F(MigrationTest, PreviewTargetStates) {
  struct Target {
    void (*make)(const fs::path&);
    bool exists, has_content;
  };
  const Target targets[] = {
      {[](const fs::path&) {}, false, false},
      {[](const fs::path& p) { fs::create_directories(p); }, true, false},
      {[](const fs::path& p) {
         // A folder holding nothing but a link reports no content, whereas an empty subfolder in
         // the next case counts as content.
         fs::create_directories(p);
         fs::create_directory_symlink(p.parent_path(), p / "l");
       },
       true, false},
      {[](const fs::path& p) { fs::create_directories(p / "sub"); }, true, true},
      {[](const fs::path& p) { write_file(p, "x"); }, true, false},
  };
  int n = 0;
  for (const auto& t : targets) {
    fs::path dir = base / ("target" + std::to_string(n++));
    t.make(dir);
    auto got = preview(dir.string());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ((*got)["target_exists"], t.exists) << dir;
    EXPECT_EQ((*got)["target_has_content"], t.has_content) << dir;
  }
  // The explicit length keeps the NUL inside the string. No file can have such a name, so the
  // preview answers that the target is missing.
  EXPECT_EQ((*preview(std::string("a\0b", 3)))["target_exists"], false);
}

}  // namespace
