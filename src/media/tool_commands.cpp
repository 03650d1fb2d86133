/*
 * Binds command names to the Blender and FFmpeg functions. A handler reads the arguments it needs,
 * calls one function and turns the outcome into an Answer; the work itself is done in those
 * functions. Handlers added with add_db are also handed the DbState.
 */
#include "media/tool_commands.hpp"

#include "media/blender.hpp"
#include "media/blender_addon.hpp"
#include "media/ffmpeg.hpp"
#include "media/open_in_blender.hpp"

namespace pvq::media {

namespace {

// Folds a typed result into a reply: an error text passes on unchanged, a value goes through the
// to_json overload for T, so a new T needs such an overload to compile.
template <class T>
Answer answer(const std::expected<T, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  return to_json(*r);
}

}  // namespace

void register_tool_commands(CommandTable& t) {
  t.add("get_blender_status", CommandKind::Task, [](CommandContext&, const ArgReader& a) -> Answer {
    PVQ_TAKE(path, a.opt_text("blenderPath"));
    return to_json(get_blender_status(path));
  });
  t.add_db("install_blender_addon", CommandKind::Task,
           [](CommandContext&, DbState& db, const ArgReader&) -> Answer { return answer(install_blender_addon(db)); });
  // The one Sync entry; a handler that starts a child must be a Task instead.
  t.add("get_ffmpeg_status", CommandKind::Sync,
        [](CommandContext&, const ArgReader&) -> Answer { return to_json(get_ffmpeg_status(ToolDirs::current())); });
  t.add_db("compress_video_asset", CommandKind::Task,
           [](CommandContext& ctx, DbState& db, const ArgReader& a) -> Answer {
             PVQ_TAKE(id, a.i64("id"));
             return answer(compress_video_asset(db, ctx.paths(), ToolDirs::current(), id));
           });
  t.add_db("open_model_asset_in_blender", CommandKind::Task,
           [](CommandContext& ctx, DbState& db, const ArgReader& a) -> Answer {
             PVQ_TAKE(id, a.i64("assetId"));
             return answer(open_model_asset_in_blender(db, ctx.paths(), id));
           });
  t.add_db("open_exhibit_model_in_blender", CommandKind::Task,
           [](CommandContext& ctx, DbState& db, const ArgReader& a) -> Answer {
             PVQ_TAKE(id, a.i64("exhibitId"));
             return answer(open_exhibit_model_in_blender(db, ctx.paths(), id));
           });
}

}  // namespace pvq::media
