#pragma once
// Path texts shared by the media commands and the external-tool drivers: extension tests for
// models, extension replacement for an asset's twin file, and stored texts turned into local paths.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pvq::media {

// Extension "glb" in any ASCII letter case; a name without extension (".glb" alone) counts when
// the text ends in ".glb".
bool is_glb_path(std::string_view path);
// The same test for "blend".
bool is_blend_path(std::string_view path);

// The path with the extension of its file name replaced by `extension` (added when there is none;
// nothing changes for a path without a file name), every '\' written as '/'.
std::string replace_extension_text(std::string_view path, std::string_view extension);

// A stored media text as a local path: trimmed, '\' turned into '/'; "//..." and texts with ':' as
// they are; a '/'-leading text that already names a local absolute path (the catalogue's rule)
// unchanged; any other text, less its leading '/'s, below the data directory.
std::filesystem::path resolve_app_data_path(const std::filesystem::path& data_dir, std::string_view stored,
                                            const std::optional<std::filesystem::path>& project_dir = std::nullopt);

// The plainer resolution of the single-file commands: no trimming or separator rewriting; a local
// absolute path (same rule) unchanged, anything else less its leading '/'s below the data directory.
std::filesystem::path resolve_project_file_path(const std::filesystem::path& data_dir, std::string_view text,
                                                const std::optional<std::filesystem::path>& project_dir = std::nullopt);

}  // namespace pvq::media
