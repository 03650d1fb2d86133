#pragma once
// Full-package import, first phase: the package unpacked into `.pending_import/staging`, checked,
// and recorded in `.pending_import/pending_import.json` for the next start.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/json.hpp"
#include "core/paths.hpp"

namespace pvq::import_export {

inline constexpr std::string_view kPendingDir = ".pending_import";
inline constexpr std::string_view kStagingDir = "staging";
inline constexpr std::string_view kBackupDir = "backup";
inline constexpr std::string_view kManifestName = "pending_import.json";
inline constexpr std::string_view kImportReady = "导入包已就绪，程序关闭后重新启动即可完成恢复";

struct PendingImportManifest {
  std::string package_path;
  std::string staging_dir;
  std::string prepared_at;
};

struct PreparedImport {
  std::string message;
  std::string prepared_at;
};

struct ImportLimits {
  std::uint64_t reserve_bytes = std::uint64_t{1} << 30;  // left free on the data directory's disk
  std::uint64_t ratio_floor = 1u << 20;                  // entries above this size get the ratio check
  std::uint64_t max_ratio = 2000;
  // Free bytes of the file system holding the path (tests inject a smaller disk).
  std::function<std::optional<std::uint64_t>(const std::filesystem::path&)> free_bytes;
};

std::expected<PreparedImport, std::string> prepare_package_import(const std::filesystem::path& package,
                                                                  const std::filesystem::path& data_dir,
                                                                  const ImportLimits& limits = {});
Answer import_full_package_cmd(const AppPaths& paths, const std::string& package_path);

// The folder must hold a folder `sitepack` and a regular file `pvq.db` (links followed).
std::expected<void, std::string> validate_package_dir(const std::filesystem::path& dir);
// Removes a file or a folder tree; nothing there is no error.
std::expected<void, std::error_code> remove_path_if_exists(const std::filesystem::path& p);
// True when a folder exists and holds anything.
bool folder_has_entries(const std::filesystem::path& dir);

// "非法压缩包路径: <name>" unless the entry name stays inside the folder it is unpacked into;
// otherwise its components with "." and ".." worked out.
std::expected<std::vector<std::string>, std::string> checked_entry_path(std::string_view name);

// The manifest file's exact text.
std::string manifest_text(const PendingImportManifest& m);
// Reads the manifest: an object (any key order, other keys ignored) or an array of three texts.
std::expected<PendingImportManifest, std::string> parse_manifest(std::string_view text);

}  // namespace pvq::import_export
