#pragma once
// Moving the project directory with its files, and the preview of such a move.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/paths.hpp"

namespace pvq::import_export {

inline constexpr std::string_view kSameDirectory = "新目录与当前目录相同";
inline constexpr std::string_view kInsideCurrent = "不能迁移到当前目录的子目录";

// The four texts a stored media path is rewritten with.
struct PathRewrite {
  std::string old_text;
  std::string new_text;
  std::string old_folder;
  std::string new_folder;
};

// A path that begins with the old directory's text gets the new text in its place; one that begins
// with "/<old folder>/" gets "/<new folder>/"; only the leading occurrence is replaced, so a folder
// of the same name further down keeps naming the copied file.
std::string rewrite_media_path(std::string_view stored, const PathRewrite& rw);
// The folder name of a directory for the rewrite: its last name, "sitepack" when it has none.
std::string rewrite_folder_name(std::string_view dir);

// Bytes in MiB to two decimals, halves away from zero.
double total_size_mb(std::uint64_t bytes);

Answer migrate_project_directory(const AppPaths& paths, std::string_view new_dir, bool delete_old);
Answer get_migration_preview(const AppPaths& paths, std::string_view new_dir);

}  // namespace pvq::import_export
