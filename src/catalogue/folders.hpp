#pragma once
// Exhibit folders: sitepack/<folder_name>, or sitepack/<project_name> for rows without a folder
// name. Only a plain single name ever becomes a folder path, and only folders of exhibits are
// ever removed.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/context.hpp"
#include "core/json.hpp"

namespace pvq::catalogue {

// folder_name when present (the empty text included), else project_name.
std::string exhibit_folder_name(const std::string& project_name, const std::optional<std::string>& folder_name);
// <data dir>/sitepack/<name>.
std::filesystem::path exhibit_folder_path(const std::filesystem::path& data_dir, std::string_view name);
// A name that stays one entry of the media folder: not empty, ".", "..", and without '/', '\',
// ':' or NUL.
bool is_plain_folder_name(std::string_view name);
// The media folder's own sub-folders, never an exhibit's: ".assets", ".environment_maps", ".环境",
// ".数字人", ".UI".
bool is_reserved_folder_name(std::string_view name);

// 12 characters of a-z0-9, each uniform, from a thread-local generator seeded by random_device.
std::string random_folder_suffix();
// "exhibit_" + a suffix, drawn again while `taken` says the name is in use.
std::string new_folder_name(const std::function<bool(const std::string&)>& taken,
                            const std::function<std::string()>& draw_suffix = random_folder_suffix);

// Command bodies.
Answer check_exhibit_files(DbState& db, const AppPaths& paths);
Answer delete_exhibit(DbState& db, const AppPaths& paths, std::int64_t id);

}  // namespace pvq::catalogue
