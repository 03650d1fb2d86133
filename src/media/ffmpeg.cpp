/*
 * Finds the bundled ffmpeg and uses it to re-encode a video asset in place. compress_video_asset
 * first claims the asset id, then reads its row, checks the path, encodes into a temporary file
 * beside the source, renames that over the source and finally stores the new size. The database
 * lock is held only for the row read and the size update, never while ffmpeg runs. The set of
 * claimed ids is shared by the whole process, and the claim is given back on each way out.
 */
#include "media/ffmpeg.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "core/io.hpp"
#include "core/logging.hpp"
#include "core/text.hpp"
#include "media/asset_file_row.hpp"
#include "media/blender.hpp"
#include "media/child_process.hpp"
#include "media/environment_files.hpp"
#include "media/media_paths.hpp"

namespace pvq::media {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFfmpegName = "ffmpeg";

// Assets being compressed: a second run on the same asset would delete the first one's files.
class BusyAssets {
 public:
  // insert reports false when the id is already there, so testing and marking happen in one step
  // under the mutex. Two callers cannot both get true for the same id.
  bool claim(std::int64_t id) {
    std::lock_guard lock(mu_);
    return ids_.insert(id).second;
  }
  void release(std::int64_t id) {
    std::lock_guard lock(mu_);
    ids_.erase(id);
  }

 private:
  std::mutex mu_;
  std::set<std::int64_t> ids_;
};
BusyAssets g_busy;

// Gives the id back on scope exit. Create it only after claim returned true, otherwise its
// destructor would release a claim held by another run; a copy would release it twice.
struct BusyClaim {
  std::int64_t id;
  ~BusyClaim() { g_busy.release(id); }
};

// A missing file is the usual case here, so the error is dropped; callers must not rely on the
// file being gone.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Flushes a file's content, then (after the rename) its folder's entry, so that a power cut never
// leaves the replaced video empty or gone.
void flush_path(const fs::path& p, int flags) {
  // A read-only descriptor is enough for fsync, and a folder can be opened in no other way. If the
  // open fails, the flush is skipped and the run goes on.
  int fd = ::open(p.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

// A program at /opt/app/prog gives exe_dir /opt/app and resource_dir /opt/app/resources. If the
// link cannot be read, exe_dir stays empty and only the environment variable can supply a folder.
ToolDirs ToolDirs::current() {
  ToolDirs d;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) d.exe_dir = exe.parent_path();
  // A variable set to empty text counts as unset.
  if (const char* env = std::getenv("PVQ_RESOURCE_DIR"); env && *env)
    d.resource_dir = fs::path(env);
  else if (d.exe_dir)
    d.resource_dir = *d.exe_dir / "resources";
  return d;
}

OJson to_json(const FfmpegStatus& s) {
  OJson j = OJson::object();
  j["exists"] = s.exists;
  j["path"] = s.path;
  j["size"] = s.size ? OJson(*s.size) : OJson(nullptr);
  j["source"] = s.source;
  return j;
}

OJson to_json(const VideoCompressResult& r) {
  OJson j = OJson::object();
  j["id"] = r.id;
  j["file_path"] = r.file_path;
  j["old_size"] = r.old_size;
  j["new_size"] = r.new_size;
  j["ffmpeg_path"] = r.ffmpeg_path;
  return j;
}

// The array order is the priority: a copy in the resource folder wins over one beside the program.
// Presence alone decides; whether the file can run shows only when it is started.
std::optional<FfmpegLocation> locate_ffmpeg(const ToolDirs& dirs) {
  std::pair<std::string_view, const std::optional<fs::path>*> candidates[] = {
      {"resource_dir", &dirs.resource_dir},
      {"exe_dir", &dirs.exe_dir},
  };
  for (const auto& [label, dir] : candidates) {
    if (!*dir) continue;
    // The first star follows the pointer into dirs, the second opens the optional, which the line
    // above has found to be set.
    fs::path p = **dir / kFfmpegName;
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) return FfmpegLocation{std::string(label), p};
  }
  return std::nullopt;
}

FfmpegStatus get_ffmpeg_status(const ToolDirs& dirs) {
  FfmpegStatus s;
  if (auto found = locate_ffmpeg(dirs)) {
    s.exists = true;
    s.path = found->path.string();
    s.source = found->source;
    struct stat st {};
    if (::stat(found->path.c_str(), &st) == 0) s.size = static_cast<std::uint64_t>(st.st_size);
    return s;
  }
  // When nothing was found, path names the place where ffmpeg is expected, or just "ffmpeg"
  // without a resource folder, so the page has something to show.
  s.path = dirs.resource_dir ? (*dirs.resource_dir / kFfmpegName).string() : std::string(kFfmpegName);
  s.source = "missing";
  return s;
}

// "Clip.MP4" gives extension "mp4" and output "Clip_crf25_tmp.mp4". The names depend only on the
// source path, so a later run finds and clears what an interrupted one left.
CompressWorkFiles compress_work_files(const fs::path& source) {
  auto parts = split_file_name(source.filename().string());
  CompressWorkFiles w;
  w.extension = parts.extension ? lower_unicode(*parts.extension) : "mp4";
  std::string stem = parts.stem.empty() ? "video" : parts.stem;
  // The output must be in the source's own folder: rename works only within one file system.
  fs::path dir = source.parent_path();
  w.output = dir / (stem + "_crf25_tmp." + w.extension);
  w.backup = dir / (stem + "_backup_before_crf25." + w.extension);
  return w;
}

// Entries reach the program as they are, without a shell, so paths with spaces need no quoting.
// ffmpeg picks the container from the output's extension, which is why the work file keeps that of
// the source.
std::vector<std::string> ffmpeg_compress_argv(const std::string& ffmpeg, const std::string& source,
                                              std::string_view extension, const std::string& output) {
  std::vector<std::string> argv{ffmpeg, "-y", "-i", source};
  // The comparison is exact, so the extension must arrive in lower case, as compress_work_files
  // delivers it. For VP9, a bit rate of 0 makes the CRF value alone set the quality.
  if (extension == "webm") {
    argv.insert(argv.end(), {"-c:v", "libvpx-vp9", "-crf", "25", "-b:v", "0", "-deadline", "good", "-cpu-used", "4",
                             "-c:a", "libopus"});
  } else {
    argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "medium", "-crf", "25", "-pix_fmt", "yuv420p", "-c:a", "aac",
                             "-b:a", "128k"});
    // Puts the index at the front of the file so that playback can begin before the whole file is
    // loaded; the option belongs to the MP4 and MOV writer.
    if (extension == "mp4" || extension == "mov") argv.insert(argv.end(), {"-movflags", "+faststart"});
  }
  argv.push_back(output);
  return argv;
}

std::expected<VideoCompressResult, std::string> compress_video_asset(DbState& db, const AppPaths& paths,
                                                                     const ToolDirs& dirs, std::int64_t id) {
  // Comes before any file is touched, because two runs on one asset would share the same work file
  // names.
  if (!g_busy.claim(id)) return std::unexpected(std::string("该视频正在压缩中，请稍后再试"));
  BusyClaim claim{id};

  auto ffmpeg = locate_ffmpeg(dirs);
  if (!ffmpeg) return std::unexpected(std::string("未检测到 ffmpeg，请先确认程序已打包 FFmpeg 资源"));
  auto data = paths.data();
  if (!data) return std::unexpected(data.error());

  std::string asset_type, file_path;
  {
    auto lock = db.lock();
    if (!lock) return std::unexpected(lock.error());
    auto row = read_asset_file_row(lock->conn(), id);
    // An error from preparing the query is a database problem and passes as it is; a later one is
    // reported under the missing-asset text.
    if (!row && row.error().at_prepare) return std::unexpected(row.error().error.message);
    if (!row) return std::unexpected("资产不存在: " + row.error().error.message);
    asset_type = std::move(row->asset_type);
    file_path = std::move(row->file_path);
  }

  if (asset_type != "video") return std::unexpected(std::string("仅支持对视频资产执行压缩"));
  fs::path source = resolve_app_data_path(*data, file_path);
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return std::unexpected("视频文件不存在: " + source.string());
  // The row may come from an imported database and name any file; compression overwrites it.
  auto sitepack = paths.sitepack();
  // lies_inside resolves links on both sides, so a link in sitepack that leads elsewhere is
  // refused. A sitepack folder that cannot be determined also refuses the run.
  if (!sitepack || !lies_inside(source, *sitepack)) return std::unexpected(std::string("非法文件路径"));

  auto work = compress_work_files(source);
  remove_quietly(work.output);
  remove_quietly(work.backup);
  if (::stat(source.c_str(), &st) != 0) return std::unexpected("读取原视频大小失败: " + os_error_text(errno));
  const auto old_size = static_cast<std::int64_t>(st.st_size);

  auto argv = ffmpeg_compress_argv(ffmpeg->path.string(), source.string(), work.extension, work.output.string());
  log::info(fmt::format("[compress_video_asset] 开始压缩视频资产 id={}, source={}, ffmpeg={}", id, source.string(),
                        ffmpeg->path.string()));
  auto limits = tool_limits();
  // Only the two times are given, so keep_bytes stays at its default of 1048576 bytes per stream.
  auto run = run_child(argv, ChildLimits{limits.ffmpeg, limits.kill_grace});
  if (!run) return std::unexpected("启动 ffmpeg 失败: " + run.error().text);
  if (!run->succeeded()) {
    remove_quietly(work.output);
    // A run cut off by the limit gets its own text. Otherwise only standard error counts, since
    // that is where ffmpeg writes its log.
    std::string text = run->timed_out ? timed_out_text(limits.ffmpeg) : failure_log_text(*run, false);
    log::error(fmt::format("[compress_video_asset] ffmpeg 执行失败 id={}: {}", id, text));
    return std::unexpected("FFmpeg 压缩失败: " + text);
  }

  if (::stat(work.output.c_str(), &st) != 0) return std::unexpected("压缩输出文件不存在: " + os_error_text(errno));
  const auto new_size = static_cast<std::int64_t>(st.st_size);
  // Exit code 0 alone is not enough: without this test an empty result would replace the video.
  if (new_size == 0) {
    remove_quietly(work.output);
    return std::unexpected(std::string("压缩结果为空文件，已取消覆盖"));
  }
  // One rename replaces the video: at no moment is it only a backup or half-written.
  flush_path(work.output, O_RDONLY);
  if (::rename(work.output.c_str(), source.c_str()) != 0) {
    // errno is saved first because the removal below may overwrite it.
    int err = errno;
    remove_quietly(work.output);
    return std::unexpected("替换原视频失败: " + os_error_text(err));
  }
  flush_path(source.parent_path(), O_RDONLY | O_DIRECTORY);

  {
    auto lock = db.lock();
    if (!lock) return std::unexpected(lock.error());
    // Path and extension stay the same after the rename, so the size is the only column to update.
    auto up = lock->conn().execute("UPDATE asset_library SET file_size = ?1 WHERE id = ?2", new_size, id);
    if (!up) return std::unexpected("更新资产大小失败: " + up.error().message);
  }
  log::info(fmt::format("[compress_video_asset] 视频压缩完成 id={}, old_size={}, new_size={}", id, old_size, new_size));
  return VideoCompressResult{id, file_path, old_size, new_size, ffmpeg->path.string()};
}

}  // namespace pvq::media
