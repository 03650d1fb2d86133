/*
 * Runs the asset library and the project-file functions against a real database and real files in
 * a temporary data directory. Each test builds its own environment, so rows, files and a poisoned
 * lock do not leak from one test to the next. The library tests go from listing through renaming
 * to deletion, where a row and its files on disk have to go together. The project-file tests then
 * take the path rules alone: which stored texts reach a file, and which are refused. Results are
 * compared as exact texts, so a changed error message fails here too.
 */
#include <gtest/gtest.h>

#include "core/logging.hpp"
#include "media/asset_library.hpp"
#include "media/project_files.hpp"
#include "media_support.hpp"

namespace pvq::media {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Folds success and failure into one string, so a single comparison covers both and a failing test
// prints the real error text.
std::string err(const Answer& a) { return a ? std::string("ok") : a.error(); }

// Five assets at distinct times; group 7 "Stand" holds 2 and 4.
struct LibraryEnv : test::MediaEnv {
  // The creation times do not follow the ids: newest first gives 4, 5, 2, 3, 1, so a list sorted
  // by id cannot pass by accident. The names "axb", "a_b" and "100%" are there for the LIKE
  // wildcards of the search cases.
  LibraryEnv() {
    sql("INSERT INTO asset_groups (id, name) VALUES (7, 'Stand')");
    sql("INSERT INTO asset_library (id, asset_type, name, original_name, file_path, preview_path, file_size, tags, "
        "created_at, group_id) VALUES "
        "(1, 'model', 'chair', 'chair.glb', '/sitepack/.assets/m1.glb', NULL, 10, '[]', '2024-01-01 10:00:00', NULL),"
        "(2, 'image', 'axb', 'photo.png', '/sitepack/.assets/p2.png', '/sitepack/.assets/t2.jpg', 20, "
        "'[\"展台\"]', '2024-01-03 10:00:00', 7),"
        "(3, 'video', 'clip', 'clip.mp4', '/sitepack/.assets/v3.mp4', NULL, 30, '[\"wood\"]', '2024-01-02 10:00:00', "
        "NULL),"
        "(4, 'model', 'a_b', 'table.glb', '/sitepack/.assets/m4.glb', NULL, 40, '[]', '2024-01-05 10:00:00', 7),"
        "(5, 'audio', '100%', 'x.mp3', '/sitepack/.assets/a5.mp3', NULL, 50, '[]', '2024-01-04 10:00:00', NULL)");
  }
};

// Keeps the order of the list, so comparing the result checks the sorting as well as the
// selection.
std::vector<std::int64_t> ids(const OJson& list) {
  std::vector<std::int64_t> out;
  for (const auto& a : list) out.push_back(a["id"].get<std::int64_t>());
  return out;
}

TEST(AssetLibrary, ListFilters) {
  LibraryEnv env;
  using O = std::optional<std::string>;
  // `want` holds either the expected ids or the expected error text. An empty id list therefore
  // means a valid filter that matches no row, which differs from a refusal.
  struct Case {
    O type, search, group;
    std::variant<std::vector<std::int64_t>, std::string> want;
  };
  using V = std::vector<std::int64_t>;
  // The group text is trimmed; blank and "all" mean no filter, and "ungrouped" selects rows with a
  // null group. Anything else must be a signed 64-bit integer, so "+7" reads as 7.
  // 9223372036854775808 is one above the maximum and is refused, while -9223372036854775808 is the
  // minimum, parses, and finds no group. An empty type is still a filter and matches nothing, but
  // an empty search returns all rows.
  const std::vector<Case> cases = {
      {{}, {}, {}, V{4, 5, 2, 3, 1}},  // newest first
      {{}, {}, "", V{4, 5, 2, 3, 1}},
      {{}, {}, "   ", V{4, 5, 2, 3, 1}},
      {{}, {}, "all", V{4, 5, 2, 3, 1}},
      {{}, {}, " ungrouped ", V{5, 3, 1}},
      {{}, {}, "+7", V{4, 2}},
      {{}, {}, "7", V{4, 2}},
      {{}, {}, "-1", V{}},
      {{}, {}, "abc", "无效的分组筛选参数"},
      {{}, {}, "All", "无效的分组筛选参数"},
      {{}, {}, "1.5", "无效的分组筛选参数"},
      {{}, {}, "+", "无效的分组筛选参数"},
      {{}, {}, "+-1", "无效的分组筛选参数"},
      {{}, {}, "9223372036854775808", "无效的分组筛选参数"},
      {{}, {}, "-9223372036854775808", V{}},
      {"", {}, {}, V{}},
      {"model", {}, "ungrouped", V{1}},
      {"model", {}, {}, V{4, 1}},
      {{}, "", {}, V{4, 5, 2, 3, 1}},
      {{}, "a_b", {}, V{4, 2}},  // '_' is a wildcard: "axb" matches too
      {{}, "CHAIR", {}, V{1}},
      {{}, "展台", {}, V{2}},
      {{}, "wood", {}, V{3}},
      {{}, "%", {}, V{4, 5, 2, 3, 1}},
      {"image", "photo", "7", V{2}},
  };
  for (const auto& c : cases) {
    auto r = list_assets(*env.db, c.type, c.search, c.group);
    std::string label = c.type.value_or("-") + "|" + c.search.value_or("-") + "|" + c.group.value_or("-");
    if (auto* e = std::get_if<std::string>(&c.want)) {
      EXPECT_EQ(err(r), *e) << label;
    } else {
      // A fatal check, because the next line dereferences the result.
      ASSERT_TRUE(r) << label << ": " << r.error();
      EXPECT_EQ(ids(*r), std::get<V>(c.want)) << label;
    }
  }
}

TEST(AssetLibrary, StatementAndPlaceholders) {
  // The search text is bound once per searched column, so three filters need five parameters:
  // type, three patterns, group. The group is therefore at index 4, as an integer and not as the
  // text "3".
  auto q = build_list_assets_query("model", "a", "3");
  ASSERT_TRUE(q);
  // Compares the end of the statement, which leaves the selected columns free to change without
  // touching this test.
  EXPECT_TRUE(q->sql.ends_with(
      "LEFT JOIN asset_groups ON asset_groups.id = asset_library.group_id WHERE asset_library.asset_type = ?1 AND "
      "(asset_library.name LIKE ?2 OR asset_library.original_name LIKE ?3 OR asset_library.tags LIKE ?4) AND "
      "asset_library.group_id = ?5 ORDER BY asset_library.created_at DESC"))
      << q->sql;
  ASSERT_EQ(q->params.size(), 5u);
  EXPECT_EQ(std::get<std::string>(q->params[1]), "%a%");
  EXPECT_EQ(std::get<std::int64_t>(q->params[4]), 3);
  // Placeholders are numbered by the filters present: with the type and the search left out, the
  // group moves from ?5 to ?1.
  auto g = build_list_assets_query(std::nullopt, std::nullopt, "7");
  EXPECT_TRUE(g->sql.find("WHERE asset_library.group_id = ?1 ORDER BY") != std::string::npos) << g->sql;
}

TEST(AssetLibrary, ItemKeysAndValues) {
  LibraryEnv env;
  auto r = list_assets(*env.db, "image", std::nullopt, std::nullopt);
  ASSERT_TRUE(r);
  // Comparing the dumped text pins the key order too. It also shows that the tags stay a string
  // holding JSON, with escaped quotes, and are not parsed into an array.
  EXPECT_EQ(
      (*r)[0].dump(),
      R"({"id":2,"asset_type":"image","name":"axb","original_name":"photo.png","file_path":"/sitepack/.assets/p2.png",)"
      R"("preview_path":"/sitepack/.assets/t2.jpg","file_size":20,"tags":"[\"展台\"]","created_at":"2024-01-03 10:00:00",)"
      R"("group_id":7,"group_name":"Stand"})");
  // One row with a null size fails the whole listing; the row is not skipped or given a size of
  // zero.
  env.sql("UPDATE asset_library SET file_size = NULL WHERE id = 1");
  EXPECT_NE(err(list_assets(*env.db, std::nullopt, std::nullopt, std::nullopt)), "ok");
}

TEST(AssetLibrary, Rename) {
  LibraryEnv env;
  // A name is stored exactly as given: empty is allowed, and surrounding spaces are kept.
  EXPECT_EQ(err(rename_asset(*env.db, 1, "")), "ok");
  EXPECT_EQ(env.value("SELECT name FROM asset_library WHERE id = 1"), "");
  EXPECT_EQ(err(rename_asset(*env.db, 1, "  new ")), "ok");
  EXPECT_EQ(env.value("SELECT name FROM asset_library WHERE id = 1"), "  new ");
  EXPECT_EQ(err(rename_asset(*env.db, 99, "x")), "资产不存在");
}

TEST(AssetLibrary, DeleteRemovesFileTwinAndPreview) {
  // `twin_goes` tells whether the ".blend" file beside the asset, with the same stem, must
  // disappear with it.
  struct Case {
    std::string type, file;
    std::optional<std::string> preview;
    bool twin_goes;
  };
  // The twin goes for a model whose file ends in ".glb" in either letter case. A ".ply" model, a
  // video and an image leave it alone, even though a file of that name exists.
  const std::vector<Case> cases = {
      {"model", "/sitepack/.assets/a.GLB", std::nullopt, true},
      {"model", "/sitepack/.assets/m.glb", "/sitepack/.assets/t.jpg", true},
      {"video", "/sitepack/.assets/v.mp4", std::nullopt, false},
      {"model", "/sitepack/.assets/s.ply", std::nullopt, false},
      {"image", "/sitepack/.assets/p.png", "/sitepack/.assets/thumb_1.jpg", false},
  };
  for (const auto& c : cases) {
    test::MediaEnv env;
    // The last dot has to be used, since the folder ".assets" holds an earlier one:
    // "/sitepack/.assets/a.GLB" becomes "/sitepack/.assets/a.blend".
    const std::string twin = c.file.substr(0, c.file.rfind('.')) + ".blend";
    // The twin is written in every case, so that its survival can be checked as well as its
    // removal.
    for (const auto& f : {c.file, twin}) write_file(env.local(f), "x");
    if (c.preview) write_file(env.local(*c.preview), "jpg");
    {
      // The block releases the lock before delete_asset runs, because that function takes the same
      // lock itself.
      auto lock = env.db->lock();
      ASSERT_TRUE(lock->conn().execute(
          "INSERT INTO asset_library (id, asset_type, name, original_name, file_path, preview_path) "
          "VALUES (1, ?1, 'n', 'o', ?2, ?3)",
          c.type, c.file, c.preview));
    }
    // Must exist before the deletion, or the log line checked at the end would not be captured.
    log::Capture capture;
    EXPECT_EQ(err(delete_asset(*env.db, env.paths, 1)), "ok") << c.file;
    EXPECT_FALSE(fs::exists(env.local(c.file))) << c.file;
    EXPECT_EQ(fs::exists(env.local(twin)), !c.twin_goes) << c.file;
    if (c.preview) {
      EXPECT_FALSE(fs::exists(env.local(*c.preview))) << c.file;
    }
    EXPECT_EQ(env.value("SELECT count(*) FROM asset_library"), "0");
    EXPECT_TRUE(capture.contains("[delete_asset] 已删除资产 id=1"));
  }
}

TEST(AssetLibrary, DeleteGoesOnWithoutFilesAndRefusesUnknownIds) {
  LibraryEnv env;
  // No file exists, and one path lies outside sitepack: the row still goes.
  env.sql("UPDATE asset_library SET preview_path = '/etc/passwd' WHERE id = 3");
  EXPECT_EQ(err(delete_asset(*env.db, env.paths, 3)), "ok");
  EXPECT_EQ(env.value("SELECT count(*) FROM asset_library WHERE id = 3"), "0");
  // The row is already gone, so the second call fails at the lookup, and the database's own
  // message is appended to the error.
  EXPECT_EQ(err(delete_asset(*env.db, env.paths, 3)), "资产不存在: Query returned no rows");
}

TEST(AssetLibrary, DeletePoisonedAtTheSecondLock) {
  LibraryEnv env;
  write_file(env.local("/sitepack/.assets/m1.glb"), "x");
  // Stands in for the file remover, which delete_asset calls between its two locks. The exception
  // leaves the block while the lock is held, which poisons the shared state; the real removal then
  // still runs. The function thus passes its first lock and fails at its second.
  auto poison = [&](const AppPaths& p, std::string_view path) {
    try {
      auto lock = env.db->lock();
      throw std::runtime_error("a task failed");
    } catch (const std::exception&) {
    }
    return delete_project_file(p, path);
  };
  EXPECT_EQ(err(delete_asset(*env.db, env.paths, 1, poison)), kPoisonedLock);
  EXPECT_FALSE(fs::exists(env.local("/sitepack/.assets/m1.glb")));  // removals already ran
}

TEST(AssetLibrary, DeleteRowFailure) {
  LibraryEnv env;
  // The trigger makes SQLite abort the row deletion, so its text "kept" must come back at the end
  // of the error.
  env.sql("CREATE TRIGGER keep BEFORE DELETE ON asset_library BEGIN SELECT RAISE(ABORT, 'kept'); END");
  EXPECT_EQ(err(delete_asset(*env.db, env.paths, 1)), "删除资产记录失败: kept");
}

TEST(ProjectFiles, DeleteCases) {
  test::MediaEnv env;
  const fs::path sp = env.data() / "sitepack";
  write_file(sp / ".assets" / "model_1_2.glb", "x");
  write_file(env.data() / "outside.glb", "keep");
  // This folder is also called "sitepack" but lies under another root: a check that merely looked
  // for the name in the path would accept it.
  write_file(env.dir.path() / "elsewhere" / "sitepack" / "f.glb", "keep");
  fs::create_directories(sp / "folder");
  fs::create_symlink(env.data() / "outside.glb", sp / "link.glb");
  // A link inside sitepack to its parent: "/sitepack/up/outside.glb" looks contained as text, but
  // resolves to a file outside.
  fs::create_symlink(env.data(), sp / "up");
  write_file(sp / "abs.glb", "x");
  struct Case {
    std::string path, result;
  };
  // The order matters: the first row deletes the file and the second finds it missing. The prefix
  // is case-sensitive, and an absolute path is accepted if it resolves inside sitepack. The last
  // path is built with an explicit length because a plain literal would stop at its NUL.
  const std::vector<Case> cases = {
      {"/sitepack/.assets/model_1_2.glb", "ok"},
      {"/sitepack/.assets/model_1_2.glb", "文件不存在"},
      {"/sitepack/../pvq.db", "非法文件路径"},
      {"/SITEPACK/x.glb", "无效的文件路径"},
      {"/other/x.glb", "无效的文件路径"},
      {"/sitepack/missing.glb", "文件不存在"},
      {"/sitepack/folder", "删除文件失败: Is a directory (os error 21)"},
      {"/sitepack", "删除文件失败: Is a directory (os error 21)"},
      {"/sitepack/link.glb", "非法文件路径"},
      {"/sitepack/up/outside.glb", "非法文件路径"},
      {(env.dir.path() / "elsewhere" / "sitepack" / "f.glb").string(), "非法文件路径"},
      {(sp / "abs.glb").string(), "ok"},
      {std::string("/sitepack/x\0/../../pvq.db", 24), "无效的文件路径"},
  };
  for (const auto& c : cases) {
    auto r = delete_project_file(env.paths, c.path);
    EXPECT_EQ(r ? std::string("ok") : r.error(), c.result) << c.path;
  }
  // An error text alone does not prove that nothing happened, so the targets of the refused paths
  // are checked on disk, including the link itself.
  EXPECT_TRUE(fs::exists(env.data() / "pvq.db"));
  EXPECT_EQ(test::read_file(env.data() / "outside.glb"), "keep");
  EXPECT_TRUE(fs::is_directory(sp / "folder"));
  EXPECT_TRUE(fs::is_symlink(sp / "link.glb"));

  // With sitepack gone, "/sitepack_x/f.glb" is answered with the missing directory and not with
  // the invalid-path text that "/other/x.glb" gets, so it is the directory check that stops it.
  fs::remove_all(sp);
  write_file(env.data() / "sitepack_x" / "f.glb", "x");
  EXPECT_EQ(delete_project_file(env.paths, "/sitepack_x/f.glb").error(), "sitepack目录不存在");
  EXPECT_EQ(remove_project_file(AppPaths{}, "/sitepack/a").error(), std::string(kUnknownPath));
}

TEST(ProjectFiles, Info) {
  test::MediaEnv env;
  // 1,572,864 bytes are 1.5 times 1,048,576, hence "1.50" for the size in megabytes below.
  write_file(env.local("/sitepack/a/b.MP3"), std::string(1'572'864, 'x'));
  auto info = get_project_file_info(env.paths, reads_anywhere(), "/sitepack/a/b.MP3");
  ASSERT_TRUE(info);
  std::vector<std::string> keys;
  for (auto it = info->begin(); it != info->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"exists", "extension", "file_name", "modified", "path", "size", "size_mb"}));
  // The extension is lower-cased, while the file name keeps its case.
  EXPECT_EQ((*info)["extension"], "mp3");
  EXPECT_EQ((*info)["file_name"], "b.MP3");
  EXPECT_EQ((*info)["size"], 1572864);
  EXPECT_EQ((*info)["size_mb"], "1.50");
  EXPECT_TRUE((*info)["modified"].is_number_integer());

  // A missing file is a successful answer with two keys, not an error, so callers have to look at
  // "exists".
  auto missing = get_project_file_info(env.paths, reads_anywhere(), "/sitepack/none.glb");
  EXPECT_EQ(missing->dump(), R"({"exists":false,"path":"/sitepack/none.glb"})");
  // A name without a leading slash resolves against the data directory. The extension is then an
  // empty string, and the key is still present.
  write_file(env.data() / "empty", "");
  auto empty = get_project_file_info(env.paths, reads_anywhere(), "empty");
  EXPECT_EQ((*empty)["size_mb"], "0.00");
  EXPECT_EQ((*empty)["extension"], "");
}

TEST(ProjectFiles, InfoOnlyForWhatThePageMayRead) {
  test::MediaEnv env;
  write_file(env.local("/sitepack/a/b.glb"), "glTF");
  write_file(env.dir.path() / "other" / "secret.glb", "private");
  fs::create_symlink(env.dir.path() / "other" / "secret.glb", env.local("/sitepack/a/link.glb"));
  const ReadCheck may_read = reads_within({env.data()});
  // Builds the expected refusal from the resolved path, not from the text the caller passed.
  const auto forbidden = [](const fs::path& p) {
    return "forbidden path: " + p.string() + ", it is outside the file access scope of this window";
  };
  struct Case {
    std::string path;
    fs::path resolved;
  };
  // The same refusal for an existing and a missing file, and for a link or a ".." leading out.
  const std::vector<Case> refused = {
      {"/etc/shadow", "/etc/shadow"},
      {(env.dir.path() / "other" / "secret.glb").string(), env.dir.path() / "other" / "secret.glb"},
      {(env.dir.path() / "other" / "none.glb").string(), env.dir.path() / "other" / "none.glb"},
      {"/sitepack/a/link.glb", env.local("/sitepack/a/link.glb")},
      {"/sitepack/../../other/secret.glb", env.data() / "sitepack/../../other/secret.glb"},
  };
  for (const auto& c : refused) {
    auto info = get_project_file_info(env.paths, may_read, c.path);
    ASSERT_FALSE(info) << c.path;
    EXPECT_EQ(info.error(), forbidden(c.resolved)) << c.path;
  }
  auto inside = get_project_file_info(env.paths, may_read, "/sitepack/a/b.glb");
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_EQ((*inside)["size"], 4);
}

}  // namespace
}  // namespace pvq::media
