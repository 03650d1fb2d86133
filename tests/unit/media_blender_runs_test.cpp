/*
 * Checks the Python scripts handed to Blender and how the outcome of a background run is judged,
 * both for importing a GLB into a .blend and for exporting a .blend to a GLB. The two directions
 * share their code and differ in a run description that supplies script, file name, folder prefix
 * and message texts, so several tests loop over both. A script is first written into a fresh
 * temporary folder, then passed to the run, and its folder is removed by release(). The runs use a
 * fake program, except for the last test, which uses an installed Blender if there is one.
 */
#include <gtest/gtest.h>
#include <errno.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/io.hpp"
#include "media/blender.hpp"
#include "media/blender_runs.hpp"
#include "media/blender_scripts.hpp"
#include "media_tools_support.hpp"
#include "test_support.hpp"

namespace pvq::media {
namespace {

using namespace std::chrono_literals;
using test::ScopedEnv;
using test::TempDir;
namespace fs = std::filesystem;

TEST(BlenderScripts, WrittenIntoAFreshTemporaryFolder) {
  TempDir tmp;
  ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  for (const auto* kind : {&kBlenderImportRun, &kBlenderExportRun}) {
    auto w = write_blender_script(*kind);
    ASSERT_TRUE(w) << w.error();
    std::string folder = w->dir.path().filename().string();
    EXPECT_EQ(w->dir.path().parent_path(), tmp.path());
    // The prefix is followed by six characters that make the folder name unique, as with mkdtemp.
    EXPECT_EQ(folder.size(), kind->dir_prefix.size() + 6);
    EXPECT_TRUE(folder.starts_with(kind->dir_prefix));
    EXPECT_EQ(w->script, w->dir.path() / kind->file_name);
    EXPECT_EQ(test::read_file(w->script), kind->script());
    EXPECT_EQ(test::names_in(w->dir.path()), std::vector<std::string>{std::string(kind->file_name)});
    // Here release() deletes the folder, as the empty listing after the loop proves; it does not
    // mean giving up ownership as in unique_ptr.
    w->dir.release();
  }
  EXPECT_TRUE(test::names_in(tmp.path()).empty());
  EXPECT_TRUE(blender_import_script().find("[pvq] blend created: ") != std::string_view::npos);
  EXPECT_TRUE(blender_export_script().find("[pvq] glb exported: ") != std::string_view::npos);
}

TEST(BlenderScripts, TemporaryFolderFailures) {
  TempDir tmp;
  // A TMPDIR that does not exist is not created but reported, with a different text for each
  // direction.
  ScopedEnv tmpdir("TMPDIR", (tmp.path() / "missing").c_str());
  auto imp = write_blender_import_script();
  ASSERT_FALSE(imp);
  EXPECT_EQ(imp.error(), "创建 Blender 临时脚本目录失败: " + os_error_text(ENOENT));
  auto exp = write_blender_script(kBlenderExportRun);
  ASSERT_FALSE(exp);
  EXPECT_EQ(exp.error(), "创建 Blender 导出临时脚本目录失败: " + os_error_text(ENOENT));
}

TEST(BlenderScripts, UnsetTmpdirMeansTmp) {
  // A null value removes the variable instead of setting it to an empty text.
  ScopedEnv tmpdir("TMPDIR", nullptr);
  auto w = write_blender_import_script();
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(w->dir.path().parent_path(), fs::path("/tmp"));
  // The path is copied before release(), because it is needed afterwards to check that the folder
  // is gone.
  fs::path folder = w->dir.path();
  w->dir.release();
  EXPECT_FALSE(fs::exists(folder));
}

// One setup of the fake with the expected outcome for both directions, as the same behaviour gives
// different texts.
struct RunRow {
  std::string name;
  std::map<std::string, std::string> env;
  std::optional<std::string> import_error;  // nothing: success
  std::optional<std::string> export_error;
};

TEST(BlenderRuns, OutcomesOfABackgroundRun) {
  // Longer than the 600 characters that a message keeps: of these 700, the first 600 remain,
  // followed by "...".
  const std::string long_err(700, 'e');
  // Success takes both exit code 0 and an existing output file, though an empty file is enough.
  // For a failed exit the message shows trimmed standard error, then standard output if the former
  // is blank, and a fixed text if both are.
  const std::vector<RunRow> rows = {
      {"success", {}, std::nullopt, std::nullopt},
      {"empty output still exists", {{"FAKE_BLENDER_OUTPUT", "empty"}}, std::nullopt, std::nullopt},
      {"failure with standard error",
       {{"FAKE_BLENDER_EXIT", "1"}, {"FAKE_BLENDER_STDERR", "  boom \n"}, {"FAKE_BLENDER_STDOUT", "noise"}},
       "Blender 后台导入失败: boom",
       "Blender 后台导出 GLB 失败: boom"},
      {"blank standard error falls back to standard output",
       {{"FAKE_BLENDER_EXIT", "1"}, {"FAKE_BLENDER_STDERR", " \t "}, {"FAKE_BLENDER_STDOUT", " from out "}},
       "Blender 后台导入失败: from out",
       "Blender 后台导出 GLB 失败: from out"},
      {"no log at all",
       {{"FAKE_BLENDER_EXIT", "1"}, {"FAKE_BLENDER_OUTPUT", "omit"}},
       "Blender 后台导入失败，未返回可用日志",
       "Blender 后台导出 GLB 失败，未返回可用日志"},
      {"long log is cut",
       {{"FAKE_BLENDER_EXIT", "3"}, {"FAKE_BLENDER_STDERR", long_err}},
       "Blender 后台导入失败: " + std::string(600, 'e') + "...",
       "Blender 后台导出 GLB 失败: " + std::string(600, 'e') + "..."},
      {"exit 0 without output",
       {{"FAKE_BLENDER_OUTPUT", "omit"}},
       "Blender 后台导入完成，但未生成 .blend 文件",
       "Blender 后台导出完成，但未生成 .glb 文件"},
  };
  for (const auto& row : rows) {
    for (const auto* kind : {&kBlenderImportRun, &kBlenderExportRun}) {
      // A new folder for each run keeps the call count at one and the script copy at the name
      // 1.py.
      TempDir dir;
      ScopedEnv tmpdir("TMPDIR", dir.path().c_str());
      ScopedEnv log("FAKE_TOOL_LOG", (dir.path() / "calls").c_str());
      std::vector<std::unique_ptr<ScopedEnv>> envs;
      for (const auto& [k, v] : row.env) envs.push_back(std::make_unique<ScopedEnv>(k.c_str(), v.c_str()));
      // The space, the dash and the non-ASCII character must reach the program unchanged.
      fs::path first = dir.path() / "in put.glb", second = dir.path() / "-out 名.blend";
      // The export reads the .blend and writes the GLB, so input and output trade places.
      if (kind == &kBlenderExportRun) std::swap(first, second);
      auto script = write_blender_script(*kind);
      ASSERT_TRUE(script) << script.error();
      auto r = run_blender_background(*kind, test::fake_tool("blender"), script->script, first, second, second);
      // Must happen before the folder is listed below, or the script folder would still be found
      // there.
      script->dir.release();
      const auto& want = kind == &kBlenderImportRun ? row.import_error : row.export_error;
      if (want) {
        ASSERT_FALSE(r) << row.name;
        EXPECT_EQ(r.error(), *want) << row.name;
      } else {
        EXPECT_TRUE(r) << row.name << ": " << r.error();
      }
      auto calls = test::fake_calls(dir.path() / "calls");
      ASSERT_EQ(calls.size(), 1u) << row.name;
      // The script path is taken from the record, at index 5 right after "--python", because its
      // folder name is random; its file name is checked separately below. "--python-exit-code 1"
      // makes Blender fail when the script raises an error, and "--" ends Blender's own options so
      // that the two paths are left to the script.
      std::vector<std::string> argv{
          "--background", "--factory-startup", "--python-exit-code", "1", "--python", calls[0][5],
          "--",           first.string(),      second.string()};
      EXPECT_EQ(calls[0], argv) << row.name;
      EXPECT_EQ(fs::path(calls[0][5]).filename(), kind->file_name);
      // The fake keeps a copy of the script it was given, so the content can still be compared
      // after the script folder has been deleted.
      EXPECT_EQ(test::read_file(dir.path() / "calls" / "1.py"), kind->script()) << row.name;
      // Only the test's own files remain: the script folder is gone.
      for (const auto& name : test::names_in(dir.path()))
        EXPECT_FALSE(name.starts_with("pvq-blender-")) << row.name << ": " << name;
    }
  }
}

TEST(BlenderRuns, CutOffByTheLimit) {
  TempDir dir;
  // The fake would sleep for 30 seconds but may run for 300 ms. The message gives whole seconds,
  // so 300 ms is rounded up to 1 and not shown as 0.
  test::ScopedToolLimits short_limits(300ms, 100ms);
  ScopedEnv sleep_first("FAKE_BLENDER_SLEEP", "30");
  auto r = run_blender_import_helper(test::fake_tool("blender"), dir.path() / "s.py", dir.path() / "a.glb",
                                     dir.path() / "a.blend");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Blender 后台导入失败: 运行超过 1 秒，已终止");
  EXPECT_FALSE(fs::exists(dir.path() / "a.blend"));
}

TEST(BlenderRuns, StartFailure) {
  TempDir dir;
  // Neither the script nor the input is written: the start fails before anything could read them.
  auto r = run_blender_import_helper((dir.path() / "no-blender").string(), dir.path() / "s.py", dir.path() / "a.glb",
                                     dir.path() / "a.blend");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "启动 Blender 后台导入失败: " + os_error_text(ENOENT));
  auto e = run_blender_background(kBlenderExportRun, (dir.path() / "no-blender").string(), dir.path() / "s.py",
                                  dir.path() / "a.blend", dir.path() / "a.glb", dir.path() / "a.glb");
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), "启动 Blender 后台导出 GLB 失败: " + os_error_text(ENOENT));
}

// Debian's Blender (3.4, below the version gate, so called directly) runs the import script.
TEST(BlenderRuns, RealBlenderImportsAGlb) {
  const std::string blender = "/usr/bin/blender";
  if (!fs::exists(blender)) GTEST_SKIP() << "Debian's blender is not installed";
  // The runtime folder is separate from TMPDIR, so that what Blender's sound client puts there
  // does not disturb the listing at the end.
  TempDir dir, runtime;
  ScopedEnv tmpdir("TMPDIR", dir.path().c_str());
  // Blender's sound client makes its runtime folder in TMPDIR when the session has none.
  ScopedEnv runtime_dir("XDG_RUNTIME_DIR", runtime.path().c_str());
  // The folder "twin" does not exist yet, so the import also has to create the parent of its
  // output.
  fs::path glb = dir.path() / "model 名.glb", blend = dir.path() / "twin" / "model 名.blend";
  test::write_file(glb, test::node_only_glb());
  auto script = write_blender_import_script();
  ASSERT_TRUE(script) << script.error();
  auto r = run_blender_import_helper(blender, script->script, glb, blend);
  script->dir.release();
  ASSERT_TRUE(r) << r.error();
  // Saved without compression: the property's name and value are in the file's bytes.
  std::string bytes = test::read_file(blend);
  EXPECT_NE(bytes.find("pvq_export_glb_path"), std::string::npos);
  EXPECT_NE(bytes.find(glb.string()), std::string::npos);
  EXPECT_EQ(test::names_in(dir.path()), (std::vector<std::string>{"model 名.glb", "twin"}));

  // The same program is found but not accepted, since 3.4.1 is below 4.5.0. The import above
  // worked all the same because the run itself does not check the version.
  auto status = get_blender_status(blender);
  EXPECT_TRUE(status.exists);
  EXPECT_EQ(status.version, "3.4.1");
  EXPECT_FALSE(status.meets_requirement);
  EXPECT_EQ(status.message, "已检测到 Blender 3.4.1，但低于最低要求 4.5.0");
}

}  // namespace
}  // namespace pvq::media
