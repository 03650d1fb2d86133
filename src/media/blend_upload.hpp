#pragma once
// The Blender road of a ".blend" asset upload, in one place: what runs before the file is stored
// (finding a usable Blender) and the conversion of the stored file into the library's GLB model.
#include <expected>
#include <functional>
#include <string>

#include "core/db.hpp"
#include "media/file_upload.hpp"

namespace pvq::media {

// Turns the stored ".blend" upload into the GLB upload that replaces it; on failure the files it
// concerned are already removed and the text is the upload's error.
using BlendConversion = std::function<std::expected<UploadResult, std::string>(const UploadResult& stored_blend)>;

// Runs before anything of a ".blend" asset upload is stored: the conversion to apply afterwards,
// or the error that refuses the upload. This build has no Blender driver, so every ".blend"
// asset upload is refused here: an unconverted ".blend" must never become a library model.
std::expected<BlendConversion, std::string> prepare_blend_asset_upload(DbState& db);

}  // namespace pvq::media
