/*
 * Gathers the command sets of the media module into one table, so a caller makes a single call
 * while each callee adds its own commands by itself.
 */
#include "media/asset_groups.hpp"
#include "media/asset_library.hpp"
#include "media/asset_uploads.hpp"
#include "media/environment_maps.hpp"
#include "media/media.hpp"
#include "media/project_files.hpp"
#include "media/tool_commands.hpp"

namespace pvq::media {

void register_commands(CommandTable& table) {
  register_environment_map_commands(table);
  register_asset_library_commands(table);
  register_asset_group_commands(table);
  register_asset_upload_commands(table);
  register_project_file_commands(table);
  register_tool_commands(table);
}

}  // namespace pvq::media
