#pragma once
// The project directory: reading and setting the setting `project_dir`, and env.json inside it.
// Each command opens a connection of its own to pvq.db for the length of the call.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/db.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"

namespace pvq::import_export {

struct ProjectConnection {
  std::filesystem::path data_dir;
  db::Connection conn;
};

// The application data directory and a new connection to its pvq.db.
std::expected<ProjectConnection, std::string> open_project_connection(const AppPaths& paths);

// Where a directory argument points: an absolute text as it is, a relative one below the data
// directory (where the stored setting points too), never below the working directory.
std::filesystem::path place_of(std::string_view dir, const std::filesystem::path& data_dir);

// Refuses a value that the project-directory resolver would not take to `place` (it would then
// answer another folder than the one the caller created or filled). The check is made in a
// transaction that is rolled back.
std::expected<void, std::string> check_setting_resolves(ProjectConnection& pc, std::string_view value,
                                                        const std::filesystem::path& place);

// INSERT OR REPLACE of the setting `project_dir`.
db::Result<void> store_project_dir(db::Connection& c, std::string_view value);

inline constexpr std::string_view kEnvJsonName = "env.json";
inline constexpr int kEnvJsonMaxDepth = 127;
inline constexpr std::string_view kRefusedProjectDir = "该目录不能作为项目目录";

// The env.json document of a text: strict UTF-8, one JSON value, at most 127 levels deep, keys
// sorted, the last of a repeated key kept. The error is the command's whole text.
std::expected<Json, std::string> parse_env_json(std::string_view text);

Answer get_project_directory(const AppPaths& paths);
Answer set_project_directory(const AppPaths& paths, std::string_view dir);
Answer read_env_json(const AppPaths& paths);

}  // namespace pvq::import_export
