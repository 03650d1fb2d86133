/*
 * Turns a stored .blend upload into a GLB by running the export script in background Blender, then
 * builds a fresh upload record for the result. The GLB's paths and names are the .blend's with the
 * extension replaced, and the cleanup function derives the same path again, so both must keep
 * using the same replacement.
 */
#include "media/blender_convert.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "core/io.hpp"
#include "core/text.hpp"
#include "media/blender_runs.hpp"
#include "media/media_paths.hpp"

namespace pvq::media {

namespace fs = std::filesystem;

std::expected<UploadResult, std::string> convert_blend_upload_to_glb(const std::string& blender,
                                                                     const UploadResult& blend) {
  fs::path blend_path(blend.absolute_path);
  fs::path glb_path(replace_extension_text(blend.absolute_path, "glb"));
  UploadResult r;
  r.relative_path = replace_extension_text(blend.relative_path, "glb");
  r.original_name = replace_extension_text(blend.original_name, "glb");
  r.file_name = glb_path.filename().string();
  if (r.file_name.empty() || !is_valid_utf8(r.file_name))
    return std::unexpected(std::string("无法生成导出后的 GLB 文件名"));

  auto script = write_blender_script(kBlenderExportRun);
  if (!script) return std::unexpected(script.error());
  // The GLB path goes in twice: as the script's second argument and as the file that must exist
  // afterwards.
  auto run = run_blender_background(kBlenderExportRun, blender, script->script, blend_path, glb_path, glb_path);
  if (!run) return std::unexpected(run.error());
  struct stat st {};
  if (::stat(glb_path.c_str(), &st) != 0) return std::unexpected("读取导出 GLB 失败: " + os_error_text(errno));
  // Frees the script folder as soon as the GLB is confirmed; on the early returns above the
  // destructor does it.
  script->dir.release();

  r.absolute_path = glb_path.string();
  r.file_type = "model";
  r.file_size = static_cast<std::uint64_t>(st.st_size);
  r.thumbnail_path = std::nullopt;
  return r;
}

void remove_blend_upload_files(const UploadResult& blend) {
  std::error_code ec;
  // The error_code overload doesn't throw for file system errors, so a GLB that was never produced
  // doesn't stop the .blend from being removed.
  fs::remove(fs::path(replace_extension_text(blend.absolute_path, "glb")), ec);
  fs::remove(fs::path(blend.absolute_path), ec);
}

}  // namespace pvq::media
