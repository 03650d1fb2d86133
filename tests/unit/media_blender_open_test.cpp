/*
 * Tests opening a stored GLB model in Blender, for library assets and for exhibits, and turning an
 * uploaded .blend into a GLB. A fake blender program takes the real one's place: environment
 * variables steer it, and it records its calls in the folder named by FAKE_TOOL_LOG, which the
 * tests read back and sort by kind. The fixtures set the basic variables before a test body runs,
 * and a test steers the fake further with its own scoped variables. Window starts are detached
 * from the call under test, so a test that expects one has to wait for its record.
 */
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/io.hpp"
#include "media/blender_addon.hpp"
#include "media/blender_convert.hpp"
#include "media/open_in_blender.hpp"
#include "media_tools_support.hpp"
#include "test_support.hpp"

namespace pvq::media {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnv;
using test::TempDir;
namespace fs = std::filesystem;
using Calls = std::vector<std::vector<std::string>>;

// The fake's calls of one kind: "-v" probes, "--background" runs, or window starts (the rest).
Calls calls_of(const Calls& all, const std::string& kind) {
  // The first argument alone decides the kind, and the order of calls is kept. A call recorded as
  // {"/x/a.blend"} is therefore a window start, and so is a call with no arguments at all.
  Calls out;
  for (const auto& c : all) {
    std::string k = c.empty() ? "" : c[0];
    if (k != "-v" && k != "--background") k = "window";
    if (k == kind) out.push_back(c);
  }
  return out;
}

// A data directory, the fake Blender as the setting, and its call records.
class BlenderOpen : public ::testing::Test {
 protected:
  test::MediaEnv env;
  // The two folders are declared before the variables that point at them, since members are
  // initialised in declaration order. They are kept apart so that call records do not show up when
  // a test lists what is left in TMPDIR.
  TempDir calls;
  TempDir tmp;
  ScopedEnv log{"FAKE_TOOL_LOG", calls.path().c_str()};
  ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
  // Limits the PATH lookup to the system folders, so the fake is reached through the stored
  // setting and not by chance.
  ScopedEnv path{"PATH", "/usr/bin:/bin"};

  void use_fake_blender() {
    // The lock lasts until the method returns. It must be gone before a model is opened, because
    // opening takes the database lock itself. A failed ASSERT here leaves this helper but does not
    // stop the test that called it.
    auto lock = env.db->lock();
    ASSERT_TRUE(lock->conn().execute("INSERT INTO settings (key, value) VALUES ('blender_manual_path', ?1)",
                                     test::fake_tool("blender")));
  }
  std::int64_t add_exhibit(const std::string& project, const std::optional<std::string>& display,
                           const std::optional<std::string>& model) {
    auto lock = env.db->lock();
    // EXPECT is used because ASSERT cannot stand in a function that returns a value.
    EXPECT_TRUE(lock->conn().execute(
        "INSERT INTO exhibits (project_name, display_name, model_path) VALUES (?1, ?2, ?3)", project, display, model));
    // Read under the same lock as the insert, so no other insert on this connection can come
    // between and change the id.
    return lock->conn().last_insert_rowid();
  }
  // Waits until the detached window start has been recorded (it runs on after the call).
  Calls wait_for_windows(std::size_t n) {
    // Polls 1000 times at 10 ms, about 10 seconds at least, and then returns what is there without
    // reporting an error. A caller that depends on the number has to check it on the result.
    for (int i = 0; i < 1000; ++i) {
      auto all = test::fake_calls(calls.path());
      if (calls_of(all, "window").size() >= n) return all;
      std::this_thread::sleep_for(10ms);
    }
    return test::fake_calls(calls.path());
  }
};

TEST_F(BlenderOpen, AssetRefusals) {
  auto video = test::add_asset(env, "video", "/sitepack/.assets/a.glb", 1);
  // The asset type is compared exactly, so "Model" with a capital is refused just like "video".
  auto cased = test::add_asset(env, "Model", "/sitepack/.assets/b.glb", 1);
  auto fbx = test::add_asset(env, "model", "/sitepack/.assets/c.fbx", 1);
  // The extension is compared without regard to case: ".GLB" passes that check and gets as far as
  // the search for Blender. No file is written for this row, which shows that Blender is looked
  // for before the file is.
  auto glb = test::add_asset(env, "model", "/sitepack/.assets/d.GLB", 1);
  std::map<std::int64_t, std::string> rows = {
      {999, "资产不存在: 999"},
      {video, "仅支持对模型资产执行 Blender 编辑"},
      {cased, "仅支持对模型资产执行 Blender 编辑"},
      {fbx, "仅支持 .glb 模型使用 Blender 编辑"},
      // No setting and no blender on PATH.
      {glb, "未检测到 PATH 环境变量中的 blender 命令"},
  };
  // Replaces the fixture's PATH with a folder that does not exist, so a Blender installed in
  // /usr/bin on the test machine cannot be found.
  ScopedEnv no_path("PATH", (tmp.path() / "empty").c_str());
  for (const auto& [id, text] : rows) {
    auto r = open_model_asset_in_blender(*env.db, env.paths, id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), text) << id;
  }
  EXPECT_TRUE(test::fake_calls(calls.path()).empty());
}

TEST_F(BlenderOpen, MissingOrForeignGlb) {
  use_fake_blender();
  TempDir outside;
  test::write_file(outside.path() / "m.glb", "glb");
  auto missing = test::add_asset(env, "model", "/sitepack/.assets/sub/gone.glb", 1);
  // This file does exist, so its refusal rests on where it lies and not on a missing file.
  auto foreign = test::add_asset(env, "model", (outside.path() / "m.glb").string(), 1);
  auto r = open_model_asset_in_blender(*env.db, env.paths, missing);
  EXPECT_EQ(r.error(), "GLB 文件不存在: " + env.local("/sitepack/.assets/sub/gone.glb").string());
  // Refusing a missing model must not create its parent folder as a side effect.
  EXPECT_FALSE(fs::exists(env.local("/sitepack/.assets/sub")));
  r = open_model_asset_in_blender(*env.db, env.paths, foreign);
  EXPECT_EQ(r.error(), "非法文件路径");
  EXPECT_EQ(test::names_in(outside.path()), std::vector<std::string>{"m.glb"});
  // Version probes are allowed here; what must not have happened is an import run.
  EXPECT_TRUE(calls_of(test::fake_calls(calls.path()), "--background").empty());
}

TEST_F(BlenderOpen, CreatesTheBlendOnceAndStartsTheWindow) {
  use_fake_blender();
  // The space in the name shows that paths reach Blender as single arguments.
  auto id = test::add_asset(env, "model", "/sitepack/.assets/model 1.glb", 3);
  fs::path glb = env.local("/sitepack/.assets/model 1.glb");
  test::write_file(glb, "glb");
  fs::path blend = glb.parent_path() / "model 1.blend";

  auto first = open_model_asset_in_blender(*env.db, env.paths, id);
  ASSERT_TRUE(first) << first.error();
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(to_json(*first).dump(), OJson({{"blender_path", test::fake_tool("blender")},
                                           {"glb_path", glb.string()},
                                           {"blend_path", blend.string()},
                                           {"blend_created", true},
                                           {"addon_path", ""}})
                                        .dump());
  EXPECT_TRUE(fs::exists(blend));
  // The .blend from the first call is now on disk, so this call starts a window on it without a
  // new import.
  auto second = open_model_asset_in_blender(*env.db, env.paths, id);
  ASSERT_TRUE(second) << second.error();
  EXPECT_FALSE(second->blend_created);

  // Both windows start detached, so the counts below are valid only after both records have
  // arrived.
  auto all = wait_for_windows(2);
  auto background = calls_of(all, "--background");
  ASSERT_EQ(background.size(), 1u);
  // The last two arguments are the script's own: first the GLB to read, then the .blend to write.
  EXPECT_EQ(std::vector<std::string>(background[0].end() - 2, background[0].end()),
            (std::vector<std::string>{glb.string(), blend.string()}));
  // A window start has the .blend path as its single argument.
  EXPECT_EQ(calls_of(all, "window"), (Calls{{blend.string()}, {blend.string()}}));
  EXPECT_TRUE(test::names_in(tmp.path()).empty());  // the script folder is gone
}

TEST_F(BlenderOpen, FailedImportLeavesNothing) {
  use_fake_blender();
  auto id = test::add_asset(env, "model", "/sitepack/.assets/m.glb", 3);
  test::write_file(env.local("/sitepack/.assets/m.glb"), "glb");
  // The fake exits with 1, writes no output file and explains itself on standard error; that text
  // must end up behind the prefix of the error message.
  ScopedEnv exit_code("FAKE_BLENDER_EXIT", "1");
  ScopedEnv out("FAKE_BLENDER_OUTPUT", "omit");
  ScopedEnv err("FAKE_BLENDER_STDERR", "[pvq] blender asset helper failed: GLB not found");
  auto r = open_model_asset_in_blender(*env.db, env.paths, id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Blender 后台导入失败: [pvq] blender asset helper failed: GLB not found");
  // A .blend left here would be taken for a finished import by the next open, which reuses an
  // existing file.
  EXPECT_FALSE(fs::exists(env.local("/sitepack/.assets/m.blend")));
  EXPECT_TRUE(test::names_in(tmp.path()).empty());
  EXPECT_TRUE(calls_of(test::fake_calls(calls.path()), "window").empty());
}

TEST_F(BlenderOpen, TwoOpensOfOneModelShareOneImport) {
  use_fake_blender();
  auto id = test::add_asset(env, "model", "/sitepack/.assets/m.glb", 3);
  test::write_file(env.local("/sitepack/.assets/m.glb"), "glb");
  fs::path go = calls.path() / "go";
  // Holds the fake's import open until the file "go" appears, which gives the second call time to
  // overlap with the first.
  ScopedEnv wait("FAKE_BLENDER_WAIT_FOR", go.c_str());
  auto first = std::async(std::launch::async, [&] { return open_model_asset_in_blender(*env.db, env.paths, id); });
  // Waits up to about 30 seconds for the first import to be running, so that the second call
  // cannot overtake it.
  for (int i = 0; i < 3000 && calls_of(test::fake_calls(calls.path()), "--background").empty(); ++i)
    std::this_thread::sleep_for(10ms);
  auto second = std::async(std::launch::async, [&] { return open_model_asset_in_blender(*env.db, env.paths, id); });
  // The second one has probed Blender and now waits for the first import.
  for (int i = 0; i < 3000 && calls_of(test::fake_calls(calls.path()), "-v").size() < 2; ++i)
    std::this_thread::sleep_for(10ms);
  // Time for the second one to reach the point where, unguarded, it would start its own import.
  std::this_thread::sleep_for(200ms);
  // Lets the held import finish. This must come before get(), which would otherwise wait on a run
  // that is itself waiting. For the same reason there is no ASSERT above: leaving the test early
  // would block in the destructors of the futures.
  test::write_file(go, "");
  auto a = first.get(), b = second.get();
  ASSERT_TRUE(a && b);
  // The two flags must differ: one call made the .blend, the other found it ready.
  EXPECT_NE(a->blend_created, b->blend_created);
  EXPECT_EQ(calls_of(test::fake_calls(calls.path()), "--background").size(), 1u);
  wait_for_windows(2);
}

TEST_F(BlenderOpen, ExhibitTexts) {
  use_fake_blender();
  // With no display name the message uses the project name, here "proj_a".
  auto none = add_exhibit("proj_a", std::nullopt, std::nullopt);
  // An empty display name is not replaced by the project name, so the quotes in the message stay
  // empty. A model path of blanks counts as no model.
  auto empty_name = add_exhibit("proj_b", "", "  ");
  auto fbx = add_exhibit("proj_c", "椅子", "/sitepack/proj_c/chair.fbx");
  auto missing = add_exhibit("proj_d", "D", "/sitepack/proj_d/gone.glb");
  std::map<std::int64_t, std::string> rows = {
      {4242, "展品不存在: 4242"},
      {none, "当前展品“proj_a”未绑定模型文件"},
      {empty_name, "当前展品“”未绑定模型文件"},
      {fbx, "当前展品“椅子”仅支持 .glb 模型使用 Blender 编辑"},
      {missing, "GLB 文件不存在: " + env.local("/sitepack/proj_d/gone.glb").string()},
  };
  for (const auto& [id, text] : rows) {
    auto r = open_exhibit_model_in_blender(*env.db, env.paths, id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), text) << id;
  }
}

TEST_F(BlenderOpen, ExhibitModelInTheProjectDirectory) {
  use_fake_blender();
  TempDir project;
  {
    // The inner block gives the lock back before the model is opened.
    auto lock = env.db->lock();
    ASSERT_TRUE(lock->conn().execute("INSERT OR REPLACE INTO settings (key, value) VALUES ('project_dir', ?1)",
                                     project.path().string()));
  }
  test::write_file(project.path() / "hall" / "ship.glb", "glb");
  // With project_dir set, "/hall/ship.glb" is looked up below that folder, and the .blend is
  // written next to the GLB there.
  auto id = add_exhibit("hall", "Ship", "/hall/ship.glb");
  auto r = open_exhibit_model_in_blender(*env.db, env.paths, id);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->glb_path, (project.path() / "hall" / "ship.glb").string());
  EXPECT_TRUE(r->blend_created);
  EXPECT_TRUE(fs::exists(project.path() / "hall" / "ship.blend"));
  wait_for_windows(1);
}

TEST_F(BlenderOpen, DatabaseFailures) {
  // With the tables gone, the asset call passes on the bare database text, while the exhibit call
  // puts its own prefix before it.
  env.sql("DROP TABLE asset_library");
  env.sql("DROP TABLE exhibits");
  EXPECT_EQ(open_model_asset_in_blender(*env.db, env.paths, 1).error(), "no such table: asset_library");
  EXPECT_EQ(open_exhibit_model_in_blender(*env.db, env.paths, 1).error(), "读取展品失败: no such table: exhibits");
  // Comes last, because from here on the calls fail at the lock and no longer reach a query.
  test::poison(*env.db);
  EXPECT_EQ(open_model_asset_in_blender(*env.db, env.paths, 1).error(), kPoisonedLock);
  EXPECT_EQ(open_exhibit_model_in_blender(*env.db, env.paths, 1).error(), kPoisonedLock);
  EXPECT_EQ(install_blender_addon(*env.db).error(), kPoisonedLock);
}

TEST(BlenderWindow, StartFailure) {
  // Although the window is detached, a program that cannot be started is still reported to the
  // caller, with the system's error text.
  auto r = launch_blender_gui("/nonexistent/blender", "/x/a.blend");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "启动 Blender 打开工程失败: " + os_error_text(ENOENT));
}

// The conversion of an uploaded .blend and its clean-up.
class BlendConvert : public ::testing::Test {
 protected:
  TempDir dir;
  TempDir calls;
  ScopedEnv log{"FAKE_TOOL_LOG", calls.path().c_str()};
  // TMPDIR is the folder that also holds .assets, so a script folder left behind shows up as a
  // second name beside it.
  ScopedEnv tmpdir{"TMPDIR", dir.path().c_str()};
  // Writes a 7-byte upload and returns the matching record. The stored name and the user's
  // "Chair.Blend" differ on purpose, and the capital in the extension tests how the new name is
  // derived. The file is written anew on each call, so a test can go on after a clean-up.
  UploadResult blend() {
    fs::path p = dir.path() / ".assets" / "model_1_2.blend";
    test::write_file(p, "BLENDER");
    return UploadResult{"model_1_2.blend", "Chair.Blend", "/sitepack/.assets/model_1_2.blend", p.string(), "model", 7,
                        std::nullopt};
  }
  std::vector<std::string> left() { return test::names_in(dir.path() / ".assets"); }
};

TEST_F(BlendConvert, Success) {
  auto r = convert_blend_upload_to_glb(test::fake_tool("blender"), blend());
  ASSERT_TRUE(r) << r.error();
  fs::path glb = dir.path() / ".assets" / "model_1_2.glb";
  // Names, URL and path all change to .glb, "Chair.Blend" becoming "Chair.glb". The size is now
  // 20, no longer the 7 bytes of the upload.
  EXPECT_EQ(*r, (UploadResult{"model_1_2.glb", "Chair.glb", "/sitepack/.assets/model_1_2.glb", glb.string(), "model",
                              20, std::nullopt}));
  // A successful conversion keeps the uploaded .blend; removing it is a separate step.
  EXPECT_EQ(left(), (std::vector<std::string>{"model_1_2.blend", "model_1_2.glb"}));
  auto all = test::fake_calls(calls.path());
  // One record means the conversion itself does not probe the version first.
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(std::vector<std::string>(all[0].end() - 2, all[0].end()),
            (std::vector<std::string>{(dir.path() / ".assets" / "model_1_2.blend").string(), glb.string()}));
  EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{".assets"});
}

TEST_F(BlendConvert, FailuresAndCleanUp) {
  struct Row {
    std::map<std::string, std::string> env;
    std::string text;
  } rows[] = {
      {{{"FAKE_BLENDER_EXIT", "1"}, {"FAKE_BLENDER_STDERR", "[pvq] blender blend export helper failed: x"}},
       "Blender 后台导出 GLB 失败: [pvq] blender blend export helper failed: x"},
      {{{"FAKE_BLENDER_EXIT", "1"}}, "Blender 后台导出 GLB 失败，未返回可用日志"},
      {{{"FAKE_BLENDER_OUTPUT", "omit"}}, "Blender 后台导出完成，但未生成 .glb 文件"},
  };
  for (const auto& row : rows) {
    // Holds the row's variables until the end of the iteration, so they cover the conversion and
    // do not leak into the next row.
    std::vector<std::unique_ptr<ScopedEnv>> envs;
    for (const auto& [k, v] : row.env) envs.push_back(std::make_unique<ScopedEnv>(k.c_str(), v.c_str()));
    auto b = blend();
    auto r = convert_blend_upload_to_glb(test::fake_tool("blender"), b);
    ASSERT_FALSE(r) << row.text;
    EXPECT_EQ(r.error(), row.text);
    EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{".assets"}) << row.text;
    // The failed conversion leaves the upload in place for the caller to remove. After this call
    // the assets folder must be empty, whatever the run had left there.
    remove_blend_upload_files(b);
    EXPECT_TRUE(left().empty()) << row.text;
  }
  auto b = blend();
  auto r = convert_blend_upload_to_glb((dir.path() / "no-blender").string(), b);
  EXPECT_EQ(r.error(), "启动 Blender 后台导出 GLB 失败: " + os_error_text(ENOENT));
  // Stays in force to the end of the test. The script folder cannot be made inside a missing
  // folder, and Blender is not reached.
  ScopedEnv bad_tmp("TMPDIR", (dir.path() / "missing").c_str());
  r = convert_blend_upload_to_glb(test::fake_tool("blender"), b);
  EXPECT_EQ(r.error(), "创建 Blender 导出临时脚本目录失败: " + os_error_text(ENOENT));
  // The byte 0xff cannot occur in valid UTF-8, so no GLB name can be formed. TMPDIR is still
  // unusable here, yet the error is about the name, which shows that the name is worked out before
  // the script folder is made.
  b.absolute_path = (dir.path() / "\xff.blend").string();
  r = convert_blend_upload_to_glb(test::fake_tool("blender"), b);
  EXPECT_EQ(r.error(), "无法生成导出后的 GLB 文件名");
}

}  // namespace
}  // namespace pvq::media
