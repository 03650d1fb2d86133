#pragma once
// FFmpeg: finding the program shipped beside ours, and re-encoding a video asset in place at CRF 25.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"

namespace pvq::media {

// Where shipped tools are looked for.
struct ToolDirs {
  std::optional<std::filesystem::path> resource_dir;
  std::optional<std::filesystem::path> exe_dir;
  // $PVQ_RESOURCE_DIR when set, else "resources" beside the running program; the program's folder
  // from /proc/self/exe.
  static ToolDirs current();
};

struct FfmpegLocation {
  std::string source;  // "resource_dir" or "exe_dir"
  std::filesystem::path path;
};

struct FfmpegStatus {
  bool exists = false;
  std::string path;
  std::optional<std::uint64_t> size;
  std::string source;  // "resource_dir", "exe_dir" or "missing"
};
OJson to_json(const FfmpegStatus& s);

struct VideoCompressResult {
  std::int64_t id = 0;
  std::string file_path;
  std::int64_t old_size = 0;
  std::int64_t new_size = 0;
  std::string ffmpeg_path;
};
OJson to_json(const VideoCompressResult& r);

// The first candidate whose metadata can be read: <resource dir>/ffmpeg, then <exe dir>/ffmpeg.
std::optional<FfmpegLocation> locate_ffmpeg(const ToolDirs& dirs);
FfmpegStatus get_ffmpeg_status(const ToolDirs& dirs);

// The working files beside a video: "<stem>_crf25_tmp.<ext>" and "<stem>_backup_before_crf25.<ext>",
// from the lower-cased extension ("mp4" when there is none) and the stem ("video" when there is none).
struct CompressWorkFiles {
  std::string extension;
  std::filesystem::path output;
  std::filesystem::path backup;
};
CompressWorkFiles compress_work_files(const std::filesystem::path& source);

// FFmpeg's arguments for one re-encode (VP9/Opus for webm, H.264/AAC otherwise, "+faststart" for
// mp4 and mov).
std::vector<std::string> ffmpeg_compress_argv(const std::string& ffmpeg, const std::string& source,
                                              std::string_view extension, const std::string& output);

// Re-encodes the video of asset `id` and replaces it in one rename; the database is locked only
// for the row read and for the size update.
std::expected<VideoCompressResult, std::string> compress_video_asset(DbState& db, const AppPaths& paths,
                                                                     const ToolDirs& dirs, std::int64_t id);

}  // namespace pvq::media
