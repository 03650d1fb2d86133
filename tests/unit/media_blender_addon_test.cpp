/*
 * Checks where the Blender add-on is installed and what an installation leaves behind. The folder
 * rules are tested alone with made-up variables. The installation tests run a fake Blender, whose
 * reported version decides the folder, and write below a temporary directory. Variables for the
 * folder come through an EnvLookup instead of the real environment; only the fake tool's version
 * text is set there.
 */
#include <gtest/gtest.h>
#include <errno.h>

#include <map>
#include <string>

#include "core/io.hpp"
#include "media/blender_addon.hpp"
#include "media/blender_scripts.hpp"
#include "media_tools_support.hpp"
#include "test_support.hpp"

namespace pvq::media {
namespace {

using test::ScopedEnv;
using test::TempDir;
namespace fs = std::filesystem;

// The lookup owns its map, so it stays valid after the call. A variable set to "" is answered as
// an empty string and one not in the map as nullopt, which lets the rows below tell the two apart.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(BlenderAddon, FolderRules) {
  const std::string appdata_error = "未检测到 APPDATA 环境变量，无法确定 Blender 插件目录";
  struct Row {
    std::map<std::string, std::string> env;
    BlenderVersion v;
    // Holds either the folder or the error text; the loop compares whichever the call answered.
    std::string want;
  } rows[] = {
      {{{"APPDATA", "/w/Roaming"}, {"HOME", "/h"}},
       {4, 5, 1},
       "/w/Roaming/Blender Foundation/Blender/4.5/scripts/addons"},
      {{{"APPDATA", "/w/Roaming"}}, {5, 0, 2}, "/w/Roaming/Blender Foundation/Blender/5.0/scripts/addons"},
      {{{"XDG_CONFIG_HOME", "/x/conf"}, {"HOME", "/h"}}, {4, 5, 1}, "/x/conf/blender/4.5/scripts/addons"},
      {{{"HOME", "/h"}}, {4, 10, 0}, "/h/.config/blender/4.10/scripts/addons"},
      // Empty or relative bases are not used.
      {{{"APPDATA", ""}, {"XDG_CONFIG_HOME", "rel"}, {"HOME", "/h"}},
       {4, 5, 0},
       "/h/.config/blender/4.5/scripts/addons"},
      {{{"APPDATA", "\xff/bad"}, {"HOME", "/h"}}, {4, 5, 0}, "/h/.config/blender/4.5/scripts/addons"},
      {{}, {4, 5, 0}, appdata_error},
      {{{"HOME", ""}}, {4, 5, 0}, appdata_error},
  };
  // APPDATA wins over XDG_CONFIG_HOME, and that over HOME, which gets .config added. The folder
  // takes major and minor only, as whole numbers: 4.10.0 gives "4.10".
  for (const auto& r : rows) {
    auto got = blender_addons_dir(r.v, env_of(r.env));
    EXPECT_EQ(got ? got->string() : got.error(), r.want);
  }
}

class BlenderAddonInstall : public ::testing::Test {
 protected:
  TempDir dir;
  std::string blender = test::fake_tool("blender");
  // Declared after dir and before env, because members are initialised in this order and each one
  // uses the one above. The folder itself does not exist until an installation creates it.
  fs::path appdata = dir.path() / "Roaming";
  EnvLookup env = env_of({{"APPDATA", appdata.string()}});
};

TEST_F(BlenderAddonInstall, WritesTheAddonAndOverwritesItAgain) {
  fs::path addons = appdata / "Blender Foundation" / "Blender" / "4.5" / "scripts" / "addons";
  auto first = install_blender_addon(blender, env);
  ASSERT_TRUE(first) << first.error();
  // Compared as dumped text, so the order of the keys counts as well as their values.
  EXPECT_EQ(to_json(*first).dump(), OJson({{"blender_path", blender},
                                           {"blender_version", "4.5.1"},
                                           {"addons_dir", addons.string()},
                                           {"installed_path", (addons / "blender_pvq_exporter.py").string()},
                                           {"source_path", "embedded://blender_pvq_exporter.py"}})
                                        .dump());
  // Different content, so the second installation must really replace the file and not just find
  // it there.
  test::write_file(addons / "blender_pvq_exporter.py", "old add-on");
  auto second = install_blender_addon(blender, env);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->installed_path, first->installed_path);
  EXPECT_EQ(test::read_file(addons / "blender_pvq_exporter.py"), blender_addon_script());
  // No temporary file is left beside it.
  EXPECT_EQ(test::names_in(addons), std::vector<std::string>{"blender_pvq_exporter.py"});
  // Mode 0644: the owner may write, everyone may read.
  EXPECT_EQ(fs::status(addons / "blender_pvq_exporter.py").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(BlenderAddonInstall, VersionFolderFollowsTheDetectedVersion) {
  // Read by the fake tool when it is asked for its version; without it the tool reports 4.5.1.
  ScopedEnv v("FAKE_BLENDER_VERSION_TEXT", "Blender 5.0.0");
  auto r = install_blender_addon(blender, env);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->addons_dir, (appdata / "Blender Foundation/Blender/5.0/scripts/addons").string());
  EXPECT_EQ(r->blender_version, "5.0.0");
}

TEST_F(BlenderAddonInstall, Failures) {
  {
    // The block ends the override, so the cases after it run with the default version again.
    ScopedEnv v("FAKE_BLENDER_VERSION_TEXT", "Blender 4.2.3");
    auto r = install_blender_addon(blender, env);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "检测到 Blender 4.2.3，但版本低于最低要求 4.5.0");
    EXPECT_FALSE(fs::exists(appdata));  // nothing written for a Blender that cannot be used
  }
  {
    auto r = install_blender_addon(blender, env_of({}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "未检测到 APPDATA 环境变量，无法确定 Blender 插件目录");
  }
  {
    // A regular file stands where the base folder should be, so creating folders below it fails
    // with ENOTDIR.
    test::write_file(dir.path() / "file", "x");
    auto r = install_blender_addon(blender, env_of({{"APPDATA", (dir.path() / "file").string()}}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "创建 Blender 插件目录失败: " + os_error_text(ENOTDIR));
  }
  {
    // A folder in the file's place cannot be replaced by the renamed file.
    fs::create_directories(appdata / "Blender Foundation/Blender/4.5/scripts/addons/blender_pvq_exporter.py/x");
    auto r = install_blender_addon(blender, env);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "安装 Blender 插件失败: " + os_error_text(EISDIR));
    // Only the blocking folder is left, so the temporary file is removed after a failed rename
    // too.
    EXPECT_EQ(test::names_in(appdata / "Blender Foundation/Blender/4.5/scripts/addons"),
              std::vector<std::string>{"blender_pvq_exporter.py"});
  }
}

}  // namespace
}  // namespace pvq::media
