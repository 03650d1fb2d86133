#pragma once
// Opening a GLB model in Blender's window: its .blend twin is made once by a background import
// run, then Blender starts on it without being waited for.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/db.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"

namespace pvq::media {

struct BlenderOpenResult {
  std::string blender_path;
  std::string glb_path;
  std::string blend_path;
  bool blend_created = false;
  std::string addon_path;
};
OJson to_json(const BlenderOpenResult& r);

// Starts Blender on the .blend file in a session of its own; a waiter reaps it.
std::expected<void, std::string> launch_blender_gui(const std::string& blender, const std::filesystem::path& blend);

// The common end of both commands. The GLB must lie inside one of `roots` (the folders this
// program may write into), since its .blend twin is created beside it.
std::expected<BlenderOpenResult, std::string> open_glb_in_blender(const std::optional<std::string>& manual_path,
                                                                  const std::string& glb_path,
                                                                  const std::vector<std::filesystem::path>& roots);

std::expected<BlenderOpenResult, std::string> open_model_asset_in_blender(DbState& db, const AppPaths& paths,
                                                                          std::int64_t asset_id);
std::expected<BlenderOpenResult, std::string> open_exhibit_model_in_blender(DbState& db, const AppPaths& paths,
                                                                            std::int64_t exhibit_id);

}  // namespace pvq::media
