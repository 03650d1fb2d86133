#include "catalogue/catalogue.hpp"

#include "catalogue/backgrounds.hpp"
#include "catalogue/display_config.hpp"
#include "catalogue/exhibits.hpp"
#include "catalogue/folders.hpp"
#include "catalogue/records.hpp"

namespace pvq::catalogue {

namespace {

// Every body takes its context values first, then decodes its keys in order; the first failure
// answers the call.
#define PVQ_TAKE(var, expr)                          \
  auto var##_r = (expr);                             \
  if (!var##_r) return std::unexpected(var##_r.error()); \
  auto&& var = *var##_r;

template <class F>
void add_db(CommandTable& t, const char* name, F body) {
  t.add(name, CommandKind::Sync, [body](CommandContext& ctx, const ArgReader& a) -> Answer {
    PVQ_TAKE(db, ctx.db(a.command()));
    return body(ctx, db.get(), a);
  });
}

}  // namespace

void register_commands(CommandTable& t) {
  add_db(t, "get_exhibits", [](CommandContext& ctx, DbState& db, const ArgReader&) -> Answer {
    return get_exhibits(db, ctx.paths());
  });
  add_db(t, "save_exhibit", [](CommandContext& ctx, DbState& db, const ArgReader& a) -> Answer {
    PVQ_TAKE(item, a.record<ExhibitItem>("item", read_exhibit_item));
    return save_exhibit(db, ctx.paths(), item);
  });
  add_db(t, "update_exhibit_orders", [](CommandContext&, DbState& db, const ArgReader& a) -> Answer {
    PVQ_TAKE(orders, a.record_list<ExhibitSortUpdate>("orders", read_exhibit_sort_update));
    return update_exhibit_orders(db, orders);
  });
  for (auto [name, setter] : {std::pair{"set_exhibit_enabled", &set_exhibit_enabled},
                              std::pair{"set_exhibit_loop_enabled", &set_exhibit_loop_enabled}}) {
    add_db(t, name, [setter](CommandContext&, DbState& db, const ArgReader& a) -> Answer {
      PVQ_TAKE(id, a.i64("id"));
      PVQ_TAKE(enabled, a.boolean("enabled"));
      return setter(db, id, enabled);
    });
  }
  add_db(t, "clear_exhibit_preview", [](CommandContext&, DbState& db, const ArgReader& a) -> Answer {
    PVQ_TAKE(id, a.i64("id"));
    return clear_exhibit_preview(db, id);
  });
  add_db(t, "set_default_exhibit", [](CommandContext&, DbState& db, const ArgReader& a) -> Answer {
    PVQ_TAKE(id, a.i64("id"));
    return set_default_exhibit(db, id);
  });
  add_db(t, "get_default_exhibit",
         [](CommandContext&, DbState& db, const ArgReader&) -> Answer { return get_default_exhibit(db); });
  add_db(t, "check_exhibit_files", [](CommandContext& ctx, DbState& db, const ArgReader&) -> Answer {
    return check_exhibit_files(db, ctx.paths());
  });
  add_db(t, "delete_exhibit", [](CommandContext& ctx, DbState& db, const ArgReader& a) -> Answer {
    PVQ_TAKE(id, a.i64("id"));
    return delete_exhibit(db, ctx.paths(), id);
  });
  add_db(t, "get_exhibit_config", [](CommandContext& ctx, DbState& db, const ArgReader& a) -> Answer {
    PVQ_TAKE(id, a.i64("exhibitId"));
    return get_exhibit_config(db, ctx.paths(), id);
  });
  add_db(t, "save_exhibit_config", [](CommandContext&, DbState& db, const ArgReader& a) -> Answer {
    PVQ_TAKE(id, a.i64("exhibitId"));
    PVQ_TAKE(config, a.json_value("config"));
    return save_exhibit_config(db, id, config);
  });
  add_db(t, "save_tpoint_screen_pos", [](CommandContext&, DbState& db, const ArgReader& a) -> Answer {
    PVQ_TAKE(id, a.i64("exhibitId"));
    PVQ_TAKE(key, a.text("pointKey"));
    PVQ_TAKE(x, a.number("x"));
    PVQ_TAKE(y, a.number("y"));
    return save_tpoint_screen_pos(db, id, key, x, y);
  });
  add_db(t, "get_backgrounds", [](CommandContext& ctx, DbState& db, const ArgReader&) -> Answer {
    return get_backgrounds(db, ctx.paths());
  });
  add_db(t, "save_background", [](CommandContext&, DbState& db, const ArgReader& a) -> Answer {
    PVQ_TAKE(item, a.record<BackgroundItem>("item", read_background_item));
    return save_background(db, item);
  });
  add_db(t, "delete_background", [](CommandContext&, DbState& db, const ArgReader& a) -> Answer {
    PVQ_TAKE(id, a.i64("id"));
    return delete_background(db, id);
  });
}

#undef PVQ_TAKE

}  // namespace pvq::catalogue
