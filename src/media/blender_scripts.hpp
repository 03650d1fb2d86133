#pragma once
// The texts Blender runs, compiled in from src/media/blender_scripts.
#include <string_view>

namespace pvq::media {

// Background import: GLB -> .blend (arguments after "--": GLB path, .blend path).
std::string_view blender_import_script();
// Background export of an uploaded .blend: .blend -> GLB (arguments: .blend path, GLB path).
std::string_view blender_export_script();
// The GLB-sync add-on installed into Blender's add-on folder.
std::string_view blender_addon_script();

}  // namespace pvq::media
