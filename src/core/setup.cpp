/*
 * Takes the application from a bare data path to running services, in an order that later steps
 * depend on. The data directory is created and locked first, then the import hooks may change its
 * contents, and only then is pvq.db opened and migrated. The window and the folders the page may
 * read are set from the stored settings, and the service hooks come last. Failures up to the
 * database end the start, while later ones are logged or passed over.
 */
#include "core/setup.hpp"

#include <fmt/format.h>

#include "core/data_lock.hpp"
#include "core/logging.hpp"
#include "core/modules.hpp"
#include "core/paths.hpp"
#include "core/schema.hpp"
#include "core/settings.hpp"

namespace pvq {

namespace fs = std::filesystem;

bool read_startup_fullscreen(const fs::path& db_file) {
  auto c = db::Connection::open(db_file);
  if (!c) return true;
  auto st = c->query_row("SELECT value FROM settings WHERE key = 'startup_fullscreen'");
  if (!st) return true;
  if (st->is_null(0)) return true;
  auto v = st->text(0);
  if (!v) return true;
  return *v == "true";
}

std::expected<void, std::string> setup_app(AppServices& app, const Modules& modules) {
  auto data = app.paths.data();
  if (!data) return std::unexpected(data.error());
  std::error_code ec;
  fs::create_directories(*data, ec);
  if (ec) return std::unexpected(ec.message());
  // Nothing below may touch the data while another process works on it.
  if (!app.data_lock) {
    // A lock already held in `app` is kept; a new one is moved there so that it outlives this
    // function.
    auto lock = lock_data_dir(*data);
    if (lock)
      app.data_lock = std::move(*lock);
    else if (lock.error().busy)
      return std::unexpected(lock.error().text);
    else  // a file system without locks: the start goes on as before
      log::warn("数据目录无法加锁, 继续启动: " + lock.error().text);
  }

  // A failing hook is logged and the next one still runs. On success the inner optional may hold a
  // message, hence the double dereference.
  for (const auto& hook : modules.import_hooks) {
    auto r = hook(*data);
    if (!r)
      log::error("[pending_import] 启动恢复失败: " + r.error());
    else if (*r)
      log::info(**r);
  }

  fs::path db_file = *data / "pvq.db";
  auto conn = init_database(db_file, modules.migrations);
  if (!conn) return std::unexpected("Failed to init database: " + conn.error().message);
  // The connection now belongs to the shared state, so the reads below open their own from the
  // file path.
  app.db = std::make_shared<DbState>(std::move(*conn));

  bool fullscreen = read_startup_fullscreen(db_file);
  if (app.windows->has_window("main")) {
    (void)app.windows->set_fullscreen("main", fullscreen);
    (void)app.windows->set_decorations("main", !fullscreen);
    log::info(fmt::format("启动全屏设置: {}, 标题栏: {}", fullscreen, !fullscreen));
  }

  log::info("应用数据目录: " + log::quoted(*data));

  fs::path site = *data / "sitepack";
  if (!fs::exists(site, ec)) fs::create_directories(site, ec);
  // canonical needs an existing path, so the folder is created first. An error from the creation
  // is not examined by itself: canonical sets `ec` anew, and the plain path is allowed if it
  // fails.
  auto site_canon = fs::canonical(site, ec);
  if (!ec) {
    app.windows->allow_asset_dir(site_canon);
    log::info("已允许 asset protocol 访问 sitepack 目录: " + log::quoted(site_canon));
  } else {
    app.windows->allow_asset_dir(site);
    log::info("已允许 asset protocol 访问 sitepack 目录(非规范): " + log::quoted(site));
  }

  if (auto c = db::Connection::open(db_file)) {
    std::optional<std::string> refusal;
    fs::path project = resolve_project_dir(*c, *data, &refusal);
    if (refusal) log::warn(fmt::format("项目目录设置不可用({}), 改用默认目录: {}", *refusal, log::quoted(project)));
    if (!fs::exists(project, ec)) fs::create_directories(project, ec);
    std::error_code pec;
    auto pcanon = fs::canonical(project, pec);
    if (!pec) {
      app.windows->allow_asset_dir(pcanon);
      log::info("已允许 asset protocol 访问项目目录: " + log::quoted(pcanon));
      std::error_code sec;
      auto scanon = fs::canonical(site, sec);
      // The parent is considered only for a project that path_within does not place in sitepack.
      // The last test excludes the root, whose parent_path is itself. For a project /shows/a the
      // candidate is /shows.
      if (!sec && !path_within(pcanon, scanon) && pcanon.has_parent_path() && pcanon.parent_path() != pcanon) {
        fs::path parent = pcanon.parent_path();
        // The parent widens the scope by a whole folder: never to one that holds the home or
        // the application data (pvq.db would be readable).
        if (too_wide_for_page(parent, *data)) {
          log::warn("未允许 asset protocol 访问父目录(范围过大): " + log::quoted(parent));
        } else {
          app.windows->allow_asset_dir(parent);
          log::info("已允许 asset protocol 访问父目录: " + log::quoted(parent));
        }
      }
    } else {
      app.windows->allow_asset_dir(project);
      log::info("已允许 asset protocol 访问项目目录(非规范): " + log::quoted(project));
    }
  }

  // Last, because the hooks receive `app` with its database already in place; they return nothing
  // and so cannot report an error here.
  for (const auto& hook : modules.service_hooks) hook(app);
  return {};
}

}  // namespace pvq
