/*
 * Checks how environment maps are named, copied, listed and deleted, first through the pure name
 * functions and the file helpers, then through the commands that join a database row to a file on
 * disk. The command tests build an Env, which gives each one its own data directory and database.
 * A stored path is a web path starting with a slash, and Env::local turns it back into a place
 * under the data directory. Uploads go through a read permission passed in by the caller, and
 * deletions are checked for both the row and the file, since the two can end differently.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/logging.hpp"
#include "core/schema.hpp"
#include "media/environment_files.hpp"
#include "media/environment_maps.hpp"
#include "test_support.hpp"

namespace pvq::media {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// A data directory with its database and shared state.
struct Env {
  // The order of the members matters: paths is built from dir, and db is destroyed before the
  // directory that holds its file.
  TempDir dir;
  AppPaths paths = AppPaths::at(dir.path() / "data");
  std::unique_ptr<DbState> db;
  Env() {
    // The data directory has to exist before the database file can be created in it.
    fs::create_directories(*paths.data());
    auto c = init_database(*paths.database(), {});
    EXPECT_TRUE(c);
    db = std::make_unique<DbState>(std::move(*c));
  }
  fs::path maps_dir() const { return *paths.data() / "sitepack" / ".environment_maps"; }
  // The leading slash is cut off because joining a path with an absolute one would discard the
  // data directory. "/sitepack/x.hdr" becomes "sitepack/x.hdr" below it.
  fs::path local(const std::string& stored) const { return *paths.data() / stored.substr(1); }
};

TEST(EnvironmentMapNames, FileNamePartsFormatAndDisplayName) {
  struct Case {
    std::string file;
    std::optional<std::string> ext;
    std::string format;
    std::string display;  // without a given name
  };
  // The extension keeps its case while the format is lowered. A missing or empty extension gives
  // the format "hdr", yet the two stay distinct: "studio" has none, "studio." has an empty one. In
  // "   .png" the part before the dot is blank, so the general display name is used.
  const std::vector<Case> cases = {
      {"studio.HDR", "HDR", "hdr", "studio"},    {"a.b.Exr", "Exr", "exr", "a.b"},
      {".hdr", std::nullopt, "hdr", ".hdr"},  // a leading dot starts no extension
      {"studio", std::nullopt, "hdr", "studio"}, {"studio.", "", "hdr", "studio"},
      {"   .png", "png", "png", "环境光贴图"},   {"..", std::nullopt, "hdr", ".."},
      {"map.tif", "tif", "tif", "map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_file_name(c.file).extension, c.ext) << c.file;
    EXPECT_EQ(environment_map_format(c.file), c.format) << c.file;
    EXPECT_EQ(environment_map_display_name(std::nullopt, c.file), c.display) << c.file;
  }
  EXPECT_EQ(environment_map_format("/sitepack/.environment_maps/env_1_2.JPEG"), "jpeg");
  // Trimming covers the ideographic space U+3000 as well as plain spaces. A given name that is
  // blank after trimming counts as not given, and the file name's stem takes over.
  EXPECT_EQ(environment_map_display_name("  Hall \u3000", "x.hdr"), "Hall");
  EXPECT_EQ(environment_map_display_name("\u3000 ", "x.hdr"), "x");
}

TEST(EnvironmentMapNames, SupportedFormatsIgnoreCase) {
  for (std::string e : {"hdr", "EXR", "jpg", "Jpeg", "png"}) EXPECT_TRUE(is_supported_environment_format(e)) << e;
  // Letter case is ignored but spaces are not: "hdr " is refused. "tif" is refused here although
  // environment_map_format returns it, so knowing a format is not the same as supporting it.
  for (std::string e : {"tif", "webp", "", "hdr "}) EXPECT_FALSE(is_supported_environment_format(e)) << e;
}

TEST(EnvironmentMapNames, StoredFileNameAndWebPath) {
  std::regex shape(R"(env_(\d+)_(\d+)\.hdr)");
  auto n = environment_map_file_name("Studio.HDR");
  ASSERT_TRUE(n);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*n, m, shape)) << *n;
  // The second number fits 16 bits and is written without leading zeros, so "0" passes and "07"
  // does not.
  EXPECT_LE(std::stoul(m[2]), 65535u);
  EXPECT_FALSE(m[2].str().size() > 1 && m[2].str()[0] == '0');
  // Unlike the format, the stored name has no fallback: without an extension an error comes back.
  for (std::string bad : {"studio", ".hdr"})
    EXPECT_EQ(environment_map_file_name(bad).error(), "环境光贴图缺少扩展名") << bad;
  EXPECT_EQ(environment_map_web_path("a\\b.hdr"), "/sitepack/.environment_maps/a/b.hdr");
}

TEST(EnvironmentMapNames, Builtins) {
  // The argument counts from 1 and the sort order from 0, so 1 gives 0 and 45 gives 44. The number
  // in the file name is padded to three digits. Comparing the dumped text also pins the order of
  // the keys.
  auto first = to_json(builtin_environment_map(1));
  EXPECT_EQ(
      first.dump(),
      R"({"id":null,"name":"Metal 001","file_path":"HDRIs/GSG_PRO_STUDIOS_METAL_001.jpg","source":"builtin",)"
      R"("format":"jpg","sort_order":0,"built_in":true,"created_at":null,"file_size":null,"original_name":null})");
  auto last = builtin_environment_map(45);
  EXPECT_EQ(last.file_path, "HDRIs/GSG_PRO_STUDIOS_METAL_045.jpg");
  EXPECT_EQ(last.sort_order, 44);
}

TEST(EnvironmentMapFiles, ExclusiveCopyNeverReplacesAFile) {
  TempDir t;
  write_file(t.path() / "src.hdr", "new bytes");
  write_file(t.path() / "out" / "taken.hdr", "old bytes");
  // The callback is asked for another name whenever the offered one is taken. Two refusals and one
  // success use up exactly these three names.
  std::vector<std::string> offered = {"taken.hdr", "taken.hdr", "fresh.hdr"};
  std::size_t i = 0;
  auto r = copy_into_new_file(t.path() / "src.hdr", t.path() / "out", [&] { return offered[i++]; });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "fresh.hdr");
  EXPECT_EQ(read_file(t.path() / "out" / "taken.hdr"), "old bytes");
  EXPECT_EQ(read_file(t.path() / "out" / "fresh.hdr"), "new bytes");

  // A source that cannot be copied leaves nothing behind.
  fs::create_directories(t.path() / "adir.hdr");
  // A folder serves as the source that cannot be copied.
  auto bad = copy_into_new_file(t.path() / "adir.hdr", t.path() / "out", [] { return std::string("x.hdr"); });
  EXPECT_FALSE(bad);
  EXPECT_FALSE(fs::exists(t.path() / "out" / "x.hdr"));
}

TEST(EnvironmentMapFiles, Containment) {
  Env env;
  fs::path data = *env.paths.data();
  write_file(env.maps_dir() / "in.hdr", "x");
  write_file(data / "outside.hdr", "x");
  // The link lies in the maps folder by name but leads out of it, so the check has to follow links
  // and not just compare path texts.
  fs::create_symlink(data / "outside.hdr", env.maps_dir() / "link.hdr");
  EXPECT_TRUE(lies_inside(env.maps_dir() / "in.hdr", env.maps_dir()));
  // Two steps up from sitepack/.environment_maps is the data directory, so this path names the
  // existing outside.hdr.
  EXPECT_FALSE(lies_inside(env.maps_dir() / ".." / ".." / "outside.hdr", env.maps_dir()));
  EXPECT_FALSE(lies_inside(env.maps_dir() / "link.hdr", env.maps_dir()));
  // The folder does not count as lying inside itself.
  EXPECT_FALSE(lies_inside(env.maps_dir(), env.maps_dir()));
}

TEST(EnvironmentMapCommands, UploadListAndSortOrderReuse) {
  Env env;
  TempDir src;
  write_file(src.path() / "studio.HDR", "radiance");
  auto a = upload_environment_map_from_path(*env.db, env.paths, reads_anywhere(), (src.path() / "studio.HDR").string(),
                                            std::nullopt);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->name, "studio");
  EXPECT_EQ(a->original_name, "studio.HDR");
  EXPECT_EQ(a->format, "hdr");
  EXPECT_EQ(a->sort_order, 0);
  // The size is that of the copied content: "radiance" has 8 bytes.
  EXPECT_EQ(a->file_size, 8);
  EXPECT_TRUE(std::regex_match(*a->created_at, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  EXPECT_EQ(read_file(env.local(a->file_path)), "radiance");

  // The same source is imported a second time. It must get its own stored file, or deleting one
  // entry would take away the other's image.
  auto b = upload_environment_map_from_path(*env.db, env.paths, reads_anywhere(), (src.path() / "studio.HDR").string(),
                                            "Hall");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->sort_order, 1);
  EXPECT_NE(b->file_path, a->file_path);

  auto list = get_environment_maps(*env.db);
  ASSERT_TRUE(list);
  // The list starts with the 45 built-in maps, so the two uploads stand at indexes 45 and 46. The
  // path list below uses the same positions.
  ASSERT_EQ(list->size(), 47u);
  EXPECT_EQ((*list)[45], to_json(*a));
  EXPECT_EQ((*list)[46]["name"], "Hall");
  auto hdri = get_hdri_list(*env.db);
  ASSERT_TRUE(hdri);
  EXPECT_EQ((*hdri)[46], b->file_path);

  // Deleting the highest sort order hands the same value to the next import.
  ASSERT_TRUE(delete_environment_map(*env.db, env.paths, *b->id));
  EXPECT_FALSE(fs::exists(env.local(b->file_path)));
  auto c = upload_environment_map_from_path(*env.db, env.paths, reads_anywhere(), (src.path() / "studio.HDR").string(),
                                            std::nullopt);
  ASSERT_TRUE(c);
  // After the deletion the highest stored sort order is 0 again, so the next one is 1.
  EXPECT_EQ(c->sort_order, 1);
  EXPECT_GT(*c->id, *b->id);  // ids are not reused
}

TEST(EnvironmentMapCommands, RowsThatAreNotUtf8AnswerTheConversionText) {
  // Each first text is spliced into the INSERT as the values for name, original_name and
  // file_path. The index in the error is the column: 1, 2 or 3. The casts store bytes that are not
  // UTF-8: in the first row three good bytes precede FF, so the error points at index 3. E4 B8
  // starts a three-byte character and breaks off, which is reported as incomplete.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CAST(X'6D6170FF' AS TEXT), NULL, '/sitepack/.environment_maps/a.hdr'",
       "Conversion error from type Text at index: 1, invalid utf-8 sequence of 1 bytes from index 3"},
      {"'map', CAST(X'E4B8' AS TEXT), '/sitepack/.environment_maps/a.hdr'",
       "Conversion error from type Text at index: 2, incomplete utf-8 byte sequence from index 0"},
      {"'map', NULL, CAST(X'2FFF2E686472' AS TEXT)",
       "Conversion error from type Text at index: 3, invalid utf-8 sequence of 1 bytes from index 1"},
  };
  for (const auto& [values, error] : cases) {
    // One bad row makes the whole list fail, so each case needs a fresh database.
    Env env;
    {
      // The block gives the lock back before the list command is called on the same DbState.
      auto l = env.db->lock();
      ASSERT_TRUE(
          l->conn().exec("INSERT INTO environment_maps (name, original_name, file_path) VALUES (" + values + ")"));
    }
    auto list = get_environment_maps(*env.db);
    ASSERT_FALSE(list) << values;
    EXPECT_EQ(list.error(), error);
  }
}

TEST(EnvironmentMapCommands, UploadRefusals) {
  Env env;
  TempDir src;
  write_file(src.path() / "map.tif", "x");
  write_file(src.path() / "studio", "x");
  write_file(src.path() / ".hdr", "x");
  struct Case {
    std::string path;
    std::string error;
  };
  // A file called ".hdr" gets the same answer as one without a dot, because a leading dot starts
  // no extension.
  const std::vector<Case> cases = {
      {(src.path() / "missing.hdr").string(), "源文件不存在: " + (src.path() / "missing.hdr").string()},
      {(src.path() / "map.tif").string(), "仅支持 .hdr / .exr / .jpg / .jpeg / .png 环境光贴图"},
      {(src.path() / "studio").string(), "环境光贴图缺少扩展名"},
      {(src.path() / ".hdr").string(), "环境光贴图缺少扩展名"},
  };
  for (const auto& k : cases) {
    auto r = upload_environment_map_from_path(*env.db, env.paths, reads_anywhere(), k.path, std::nullopt);
    ASSERT_FALSE(r) << k.path;
    EXPECT_EQ(r.error(), k.error);
  }
  // Nothing was copied by any refusal.
  EXPECT_TRUE(!fs::exists(env.maps_dir()) || fs::is_empty(env.maps_dir()));
}

// Whatever the page names is copied into sitepack and served from there: only files the page may
// read itself get in.
TEST(EnvironmentMapCommands, UploadReadsOnlyWhatTheCallerMayRead) {
  Env env;
  TempDir src;
  write_file(src.path() / "secret.png", "private");
  write_file(*env.paths.data() / "inside.png", "ours");
  fs::create_symlink(src.path() / "secret.png", *env.paths.data() / "link.png");
  auto may_read = reads_within({*env.paths.data()});
  // The four paths are a file outside, a missing file outside, a link inside that leads out, and a
  // path that climbs out with "..". The missing file gets the same refusal as the existing ones,
  // so the answer does not tell whether it exists. The last path relies on both temporary
  // directories sharing a parent.
  for (const auto& p : {src.path() / "secret.png", src.path() / "missing.png", *env.paths.data() / "link.png",
                        *env.paths.data() / ".." / ".." / src.path().filename() / "secret.png"}) {
    auto r = upload_environment_map_from_path(*env.db, env.paths, may_read, p.string(), std::nullopt);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), "复制环境光文件失败: forbidden path: " + p.string() +
                             ", it is outside the file access scope of this window");
  }
  EXPECT_TRUE(!fs::exists(env.maps_dir()) || fs::is_empty(env.maps_dir()));
  // The same permission lets a file in the data directory through, so the refusals above come from
  // the paths and not from a permission that refuses everything.
  auto ok = upload_environment_map_from_path(*env.db, env.paths, may_read, (*env.paths.data() / "inside.png").string(),
                                             std::nullopt);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(read_file(env.local(ok->file_path)), "ours");
}

TEST(EnvironmentMapCommands, DeleteKeepsFilesOutsideItsFolder) {
  Env env;
  fs::path data = *env.paths.data();
  write_file(data / "pvq-keep.hdr", "precious");
  write_file(env.maps_dir() / "env_1_1.hdr", "ours");
  {
    auto lock = env.db->lock();
    ASSERT_TRUE(lock);
    // The rows get the ids 1 to 4 in this order in the fresh table, and the deletions below rely
    // on that. "escape" and "absolute" both lead to pvq-keep.hdr, one by "..", the other directly.
    // "gone" has no file at all.
    for (auto [name, path] :
         std::vector<std::pair<std::string, std::string>>{{"escape", "/sitepack/.environment_maps/../../pvq-keep.hdr"},
                                                          {"absolute", (data / "pvq-keep.hdr").string()},
                                                          {"own", "/sitepack/.environment_maps/env_1_1.hdr"},
                                                          {"gone", "/sitepack/.environment_maps/env_9_9.hdr"}})
      ASSERT_TRUE(lock->conn().execute("INSERT INTO environment_maps (name, file_path) VALUES (?1, ?2)", name, path));
  }

  log::Capture cap;
  for (std::int64_t id : {1, 2, 3, 4}) {
    // Each of the four deletions succeeds with a null answer, including those whose file is kept
    // or was already missing.
    auto r = delete_environment_map(*env.db, env.paths, id);
    ASSERT_TRUE(r) << id << ": " << r.error();
    EXPECT_TRUE(r->is_null());
  }
  EXPECT_EQ(read_file(data / "pvq-keep.hdr"), "precious");
  EXPECT_EQ(cap.messages().size(), 2u);  // both outside files are named and kept
  EXPECT_FALSE(fs::exists(env.maps_dir() / "env_1_1.hdr"));
  // A second deletion fails, which shows that the row went even though its outside file stayed.
  EXPECT_EQ(delete_environment_map(*env.db, env.paths, 1).error(), "环境光记录不存在");
  auto list = get_environment_maps(*env.db);
  // What remains is the built-in maps, so none of the four rows is left.
  EXPECT_EQ(list->size(), 45u);
}

TEST(EnvironmentMapCommands, DeleteRemovesOnlyARegularFile) {
  Env env;
  fs::create_directories(env.maps_dir() / "env_empty.hdr");
  write_file(env.maps_dir() / "env_full.hdr" / "inner.hdr", "inner");
  write_file(env.maps_dir() / "env_target.hdr", "target");
  fs::create_symlink(env.maps_dir() / "env_target.hdr", env.maps_dir() / "env_link.hdr");
  // Folders are refused whether empty or full, and a link is refused with a different error even
  // though it leads to a regular file in the same folder.
  struct Row {
    const char* name;
    std::string error;
  } rows[] = {
      {"env_empty.hdr", "删除环境光文件失败: " + std::make_error_code(std::errc::is_a_directory).message()},
      {"env_full.hdr", "删除环境光文件失败: " + std::make_error_code(std::errc::is_a_directory).message()},
      {"env_link.hdr", "删除环境光文件失败: " + std::make_error_code(std::errc::operation_not_permitted).message()},
  };
  for (const auto& row : rows) {
    std::int64_t id = 0;
    {
      auto lock = env.db->lock();
      ASSERT_TRUE(lock);
      ASSERT_TRUE(lock->conn().execute("INSERT INTO environment_maps (name, file_path) VALUES (?1, ?2)", row.name,
                                       std::string("/sitepack/.environment_maps/") + row.name));
      // The id is read while the lock is still held, so no other insert on this connection can
      // come between.
      id = lock->conn().last_insert_rowid();
    }
    auto r = delete_environment_map(*env.db, env.paths, id);
    ASSERT_FALSE(r) << row.name;
    EXPECT_EQ(r.error(), row.error) << row.name;
    // symlink_status looks at the link itself. Following it would report on the target and miss a
    // removed link.
    EXPECT_TRUE(fs::exists(fs::symlink_status(env.maps_dir() / row.name))) << row.name;  // the entry stays
    // The row is gone although the file could not be removed: a failed file deletion does not
    // bring the record back.
    EXPECT_EQ(delete_environment_map(*env.db, env.paths, id).error(), "环境光记录不存在") << row.name;
  }
  EXPECT_EQ(read_file(env.maps_dir() / "env_full.hdr" / "inner.hdr"), "inner");
  EXPECT_EQ(read_file(env.maps_dir() / "env_target.hdr"), "target");
}

TEST(EnvironmentMapCommands, MissingDataDirectoryAnswersResolverText) {
  Env env;
  // A default AppPaths has no data directory. No row with id 1 exists either, so the answer shows
  // that the path problem is reported ahead of the missing record.
  EXPECT_EQ(delete_environment_map(*env.db, AppPaths{}, 1).error(), "unknown path");
  TempDir src;
  write_file(src.path() / "a.png", "x");
  EXPECT_EQ(upload_environment_map_from_path(*env.db, AppPaths{}, reads_anywhere(), (src.path() / "a.png").string(),
                                             std::nullopt)
                .error(),
            "unknown path");
}

}  // namespace
}  // namespace pvq::media
