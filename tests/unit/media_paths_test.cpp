/*
 * Checks the text rules for model paths and the resolution of stored paths, without touching any
 * media file. Extension tests and replacements work on the path as text, so names in either letter
 * case, with backslashes or with nothing but an extension all have to give a fixed answer. The
 * resolution cases come from a JSON table, filtered down to the two operations tested here.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/json.hpp"
#include "media/media_paths.hpp"

namespace pvq::media {
namespace {

namespace fs = std::filesystem;

TEST(MediaPaths, ModelExtensionTests) {
  struct Case {
    std::string path;
    bool glb;
    bool blend;
  };
  // Letter case is ignored and only the end counts, so "a.glb.bak" is no model. A trailing slash
  // does not hide the extension in "a.blend/".
  const std::vector<Case> cases = {
      {"/sitepack/.assets/a.glb", true, false},
      {"MODEL.GLB", true, false},
      {".glb", true, false},  // no extension, but the text ends in ".glb"
      {"dir/.GLB", true, false},
      {"Chair.Blend", false, true},
      {".blend", false, true},
      {"C:\\x\\chair.BLEND", false, true},
      {"a.glb.bak", false, false},
      {"a.", false, false},
      {"glb", false, false},
      {"a.blend/", false, true},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_glb_path(c.path), c.glb) << c.path;
    EXPECT_EQ(is_blend_path(c.path), c.blend) << c.path;
  }
}

TEST(MediaPaths, ReplaceExtensionText) {
  struct Case {
    std::string path, ext, expected;
  };
  // Only the last extension is replaced, and backslashes come out as slashes: "C:\m\a.b.blend"
  // gives "C:/m/a.b.glb". A leading dot starts a name and not an extension, so ".blend" gets one
  // appended. An empty extension drops the old one with its dot, and ".." and the empty path come
  // back unchanged.
  const std::vector<Case> cases = {
      {"chair.blend", "glb", "chair.glb"},
      {"chair", "glb", "chair.glb"},
      {"/sitepack/.assets/model_1700000000000_42.glb", "blend", "/sitepack/.assets/model_1700000000000_42.blend"},
      {"/sitepack/.assets/a.GLB", "blend", "/sitepack/.assets/a.blend"},
      {"C:\\m\\a.b.blend", "glb", "C:/m/a.b.glb"},
      {"dir.v2/chair", "glb", "dir.v2/chair.glb"},
      {".blend", "glb", ".blend.glb"},
      {"x.", "glb", "x.glb"},
      {"a.blend", "", "a"},
      {"..", "glb", ".."},
      {"", "glb", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_extension_text(c.path, c.ext), c.expected) << c.path;
}

// The rows of the shared stored-path table for the two media resolutions.
TEST(MediaPaths, SharedTable) {
  std::ifstream in(std::string(PVQ_SOURCE_DIR) + "/tests/data/stored_paths.json");
  ASSERT_TRUE(in.good());
  int seen = 0;
  const Json doc = Json::parse(in);
  for (const auto& c : doc["cases"]) {
    const std::string op = c["op"];
    // The table also holds rows for other operations, which are skipped here.
    if (op != "app_data" && op != "project_file") continue;
    ++seen;
    fs::path data = c["data_dir"].get<std::string>();
    fs::path project = c["project_dir"].get<std::string>();
    const std::string input = c["input"];
    fs::path got = op == "app_data" ? resolve_app_data_path(data, input, project)
                                    : resolve_project_file_path(data, input, project);
    EXPECT_EQ(got.string(), c["expected"].get<std::string>()) << c.dump();
  }
  // Without this floor, a renamed operation in the table would skip its rows and the test would
  // pass having checked nothing.
  EXPECT_GE(seen, 20);
}

}  // namespace
}  // namespace pvq::media
