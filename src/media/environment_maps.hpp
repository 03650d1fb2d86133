#pragma once
// Environment maps: the 45 built-in maps served with the page and the maps the operator imports
// into sitepack/.environment_maps (table environment_maps).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/db.hpp"
#include "core/dispatcher.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"

namespace pvq::media {

inline constexpr int kBuiltinEnvironmentMapCount = 45;
inline constexpr std::uintmax_t kEnvironmentMapMaxBytes = 128ull * 1024 * 1024;

struct EnvironmentMap {
  std::optional<std::int64_t> id;
  std::string name;
  std::string file_path;
  std::string source;  // "builtin" or "custom"
  std::string format;
  std::int32_t sort_order = 0;
  bool built_in = false;
  std::optional<std::string> created_at;
  std::optional<std::int64_t> file_size;
  std::optional<std::string> original_name;
};

OJson to_json(const EnvironmentMap& m);

// Built-in entry n (1..45): "Metal 00n", "HDRIs/GSG_PRO_STUDIOS_METAL_00n.jpg".
EnvironmentMap builtin_environment_map(int n);
// Lower-cased extension of the path's file name; "hdr" when there is none, it is empty or not UTF-8.
std::string environment_map_format(std::string_view path);
bool is_supported_environment_format(std::string_view ext);
// sitepack/.environment_maps under the data directory, created when missing.
std::expected<std::filesystem::path, std::string> environment_maps_dir(const AppPaths& paths);
// "env_<ms>_<rand16>.<ext>" or "环境光贴图缺少扩展名".
std::expected<std::string, std::string> environment_map_file_name(std::string_view source_file_name);
std::string environment_map_display_name(const std::optional<std::string>& name, std::string_view source_file_name);
std::string environment_map_web_path(std::string_view stored_file_name);
std::string now_timestamp_text();
std::expected<std::int32_t, std::string> next_environment_map_sort_order(db::Connection& c);

std::expected<std::vector<EnvironmentMap>, std::string> list_environment_maps(db::Connection& c);

// Command bodies (the state and folders already taken from the context).
Answer get_environment_maps(DbState& db);
Answer get_hdri_list(DbState& db);
// `may_read` decides which sources the caller may have copied into sitepack (and so served).
std::expected<EnvironmentMap, std::string> upload_environment_map_from_path(DbState& db, const AppPaths& paths,
                                                                            const ReadCheck& may_read,
                                                                            const std::string& source_path,
                                                                            const std::optional<std::string>& name);
Answer delete_environment_map(DbState& db, const AppPaths& paths, std::int64_t id);

void register_environment_map_commands(CommandTable& table);

}  // namespace pvq::media
