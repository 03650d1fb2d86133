/*
 * Checks how uploaded bytes, or a file named by its path, become a stored file with a database
 * row, and that a refused upload leaves neither. Apart from the name and tag helpers tested last,
 * each test builds its own MediaEnv, runs an upload against it, and compares the answer with the
 * files on disk or the rows. Exact file names can be expected only where fixed_naming replaces the
 * changing parts of a name. Library uploads go to the assets folder and asset_library; exhibit
 * uploads go to the exhibit's own folder and add no library row.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/logging.hpp"
#include "media/asset_library.hpp"
#include "media/asset_uploads.hpp"
#include "media_support.hpp"

namespace pvq::media {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

std::vector<std::uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }
// Answers "ok" for a success, so an upload that should have been refused shows up as a plain text
// mismatch and error() is not read from a result that has none.
std::string err(const Answer& a) { return a ? std::string("ok") : a.error(); }
// A folder that does not exist counts as empty, since a refused upload need not have created it.
// Subfolders are not entered; each counts as one entry.
std::size_t files_in(const fs::path& dir) {
  if (!fs::exists(dir)) return 0;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}
// The first callable gives the number that leads in a stored name, the second the one after it:
// 1718000000123 and 907 make preview_1718000000123_907.png. The thumbnail's name carries only the
// first.
UploadNaming fixed_naming(std::uint16_t draw = 907) {
  return {[] { return std::uint64_t{1718000000123}; }, [draw] { return draw; }};
}

TEST(AssetUploads, FromBytesWithoutNameOrTags) {
  test::MediaEnv env;
  // Four channels, so that the thumbnail check below can see the alpha channel go.
  const std::string png = test::make_image(1200, 900, 4, ".png");
  // Has to exist before the upload, or the starting line would be missed.
  log::Capture capture;
  auto r = upload_asset(*env.db, env.paths, bytes_of(png), "Chair.PNG", {}, fixed_naming());
  ASSERT_TRUE(r) << r.error();
  const OJson& a = *r;
  std::vector<std::string> keys;
  for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
  // The vector compares order as well as names: the keys must come out in exactly this sequence.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "asset_type", "name", "original_name", "file_path", "preview_path",
                                            "file_size", "tags", "created_at", "group_id", "group_name"}));
  EXPECT_EQ(a["asset_type"], "image");
  EXPECT_EQ(a["name"], "Chair");
  EXPECT_EQ(a["tags"], "[]");
  EXPECT_EQ(a["file_path"], "/sitepack/.assets/preview_1718000000123_907.png");
  EXPECT_EQ(a["preview_path"], "/sitepack/.assets/thumb_1718000000123.jpg");
  EXPECT_EQ(a["file_size"], png.size());
  EXPECT_TRUE(a["group_id"].is_null());
  EXPECT_TRUE(a["group_name"].is_null());
  // The naming callables do not steer this time, so only its shape can be checked.
  EXPECT_TRUE(std::regex_match(a["created_at"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
  // The thumbnail is a JPEG, which has no alpha channel, so the four bands of the source become
  // three.
  EXPECT_EQ(test::decode_header(read_file(env.local(a["preview_path"]))).bands, 3);
  EXPECT_TRUE(capture.contains(
      "[upload_asset] 开始上传资产: original_name=Chair.PNG, size=" + std::to_string(png.size()) + " bytes"));
  EXPECT_TRUE(
      capture.contains("[upload_asset] 资产上传成功: id=1, path=/sitepack/.assets/preview_1718000000123_907.png"));

  // The row holds what was answered, with its own UTC time.
  auto list = list_assets(*env.db, std::nullopt, std::nullopt, std::nullopt);
  ASSERT_EQ(list->size(), 1u);
  // created_at is left out because the row takes its own time, which may differ from the answered
  // one by a second.
  for (const char* k : {"id", "asset_type", "name", "original_name", "file_path", "preview_path", "file_size", "tags"})
    EXPECT_EQ((*list)[0][k], a[k]) << k;
}

TEST(AssetUploads, FromPathWithNameTagsAndGroup) {
  test::MediaEnv env;
  // The group has to exist before the upload; an unknown one is refused, as RefusalsStoreNothing
  // shows.
  env.sql("INSERT INTO asset_groups (id, name) VALUES (4, '展台视频')");
  // Nine bytes that are no real video: the upload does not look into the content, and file_size
  // below is 9.
  write_file(env.dir.path() / "in" / "Hall Tour.mp4", "mp4-bytes");
  // The name is given but empty, which differs from not given; only the latter falls back to the
  // stem.
  AssetUploadFields f{"", std::vector<std::string>{"wood", "展台"}, 4};
  auto r = upload_asset_from_path(*env.db, env.paths, reads_anywhere(),
                                  (env.dir.path() / "in" / "Hall Tour.mp4").string(), f, fixed_naming(3));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["name"], "");  // an empty name is kept
  EXPECT_EQ((*r)["original_name"], "Hall Tour.mp4");
  EXPECT_EQ((*r)["tags"], "[\"wood\",\"展台\"]");
  EXPECT_EQ((*r)["group_id"], 4);
  EXPECT_EQ((*r)["group_name"], "展台视频");
  EXPECT_EQ((*r)["file_size"], 9);
  EXPECT_EQ(env.value("SELECT tags FROM asset_library"), "[\"wood\",\"展台\"]");  // raw UTF-8, so LIKE finds it
  // Filters by tag text and group together, so the row must match both.
  auto found = list_assets(*env.db, std::nullopt, "展台", "4");
  EXPECT_EQ(found->size(), 1u);

  // The stem of the source's name is the default display name.
  auto again = upload_asset_from_path(*env.db, env.paths, reads_anywhere(),
                                      (env.dir.path() / "in" / "Hall Tour.mp4").string(), {});
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["name"], "Hall Tour");
}

TEST(AssetUploads, FromPathOnlyWhatThePageMayRead) {
  test::MediaEnv env;
  const fs::path allowed = env.dir.path() / "picked";
  const fs::path outside = env.dir.path() / "other";
  write_file(allowed / "Poster.jpg", "jpeg-bytes");
  write_file(outside / "secret.jpg", "private");
  // The link lies inside the allowed folder but its target does not, so the check has to follow
  // links before it decides.
  fs::create_symlink(outside / "secret.jpg", allowed / "link.jpg");
  const ReadCheck may_read = reads_within({allowed});
  // The message repeats the path as it was passed in, so the ".." case shows its unresolved form.
  const auto forbidden = [](const fs::path& p) {
    return "复制文件失败: forbidden path: " + p.string() + ", it is outside the file access scope of this window";
  };
  // The same refusal for an existing and a missing file, and for a link leading out.
  for (const fs::path& p : {outside / "secret.jpg", outside / "missing.jpg", allowed / "link.jpg",
                            allowed / ".." / "other" / "secret.jpg", fs::path("/etc/shadow")}) {
    auto r = upload_asset_from_path(*env.db, env.paths, may_read, p.string(), {});
    EXPECT_EQ(err(r), forbidden(p)) << p;
  }
  // A relative path is refused even though picked/Poster.jpg exists below the test's folder.
  auto relative = upload_asset_from_path(*env.db, env.paths, may_read, "picked/Poster.jpg", {});
  EXPECT_EQ(err(relative), forbidden("picked/Poster.jpg"));
  // Checked before the accepted upload below, which adds a file and a row.
  EXPECT_EQ(files_in(env.assets()), 0u);
  EXPECT_EQ(env.value("SELECT count(*) FROM asset_library"), "0");

  auto ok = upload_asset_from_path(*env.db, env.paths, may_read, (allowed / "Poster.jpg").string(), {});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ((*ok)["original_name"], "Poster.jpg");
  // The stored copy holds the same bytes as the source, although they are no decodable picture.
  EXPECT_EQ(read_file(env.local((*ok)["file_path"].get<std::string>())), "jpeg-bytes");
}

TEST(AssetUploads, RefusalsStoreNothing) {
  test::MediaEnv env;
  // Inserted and deleted again, so id 1 once named a group but no longer does.
  env.sql("INSERT INTO asset_groups (id, name) VALUES (1, 'gone')");
  env.sql("DELETE FROM asset_groups WHERE id = 1");
  write_file(env.dir.path() / "chair.Blend", "BLENDER");
  // No Blender anywhere (Debian's may be installed): ".blend" uploads are refused before storing.
  test::ScopedEnv no_blender("PATH", (env.dir.path() / "no-bin").c_str());
  struct Case {
    std::string label;
    // Called in the loop and not while the list is built, so the files can be counted after each
    // single upload.
    std::function<Answer()> call;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"deleted group",
       [&] {
         return upload_asset(*env.db, env.paths, bytes_of("x"), "a.png", {{}, {}, 1});
       },
       "分组不存在"},
      {"deleted group, path",
       [&] {
         // Two reasons to refuse at once: the group is gone and Blender cannot be found. The group
         // error is expected, so the group is checked first.
         return upload_asset_from_path(*env.db, env.paths, reads_anywhere(), (env.dir.path() / "chair.Blend").string(),
                                       {{}, {}, 1});
       },
       "分组不存在"},
      {"blend bytes", [&] { return upload_asset(*env.db, env.paths, bytes_of("BLENDER"), "Chair.BLEND", {}); },
       "未检测到 PATH 环境变量中的 blender 命令"},
      {"blend path",
       [&] {
         return upload_asset_from_path(*env.db, env.paths, reads_anywhere(), (env.dir.path() / "chair.Blend").string(),
                                       {});
       },
       "未检测到 PATH 环境变量中的 blender 命令"},
      {"unknown kind", [&] { return upload_asset(*env.db, env.paths, bytes_of("x"), "a.exe", {}); },
       "不支持的文件类型: exe"},
  };
  for (const auto& c : cases) {
    auto r = c.call();
    ASSERT_FALSE(r) << c.label;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error(), c.error) << c.label;
    }
    // Counted inside the loop, so a leftover file is blamed on the case that made it.
    EXPECT_EQ(files_in(env.assets()), 0u) << c.label;
  }
  EXPECT_EQ(env.value("SELECT count(*) FROM asset_library"), "0");
}

TEST(AssetUploads, AFailedInsertRemovesTheStoredFiles) {
  test::MediaEnv env;
  // Lets the upload get as far as its row and fails there; the trigger's text comes back behind
  // the upload's own prefix.
  env.sql("CREATE TRIGGER no_rows BEFORE INSERT ON asset_library BEGIN SELECT RAISE(ABORT, 'full'); END");
  // A real picture, so that there is a thumbnail to clean up as well.
  const std::string jpg = test::make_image(900, 900, 3, ".jpg");
  auto r = upload_asset(*env.db, env.paths, bytes_of(jpg), "p.jpg", {});
  EXPECT_EQ(err(r), "保存资产记录失败: full");
  EXPECT_EQ(files_in(env.assets()), 0u);  // neither the image nor its thumbnail stays
}

TEST(AssetUploads, PoisonedLock) {
  test::MediaEnv env;
  try {
    // The exception leaves the block while the lock is held, and that is what poisons it. A lock
    // released in the normal way would not.
    auto lock = env.db->lock();
    throw std::runtime_error("x");
  } catch (const std::exception&) {
  }
  EXPECT_EQ(err(upload_asset(*env.db, env.paths, bytes_of("x"), "a.glb", {})), kPoisonedLock);
  EXPECT_EQ(files_in(env.assets()), 0u);
  EXPECT_EQ(err(upload_file(*env.db, env.paths, 1, bytes_of("x"), "a.glb")), kPoisonedLock);
}

TEST(ExhibitUploads, FolderOfTheExhibit) {
  test::MediaEnv env;
  // The four rows cover a folder_name that is set, two that are NULL, and one that is empty.
  env.sql(
      "INSERT INTO exhibits (id, project_name, item_type, folder_name) VALUES "
      "(1, 'Hall A', 'm3d', 'exhibit_abc'), (2, 'Exhibit: A/1', 'm3d', NULL), (3, '..', 'm3d', NULL), "
      "(4, 'x', 'm3d', '')");
  struct Case {
    std::int64_t id;
    std::string name;
    std::string result;  // the relative path's folder, or the error
  };
  // A set folder_name is used as it is. With NULL the project name serves, its colon, space and
  // slash each replaced by an underscore: "Exhibit: A/1" becomes Exhibit__A_1. An empty
  // folder_name does not fall back to the project name "x" but is refused, as is "..". Id 9 has no
  // row at all.
  const std::vector<Case> cases = {
      {1, "Scene.blend", "/sitepack/exhibit_abc/model_1718000000123_907.blend"},  // no Blender step
      {2, "a.MP3", "/sitepack/Exhibit__A_1/audio_1718000000123_907.mp3"},
      {3, "a.mp3", "无效的项目名称: .."},
      {4, "a.mp3", "项目名称不能为空"},
      {9, "a.mp3", "获取展品信息失败: Query returned no rows"},
  };
  for (const auto& c : cases) {
    auto r = upload_file(*env.db, env.paths, c.id, bytes_of("data"), c.name, fixed_naming());
    // Expected paths start with a slash and expected errors do not, which tells the two kinds of
    // case apart.
    if (c.result.starts_with("/")) {
      ASSERT_TRUE(r) << c.id << ": " << r.error();
      EXPECT_EQ((*r)["relative_path"], c.result);
      EXPECT_EQ(read_file(env.local(c.result)), "data");
    } else {
      EXPECT_EQ(err(r), c.result) << c.id;
    }
  }
  EXPECT_FALSE(fs::exists(env.data() / "a.mp3"));
  EXPECT_FALSE(fs::exists(env.data().parent_path() / "a.mp3"));
  EXPECT_EQ(env.value("SELECT count(*) FROM asset_library"), "0");
}

TEST(AssetUploads, DisplayNamesAndTags) {
  // Only the last extension goes, and folders are dropped. A leading dot starts no extension, so
  // ".png" stays whole. A given name is kept with its spaces, and missing and empty tags both give
  // "[]".
  EXPECT_EQ(asset_display_name(std::nullopt, "Chair.blend"), "Chair");
  EXPECT_EQ(asset_display_name(std::nullopt, "a.b.glb"), "a.b");
  EXPECT_EQ(asset_display_name(std::nullopt, ".png"), ".png");
  EXPECT_EQ(asset_display_name(std::nullopt, "dir/x.png"), "x");
  EXPECT_EQ(asset_display_name(std::nullopt, ".."), "..");
  EXPECT_EQ(asset_display_name(std::string(" given "), "x.png"), " given ");
  EXPECT_EQ(asset_tags_text(std::nullopt), "[]");
  EXPECT_EQ(asset_tags_text(std::vector<std::string>{}), "[]");
  EXPECT_EQ(asset_tags_text(std::vector<std::string>{"wood", "red", "展\"台"}), "[\"wood\",\"red\",\"展\\\"台\"]");
}

}  // namespace
}  // namespace pvq::media
