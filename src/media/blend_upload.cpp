#include "media/blend_upload.hpp"

namespace pvq::media {

std::expected<BlendConversion, std::string> prepare_blend_asset_upload(DbState&) {
  return std::unexpected("暂不支持上传 .blend 文件：当前版本未包含 Blender 转换");
}

}  // namespace pvq::media
