#include "media/tool_commands.hpp"

#include "media/blender.hpp"
#include "media/blender_addon.hpp"

namespace pvq::media {

void register_tool_commands(CommandTable& t) {
  t.add("get_blender_status", CommandKind::Task, [](CommandContext&, const ArgReader& a) -> Answer {
    PVQ_TAKE(path, a.opt_text("blenderPath"));
    return to_json(get_blender_status(path));
  });
  t.add_db("install_blender_addon", CommandKind::Task, [](CommandContext&, DbState& db, const ArgReader&) -> Answer {
    auto r = install_blender_addon(db);
    if (!r) return std::unexpected(r.error());
    return to_json(*r);
  });
}

}  // namespace pvq::media
