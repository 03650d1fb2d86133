#pragma once
// Single media files by path: describing one, and removing one that lies inside sitepack.
#include <expected>
#include <string>
#include <string_view>

#include "core/dispatcher.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"

namespace pvq::media {

// Removes one file whose path resolves (links followed) to a place inside sitepack; folders are
// never removed, and a file already gone at the last step counts as removed.
std::expected<void, std::string> delete_project_file(const AppPaths& paths, std::string_view path_text);

// Only files that `may_read` admits are described; others answer its refusal text.
Answer get_project_file_info(const AppPaths& paths, const ReadCheck& may_read, const std::string& file_path);
Answer remove_project_file(const AppPaths& paths, const std::string& file_path);

void register_project_file_commands(CommandTable& table);

}  // namespace pvq::media
