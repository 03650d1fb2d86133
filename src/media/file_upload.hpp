#pragma once
// The upload core: one incoming media file stored under sitepack/<folder> with a generated name,
// its kind and size limit checked, and a JPEG thumbnail for images. No database, no command.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/byte_file.hpp"
#include "core/context.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"

namespace pvq::media {

inline constexpr std::string_view kUploadLogTarget = "app_lib::file_upload";

enum class FileType { Model, Image, Video, Audio };

// "Model", "Image", ... as written into the log.
std::string_view file_type_name(FileType t);
// "model", "image", ...: the result's file_type and the stored asset kind.
std::string_view file_type_kind(FileType t);
// Stored name prefix: "model", "preview" (images), "video", "audio".
std::string_view file_type_prefix(FileType t);
std::uint64_t file_size_limit(FileType t);
// Exact match on an already lower-cased extension.
std::optional<FileType> file_type_from_extension(std::string_view ext);

// ' ', '"', '*', '/', ':', '<', '>', '?', '\' and '|' become '_'; everything else passes.
std::string sanitize_project_name(std::string_view name);
// The extension of the name's final component, lower-cased (full Unicode); "bin" when there is
// none or it is not UTF-8; "" for a name ending in '.'.
std::string upload_extension(std::string_view original_name);

// Wall-clock milliseconds since the Unix epoch (0 before it).
std::uint64_t unix_millis();
// A uniform 0..65535 from the thread-local generator every stored media name draws from.
std::uint16_t random_u16();

// Where names come from; tests inject both.
struct UploadNaming {
  std::function<std::uint64_t()> millis = unix_millis;
  std::function<std::uint16_t()> draw = random_u16;
};

struct UploadTarget {
  std::filesystem::path folder;     // <data>/sitepack/<folder name>
  std::filesystem::path full_path;  // folder / file name
  std::string file_name;            // <prefix>_<millis>_<draw>.<ext>
  std::string folder_name;
  std::string extension;
  FileType kind = FileType::Model;
  std::uint64_t millis = 0;
};

struct UploadResult {
  std::string file_name;
  std::string original_name;
  std::string relative_path;  // "/sitepack/<folder>/<file>"
  std::string absolute_path;
  std::string file_type;
  std::uint64_t file_size = 0;
  std::optional<std::string> thumbnail_path;

  bool operator==(const UploadResult&) const = default;
};

// Keys in declaration order.
OJson to_json(const UploadResult& r);

std::expected<UploadTarget, std::string> prepare_upload_target(const AppPaths& paths, std::string_view project_name,
                                                               std::string_view original_name,
                                                               const UploadNaming& naming = {});
// Draws a fresh name into `target` (same folder and kind) after its name turned out to be taken.
void redraw_upload_name(UploadTarget& target, const UploadNaming& naming);

std::expected<void, std::string> check_file_size_limit(FileType kind, std::uint64_t size);

// Writes the thumbnail of an image (failures are logged, never returned) and assembles the result.
UploadResult generate_thumbnail(FileType kind, const std::filesystem::path& full_path, std::string file_name,
                                std::string original_name, const std::string& folder_name, std::uint64_t size,
                                std::uint64_t millis);

// Both variants refuse an empty file with "文件为空: 0 bytes" and keep nothing of it.
std::expected<UploadResult, std::string> save_uploaded_file(const AppPaths& paths, std::string_view project_name,
                                                            const ByteSource& bytes, std::string_view original_name,
                                                            const UploadNaming& naming = {});
// Copies a local file that `may_read` admits (its refusal is "复制文件失败: <why>").
std::expected<UploadResult, std::string> save_uploaded_file_from_path(const AppPaths& paths,
                                                                      std::string_view project_name,
                                                                      std::string_view source_path,
                                                                      const ReadCheck& may_read,
                                                                      const UploadNaming& naming = {});

}  // namespace pvq::media
