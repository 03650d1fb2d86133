#pragma once
// Converting an uploaded .blend file into the library's GLB model by a background Blender run.
#include <expected>
#include <string>

#include "media/file_upload.hpp"

namespace pvq::media {

// Exports the stored .blend (re-saved with the GLB's path in its scenes) to a GLB beside it and
// describes the GLB as the upload's result.
std::expected<UploadResult, std::string> convert_blend_upload_to_glb(const std::string& blender,
                                                                     const UploadResult& blend);
// Deletes the GLB twin and the stored .blend after a failed conversion (failures ignored).
void remove_blend_upload_files(const UploadResult& blend);

}  // namespace pvq::media
