#include "media/environment_maps.hpp"
#include "media/media.hpp"
#include "media/tool_commands.hpp"

namespace pvq::media {

void register_commands(CommandTable& table) {
  register_environment_map_commands(table);
  register_tool_commands(table);
}

}  // namespace pvq::media
