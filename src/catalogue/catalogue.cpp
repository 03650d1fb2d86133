/*
 * Binds each exhibit and background command name to a small handler that reads its arguments by
 * name from the ArgReader and passes them, with the shared DbState, to the function that does the
 * work. The handlers hold no SQL; ctx.paths() goes just to the functions that take an AppPaths.
 * Command names and argument keys are what callers send, so renaming one here changes the
 * interface.
 */
#include "catalogue/catalogue.hpp"

#include "catalogue/backgrounds.hpp"
#include "catalogue/display_config.hpp"
#include "catalogue/exhibits.hpp"
#include "catalogue/folders.hpp"
#include "catalogue/records.hpp"

namespace pvq::catalogue {

void register_commands(CommandTable& t) {
  t.add_db("get_exhibits", CommandKind::Sync,
           [](CommandContext& ctx, DbState& db, const ArgReader&) -> Answer { return get_exhibits(db, ctx.paths()); });
  t.add_db("save_exhibit", CommandKind::Sync, [](CommandContext& ctx, DbState& db, const ArgReader& a) -> Answer {
    PVQ_TAKE(item, a.record<ExhibitItem>("item", read_exhibit_item));
    return save_exhibit(db, ctx.paths(), item);
  });
  t.add_db("update_exhibit_orders", CommandKind::Sync, [](CommandContext&, DbState& db, const ArgReader& a) -> Answer {
    PVQ_TAKE(orders, a.record_list<ExhibitSortUpdate>("orders", read_exhibit_sort_update));
    return update_exhibit_orders(db, orders);
  });
  // Both setters have the same signature, which the braced list needs: its pairs must deduce to
  // one std::pair type or the loop does not compile. A setter with another signature needs its own
  // add_db call.
  for (auto [name, setter] : {std::pair{"set_exhibit_enabled", &set_exhibit_enabled},
                              std::pair{"set_exhibit_loop_enabled", &set_exhibit_loop_enabled}}) {
    // setter is captured by value because the handler runs after the loop variable is gone.
    t.add_db(name, CommandKind::Sync, [setter](CommandContext&, DbState& db, const ArgReader& a) -> Answer {
      PVQ_TAKE(id, a.i64("id"));
      PVQ_TAKE(enabled, a.boolean("enabled"));
      return setter(db, id, enabled);
    });
  }
  t.add_db("clear_exhibit_preview", CommandKind::Sync, [](CommandContext&, DbState& db, const ArgReader& a) -> Answer {
    PVQ_TAKE(id, a.i64("id"));
    return clear_exhibit_preview(db, id);
  });
  t.add_db("set_default_exhibit", CommandKind::Sync, [](CommandContext&, DbState& db, const ArgReader& a) -> Answer {
    PVQ_TAKE(id, a.i64("id"));
    return set_default_exhibit(db, id);
  });
  t.add_db("get_default_exhibit", CommandKind::Sync,
           [](CommandContext&, DbState& db, const ArgReader&) -> Answer { return get_default_exhibit(db); });
  t.add_db("check_exhibit_files", CommandKind::Sync, [](CommandContext& ctx, DbState& db, const ArgReader&) -> Answer {
    return check_exhibit_files(db, ctx.paths());
  });
  t.add_db("delete_exhibit", CommandKind::Sync, [](CommandContext& ctx, DbState& db, const ArgReader& a) -> Answer {
    PVQ_TAKE(id, a.i64("id"));
    return delete_exhibit(db, ctx.paths(), id);
  });
  t.add_db("get_exhibit_config", CommandKind::Sync, [](CommandContext& ctx, DbState& db, const ArgReader& a) -> Answer {
    // This command, save_exhibit_config and save_tpoint_screen_pos read the id from exhibitId; the
    // other commands with an id read it from id.
    PVQ_TAKE(id, a.i64("exhibitId"));
    return get_exhibit_config(db, ctx.paths(), id);
  });
  t.add_db("save_exhibit_config", CommandKind::Sync, [](CommandContext&, DbState& db, const ArgReader& a) -> Answer {
    PVQ_TAKE(id, a.i64("exhibitId"));
    // The document goes on as plain JSON with no record reader. save_exhibit_config checks its
    // depth, and missing or wrongly typed members get defaults when the columns are derived.
    PVQ_TAKE(config, a.json_value("config"));
    return save_exhibit_config(db, id, config);
  });
  t.add_db("save_tpoint_screen_pos", CommandKind::Sync, [](CommandContext&, DbState& db, const ArgReader& a) -> Answer {
    PVQ_TAKE(id, a.i64("exhibitId"));
    PVQ_TAKE(key, a.text("pointKey"));
    PVQ_TAKE(x, a.number("x"));
    PVQ_TAKE(y, a.number("y"));
    return save_tpoint_screen_pos(db, id, key, x, y);
  });
  t.add_db("get_backgrounds", CommandKind::Sync, [](CommandContext& ctx, DbState& db, const ArgReader&) -> Answer {
    return get_backgrounds(db, ctx.paths());
  });
  t.add_db("save_background", CommandKind::Sync, [](CommandContext&, DbState& db, const ArgReader& a) -> Answer {
    PVQ_TAKE(item, a.record<BackgroundItem>("item", read_background_item));
    return save_background(db, item);
  });
  t.add_db("delete_background", CommandKind::Sync, [](CommandContext&, DbState& db, const ArgReader& a) -> Answer {
    PVQ_TAKE(id, a.i64("id"));
    return delete_background(db, id);
  });
}

}  // namespace pvq::catalogue
