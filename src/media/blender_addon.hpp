#pragma once
// Installing the GLB-sync add-on into the add-on folder of the detected Blender.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.hpp"
#include "core/json.hpp"
#include "media/blender.hpp"

namespace pvq::media {

inline constexpr std::string_view kBlenderAddonFileName = "blender_pvq_exporter.py";

struct BlenderAddonInstallResult {
  std::string blender_path;
  std::string blender_version;
  std::string addons_dir;
  std::string installed_path;
  std::string source_path{"embedded://blender_pvq_exporter.py"};
};
OJson to_json(const BlenderAddonInstallResult& r);

// An environment variable's value, nothing when unset (tests pass their own).
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
EnvLookup process_env();

// The add-on folder of Blender <major>.<minor>: "$APPDATA/Blender Foundation/Blender/<v>/scripts/addons"
// when APPDATA is set, else Blender's own "${XDG_CONFIG_HOME:-$HOME/.config}/blender/<v>/scripts/addons",
// else the APPDATA refusal text.
std::expected<std::filesystem::path, std::string> blender_addons_dir(const BlenderVersion& v, const EnvLookup& env);

// Detects Blender with the manual path, then writes the add-on (a temporary name renamed over
// the old file). The caller has read the manual path and released the database.
std::expected<BlenderAddonInstallResult, std::string> install_blender_addon(
    const std::optional<std::string>& manual_path, const EnvLookup& env);

// The command body: the setting under the lock, the rest without it.
std::expected<BlenderAddonInstallResult, std::string> install_blender_addon(DbState& db);

}  // namespace pvq::media
