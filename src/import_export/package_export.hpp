#pragma once
// The full-package export: `sitepack` and `pvq.db` of the data directory in one ZIP file.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/paths.hpp"
#include "import_export/zip_writer.hpp"

namespace pvq::import_export {

inline constexpr std::string_view kPackageTarget = "app_lib::import_export";

// File extensions written without compression (already compressed media and archives).
inline constexpr std::array<std::string_view, 31> stored_extension_table = {
    "mp4", "mov",  "m4v", "webm", "avi",  "mkv",   "jpg", "jpeg", "png", "webp", "gif",
    "bmp", "ico",  "mp3", "wav",  "ogg",  "flac",  "aac", "m4a",  "glb", "gltf", "bin",
    "zip", "pvqp", "hdr", "exr",  "ktx2", "basis", "pdf", "7z",   "rar"};

// The method for a file name: stored for a listed extension (ASCII case ignored), else deflate.
std::uint16_t package_method_for(std::string_view file_name);

struct ExportOptions {
  std::uint64_t entry_limit = std::uint64_t{1} << 32;  // lowered by tests
  // Called with each entry of `sitepack` as the walk lists it, before it is read (tests change
  // the tree there, as other commands do while an export runs).
  std::function<void(const std::filesystem::path&)> on_listed;
};

std::expected<void, std::string> export_full_package(const std::filesystem::path& data_dir,
                                                     const std::filesystem::path& output,
                                                     const ExportOptions& options = {});

Answer export_full_package_cmd(const AppPaths& paths, const std::string& output_path);

}  // namespace pvq::import_export
