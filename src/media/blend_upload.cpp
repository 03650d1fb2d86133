/*
 * Finds a usable Blender before a ".blend" upload is stored and hands back a callback that
 * converts the stored file.
 */
#include "media/blend_upload.hpp"

#include "media/blender.hpp"
#include "media/blender_convert.hpp"

namespace pvq::media {

std::expected<BlendConversion, std::string> prepare_blend_asset_upload(DbState& db) {
  auto manual = read_blender_manual_path(db);
  if (!manual) return std::unexpected(manual.error());
  auto blender = require_blender_path(get_blender_status(*manual));
  if (!blender) return std::unexpected(blender.error());
  // The path is captured by value because the callback runs after this function has returned.
  return BlendConversion(
      [path = blender->path](const UploadResult& stored) -> std::expected<UploadResult, std::string> {
        auto glb = convert_blend_upload_to_glb(path, stored);
        if (!glb) remove_blend_upload_files(stored);
        return glb;
      });
}

}  // namespace pvq::media
