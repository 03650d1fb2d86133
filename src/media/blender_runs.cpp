/*
 * Carries out background Blender runs in two steps: write_blender_script puts a kind's script into
 * a new temporary folder, then run_blender_background starts Blender on it and judges the outcome.
 * A BlenderRunKind supplies the script and the error wording, so import and export share one path.
 * The WrittenScript from the first step owns the folder and must outlive the second, since its
 * destruction deletes the script.
 */
#include "media/blender_runs.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/io.hpp"
#include "media/blender.hpp"
#include "media/blender_scripts.hpp"
#include "media/child_process.hpp"

namespace pvq::media {

namespace fs = std::filesystem;

// Values are positional and must follow the field order of BlenderRunKind. Texts ending in ": "
// get a detail appended; the last two are returned as they stand.
const BlenderRunKind kBlenderImportRun{
    blender_import_script,
    "blender_asset_helper.py",
    "pvq-blender-helper-",
    "创建 Blender 临时脚本目录失败: ",
    "写入 Blender 临时脚本失败: ",
    "启动 Blender 后台导入失败: ",
    "Blender 后台导入失败: ",
    "Blender 后台导入失败，未返回可用日志",
    "Blender 后台导入完成，但未生成 .blend 文件",
};

const BlenderRunKind kBlenderExportRun{
    blender_export_script,
    "blender_blend_export_helper.py",
    "pvq-blender-export-",
    "创建 Blender 导出临时脚本目录失败: ",
    "写入 Blender 导出临时脚本失败: ",
    "启动 Blender 后台导出 GLB 失败: ",
    "Blender 后台导出 GLB 失败: ",
    "Blender 后台导出 GLB 失败，未返回可用日志",
    "Blender 后台导出完成，但未生成 .glb 文件",
};

std::expected<TempScriptDir, int> TempScriptDir::create(std::string_view prefix) {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. TMPDIR=/var/tmp with the import prefix gives the pattern
  // /var/tmp/pvq-blender-helper-XXXXXX.
  std::string pattern = (tmp && *tmp) ? tmp : "/tmp";
  if (pattern.back() != '/') pattern += '/';
  pattern.append(prefix);
  pattern += "XXXXXX";
  // mkdtemp replaces the X's inside pattern itself, so the string is the real folder name by the
  // time it is stored.
  if (!::mkdtemp(pattern.data())) return std::unexpected(errno);
  return TempScriptDir(fs::path(pattern));
}

TempScriptDir& TempScriptDir::operator=(TempScriptDir&& o) noexcept {
  if (this != &o) {
    // The folder held so far must go before its path is overwritten, or nothing would remember to
    // delete it. Emptying the source leaves one owner per folder, and the self-check keeps a
    // self-move from deleting its own folder.
    release();
    path_ = std::exchange(o.path_, {});
  }
  return *this;
}

void TempScriptDir::release() {
  // An empty path means nothing is owned, as after a move or an earlier release, so the destructor
  // can follow an explicit release without harm.
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
  path_.clear();
}

namespace {

// Writes a new file (never an existing one) with all of `text`; errno on failure.
int write_new_file(const fs::path& file, std::string_view text) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int err = write_all(fd, text) ? 0 : errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  return err;
}

}  // namespace

std::expected<WrittenScript, std::string> write_blender_script(const BlenderRunKind& kind) {
  auto dir = TempScriptDir::create(kind.dir_prefix);
  if (!dir) return std::unexpected(std::string(kind.dir_failed) + os_error_text(dir.error()));
  fs::path script = dir->path() / kind.file_name;
  if (int err = write_new_file(script, kind.script()); err != 0)
    return std::unexpected(std::string(kind.write_failed) + os_error_text(err));
  // The script path is a separate value, not a view into dir, so it stays valid when dir is moved.
  return WrittenScript{std::move(*dir), std::move(script)};
}

std::expected<WrittenScript, std::string> write_blender_import_script() {
  return write_blender_script(kBlenderImportRun);
}

std::expected<void, std::string> run_blender_background(const BlenderRunKind& kind, const std::string& blender,
                                                        const fs::path& script, const fs::path& first,
                                                        const fs::path& second, const fs::path& output) {
  // --factory-startup keeps the user's start-up file and preferences (and so any auto-run of
  // scripts inside an uploaded .blend) out of the run.
  std::vector<std::string> argv{
      blender,         "--background", "--factory-startup", "--python-exit-code", "1", "--python",
      script.string(), "--",           first.string(),      second.string()};
  // One copy of the limits serves the whole run, so the timeout text quotes the limit that was
  // applied even if set_tool_limits is called meanwhile. The default of 30 minutes is shown as
  // 1800 seconds.
  auto limits = tool_limits();
  auto run = run_child(argv, ChildLimits{limits.blender_background, limits.kill_grace});
  if (!run) return std::unexpected(std::string(kind.start_failed) + run.error().text);
  // Tested before the exit status because a child ended for overrunning usually looks like a plain
  // failure too, and would be reported with its log instead of the time limit.
  if (run->timed_out) return std::unexpected(std::string(kind.run_failed) + timed_out_text(limits.blender_background));
  if (!run->succeeded()) {
    // Passing true falls back to standard output when standard error is blank after trimming; only
    // when both are blank does the no-log text apply.
    std::string log = failure_log_text(*run, true);
    if (log.empty()) return std::unexpected(std::string(kind.run_no_log));
    return std::unexpected(std::string(kind.run_failed) + log);
  }
  // Exit code 0 alone doesn't show that the script produced its file, so the output path is
  // checked as well.
  struct stat st {};
  if (::stat(output.c_str(), &st) != 0) return std::unexpected(std::string(kind.no_output));
  return {};
}

std::expected<void, std::string> run_blender_import_helper(const std::string& blender, const fs::path& script,
                                                           const fs::path& glb, const fs::path& blend) {
  return run_blender_background(kBlenderImportRun, blender, script, glb, blend, blend);
}

}  // namespace pvq::media
