/*
 * Provides the application-level commands: preparing the data folders, reporting the version,
 * controlling the window, quitting, and reading or writing settings. register_app_commands binds
 * each name to a handler that reads its arguments, calls a body or the window interface, and
 * passes failures on as text. The settings bodies take the database lock themselves, so their
 * handlers do not lock first.
 */
#include "core/app_commands.hpp"

#include "core/logging.hpp"
#include "core/settings.hpp"

namespace pvq {

namespace fs = std::filesystem;

// Can run at every start, because create_directories does not treat an existing directory as an
// error. The data directory and sitepack must succeed; the first failure ends the call.
std::expected<void, std::string> init_app(const AppPaths& paths) {
  auto data = paths.data();
  if (!data) return std::unexpected(data.error());
  std::error_code ec;
  fs::create_directories(*data, ec);
  if (ec) return std::unexpected(ec.message());
  fs::path site = *data / "sitepack";
  fs::create_directories(site, ec);
  if (ec) return std::unexpected(ec.message());
  for (const char* sub : {".环境", ".数字人", ".UI"}) fs::create_directories(site / sub, ec);  // failures ignored
  return {};
}

// Failing to lock or to prepare is an error, but from the bind onwards each failure answers null,
// just like an unknown key or a stored NULL.
Answer get_setting(DbState& state, const std::string& key) {
  auto lock = state.lock();
  if (!lock) return std::unexpected(lock.error());
  auto st = lock->conn().prepare("SELECT value FROM settings WHERE key = ?1");
  if (!st) return std::unexpected(st.error().message);
  if (!st->bind(1, key)) return OJson(nullptr);
  auto row = st->step();
  // The step result has two layers: no value means the step failed, and a false value means there
  // was no row.
  if (!row || !*row) return OJson(nullptr);
  auto v = st->opt_text(0);
  if (!v || !*v) return OJson(nullptr);
  return OJson(**v);
}

// REPLACE deletes a conflicting row and inserts a new one, so a column not listed here would fall
// back to its default.
Answer set_setting(DbState& state, const std::string& key, const std::string& value) {
  auto lock = state.lock();
  if (!lock) return std::unexpected(lock.error());
  auto r = lock->conn().execute(
      "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES (?1, ?2, CURRENT_TIMESTAMP)", key, value);
  if (!r) return std::unexpected(r.error().message);
  return OJson(nullptr);
}

void register_app_commands(CommandTable& t) {
  t.add("init_app", CommandKind::Task, [](CommandContext& ctx, const ArgReader&) -> Answer {
    auto r = init_app(ctx.paths());
    if (!r) return std::unexpected(r.error());
    return OJson(nullptr);
  });
  t.add("get_app_version", CommandKind::Sync,
        [](CommandContext&, const ArgReader&) -> Answer { return OJson(embedded_config_version()); });
  t.add("set_fullscreen", CommandKind::Sync, [](CommandContext& ctx, const ArgReader& a) -> Answer {
    auto on = a.boolean("fullscreen");
    if (!on) return std::unexpected(on.error());
    // Full-screen is switched first, so if that fails the window's decorations are left alone.
    // Decorations are the opposite of full-screen: shown when it is off.
    if (auto r = ctx.windows().set_fullscreen(ctx.window_label(), *on); !r) return std::unexpected(r.error());
    if (auto r = ctx.windows().set_decorations(ctx.window_label(), !*on); !r) return std::unexpected(r.error());
    return OJson(nullptr);
  });
  t.add("is_fullscreen", CommandKind::Sync, [](CommandContext& ctx, const ArgReader&) -> Answer {
    auto r = ctx.windows().is_fullscreen(ctx.window_label());
    if (!r) return std::unexpected(r.error());
    return OJson(*r);
  });
  t.add("exit_application", CommandKind::Sync, [](CommandContext& ctx, const ArgReader&) -> Answer {
    log::info("[exit_application] 收到退出请求");
    ctx.windows().exit(0);
    return OJson(nullptr);
  });
  t.add_db("get_setting", CommandKind::Sync, [](CommandContext&, DbState& db, const ArgReader& a) -> Answer {
    PVQ_TAKE(key, a.text("key"));
    return get_setting(db, key);
  });
  t.add_db("set_setting", CommandKind::Sync, [](CommandContext&, DbState& db, const ArgReader& a) -> Answer {
    PVQ_TAKE(key, a.text("key"));
    PVQ_TAKE(value, a.text("value"));
    return set_setting(db, key, value);
  });
}

}  // namespace pvq
